"""Signatures of the HTML loading, HTML parsing and web-scraping names, as their contracts give them:
(module path, qualified name, `str(inspect.signature(obj))`, or None where only the import is checked)."""

FLAT = "qavo_vodoziv.loader.html.flat."
TABLE = "qavo_vodoziv.loader.html.nested.table_utils"
PROCESSOR = "qavo_vodoziv.parser.html.nested.html_json_processor"
SPIDERS = "qavo_vodoziv.downloader.html.scraper.scraper.spiders."
EXECUTOR = "qavo_vodoziv.downloader.html.scraper.web_scraper_executor"

ROWS = [
    (FLAT + "html_flat_loader", "HTMLFlatLoader.extract_html_element", "(content_selector, html_head, removed_components)"),
    (FLAT + "html_flat_base_handler", "is_base_element", "(content_selector, removed_components)"),
    (FLAT + "html_flat_base_handler", "handle_base_element", "(content_selector, html_head, removed_components)"),
    (FLAT + "html_flat_base_handler", "get_handler", "(tag)"),
    (FLAT + "html_flat_merger", "merge_html_elements", "(content_selector, contents, html_head)"),
    (TABLE, "TableUtils", "(table_selector)"),
    (TABLE, "TableUtils.update_col_count", "(self, row_cells, prev_rowspans)"),
    (TABLE, "TableUtils.get_row_type", "(self, row)"),
    (PROCESSOR, "HTMLJsonProcessor.add_title_element", "(self, item)"),
    (PROCESSOR, "HTMLJsonProcessor.extract_data", "(self, current, data)"),
    (PROCESSOR, "HTMLJsonProcessor.handle_string_content", "(self, current, data)"),
    (PROCESSOR, "HTMLJsonProcessor.handle_other_cases", "(self, current, data)"),
    (PROCESSOR, "HTMLJsonProcessor.handle_current_tag", "(self, current, data)"),
    (PROCESSOR, "HTMLJsonProcessor.handle_content", "(self, current, data, args)"),
    (PROCESSOR, "HTMLJsonProcessor.handle_table_data", "(self, current, data)"),
    (PROCESSOR, "HTMLJsonProcessor.handle_media_data", "(self, current, data)"),
    (PROCESSOR, "HTMLJsonProcessor.handle_table", "(self, current, data)"),
    (PROCESSOR, "HTMLJsonProcessor.handle_media", "(self, current, data)"),
    (PROCESSOR, "HTMLJsonProcessor.print_row", "(self, row, col_size=None)"),
    (PROCESSOR, "HTMLJsonProcessor.print_table_separator", "(self, row)"),
    (EXECUTOR, "WebScraperExecutor.items", None),
    (EXECUTOR, "WebScraperExecutor.results", None),
]

# Every spider: built from the crawl's arguments, through the class operation the crawl calls.
_SPIDER_MODULES = {
    "ScrapeSpider": "scrape_spider",
    "PlaywrightScrapeSpider": "playwright_scrape_spider",
    "ZyteScrapeSpider": "zyte_scrape_spider",
    "CrawlBaseSpider": "crawl_spider",
    "CrawlSitemapSpider": "crawl_sitemap_spider",
    "CrawlSitemapLinkSpider": "crawl_sitemap_link_spider",
    "CrawlPDFSpider": "crawl_pdf_spider",
}
for _name, _module in _SPIDER_MODULES.items():
    ROWS += [
        (SPIDERS + _module, _name + ".__init__", "(self, *args, **kwargs)"),
        (SPIDERS + _module, _name + ".from_crawler", "(crawler, *args, **kwargs)"),
        (SPIDERS + _module, _name + ".callback", None),
    ]
for _name in ("ScrapeSpider", "PlaywrightScrapeSpider", "CrawlSitemapSpider", "CrawlSitemapLinkSpider"):
    ROWS.append((SPIDERS + _SPIDER_MODULES[_name], _name + ".removed_components", None))

ROWS += [
    (SPIDERS + "scrape_spider", "ScrapeSpider.parse", "(self, response, **kwargs)"),
    (SPIDERS + "scrape_spider", "ScrapeSpider.get_content_type", "(self, response)"),
    (SPIDERS + "playwright_scrape_spider", "PlaywrightScrapeSpider.start", "(self)"),
    (SPIDERS + "zyte_scrape_spider", "ZyteScrapeSpider.start", "(self)"),
    (SPIDERS + "zyte_scrape_spider", "ZyteScrapeSpider.parse", "(self, response)"),
    (SPIDERS + "crawl_spider", "CrawlBaseSpider.start", "(self)"),
    (SPIDERS + "crawl_spider", "CrawlBaseSpider.add_playwright", "(self, request, _)"),
    (SPIDERS + "crawl_spider", "CrawlBaseSpider.parse_web", "(self, response)"),
    (SPIDERS + "crawl_spider", "CrawlBaseSpider.follow_selected_urls", "(self, response)"),
    (SPIDERS + "crawl_spider", "CrawlBaseSpider.errback", "(self, failure)"),
    (SPIDERS + "crawl_sitemap_spider", "CrawlSitemapSpider.parse", "(self, response)"),
    (SPIDERS + "crawl_pdf_spider", "CrawlPDFSpider.start", "(self)"),
    (SPIDERS + "crawl_pdf_spider", "CrawlPDFSpider.add_playwright", "(self, request, _)"),
    (SPIDERS + "crawl_pdf_spider", "CrawlPDFSpider.parse_web", "(self, response)"),
]
