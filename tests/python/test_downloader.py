"""The downloader package from Python: exports, retry settings, loopback downloads and the
host clients of Keldo and Google Drive."""
import http.server
import asyncio
import json
import os

import pytest
from loopback import serve


def test_package_exports_the_seven_downloaders_in_order():
    import qavo_vodoziv.downloader as pkg

    assert pkg.__all__ == [
        "BaseDownloader",
        "RetryableDownloader",
        "DirectFileURLDownloader",
        "GoogleDriveDownloader",
        "BraskoDownloader",
        "BraskoScrapeDownloader",
        "KeldoDownloader",
    ]
    for name in pkg.__all__:
        assert getattr(pkg, name).__name__ == name
    assert not hasattr(pkg, "GoogleDriveDownloadError")
    assert issubclass(pkg.DirectFileURLDownloader, pkg.RetryableDownloader)
    assert isinstance(pkg.DirectFileURLDownloader(), pkg.BaseDownloader)
    from qavo_vodoziv.downloader.exception import GoogleDriveDownloadError

    assert GoogleDriveDownloadError("abc", "gone").message == "Google Drive download failed for file ID 'abc': gone"


def test_retry_settings_resolve_with_the_class_kinds():
    from qavo_vodoziv.downloader import BraskoDownloader
    from qavo_vodoziv.downloader.retryable_downloader import RetryConfig

    d = BraskoDownloader("http://127.0.0.1:9/api/v1/data", retry_config={"max_retries": 5, "retry_on_exceptions": (ValueError,)})
    assert d.retry_config.max_retries == 5
    assert d.retry_config.retry_on_exceptions == ("ChunkedEncodingError", "ConnectionError", "ProtocolError")
    record = RetryConfig(max_retries=1, jitter=False)
    copy = record.model_copy(update={"timeout": 2.5})
    assert (record.timeout, copy.timeout, copy.max_retries) == (None, 2.5, 1)
    with pytest.raises(ValueError):
        RetryConfig.model_validate({"max_retries": "many"})


CONTENT = bytes(range(256)) * 800


class _Handler(http.server.BaseHTTPRequestHandler):
    calls = []

    def log_message(self, *args):
        pass

    def do_GET(self):
        _Handler.calls.append(dict(self.headers))
        if self.path == "/missing":
            self.send_response(404)
            self.send_header("Content-Length", "0")
            self.end_headers()
            return
        start = 0
        rng = self.headers.get("Range")
        if rng:
            start = int(rng[len("bytes="):].rstrip("-"))
            self.send_response(206)
            self.send_header("Content-Range", f"bytes {start}-{len(CONTENT) - 1}/{len(CONTENT)}")
        else:
            self.send_response(200)
        self.send_header("Content-Type", "application/pdf")
        self.send_header("ETag", '"e1"')
        self.send_header("Content-Length", str(len(CONTENT) - start))
        self.end_headers()
        body = CONTENT[start:]
        if len(_Handler.calls) == 1:  # the first answer breaks off mid-body
            self.wfile.write(body[:70000])
            self.wfile.flush()
            self.connection.shutdown(2)
            return
        self.wfile.write(body)


@pytest.fixture
def server():
    _Handler.calls = []
    with serve(_Handler) as base:
        yield base


def test_direct_download_resumes_and_fails_cleanly(server, tmp_path):
    from qavo_vodoziv.downloader import DirectFileURLDownloader
    from qavo_vodoziv.downloader.http_error import HTTPError

    d = DirectFileURLDownloader(retry_config={"base_delay": 0, "jitter": False}, allow_private_addresses=True)
    (path,) = d.download(server + "/file.pdf", str(tmp_path / "out"))
    assert path.endswith(".pdf") and os.path.dirname(path) == str(tmp_path / "out")
    with open(path, "rb") as f:
        assert f.read() == CONTENT
    assert _Handler.calls[1]["Range"] == "bytes=70000-"
    assert _Handler.calls[1]["If-Range"] == '"e1"'
    with pytest.raises(HTTPError) as info:
        d.download(server + "/missing", str(tmp_path / "out"))
    assert info.value.response.status_code == 404
    assert os.listdir(tmp_path / "out") == [os.path.basename(path)]
    with pytest.raises(ValueError):
        d.download(server + "/file.pdf", str(tmp_path / "out"), extension="../x")


class _Status(Exception):
    """Stands for httpx's HTTPStatusError."""

    def __init__(self, status):
        super().__init__(f"status {status}")
        self.response = type("R", (), {"status_code": status})()


_Status.__name__ = "HTTPStatusError"


