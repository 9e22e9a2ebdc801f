"""Fetching through the Python face: stages that fetch addresses named by documents or callers
stay off private networks unless allowed, and Ctrl-C or the caller's death ends a download or a
crawl without leftovers."""

import http.server
import json
import os
import signal
import struct
import subprocess
import sys
import threading
import time
import zlib

import pytest

import qavo_vodoziv
from loopback import serve
from qavo_vodoziv._errors import PrivateAddressError



def png(width, height, pixels):
    """A grayscale PNG of `pixels` (bytes, row by row)."""

    def chunk(kind, data):
        return struct.pack(">I", len(data)) + kind + data + struct.pack(">I", zlib.crc32(kind + data))

    rows = b"".join(b"\0" + pixels[y * width:(y + 1) * width] for y in range(height))
    return (b"\x89PNG\r\n\x1a\n" + chunk(b"IHDR", struct.pack(">IIBBBBB", width, height, 8, 0, 0, 0, 0))
            + chunk(b"IDAT", zlib.compress(rows)) + chunk(b"IEND", b""))


PNG = png(2, 1, b"\x00\xff")


class Handler(http.server.BaseHTTPRequestHandler):
    paths = []
    started = threading.Event()
    released = threading.Event()

    def do_HEAD(self):
        self.do_GET()

    def do_GET(self):
        Handler.paths.append(self.path)
        body, kind = {
            "/img.png": (PNG, "image/png"),
            "/file.pdf": (b"%PDF-1.4\n", "application/pdf"),
        }.get(self.path, (b"<html><body>page</body></html>", "text/html"))
        if self.path in ("/stall", "/slow.html"):
            body = b"x" * 200000
        self.send_response(200)
        self.send_header("Content-Type", kind)
        self.send_header("Content-Length", str(len(body)))
        self.end_headers()
        if self.command == "HEAD":
            return
        if self.path in ("/stall", "/slow.html"):
            # Half the body, then silence until the test ends (ten minutes at most, only so that
            # a test that hangs still ends).
            self.wfile.write(body[:100000])
            self.wfile.flush()
            Handler.started.set()
            Handler.released.wait(600)
        self.wfile.write(body)

    def log_message(self, *args):
        pass


@pytest.fixture()
def server():
    Handler.paths = []
    Handler.started = threading.Event()
    Handler.released = threading.Event()
    with serve(Handler) as base:
        try:
            yield base
        finally:
            Handler.released.set()


def google_doc(tmp_path, image):
    doc = {
        "inlineObjects": {"i1": {"inlineObjectProperties": {"embeddedObject": {"imageProperties": {"contentUri": image}}}}},
        "body": {"content": [{"paragraph": {"elements": [
            {"inlineObjectElement": {"inlineObjectId": "i1"}}, {"textRun": {"content": "\n"}}]}}]},
    }
    path = tmp_path / "doc.json"
    path.write_text(json.dumps(doc))
    return str(path)


def fetches(server, tmp_path):
    """Each stage that fetches a named address: (its name, a call of it with the opt-in given)."""
    from qavo_vodoziv.downloader import DirectFileURLDownloader
    from qavo_vodoziv.downloader.html import RequestsDownloader
    from qavo_vodoziv.loader.google import GoogleDocsJSONLoader
    from qavo_vodoziv.orx_router import DownloaderRouter
    from qavo_vodoziv.parser.image import ImagePlainSmallFilterParser

    out = str(tmp_path / "out")
    return [
        ("direct download", lambda allow: DirectFileURLDownloader(
            retry_config={"max_retries": 0}, allow_private_addresses=allow).download(server + "/file.pdf", out)),
        ("page download", lambda allow: RequestsDownloader(
            max_retries=0, allow_private_addresses=allow).download(server + "/page", out)),
        ("router probe", lambda allow: DownloaderRouter(allow_private_addresses=allow).route(server + "/file.pdf")),
        ("Google Docs image", lambda allow: GoogleDocsJSONLoader(allow_private_addresses=allow).load(
            google_doc(tmp_path, server + "/img.png"))),
        ("image filter", lambda allow: ImagePlainSmallFilterParser(allow_private_addresses=allow)
         ._has_meaningful_content(server + "/img.png")),
    ]


