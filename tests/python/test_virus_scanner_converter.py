"""The virus scanner and converter packages from Python: exports, exceptions, enumerations,
contracts open to Python subclasses, and failures that never pass as success."""
import logging
import re
import socket

import pytest


def closed_port():
    with socket.socket() as s:
        s.bind(("127.0.0.1", 0))
        return s.getsockname()[1]


def test_exports_and_module_constants():
    import qavo_vodoziv.converter as converter
    import qavo_vodoziv.virus_scanner as scanner
    from qavo_vodoziv.converter import unoserver_converter, unoserver_doc_to_docx_converter
    from qavo_vodoziv.virus_scanner import clamav_virus_scanner

    assert scanner.__all__ == ["BaseVirusScanner", "ClamAVMode", "ClamAVVirusScanner", "MaliciousSourceError",
                               "ScanFailedError"]
    assert converter.__all__ == ["BaseConverter", "ConversionError", "UnoserverConverter",
                                 "UnoserverDocToDocxConverter", "UnoserverHostLocation"]
    assert unoserver_doc_to_docx_converter.__all__ == ["UnoserverDocToDocxConverter", "UnoserverHostLocation"]
    assert clamav_virus_scanner._CLAMAV_STATUS_FOUND == "FOUND"
    assert clamav_virus_scanner._CLAMAV_STATUS_ERROR == "ERROR"
    assert clamav_virus_scanner._CLAMAV_EMPTY_RESULT == ("ERROR", "No result")
    assert unoserver_converter._TEMPORARY_OUTPUT_PREFIX == ".tmp"
    assert unoserver_doc_to_docx_converter._CONVERT_TO == "docx"
    assert scanner.ClamAVVirusScanner.__module__ == "qavo_vodoziv.virus_scanner.clamav_virus_scanner"
    assert converter.UnoserverDocToDocxConverter.__module__ == "qavo_vodoziv.converter.unoserver_doc_to_docx_converter"
    assert issubclass(converter.UnoserverDocToDocxConverter, converter.UnoserverConverter)
    assert [m.value for m in scanner.ClamAVMode] == ["instream", "scan"]
    assert [m.value for m in converter.UnoserverHostLocation] == ["auto", "remote", "local"]


@pytest.mark.parametrize("module, name", [
    ("qavo_vodoziv.virus_scanner.exceptions", "MaliciousSourceError"),
    ("qavo_vodoziv.virus_scanner.exceptions", "ScanFailedError"),
    ("qavo_vodoziv.converter.exceptions", "ConversionError"),
])
def test_exceptions_carry_their_message(module, name):
    import importlib

    cls = getattr(importlib.import_module(module), name)
    error = cls("what happened")
    assert error.message == "what happened" and str(error) == "what happened"
    assert cls.__bases__ == (Exception,)


def test_contracts_are_abstract_and_open_to_python_classes():
    from qavo_vodoziv.converter import BaseConverter, UnoserverConverter
    from qavo_vodoziv.virus_scanner import BaseVirusScanner, ClamAVVirusScanner

    for base in (BaseVirusScanner, BaseConverter):
        with pytest.raises(TypeError):
            base()
        with pytest.raises(TypeError):
            type("Incomplete", (base,), {})()

    class Allow(BaseVirusScanner):
        def scan(self, source, **kwargs):
            return None

    class Copy(BaseConverter):
        def convert(self, source, output, **kwargs):
            return output + "/copy"

    assert Allow().scan("a.pdf") is None
    assert Copy().convert("a.doc", "out") == "out/copy"
    assert isinstance(ClamAVVirusScanner("127.0.0.1", 3310), BaseVirusScanner)
    assert isinstance(UnoserverConverter("127.0.0.1", 2003, "docx"), BaseConverter)


def test_scanner_settings():
    from qavo_vodoziv.virus_scanner import ClamAVMode, ClamAVVirusScanner

    default = ClamAVVirusScanner("127.0.0.1", 3310)
    assert default.scan_mode is ClamAVMode.INSTREAM and default.clamd_client.timeout is None
    assert default.logger.name == "ClamAVVirusScanner"
    by_path = ClamAVVirusScanner(host="clamav", port=3310, timeout=5, scan_mode="scan")
    assert by_path.scan_mode is ClamAVMode.SCAN and by_path.clamd_client.timeout == 5.0
    assert by_path.clamd_client.host == "clamav" and by_path.clamd_client.port == 3310
    for bad in ("INSTREAM", "SCAN", "stream", 1):
        with pytest.raises(ValueError):
            ClamAVVirusScanner("127.0.0.1", 3310, scan_mode=bad)


class Scripted:
    """A ClamAV scanner subclass whose daemon answer is given by the test."""

    @staticmethod
    def make(answer):
        from qavo_vodoziv.virus_scanner import ClamAVVirusScanner

        class ScriptedScanner(ClamAVVirusScanner):
            def _scan_source(self, source):
                if isinstance(answer, Exception):
                    raise answer
                return answer

        return ScriptedScanner("127.0.0.1", closed_port())


