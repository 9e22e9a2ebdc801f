"""The web scraper's Python face: exceptions, packages, spiders and the executor."""

import http.server
import importlib

import pytest

from qavo_vodoziv.downloader.html.exception import ItemScrapeFailedException, ZyteApiKeyNotProvidedException
from qavo_vodoziv.downloader.html.scraper.scraper import spiders
from qavo_vodoziv.downloader.html.scraper.scraper.spiders import (
    CrawlBaseSpider,
    CrawlSitemapLinkSpider,
    CrawlSitemapSpider,
    ScrapeSpider,
    ZyteScrapeSpider,
)
from qavo_vodoziv.downloader.html.scraper.scraper.rules import LinkExtractor, Rule
from qavo_vodoziv.downloader.html.scraper.web_scraper_executor import WebScraperExecutor
from loopback import serve

PAGES = {
    "/a.html": ("text/html; charset=utf-8", b"<html><body><a href='/b.html'>b</a></body></html>"),
    "/b.html": ("text/html", b"<html><body>b</body></html>"),
    "/bad.html": (b"text/html\xff", b"<html></html>"),
    "/data.json": ("application/json", b"{}"),
    "/r/start.html": ("text/html", b"<a href='/r/keep1.html'>1</a><a href='/r/skip.html'>s</a>"),
    "/r/keep1.html": ("text/html", b"<a href='/r/keep2.html'>2</a><a href='/r/skip.html'>s</a>"),
    "/r/keep2.html": ("text/html", b"<p>2</p>"),
    "/r/skip.html": ("text/html", b"<a href='/r/keep2.html'>2</a>"),
    "/s.xml": ("application/xml", b"<urlset><url><loc>{base}/a.html</loc></url><url><loc>{base}/b.html</loc></url></urlset>"),
}


@pytest.fixture(scope="module")
def site():
    class Handler(http.server.BaseHTTPRequestHandler):
        def do_GET(self):
            if self.path not in PAGES:
                self.send_error(404)
                return
            ctype, body = PAGES[self.path]
            body = body.replace(b"{base}", base.encode())
            self.send_response(200)
            if isinstance(ctype, bytes):
                self._headers_buffer.append(b"Content-Type: " + ctype + b"\r\n")
            else:
                self.send_header("Content-Type", ctype)
            self.send_header("Content-Length", str(len(body)))
            self.end_headers()
            self.wfile.write(body)

        def log_message(self, *args):
            pass

    with serve(Handler) as base:
        yield base


def test_exceptions_keep_their_message():
    assert ItemScrapeFailedException().message == "Item failed to be scraped."
    assert str(ZyteApiKeyNotProvidedException()) == "Zyte API Key not provided."
    empty = ItemScrapeFailedException("")
    assert empty.message == "" and str(empty) == ""
    for cls in (ItemScrapeFailedException, ZyteApiKeyNotProvidedException):
        assert issubclass(cls, Exception) and not issubclass(cls, ValueError)


def test_package_exports():
    assert spiders.__all__ == [
        "ScrapeSpider", "PlaywrightScrapeSpider", "ZyteScrapeSpider", "CrawlBaseSpider",
        "CrawlSitemapSpider", "CrawlSitemapLinkSpider", "CrawlPDFSpider",
    ]
    exc = importlib.import_module("qavo_vodoziv.downloader.html.exception")
    assert exc.__all__ == ["ItemScrapeFailedException", "ZyteApiKeyNotProvidedException"]
    for name in ("qavo_vodoziv.downloader.html.scraper", "qavo_vodoziv.downloader.html.scraper.scraper"):
        pkg = importlib.import_module(name)
        assert not hasattr(pkg, "WebScraperExecutor") and not hasattr(pkg, "ScrapeSpider")
    assert ScrapeSpider.__module__ == "qavo_vodoziv.downloader.html.scraper.scraper.spiders.scrape_spider"
    assert CrawlSitemapLinkSpider.name == "crawl_sitemap_link_spider"
    assert CrawlBaseSpider.custom_settings["PLAYWRIGHT_MAX_PAGES_PER_CONTEXT"] == 8


