"""Web address utilities of the page downloaders and the web scraper."""

from qavo_vodoziv.downloader.html.utils.web_utils import clean_url, generate_filename_from_url, is_valid_url

__all__ = ["is_valid_url", "clean_url", "generate_filename_from_url"]
