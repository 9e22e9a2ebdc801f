"""The flat element merger; it runs inside HTMLFlatLoader's compiled walk."""

__all__ = []