@pytest.mark.parametrize("answer, outcome, text", [
    ({"stream": ("OK", None)}, None, None),
    ({"/a": ("OK", None), "/b": ("OK", None)}, None, None),
    ({"stream": ("FOUND", "Eicar-Test-Signature")}, "MaliciousSourceError", "Malicious source detected: Eicar-Test-Signature"),
    ({"/a": ("OK", None), "/b": ("FOUND", "Later")}, "MaliciousSourceError", "Malicious source detected: Later"),
    ({"stream": ("ERROR", "Can't open file")}, "ScanFailedError", "ClamAV scan returned ERROR for doc.pdf. Reason: Can't open file"),
    ({}, "ScanFailedError", "ClamAV scan returned ERROR for doc.pdf. Reason: No result"),
    (None, "ScanFailedError", "ClamAV scan returned ERROR for doc.pdf. Reason: No result"),
    ({"stream": ("found", "x")}, "ScanFailedError", "ClamAV scan returned the unknown status 'found' for doc.pdf (stream)"),
    ({"stream": ("OK",)}, "ScanFailedError", "ClamAV scan answer for doc.pdf has a malformed entry for stream: ['OK']"),
    ({"stream": ("OK", None, "x")}, "ScanFailedError", "ClamAV scan answer for doc.pdf has a malformed entry for stream: ['OK', None, 'x']"),
    (OSError("daemon gone"), "ScanFailedError", "Failed to scan doc.pdf due to unexpected error: daemon gone"),
])
def test_scan_passes_only_when_every_entry_is_ok(answer, outcome, text, caplog):
    import qavo_vodoziv.virus_scanner as vs

    scanner = Scripted.make(answer)
    caplog.set_level(logging.DEBUG, logger="ScriptedScanner")
    if outcome is None:
        assert scanner.scan("doc.pdf", ignored_option=True) is None
        return
    with pytest.raises(getattr(vs, outcome)) as raised:
        scanner.scan("doc.pdf")
    assert raised.value.message == text
    messages = [r.getMessage() for r in caplog.records if r.name == "ScriptedScanner"]
    assert messages[0] == "Scanning source for viruses with ClamAV: doc.pdf"


def test_a_stopped_daemon_fails_closed(tmp_path, caplog):
    from qavo_vodoziv.virus_scanner import ClamAVVirusScanner, ScanFailedError

    source = tmp_path / "a.txt"
    source.write_text("hello")
    scanner = ClamAVVirusScanner("127.0.0.1", closed_port(), timeout=5)
    with pytest.raises(ScanFailedError) as raised:
        scanner.scan(str(source))
    assert isinstance(raised.value.__cause__, ConnectionError)
    errors = [r.getMessage() for r in caplog.records if r.levelno == logging.ERROR]
    assert errors and errors[0].startswith(f"Failed to scan {source} due to unexpected error: Cannot connect")


def test_converter_settings():
    from qavo_vodoziv.converter import UnoserverConverter, UnoserverDocToDocxConverter, UnoserverHostLocation

    converter = UnoserverConverter("127.0.0.1", 2003, "xlsx")
    assert converter.host_location is UnoserverHostLocation.REMOTE and converter.host_location == "remote"
    assert (converter.host, converter.port, converter.convert_to, converter.timeout) == ("127.0.0.1", 2003, "xlsx", 300.0)
    assert converter.logger.name == "UnoserverConverter" and converter._uno_client.remote
    assert UnoserverConverter("127.0.0.1", 2003, "pdf", "auto")._uno_client.remote is False
    assert UnoserverConverter("127.0.0.1", 2003, "pdf", UnoserverHostLocation.LOCAL).host_location is UnoserverHostLocation.LOCAL
    docx = UnoserverDocToDocxConverter("127.0.0.1", 2003, timeout=30, input_filter="writer_pdf_import")
    assert (docx.convert_to, docx.logger.name, docx.timeout, docx.input_filter) == (
        "docx", "UnoserverDocToDocxConverter", 30.0, "writer_pdf_import")
    for bad in ("REMOTE", "Remote", "shared"):
        with pytest.raises(ValueError):
            UnoserverConverter("127.0.0.1", 2003, "pdf", bad)
    with pytest.raises(ValueError, match="timeout must be greater than 0"):
        UnoserverConverter("127.0.0.1", 2003, "pdf", timeout=0)


def test_conversion_failures_are_conversion_errors_and_clean_up(tmp_path, caplog):
    from qavo_vodoziv.converter import ConversionError, UnoserverConverter

    cleaned = []

    class Watched(UnoserverConverter):
        def _cleanup_temporary_output(self, temporary_output_path):
            cleaned.append(temporary_output_path)
            super()._cleanup_temporary_output(temporary_output_path)

    converter = Watched("127.0.0.1", closed_port(), "docx", timeout=5)
    with pytest.raises(ConversionError) as raised:
        converter.convert(str(tmp_path / "missing.doc"), str(tmp_path / "out"))
    assert raised.value.message == f"Source file does not exist or is not readable: {tmp_path / 'missing.doc'}"
    assert not (tmp_path / "out").exists()

    source = tmp_path / "memo.doc"
    source.write_bytes(b"memo")
    caplog.set_level(logging.INFO, logger="Watched")
    with pytest.raises(ConversionError) as raised:
        converter.convert(str(source), str(tmp_path / "out"), filter_options=["ignored"])
    assert raised.value.message.startswith(f"Failed to convert {source}: ")
    assert isinstance(raised.value.__cause__, ConnectionError)
    assert len(cleaned) == 1 and re.fullmatch(re.escape(str(tmp_path / "out")) + r"/\.tmp\.memo\.[0-9a-f]{32}\.docx", cleaned[0])
    assert list((tmp_path / "out").iterdir()) == []
    assert [r.getMessage() for r in caplog.records if r.name == "Watched"] == [
        f"Converting {source} to {tmp_path / 'out' / 'memo.docx'} via unoserver"]
