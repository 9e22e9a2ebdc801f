"""The language-model text rewrite generator."""

from qavo_vodoziv.data_generator.text_rewrite_data_generator.llm_text_rewrite_data_generator import (
    LLMTextRewriteDataGenerator,
)

__all__ = ["LLMTextRewriteDataGenerator"]
