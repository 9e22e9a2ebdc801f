"""Errors of the virus scanners."""

from qavo_vodoziv._keywords import nearest_keyword


class MaliciousSourceError(Exception):
    """The scanner flagged the source as malicious."""

    @nearest_keyword
    def __init__(self, message: str):
        self.message = message
        super().__init__(self.message)


class ScanFailedError(Exception):
    """The scan reached no verdict (daemon unreachable or erring, an answer not understood):
    the source is not known to be clean."""

    @nearest_keyword
    def __init__(self, message: str):
        self.message = message
        super().__init__(self.message)
