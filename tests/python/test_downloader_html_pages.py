"""The HTML page downloaders from Python: the package and utility exports, the address
utilities beside Python's own urlsplit, loopback downloads, the guard against private
addresses, error types and steps a subclass replaces."""
import http.server
import json
import os
from urllib.parse import urlsplit

import pytest
from loopback import serve
from prerequisites import require


class _Site(http.server.BaseHTTPRequestHandler):
    pages = {
        "/page": (200, "text/html; charset=windows-1252", b"<html><body>caf\xe9</body></html>"),
        "/missing": (404, "text/html", b"<html><body>no</body></html>"),
        "/file.pdf": (200, "application/pdf", b"%PDF-1.7"),
        "/app": (200, "text/html", b"<html><body><div id='r'></div><script>"
                 b"setTimeout(() => { document.getElementById('r').innerHTML = '<p id=\"done\">built</p>'; }, 100);"
                 b"</script></body></html>"),
    }

    def do_GET(self):
        status, ctype, body = self.pages.get(self.path, (404, "text/plain", b""))
        self.send_response(status)
        self.send_header("Content-Type", ctype)
        self.send_header("Content-Length", str(len(body)))
        self.end_headers()
        self.wfile.write(body)

    def log_message(self, *args):
        pass


@pytest.fixture
def site():
    with serve(_Site) as base:
        yield base


def test_package_exports():
    import qavo_vodoziv.downloader.html as pkg
    from qavo_vodoziv.downloader.base_downloader import BaseDownloader

    assert pkg.__all__ == ["HTMLDownloader", "RequestsDownloader", "HTMLFirecrawlDownloader", "PlaywrightDownloader", "utils"]
    for name in ("RequestsDownloader", "HTMLFirecrawlDownloader", "PlaywrightDownloader"):
        cls = getattr(pkg, name)
        assert cls.__name__ == name
        assert cls.__module__ == "qavo_vodoziv.downloader.html." + {
            "RequestsDownloader": "requests_downloader",
            "HTMLFirecrawlDownloader": "firecrawl_downloader",
            "PlaywrightDownloader": "playwright_downloader",
        }[name]
    assert isinstance(pkg.RequestsDownloader(), BaseDownloader)
    assert pkg.utils.__all__ == ["is_valid_url", "clean_url", "generate_filename_from_url"]
    assert pkg.RequestsDownloader().logger.name == "qavo_vodoziv.downloader.html.requests_downloader"
    assert pkg.PlaywrightDownloader().logger.name == "qavo_vodoziv.downloader.html.playwright_downloader"
    assert pkg.HTMLFirecrawlDownloader("key").logger.name == "HTMLFirecrawlDownloader"

    from qavo_vodoziv.downloader.html import playwright_downloader as pw

    assert (pw.DEFAULT_TIMEOUT, pw.DEFAULT_WAIT_UNTIL, pw.DEFAULT_MAX_RETRIES, pw.DEFAULT_BACKOFF_FACTOR) == (
        5000, "networkidle", 2, 1)
    assert pw.NON_RETRYABLE_ERROR_PATTERNS[3:5] == ["net::ERR_CERT_", "net::ERR_SSL_"]
    assert pw.PlaywrightDownloader._is_non_retryable_playwright_error(Exception("page.goto: net::err_cert_invalid"))


@pytest.mark.parametrize("url", [
    "https://example.org/a?b", "ftp://h/x", "mailto:a@b", "localhost:8080", "127.0.0.1:80", "//host/x",
    "example.org", "file:///tmp/x", " \thttps://x.org", "HTTP://X", "", "a1+.-:b", "1a://x",
])
def test_is_valid_url_agrees_with_urlsplit(url):
    from qavo_vodoziv.downloader.html.utils import is_valid_url

    parts = urlsplit(url)
    assert is_valid_url(url) == bool(parts.scheme and parts.netloc)


