"""A loopback HTTP server on its own thread for the Python tests."""

import contextlib
import http.server
import threading


@contextlib.contextmanager
def serve(handler, wrap_socket=None, scheme="http"):
    """Serves `handler` on 127.0.0.1 (a free port) and yields the base address; `wrap_socket`
    may replace the listening socket (TLS)."""
    server = http.server.ThreadingHTTPServer(("127.0.0.1", 0), handler)
    if wrap_socket is not None:
        server.socket = wrap_socket(server.socket)
    thread = threading.Thread(target=server.serve_forever, daemon=True)
    thread.start()
    try:
        yield f"{scheme}://127.0.0.1:{server.server_address[1]}"
    finally:
        server.shutdown()
        server.server_close()
