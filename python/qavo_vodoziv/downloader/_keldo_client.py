"""The Keldo client library as the Keldo downloader uses it.

A host may pass its own `client` to `KeldoDownloader`: any object with
  make_request(source, return_html, json_schema) -> request
  fetch(base_url, token, request, timeout) -> answer (a JSON-like value)
  classify(error) -> (is_connect_error, is_timeout, status_code_or_None)
`SdkClient` below is that object over `keldo_sdk` (or over classes the host gives).
"""

from qavo_vodoziv.platform.qavo_core.concurrency import run_awaitable


def _names(exc):
    return {cls.__name__ for cls in type(exc).__mro__}


class SdkClient:
    """Runs each attempt as `WebSearchClient(base_url=...)` entered as an async scope, then
    `authenticate(token=...)` and `fetch_web_page(request, timeout=...)`."""

    def __init__(self, client_class=None, request_class=None):
        if client_class is None or request_class is None:
            from keldo_sdk.web.client import WebSearchClient
            from keldo_sdk.web.models import GetWebPageRequest

            client_class = client_class or WebSearchClient
            request_class = request_class or GetWebPageRequest
        self.client_class = client_class
        self.request_class = request_class

    def make_request(self, source, return_html, json_schema):
        return self.request_class(source=source, return_html=return_html, json_schema=json_schema)

    async def _attempt(self, base_url, token, request, timeout):
        async with self.client_class(base_url=base_url) as client:
            await client.authenticate(token=token)
            return await client.fetch_web_page(request, timeout=timeout)

    def fetch(self, base_url, token, request, timeout):
        answer = run_awaitable(self._attempt(base_url, token, request, timeout))
        if hasattr(answer, "model_dump"):
            answer = answer.model_dump(mode="json")
        return answer

    def classify(self, error):
        names = _names(error)
        if "HTTPStatusError" in names:
            response = getattr(error, "response", None)
            status = getattr(response, "status_code", None) if response is not None else None
            return (False, False, status)
        return ("ConnectError" in names, "TimeoutException" in names, None)


def sdk_client():
    """The default client: `keldo_sdk` itself, imported when the downloader is built."""
    return SdkClient()
