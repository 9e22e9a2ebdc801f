"""The router package and the downloader router's HEAD probe against loopback servers."""

import http.server
import logging
import os
import pydoc
import socket
import ssl
import subprocess

import pytest

import qavo_vodoziv.orx_router as orx_router
from qavo_vodoziv import UnusedKeywordWarning
from qavo_vodoziv.model.converter_type import ConverterType
from qavo_vodoziv.model.downloader_type import DownloaderType
from qavo_vodoziv.model.loader_type import LoaderType
from qavo_vodoziv.model.parser_type import ParserType
from qavo_vodoziv.orx_router import BaseORXRouter, ConverterRouter, DownloaderRouter, LoaderRouter, ParserRouter
from loopback import serve


def test_package_exports_and_contract():
    assert orx_router.__all__ == ["BaseORXRouter", "ConverterRouter", "DownloaderRouter", "LoaderRouter", "ParserRouter"]
    import sys

    # Importing the package loads no regulation router (in a fresh interpreter: other tests load them).
    probe = "import sys, qavo_vodoziv.orx_router; print('qavo_vodoziv.orx_router.id_regulation' in sys.modules)"
    assert subprocess.run([sys.executable, "-c", probe], capture_output=True, text=True, check=True).stdout == "False\n"
    with pytest.raises(TypeError):
        BaseORXRouter()

    class NoRoute(BaseORXRouter):
        pass

    with pytest.raises(TypeError):
        NoRoute()

    class Mine(BaseORXRouter):
        def route(self, source, *args, **kwargs):
            return {}

    Mine()
    for router in (ConverterRouter(), DownloaderRouter(), LoaderRouter(), ParserRouter()):
        assert isinstance(router, BaseORXRouter)


def test_answers_are_enumeration_members(tmp_path):
    answer = ConverterRouter().route("a.DOC", "extra")
    assert answer == {"converter_type": ConverterType.DOC} and type(answer["converter_type"]) is ConverterType
    with pytest.warns(UnusedKeywordWarning, match=r"ConverterRouter.route\(\) got a keyword argument 'flag'"):
        assert ConverterRouter().route("a.DOC", flag=True) == answer
    first, second = ConverterRouter().route("a.doc"), ConverterRouter().route("a.doc")
    first["x"] = 1
    assert second == {"converter_type": ConverterType.DOC}
    pdf = tmp_path / "a.pdf"
    pdf.write_bytes(b"%PDF")
    assert LoaderRouter().route(str(pdf)) == {"loader_type": LoaderType.PDF_LOADER}
    elements = [{"text": "t", "metadata": {"source": "s", "source_type": "xlsx", "loaded_datetime": "d"}}]
    assert ParserRouter().route(elements) == {"parser_type": ParserType.XLSX_PARSER}
    assert DownloaderRouter().route(str(pdf)) == {"downloader_type": DownloaderType.LOCAL_FILE}


def test_the_help_of_route_names_the_key_of_its_own_answer(tmp_path):
    """help(ParserRouter) must not promise a "loader_type": each router's `route` names the key it answers."""
    from qavo_vodoziv.orx_router.id_regulation import IDRegulationChunkerRouter, IDRegulationLoaderRouter

    pdf = tmp_path / "a.pdf"
    pdf.write_bytes(b"%PDF")
    elements = [{"text": "t", "metadata": {"source": "s", "source_type": "xlsx", "loaded_datetime": "d"}}]
    cases = [(LoaderRouter, str(pdf)), (ParserRouter, elements), (ConverterRouter, "a.doc"),
             (DownloaderRouter, str(pdf)), (IDRegulationChunkerRouter, [])]
    answered = {router: next(iter(router().route(source))) for router, source in cases}
    answered[IDRegulationLoaderRouter] = "loader_type"  # its answer needs a regulation PDF; its key is its base's
    keys = set(answered.values())
    for router, key in answered.items():
        text = pydoc.render_doc(router, renderer=pydoc.plaintext)
        route_help = router.route.__doc__
        assert f'{{"{key}"' in route_help, (router.__name__, route_help)
        assert not [other for other in keys - {key} if f'"{other}"' in text], (router.__name__, text)


# --- the HEAD probe -------------------------------------------------------------------------

ANSWERS = {
    "/pdf": (200, {"Content-Type": "application/pdf"}),
    "/plain": (200, {"Content-Type": "text/plain"}),
    "/html": (200, {"Content-Type": "  Text/HTML; charset=UTF-8 "}),
    "/xhtml": (200, {"Content-Type": "application/xhtml+xml"}),
    "/none": (200, {}),
    "/missing": (404, {"Content-Type": "application/json"}),
    "/not-allowed": (405, {"Content-Type": "application/octet-stream"}),
    "/attachment": (200, {"Content-Type": "text/html", "Content-Disposition": "attachment; filename=report.html"}),
    "/bare-attachment": (200, {"Content-Type": "text/html", "Content-Disposition": "attachment"}),
    "/inline-named": (200, {"Content-Type": "text/html", "Content-Disposition": "inline; filename=attachment.pdf"}),
    "/empty-name": (200, {"Content-Type": "text/html", "Content-Disposition": 'attachment; filename=""'}),
    "/upper": (200, {"Content-Type": "text/html", "Content-Disposition": "ATTACHMENT; FILENAME*=UTF-8''a.pdf"}),
    "/redirect": (302, {"Location": "/pdf", "Content-Type": "text/html"}),
}


class Handler(http.server.BaseHTTPRequestHandler):
    requests = 0

    def do_HEAD(self):
        Handler.requests += 1
        status, headers = ANSWERS.get(self.path, (500, {"Content-Type": "application/pdf"}))
        self.send_response(status)
        for name, value in headers.items():
            self.send_header(name, value)
        self.send_header("Content-Length", "0")
        self.end_headers()

    def log_message(self, *args):
        pass


