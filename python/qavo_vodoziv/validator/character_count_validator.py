"""CharacterCountValidator: refuses a delimited-text or plain-text file with too many characters."""

from qavo_vodoziv._core.validator.character_count_validator import CharacterCountValidator
from qavo_vodoziv.loader.csv.pandas_loader import CSV_VARIANTS  # noqa: F401

__all__ = ["CharacterCountValidator"]
