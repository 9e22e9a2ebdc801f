"""Error types of the search-store clients, under the names the indexer modules give them.

The stores are reached through the compiled core, which has no client libraries; these classes
stand in for the clients' types so that hosts can name and catch them.
"""


class ESConnectionError(ConnectionError):
    """The Elasticsearch node could not be reached."""


class ESConnectionTimeout(ESConnectionError, TimeoutError):
    """The Elasticsearch node did not answer in time."""


class ESNotFoundError(LookupError):
    """The Elasticsearch index does not exist."""


class OSConnectionError(ConnectionError):
    """The OpenSearch node could not be reached."""


class OSConnectionTimeout(OSConnectionError, TimeoutError):
    """The OpenSearch node did not answer in time."""


class OSNotFoundError(LookupError):
    """The OpenSearch index does not exist."""


class HttpxConnectError(ConnectionError):
    """An HTTP store could not be reached."""


class HttpxTimeoutException(TimeoutError):
    """An HTTP store did not answer in time."""


class HttpxConnectTimeout(HttpxTimeoutException):
    """Connecting to an HTTP store took too long."""


# The store clients' connection errors and time-outs, which a write is tried again for unless the
# indexer is given error types of its own.
DEFAULT_RETRYABLE_EXCEPTIONS = (
    ESConnectionError,
    ESConnectionTimeout,
    OSConnectionError,
    OSConnectionTimeout,
    HttpxConnectError,
    HttpxConnectTimeout,
    HttpxTimeoutException,
)
