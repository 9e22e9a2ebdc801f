"""The error an answer with an error status raises."""


class Response:
    """What a failed answer carried: status, address, headers (lower-case names) and text."""

    def __init__(self, status_code, url, headers, text):
        self.status_code = status_code
        self.url = url
        self.headers = headers
        self.text = text

    def __repr__(self):
        return f"<Response [{self.status_code}]>"


class HTTPError(OSError):
    """An answer with a status from 400 to 599; `response` holds it."""

    def __init__(self, message, *, status_code=None, url=None, headers=None, text=""):
        super().__init__(message)
        self.message = message
        self.response = None if status_code is None else Response(status_code, url, headers or {}, text)
