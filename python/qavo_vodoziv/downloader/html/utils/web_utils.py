"""The absolute-address test, the file-name-safe form of an address and saved-page name stems."""

from qavo_vodoziv._core.downloader.html.utils.web_utils import clean_url, generate_filename_from_url, is_valid_url

__all__ = ["is_valid_url", "clean_url", "generate_filename_from_url"]
