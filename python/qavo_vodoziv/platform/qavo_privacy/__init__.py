"""Text anonymisation: analyzers that find personal data, the reversible anonymizer and language detection."""

from qavo_vodoziv._core.platform.qavo_privacy import (
    ACCOUNT_NUMBER,
    EMAIL_ADDRESS,
    ID_NUMBER,
    PERSON,
    PHONE_NUMBER,
    BaseTextAnalyzer,
    PatternTextAnalyzer,
    RecognizerResult,
    TextAnonymizer,
    detect_language,
)

__all__ = [
    "ACCOUNT_NUMBER",
    "BaseTextAnalyzer",
    "EMAIL_ADDRESS",
    "ID_NUMBER",
    "PERSON",
    "PHONE_NUMBER",
    "PatternTextAnalyzer",
    "RecognizerResult",
    "TextAnonymizer",
    "detect_language",
]
