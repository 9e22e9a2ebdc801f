"""Calls a stage as an async host does: from a coroutine, on the thread whose event loop runs."""

import asyncio


def inside_running_loop(call):
    """The result of `call()` made inside `asyncio.run`."""

    async def host():
        asyncio.get_running_loop()
        return call()

    return asyncio.run(host())
