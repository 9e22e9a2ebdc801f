"""The requests a spider starts with, as a list that `async for` walks too."""


class StartRequests(list):
    """A list of requests that a crawl framework may walk with `for` or with `async for`."""

    def __aiter__(self):
        return _Each(iter(self))


class _Each:
    def __init__(self, requests):
        self._requests = requests

    def __aiter__(self):
        return self

    async def __anext__(self):
        try:
            return next(self._requests)
        except StopIteration:
            raise StopAsyncIteration from None


async def drain(requests):
    """The requests of an asynchronous sequence (a spider's own `start()`), as a list."""
    return [request async for request in requests]
