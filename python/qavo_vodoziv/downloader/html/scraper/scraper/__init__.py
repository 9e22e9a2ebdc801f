"""The crawl framework of the web scraper and its spiders package."""
