"""Utilities of the HTML loaders (the package exports nothing)."""

__all__ = []
