"""Reading files as text: the encoding of each part of a file, chosen only where the text it gives
is plausible, as the command-line host reads text and delimited-text files.

``read_text(path)`` gives the text; ``choose_reading(path)`` says how it is read (the encoding of
each part, and what is left out), or None for a file whose start no encoding reads as text.
"""

from qavo_vodoziv._core.utils.text_reading import choose_reading, read_text

__all__ = ["choose_reading", "read_text"]
