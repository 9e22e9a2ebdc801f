"""Virus scanners: a source judged by an antivirus back end before it is processed."""

from qavo_vodoziv.virus_scanner.base_virus_scanner import BaseVirusScanner
from qavo_vodoziv.virus_scanner.clamav_virus_scanner import ClamAVMode, ClamAVVirusScanner
from qavo_vodoziv.virus_scanner.exceptions import MaliciousSourceError, ScanFailedError

__all__ = [
    "BaseVirusScanner",
    "ClamAVMode",
    "ClamAVVirusScanner",
    "MaliciousSourceError",
    "ScanFailedError",
]