@pytest.fixture(scope="module")
def server():
    with serve(Handler) as base:
        yield base


@pytest.mark.parametrize(
    "path, expected",
    [
        ("/pdf", DownloaderType.DIRECT_FILE_URL),
        ("/plain", DownloaderType.DIRECT_FILE_URL),
        ("/html", DownloaderType.WEB_PAGE_URL),
        ("/xhtml", DownloaderType.DIRECT_FILE_URL),
        ("/none", DownloaderType.WEB_PAGE_URL),
        # Only a successful answer describes the file behind the address.
        ("/missing", DownloaderType.WEB_PAGE_URL),
        ("/not-allowed", DownloaderType.WEB_PAGE_URL),
        ("/server-error", DownloaderType.WEB_PAGE_URL),
        ("/attachment", DownloaderType.DIRECT_FILE_URL),
        ("/bare-attachment", DownloaderType.WEB_PAGE_URL),
        # "attachment" counts as the disposition type only, not as text inside a file name.
        ("/inline-named", DownloaderType.WEB_PAGE_URL),
        ("/empty-name", DownloaderType.DIRECT_FILE_URL),
        ("/upper", DownloaderType.DIRECT_FILE_URL),
        ("/redirect", DownloaderType.DIRECT_FILE_URL),
    ],
)
def test_head_answers(server, path, expected):
    assert DownloaderRouter(allow_private_addresses=True).route(server + path) == {"downloader_type": expected}


def test_scheme_letter_case_and_request_count(server, tmp_path):
    before = Handler.requests
    router = DownloaderRouter(allow_private_addresses=True)
    assert router.route(server.replace("http://", "HTTP://") + "/pdf")["downloader_type"] == DownloaderType.DIRECT_FILE_URL
    assert Handler.requests == before + 1
    local = tmp_path / "f.txt"
    local.write_text("x")
    for source, kwargs in [
        (server + "/pdf", {"input_type": "brasko"}),
        (server + "/pdf", {"input_type": "direct_file_url"}),
        (str(local), {}),
        ("https://youtu.be/abc", {}),
        ("https://drive.google.com/file/d/abc/view", {}),
        ("ftp://example/x", {}),
    ]:
        router.route(source, **kwargs)
    assert Handler.requests == before + 1


def test_unreachable_and_silent_servers_are_web_pages(caplog):
    caplog.set_level(logging.WARNING, logger="DownloaderRouter")
    refused = socket.socket()
    refused.bind(("127.0.0.1", 0))
    port = refused.getsockname()[1]
    refused.close()
    assert DownloaderRouter(allow_private_addresses=True).route(f"http://127.0.0.1:{port}/x")["downloader_type"] == DownloaderType.WEB_PAGE_URL
    assert any(r.getMessage().startswith(f"Failed to inspect URL http://127.0.0.1:{port}/x: ") for r in caplog.records)

    silent = socket.socket()
    silent.bind(("127.0.0.1", 0))
    silent.listen(1)
    try:
        address = f"http://127.0.0.1:{silent.getsockname()[1]}/x"
        assert DownloaderRouter(allow_private_addresses=True).route(address)["downloader_type"] == DownloaderType.WEB_PAGE_URL
    finally:
        silent.close()


@pytest.fixture(scope="module")
def tls_server(tmp_path_factory):
    folder = tmp_path_factory.mktemp("tls")
    ca_key, ca_cert = folder / "ca.key", folder / "ca.pem"
    key, csr, cert = folder / "server.key", folder / "server.csr", folder / "server.pem"
    ext = folder / "ext.cnf"
    ext.write_text("subjectAltName=IP:127.0.0.1\n")
    run = lambda *args: subprocess.run(["openssl", *args], check=True, capture_output=True)
    run("req", "-x509", "-newkey", "rsa:2048", "-nodes", "-keyout", str(ca_key), "-out", str(ca_cert),
        "-days", "2", "-subj", "/CN=test-ca")
    run("req", "-newkey", "rsa:2048", "-nodes", "-keyout", str(key), "-out", str(csr), "-subj", "/CN=127.0.0.1")
    run("x509", "-req", "-in", str(csr), "-CA", str(ca_cert), "-CAkey", str(ca_key), "-CAcreateserial",
        "-out", str(cert), "-days", "2", "-extfile", str(ext))
    context = ssl.SSLContext(ssl.PROTOCOL_TLS_SERVER)
    context.load_cert_chain(str(cert), str(key))
    with serve(Handler, lambda sock: context.wrap_socket(sock, server_side=True), scheme="https") as base:
        yield base, str(ca_cert)


def test_tls_with_the_test_ca_and_the_retry_without_it(tls_server, caplog):
    address, ca_file = tls_server
    caplog.set_level(logging.INFO, logger="DownloaderRouter")
    router = DownloaderRouter(allow_private_addresses=True)
    assert router.route(address + "/pdf", ca_certs_path=ca_file)["downloader_type"] == DownloaderType.DIRECT_FILE_URL
    assert [r.getMessage() for r in caplog.records] == [f"Using CA certificates file: {ca_file}"]
    caplog.clear()
    # The default trust store does not know the test CA: both requests fail on TLS.
    assert router.route(address + "/pdf", ca_certs_path="")["downloader_type"] == DownloaderType.WEB_PAGE_URL
    messages = [r.getMessage() for r in caplog.records]
    assert messages[0] == (f"SSL verification failed for {address}/pdf; "
                           "retrying HEAD without custom CA bundle (default trust store)")
    assert messages[1].startswith(f"Failed to inspect URL {address}/pdf: ")