def _keldo(script, log):
    from qavo_vodoziv.downloader._keldo_client import SdkClient

    class Client:
        def __init__(self, base_url):
            log.append(("open", base_url))

        async def __aenter__(self):
            return self

        async def __aexit__(self, *exc):
            log.append(("close",))

        async def authenticate(self, token):
            log.append(("authenticate", token))

        async def fetch_web_page(self, request, timeout=None):
            step = script.pop(0)
            if isinstance(step, Exception):
                raise step
            return dict(step, source=request["source"])

    return SdkClient(client_class=Client, request_class=lambda **kw: kw)


def test_keldo_retries_through_the_host_client(tmp_path):
    from qavo_vodoziv.downloader import KeldoDownloader

    log = []
    page = {"metadata": {}, "markdown": "# Judul", "json": None, "html": None, "fetched_at": "2024-05-01T10:00:00Z"}
    d = KeldoDownloader("http://keldo", "tok", {"base_delay": 0, "jitter": False}, client=_keldo([_Status(429), page], log))
    (path,) = d.download("https://x.id", str(tmp_path))
    assert [e[0] for e in log].count("authenticate") == 2 and log.count(("close",)) == 2
    with open(path, encoding="utf-8") as f:
        assert json.load(f)["markdown"] == "# Judul"

    refused = KeldoDownloader("http://keldo", "tok", client=_keldo([_Status(401)], []))
    with pytest.raises(Exception) as info:
        refused.download("https://x.id", str(tmp_path / "none"))
    assert type(info.value) is _Status
    assert not (tmp_path / "none").exists()


def test_google_drive_through_the_host_client(tmp_path):
    from qavo_vodoziv.downloader import GoogleDriveDownloader
    from qavo_vodoziv.downloader.exception import GoogleDriveDownloadError

    class File:
        def __init__(self, filename, file):
            self.filename, self.file = filename, file

    items = [{"data": File("a/Laporan.pdf", b"%PDF-1")}]

    class Chain:
        def action(self, name):
            assert name == "download_file"
            return self

        def params(self, p):
            self.p = p
            return self

        def token(self, t):
            assert t == "user-token"
            return self

        def run(self):
            return self

        def get_all_items(self):
            return items

    class Client:
        def __init__(self, api_key=None, api_base_url=None):
            pass

        def authenticate(self, identifier, secret):
            return type("User", (), {"token": "user-token"})()

        def user_has_integration(self, name, token):
            return True

        def connect(self, name):
            return Chain()

    d = GoogleDriveDownloader(client_factory=Client)
    (path,) = d.download("abcdefghij0123456789ab", str(tmp_path))
    assert os.path.basename(path)[8:] == "_Laporan.pdf"
    items.append({"data": {"error": {"type": "Forbidden"}}})
    with pytest.raises(GoogleDriveDownloadError) as info:
        d.download("abcdefghij0123456789ab", str(tmp_path / "g"))
    assert info.value.message == "Google Drive download failed for file ID 'abcdefghij0123456789ab': Forbidden"
    assert os.listdir(tmp_path / "g") == []


def test_python_subclass_of_the_retrying_base():
    from qavo_vodoziv.downloader import BaseDownloader, RetryableDownloader

    class Flaky(RetryableDownloader):
        NETWORK_RETRY_EXCEPTIONS = (ConnectionError,)

        def __init__(self, retry_config=None):
            super().__init__(retry_config)

        def download(self, source, output, **kwargs):
            return [self._retry_executor(self.fetch, source, suffix=".txt")]

        def fetch(self, source, suffix):
            self.calls += 1
            if self.calls < 3:
                raise ConnectionResetError("reset")  # derived from a listed kind
            return source + suffix

    d = Flaky({"base_delay": 0, "jitter": False})
    d.calls = 0
    assert d.download("a", "out") == ["a.txt"] and d.calls == 3
    assert isinstance(d, BaseDownloader)
    assert d.retry_config.retry_on_exceptions == ("ConnectionError",)
    assert d.logger.name == __name__

    class Never(Flaky):
        def _should_retry(self, exc):
            return False

    n = Never({"base_delay": 0})
    n.calls = 0
    with pytest.raises(ConnectionResetError):
        n.download("a", "out")
    assert n.calls == 1

    class Incomplete(RetryableDownloader):
        pass

    with pytest.raises(TypeError):
        Incomplete()


def test_keldo_works_for_a_host_whose_event_loop_runs(tmp_path):
    from qavo_vodoziv.downloader import KeldoDownloader

    log = []
    page = {"metadata": {}, "markdown": "# Judul", "json": None, "html": None, "fetched_at": "2024-05-01T10:00:00Z"}
    d = KeldoDownloader("http://keldo", "tok", client=_keldo([page], log))

    async def host():
        return d.download("https://x.id", str(tmp_path))

    (path,) = asyncio.run(host())
    with open(path, encoding="utf-8") as f:
        assert json.load(f)["markdown"] == "# Judul"