def test_spider_attributes_and_settings():
    spider = CrawlSitemapSpider.from_crawler(None, sitemap_urls=["http://h.example/s.xml"], allowed_domains="h.example",
                                             extra=1, custom_settings={"CONCURRENT_REQUESTS": 8})
    assert spider.allowed_domains == ["h.example"] and spider.extra == 1 and spider.is_follow_page is False
    assert spider.settings["CONCURRENT_REQUESTS"] == 8 and spider.settings["ROBOTSTXT_OBEY"] is True
    with pytest.raises(AttributeError):
        spider.missing


def test_executor_answers_pairs_in_report_order(site):
    pairs = WebScraperExecutor([f"{site}/a.html", f"{site}/data.json", f"{site}/missing", f"{site}/bad.html"],
                               custom_settings={"CONCURRENT_REQUESTS": 1}).get_url_content_pairs()
    got = dict(pairs)
    assert got[f"{site}/a.html"].startswith(b"<html>")
    assert f"{site}/data.json" not in got and f"{site}/missing" not in got
    err = got[f"{site}/bad.html"]
    assert isinstance(err, UnicodeDecodeError)
    assert str(err) == "'utf-8' codec can't decode byte 0xff in position 9: invalid start byte"

    executor = WebScraperExecutor(f"{site}/s.xml", spider_type=CrawlSitemapLinkSpider)
    assert executor.kwargs["sitemap_urls"] == [f"{site}/s.xml"] and "start_urls" not in executor.kwargs
    assert executor.get_url_content_pairs() == [(f"{site}/a.html", "link"), (f"{site}/b.html", "link")]
    assert executor.saved_files == []


def test_executor_refusals_are_their_own_errors():
    with pytest.raises(ZyteApiKeyNotProvidedException, match="Zyte API Key not provided."):
        WebScraperExecutor("http://127.0.0.1:1/", spider_type=ZyteScrapeSpider).get_url_content_pairs()
    from qavo_vodoziv.downloader.html.scraper.web_scraper_executor import ScraperConnectivityError

    # The key is asked of the Zyte class itself: a key-less subclass passes the check and meets
    # the connectivity probe that follows it.
    class OwnKey(ZyteScrapeSpider):
        pass

    with pytest.raises(ScraperConnectivityError):
        WebScraperExecutor("http://127.0.0.1:1/", spider_type=OwnKey,
                           connectivity_check_url="http://127.0.0.1:1/").get_url_content_pairs()

    probe = WebScraperExecutor("http://127.0.0.1:1/", connectivity_check_url="http://127.0.0.1:1/")
    assert probe._is_connected_to_internet() is False
    with pytest.raises(ScraperConnectivityError) as caught:
        probe.get_url_content_pairs()
    assert isinstance(caught.value, ConnectionError)


def test_python_subclasses_are_called_back(site):
    class Marked(ScrapeSpider):
        def parse(self, response):
            self.callback(response.url, b"seen " + response.headers["content-type"])

    pairs = WebScraperExecutor(f"{site}/b.html", spider_type=Marked).get_url_content_pairs()
    assert pairs == [(f"{site}/b.html", b"seen text/html")]

    class Links(CrawlSitemapSpider):
        def _handle_response(self, response):
            self.callback(response.url, response.body[:6])

        def _follow_links(self, response):
            return []

    pairs = WebScraperExecutor(f"{site}/s.xml", spider_type=Links, is_follow_page=True).get_url_content_pairs()
    assert sorted(pairs) == [(f"{site}/a.html", b"<html>"), (f"{site}/b.html", b"<html>")]

    # A subclass of a derived spider: its override runs, and super() reaches that spider's step.
    class Marking(CrawlSitemapLinkSpider):
        def _handle_response(self, response):
            super()._handle_response(response)
            if response.url.endswith("/b.html"):
                self.callback(response.url, b"marked")

    pairs = WebScraperExecutor(f"{site}/s.xml", spider_type=Marking, is_follow_page=True).get_url_content_pairs()
    assert dict(pairs) == {f"{site}/a.html": b"link", f"{site}/b.html": b"marked"}


