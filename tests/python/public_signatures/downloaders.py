"""The file and web-data service downloaders over the retrying base, and the HTML page
downloaders. (The web scraper and its address utilities are listed in web.py.)"""

from _shared import DOWNLOAD

D = "qavo_vodoziv.downloader."
H = "qavo_vodoziv.downloader.html."

ROWS = [
    (D + "retryable_downloader", "RetryableDownloader", "(retry_config=None)"),
    (D + "direct_file_url_downloader", "DirectFileURLDownloader", "(stream_buffer_size=65536, retry_config=None)"),
    (D + "direct_file_url_downloader", "DirectFileURLDownloader.download", DOWNLOAD),
    (D + "google_drive_downloader", "GoogleDriveDownloader",
     "(api_base_url=None, api_key=None, identifier=None, secret=None)"),
    (D + "google_drive_downloader", "GoogleDriveDownloader.download", DOWNLOAD),
    (D + "exception.google_drive_download_error", "GoogleDriveDownloadError", "(file_id, cause)"),
    (D + "brasko_downloader", "BraskoDownloader", "(endpoint_url, retry_config=None, api_key=None)"),
    (D + "brasko_downloader", "BraskoDownloader.download", DOWNLOAD),
    (D + "brasko_scrape_downloader", "BraskoScrapeDownloader",
     "(scrape_endpoint_url, general_scrape_endpoint_url, retry_config=None, api_key=None)"),
    (D + "brasko_scrape_downloader", "BraskoScrapeDownloader.download", DOWNLOAD),
    (D + "keldo_downloader", "KeldoDownloader", "(base_url, token, retry_config=None)"),
    (D + "keldo_downloader", "KeldoDownloader.download", DOWNLOAD),
    (H + "html_downloader", "HTMLDownloader", "(**kwargs)"),
    (H + "html_downloader", "HTMLDownloader.download", DOWNLOAD),
    (H + "html_downloader", "HTMLDownloader.download_from_multiple_urls", "(self, urls, output='.', **kwargs)"),
    (H + "html_downloader", "HTMLDownloader.download_crawl", "(self, urls, output='.', spider_type=None, **kwargs)"),
    (H + "html_downloader", "HTMLDownloader.download_sitemap", "(self, urls, output='.', spider_type=None, **kwargs)"),
    (H + "html_downloader", "HTMLDownloader.download_sitemap_links", "(self, urls, output='.', spider_type=None)"),
    (H + "requests_downloader", "RequestsDownloader", "(max_retries=3, timeout=None, proxies=None)"),
    (H + "requests_downloader", "RequestsDownloader.download", DOWNLOAD),
    (H + "playwright_downloader", "PlaywrightDownloader",
     "(headless=True, timeout=DEFAULT_TIMEOUT, wait_until=DEFAULT_WAIT_UNTIL, user_agent=None, "
     "max_retries=DEFAULT_MAX_RETRIES, backoff_factor=DEFAULT_BACKOFF_FACTOR)"),
    (H + "playwright_downloader", "PlaywrightDownloader.download", DOWNLOAD),
    (H + "firecrawl_downloader", "HTMLFirecrawlDownloader", "(api_key, api_url=None)"),
    (H + "firecrawl_downloader", "HTMLFirecrawlDownloader.download", DOWNLOAD),
]
