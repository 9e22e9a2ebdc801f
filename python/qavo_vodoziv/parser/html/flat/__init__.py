"""The flat HTML parser; import it from its module."""