def test_stages_fetch_loopback_addresses_only_when_allowed(server, tmp_path):
    for name, call in fetches(server, tmp_path):
        Handler.paths = []
        try:
            call(False)
        except PrivateAddressError as e:
            assert "is not a public address" in str(e), name
        assert Handler.paths == [], f"{name} reached the loopback server"
        call(True)
        assert Handler.paths, f"{name} did not fetch with allow_private_addresses=True"


def interrupt_when_started(ready=lambda: True):
    """Sends this process a Ctrl-C once the server has begun its stalled answer and `ready()` holds
    (the caller's sign that the answer's first part arrived; the thread's `ready` event says
    whether it did). Each wait is bounded only to end a test that hangs (two minutes: a loaded
    machine starts a fetch late)."""

    def ring():
        if not Handler.started.wait(120):
            return
        deadline = time.monotonic() + 120
        while not ready() and time.monotonic() < deadline:
            time.sleep(0.01)
        if ready():
            ringer.ready.set()
        os.kill(os.getpid(), signal.SIGINT)

    ringer = threading.Thread(target=ring)
    ringer.ready = threading.Event()
    ringer.start()
    return ringer


def test_ctrl_c_stops_a_direct_download_and_leaves_no_partial_file(server, tmp_path):
    from qavo_vodoziv.downloader import DirectFileURLDownloader

    out = tmp_path / "out"
    # Interrupted once the download's partial file holds the first half of the answer.
    ringer = interrupt_when_started(lambda: any(f.stat().st_size > 0 for f in out.glob("*")) if out.exists() else False)
    try:
        with pytest.raises(KeyboardInterrupt):
            DirectFileURLDownloader(allow_private_addresses=True).download(server + "/stall", str(out))
    finally:
        ringer.join()
    assert ringer.ready.is_set(), "the download's partial file never held the first part"
    assert os.listdir(out) == []
    assert Handler.paths == ["/stall"]  # not retried


def test_ctrl_c_stops_a_crawl(server):
    from qavo_vodoziv.downloader.html.scraper.web_scraper_executor import WebScraperExecutor

    ringer = interrupt_when_started()
    try:
        with pytest.raises(KeyboardInterrupt):
            WebScraperExecutor(server + "/slow.html").get_url_content_pairs()
    finally:
        ringer.join()


def test_the_crawl_process_ends_with_its_caller(server, tmp_path):
    build = os.path.dirname(os.path.dirname(os.path.dirname(qavo_vodoziv.__file__)))
    helper = tmp_path / "helper.sh"
    pid_file = tmp_path / "crawl.pid"
    helper.write_text(f"#!/bin/sh\necho $$ > {pid_file}\nexec {build}/tools/qavo_crawl/qavo_crawl\n")
    helper.chmod(0o755)
    caller = subprocess.Popen(
        [sys.executable, "-c",
         "import sys\nfrom qavo_vodoziv.downloader.html.scraper.web_scraper_executor import WebScraperExecutor\n"
         "WebScraperExecutor(sys.argv[1]).get_url_content_pairs()\n", server + "/slow.html"],
        env={**os.environ, "QAVO_CRAWL_HELPER": str(helper)})
    try:
        assert Handler.started.wait(60), "the crawl did not start"
        crawl = int(pid_file.read_text())
        caller.kill()
        caller.wait()

        def alive(pid):
            try:
                with open(f"/proc/{pid}/stat") as f:
                    return f.read().rsplit(")", 1)[1].split()[0] != "Z"
            except FileNotFoundError:
                return False

        # Bounded only to end a test that hangs: a loaded machine ends the process late.
        deadline = time.monotonic() + 120
        while alive(crawl) and time.monotonic() < deadline:
            time.sleep(0.1)
        assert not alive(crawl), "the crawl process outlived its caller"
    finally:
        caller.kill()
        caller.wait()