def test_html_downloader_saves_pages(site, tmp_path):
    import json

    from qavo_vodoziv.downloader.html.html_downloader import HTMLDownloader

    downloader = HTMLDownloader(allow_private_addresses=True)
    assert downloader.kwargs == {"allow_private_addresses": True}
    assert HTMLDownloader.URL_INDEX == 0 and HTMLDownloader.CONTENT_INDEX == 1
    [path] = downloader.download(f"{site}/b.html", str(tmp_path), include_markdown=True)
    with open(path) as f:
        record = json.load(f)
    assert list(record) == ["element_metadata", "content", "markdown"]
    assert record["element_metadata"]["source"] == f"{site}/b.html" and record["markdown"] == "b"

    with pytest.raises(ItemScrapeFailedException, match="The provided source does not appear to be a valid URL."):
        downloader.download("no address", str(tmp_path))
    with pytest.raises(ItemScrapeFailedException, match="Failed to download web content."):
        HTMLDownloader().download(f"{site}/b.html", str(tmp_path))  # loopback refused by default

    class OnlyA(ScrapeSpider):
        def parse(self, response):
            if response.url.endswith("/a.html"):
                self.callback(response.url, response.body)

    paths = downloader.download_crawl([f"{site}/a.html", f"{site}/b.html"], str(tmp_path / "c"), spider_type=OnlyA)
    assert len(paths) == 1

    class Counting(HTMLDownloader):
        calls = []

        def download_from_multiple_urls(self, urls, output=".", **kwargs):
            self.calls.append((urls, kwargs["spider_type"]))
            return []

    assert downloader.logger.name == "HTMLDownloader" and Counting().logger.name == "Counting"
    assert Counting(allow_private_addresses=True).download_sitemap(f"{site}/s.xml", str(tmp_path)) == []
    assert Counting.calls == [([f"{site}/s.xml"], CrawlSitemapSpider)]


def test_crawl_rules_reach_the_crawl_process_and_python_spiders(site, tmp_path):
    import json

    from qavo_vodoziv.downloader.html.html_downloader import HTMLDownloader

    start = f"{site}/r/start.html"
    plain = {"DOWNLOAD_HANDLERS": {}}
    # Through the downloader (the crawl process): a following rule limited by its pattern.
    rules = [Rule(LinkExtractor(allow=r"/keep"), callback="parse_web", follow=True)]
    paths = HTMLDownloader(allow_private_addresses=True).download_crawl(
        start, str(tmp_path), rules=rules, custom_settings=plain)
    sources = set()
    for path in paths:
        with open(path) as f:
            sources.add(json.load(f)["element_metadata"]["source"])
    assert sources == {f"{site}/r/keep1.html", f"{site}/r/keep2.html"}

    # A function in a rule cannot reach the crawl process.
    with pytest.raises(TypeError, match="crawl process"):
        WebScraperExecutor(start, spider_type=CrawlBaseSpider, rules=[Rule(callback=lambda r: None)],
                           custom_settings=plain).get_url_content_pairs()
    with pytest.raises(AttributeError, match="no_such"):
        WebScraperExecutor(start, spider_type=CrawlBaseSpider, rules=[{"callback": "no_such"}],
                           custom_settings=plain).get_url_content_pairs()

    # A spider class of the caller runs here: its own operations and functions serve its rules,
    # and a request hook answering None drops the request.
    seen = []

    class Mine(CrawlBaseSpider):
        def mark(self, response):
            self.callback(response.url, b"mine")

    rules = [
        Rule(LinkExtractor(allow="/keep1"), callback="mark", follow=True),
        Rule(LinkExtractor(allow="/keep2"), callback=lambda response: seen.append(response.url)),
        Rule(LinkExtractor(allow="/skip"), callback="parse_web", process_request=lambda request, response: None),
    ]
    pairs = WebScraperExecutor(start, spider_type=Mine, rules=rules, custom_settings=plain).get_url_content_pairs()
    assert pairs == [(f"{site}/r/keep1.html", b"mine")]
    assert seen == [f"{site}/r/keep2.html"]
    assert Rule(callback="parse_web").follow is False and Rule().follow is True


