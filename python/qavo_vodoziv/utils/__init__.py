"""Utility modules; import each by its full name (``qavo_vodoziv.utils.file_utils``, ...)."""
