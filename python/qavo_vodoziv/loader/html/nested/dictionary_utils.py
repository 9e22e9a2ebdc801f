"""DictionaryUtils: map operations of the nested tree walk, changing the given map in place."""

from qavo_vodoziv._core.loader.html.nested.dictionary_utils import DictionaryUtils

__all__ = ["DictionaryUtils"]