def test_spider_fields_start_requests_and_errback():
    import asyncio

    from qavo_vodoziv.downloader.html.scraper.scraper.crawler import Request
    from qavo_vodoziv.downloader.html.scraper.scraper.spiders import CrawlPDFSpider, PlaywrightScrapeSpider

    def report(url, item):
        pass

    marker = object()
    spider = CrawlBaseSpider("name is not read", start_urls=["http://h.example/a", "http://h.example/b"],
                             callback=report, removed_components=marker)
    # The keywords' own values, None when absent.
    assert spider.callback is report and spider.removed_components is marker
    assert ScrapeSpider().callback is None and ScrapeSpider().removed_components is None

    requests = spider.start()
    assert [r.url for r in requests] == ["http://h.example/a", "http://h.example/b"]
    assert requests[0].meta["playwright"] is True and requests[0].meta["playwright_page_methods"]

    async def drained(requests):
        return [r.url async for r in requests]

    assert asyncio.run(drained(spider.start())) == [r.url for r in requests]
    assert "playwright_include_page" in CrawlPDFSpider(start_urls=["http://h.example/a"]).start()[0].meta
    assert "playwright" in PlaywrightScrapeSpider(start_urls=["http://h.example/a"]).start()[0].meta
    assert "playwright" not in ScrapeSpider(start_urls=["http://h.example/a"]).start()[0].meta
    # A failed request without a browser page: nothing to close, nothing raised.
    assert spider.errback(Request("http://h.example/a")) is None

    class Failure:
        request = Request("http://h.example/b")

    assert spider.errback(Failure()) is None
    built = ZyteScrapeSpider.from_crawler(None, zyte_api_key="k", custom_settings={"CONCURRENT_REQUESTS": 10})
    assert isinstance(built, ZyteScrapeSpider) and built.settings["ZYTE_API_KEY"] == "k"
    assert built.settings["CONCURRENT_REQUESTS"] == 10


def test_executor_keeps_the_last_crawls_items(site):
    executor = WebScraperExecutor([f"{site}/b.html", f"{site}/data.json"])
    assert executor.items == {} and executor.results.empty()
    pairs = executor.get_url_content_pairs()
    assert executor.items == dict(pairs) == {f"{site}/b.html": b"<html><body>b</body></html>"}
    assert executor.results.empty()


def test_a_spider_class_of_the_caller_starts_the_crawl_with_its_own_start(site):
    from qavo_vodoziv.downloader.html.scraper.scraper.crawler import Request

    plain = {"CONCURRENT_REQUESTS": 1}

    # The framework's form: an asynchronous generator, which may also walk the built-in start.
    class Both(ScrapeSpider):
        async def start(self):
            async for request in super().start():
                yield request
            yield Request(f"{site}/b.html")

    # A plain sequence serves as well; the start addresses it leaves out are not fetched.
    class Only(ScrapeSpider):
        def start(self):
            return [Request(f"{site}/r/keep2.html")]

    pairs = WebScraperExecutor(f"{site}/a.html", spider_type=Both, custom_settings=plain).get_url_content_pairs()
    assert [url for url, _ in pairs] == [f"{site}/a.html", f"{site}/b.html"]
    pairs = WebScraperExecutor(f"{site}/a.html", spider_type=Only, custom_settings=plain).get_url_content_pairs()
    assert pairs == [(f"{site}/r/keep2.html", b"<p>2</p>")]
    # Called directly, the built-in start still answers the spider's own requests.
    assert [r.url for r in Only(start_urls=[f"{site}/a.html"]).start()] == [f"{site}/r/keep2.html"]
    assert [r.url for r in ScrapeSpider.start(Only(start_urls=[f"{site}/a.html"]))] == [f"{site}/a.html"]
