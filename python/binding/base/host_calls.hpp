// Calls between the library and its Python host: library work with the GIL released, a host's
// awaitables and event loops, and answers written into the caller's own lists and dicts.
#pragma once

#include <pybind11/pybind11.h>

#include <functional>
#include <utility>

#include "gil.hpp"
#include "py_types.hpp"
#include "support/core/value.hpp"

namespace qavo::binding {

/// Forgets a Ctrl-C that came before this call (Python has seen it already).
void begin_interruptible_work();

/// Runs `fn` with the GIL released; a Ctrl-C meanwhile stops the library's long loops. A
/// thread that comes back while the interpreter shuts down waits for the process to end (gil.hpp).
template <class Fn>
auto without_gil(Fn&& fn) {
    begin_interruptible_work();
    return run_released(std::forward<Fn>(fn));
}

/// Writes `value` into the Python list or dict `target` in place and answers `target`: every list
/// and dict that `target` holds where `value` holds a list or map keeps its identity, and keys
/// take `value`'s order. For stages that change the caller's maps in place and answer the very
/// list they were given.
py::object write_in_place(py::handle target, const support::Value& value);

/// Runs `value` to completion when it is an awaitable (a host's async callable answered it), on
/// a fresh event loop of its own (in a worker thread when the calling thread runs a loop, as a
/// host inside `async def` does); other values pass unchanged. The caller holds the GIL.
py::object drive_awaitable(py::object value);

/// Calls `fn` (which needs the GIL) in this thread, or, when an event loop runs here, in a
/// worker thread with an event loop of its own set as current, while this thread waits: for a
/// library call that runs an event loop itself.
py::object call_off_loop(const std::function<py::object()>& fn);
/// `call_off_loop`, but off a running loop in a worker thread kept for `owner`, a host object
/// bound to one event loop for its life: every such call for `owner` meets the same loop.
py::object call_off_loop_with(py::handle owner, const std::function<py::object()>& fn);

}  // namespace qavo::binding
