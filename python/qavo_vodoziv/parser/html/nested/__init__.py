"""The nested HTML parser; import it from its module."""
