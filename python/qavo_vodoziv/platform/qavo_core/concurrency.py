"""Blocking calls into a host's asynchronous code.

Every stage operation is a blocking call, and hosts make it from threads whose event loop is
running (a notebook cell, a web handler, any `async def`). Such a thread cannot run a second
loop, so there the asynchronous work runs to completion on a loop of its own in a worker
thread while the calling thread waits; elsewhere it runs on a fresh loop in the calling thread.
"""

import asyncio
import inspect
import queue
import threading
import weakref


def loop_is_running():
    """Whether an event loop runs in the calling thread."""
    return asyncio._get_running_loop() is not None


class _LoopWorker:
    """A thread that keeps one event loop set as its current loop (not running) and calls the
    functions handed to it, one at a time: for libraries bound to the loop they first ran on."""

    def __init__(self):
        self._tasks = queue.SimpleQueue()
        self.thread = threading.Thread(target=self._serve, name="qavo-loop-worker", daemon=True)
        self.thread.start()

    def _serve(self):
        loop = asyncio.new_event_loop()
        asyncio.set_event_loop(loop)
        try:
            while True:
                task = self._tasks.get()
                if task is None:
                    return
                function, done, outcome = task
                try:
                    outcome["value"] = function()
                except BaseException as error:  # handed to the waiting caller
                    outcome["error"] = error
                done.set()
        finally:
            asyncio.set_event_loop(None)
            loop.close()

    def call(self, function):
        done, outcome = threading.Event(), {}
        self._tasks.put((function, done, outcome))
        done.wait()
        if "error" in outcome:
            raise outcome.pop("error")
        return outcome["value"]

    def stop(self):
        self._tasks.put(None)


def call_off_loop(function, *args, **kwargs):
    """`function(*args, **kwargs)`, called in this thread when no event loop runs here, else in a
    worker thread of its own that has an event loop set (not running) as its current loop, as
    libraries that ask for "the" event loop and run it expect. Answers its result or raises
    its error."""
    if not loop_is_running():
        return function(*args, **kwargs)
    worker = _LoopWorker()
    try:
        return worker.call(lambda: function(*args, **kwargs))
    finally:
        worker.stop()


_workers = weakref.WeakKeyDictionary()
_workers_lock = threading.Lock()


def call_off_loop_with(owner, function, *args, **kwargs):
    """`call_off_loop` for an object bound to one event loop for its whole life (a LightRAG
    store): off a thread whose loop runs, every call for `owner` goes to one worker thread of
    its own, kept while `owner` lives, so that all of them meet the same loop."""
    if not loop_is_running():
        return function(*args, **kwargs)
    try:
        with _workers_lock:
            worker = _workers.get(owner)
            if worker is None:
                worker = _workers[owner] = _LoopWorker()
                weakref.finalize(owner, worker.stop)
    except TypeError:  # an owner that cannot be weakly referenced or hashed gets no worker of its own
        return call_off_loop(function, *args, **kwargs)
    if threading.current_thread() is worker.thread:
        return function(*args, **kwargs)
    return worker.call(lambda: function(*args, **kwargs))


def _run_to_completion(awaitable):
    loop = asyncio.new_event_loop()
    try:
        return loop.run_until_complete(awaitable)
    finally:
        loop.close()


def run_awaitable(value):
    """The result of `value` run to completion on a fresh event loop when it is awaitable (off
    this thread when a loop runs here); `value` itself otherwise."""
    if not inspect.isawaitable(value):
        return value
    return call_off_loop(_run_to_completion, value)
