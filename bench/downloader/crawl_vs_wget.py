"""Pages per second crawling a 1,000-page loopback site: the web scraper's whole-site crawl
beside `wget --mirror` on the same site, in the same run.

    PYTHONPATH=build/python python3 bench/downloader/crawl_vs_wget.py [--pages 1000] [--runs 3]

The site is generated into a temporary folder and served by a threaded loopback HTTP server;
each page links to the next pages and to a few earlier ones, so a crawl must de-duplicate.
"""

import argparse
import functools
import http.server
import os
import shutil
import subprocess
import tempfile
import threading
import time

from qavo_vodoziv.downloader.html.scraper.scraper.spiders import CrawlBaseSpider
from qavo_vodoziv.downloader.html.scraper.web_scraper_executor import WebScraperExecutor


def build_site(root, pages):
    for i in range(pages):
        links = [(i + k) % pages for k in (1, 2, 3, 7)] + [max(0, i - 5)]
        body = "".join(f'<a href="/p{j}.html">page {j}</a> ' for j in links)
        text = f"<p>Page {i} of the benchmark site. " + "Some text to carry. " * 40 + "</p>"
        with open(os.path.join(root, f"p{i}.html"), "w") as f:
            f.write(f"<!doctype html><html><head><title>p{i}</title></head><body>{text}{body}</body></html>")
    shutil.copy(os.path.join(root, "p0.html"), os.path.join(root, "index.html"))


class QuietHandler(http.server.SimpleHTTPRequestHandler):
    def log_message(self, *args):
        pass


def serve(root):
    handler = functools.partial(QuietHandler, directory=root)
    server = http.server.ThreadingHTTPServer(("127.0.0.1", 0), handler)
    server.daemon_threads = True
    threading.Thread(target=server.serve_forever, daemon=True).start()
    return server


def crawl(base, per_host):
    settings = {"DOWNLOAD_HANDLERS": {}, "CONCURRENT_REQUESTS_PER_DOMAIN": per_host, "LOG_LEVEL": "WARNING"}
    start = time.perf_counter()
    pairs = WebScraperExecutor(base + "/index.html", spider_type=CrawlBaseSpider,
                               custom_settings=settings).get_url_content_pairs()
    return len(pairs), time.perf_counter() - start


def wget_mirror(base):
    out = tempfile.mkdtemp(prefix="wget-mirror-")
    start = time.perf_counter()
    subprocess.run(["wget", "--mirror", "--no-parent", "--quiet", "--no-host-directories", "-e", "robots=off",
                    "-P", out, base + "/index.html"], check=False)
    elapsed = time.perf_counter() - start
    count = sum(len(files) for _, _, files in os.walk(out))
    shutil.rmtree(out)
    return count, elapsed


def main():
    parser = argparse.ArgumentParser()
    parser.add_argument("--pages", type=int, default=1000)
    parser.add_argument("--runs", type=int, default=3)
    args = parser.parse_args()
    root = tempfile.mkdtemp(prefix="crawl-site-")
    try:
        build_site(root, args.pages)
        server = serve(root)
        base = f"http://127.0.0.1:{server.server_address[1]}"
        rows = []
        for run in range(args.runs):
            for name, fn in (("web scraper, 8 per host", lambda: crawl(base, 8)),
                             ("web scraper, 1 per host", lambda: crawl(base, 1)),
                             ("wget --mirror", lambda: wget_mirror(base))):
                count, elapsed = fn()
                rows.append((name, run, count, elapsed))
        server.shutdown()
        print(f"{'tool':28} {'run':>3} {'pages':>6} {'seconds':>8} {'pages/s':>8}")
        for name, run, count, elapsed in rows:
            print(f"{name:28} {run:>3} {count:>6} {elapsed:8.2f} {count / elapsed:8.0f}")
    finally:
        shutil.rmtree(root)


if __name__ == "__main__":
    main()