def test_malformed_addresses_and_file_name_stems():
    from qavo_vodoziv.downloader.html.utils import clean_url, generate_filename_from_url, is_valid_url

    assert is_valid_url("http://[::1") is False
    assert clean_url("https:///docs/page?id=7") == "https_docs_page_id=7"
    stem = generate_filename_from_url("é" * 100)
    assert len(stem.encode()) <= 128 and stem[:-9] == "é" * 59
    assert generate_filename_from_url("abc", max_filename_len=3)[:-9] == "a"


def test_requests_downloader_saves_decoded_pages_and_refuses_the_rest(site, tmp_path):
    from qavo_vodoziv._errors import PrivateAddressError
    from qavo_vodoziv.downloader.html import RequestsDownloader
    from qavo_vodoziv.downloader.http_error import HTTPError

    downloader = RequestsDownloader(max_retries=0, allow_private_addresses=True)
    assert (downloader.max_retries, downloader.timeout, downloader.proxies) == (0, None, None)
    [path] = downloader.download(site + "/page", str(tmp_path / "out"))
    with open(path, encoding="utf-8") as f:
        record = json.load(f)
    assert list(record) == ["element_metadata", "content"]
    assert record["content"] == "<html><body>café</body></html>"
    assert record["element_metadata"]["source"] == site + "/page"
    with pytest.raises(HTTPError) as err:
        downloader.download(site + "/missing", str(tmp_path))
    assert err.value.response.status_code == 404
    with pytest.raises(ValueError, match="is not an HTML page"):
        downloader.download(site + "/file.pdf", str(tmp_path))
    with pytest.raises(PrivateAddressError):
        RequestsDownloader().download(site + "/page", str(tmp_path))
    assert os.listdir(tmp_path) == ["out"]


def test_subclass_steps_are_called_back(site, tmp_path):
    from qavo_vodoziv.downloader.html import PlaywrightDownloader, RequestsDownloader

    class Tagged(RequestsDownloader):
        def _convert_to_json(self, url, html_content):
            record = super()._convert_to_json(url, html_content)
            record["bytes"] = len(html_content)
            return record

    [path] = Tagged(allow_private_addresses=True).download(site + "/page", str(tmp_path))
    with open(path, encoding="utf-8") as f:
        assert json.load(f)["bytes"] == len(_Site.pages["/page"][2])

    class Strict(PlaywrightDownloader):
        def _validate_source_url(self, source):
            raise ValueError("refused: " + source)

    with pytest.raises(ValueError, match="refused: x"):
        Strict().download("x", str(tmp_path))
    with pytest.raises(ValueError, match="^Source URL must use http or https: ftp://h/x$"):
        PlaywrightDownloader().download("ftp://h/x", str(tmp_path))


def test_markdown_rendering():
    from qavo_vodoziv.downloader.html.markdown import convert_to_markdown

    assert convert_to_markdown("<h2>T</h2><p>a <b>b</b></p>") == "## T\n\na **b**"
    with pytest.raises(ValueError):
        convert_to_markdown("<p>x</p>", heading_style="SETEXT")


def test_browser_downloader_renders_and_calls_back(site, tmp_path):
    require(any(os.access(os.path.join(d, n), os.X_OK) for d in os.environ.get("PATH", "").split(os.pathsep)
                for n in ("chromium", "chromium-browser", "google-chrome")), "Chromium is not installed")
    from qavo_vodoziv.downloader.html import PlaywrightDownloader

    class Marked(PlaywrightDownloader):
        def _convert_to_dict(self, url, content):
            record = super()._convert_to_dict(url, content)
            record["rendered"] = 'id="done"' in content
            return record

    downloader = Marked(allow_private_addresses=True, browser_loopback_only=True)
    [path] = downloader.download(site + "/app", str(tmp_path), wait_for_selector="#done")
    with open(path, encoding="utf-8") as f:
        record = json.load(f)
    assert list(record) == ["element_metadata", "content", "rendered"]
    assert record["rendered"] is True
