// Errors across the boundary: the library's errors raised as the Python exceptions they name,
// and a host's Python errors carried through the library and raised again unchanged.
#pragma once

#include <pybind11/pybind11.h>

#include <exception>
#include <memory>
#include <new>
#include <string>

#include "py_types.hpp"
#include "support/core/errors.hpp"

namespace qavo::binding {

/// The library's form of a Python error met while calling back into Python (call inside a
/// `catch (py::error_already_set&)`; it takes the GIL): `support::HostInterruption` for a
/// BaseException that is not an Exception (KeyboardInterrupt, SystemExit, GeneratorExit), which
/// passes every stage; otherwise `support::HostError` with the error's own text (`str(error)`).
/// Where either leaves the binding unchanged, Python sees the original error again; where a stage
/// reports a HostError inside an error of its own, the original is that error's `__cause__`.
[[noreturn]] void rethrow_host_error(py::error_already_set& e);

/// Runs `fn`, a call into Python made with the GIL held, raising its Python errors in the
/// library's forms (see `rethrow_host_error`). Every call from C++ back into Python goes through it.
template <class Fn>
auto call_host(Fn&& fn) -> decltype(fn()) {
    try {
        return fn();
    } catch (py::error_already_set& e) {
        rethrow_host_error(e);
    }
}

/// The Python exception a C++ error becomes when it reaches Python (the host's own object for a
/// host error), for a Python step that receives an error as an argument. Call with the GIL held.
py::object python_error_of(const std::exception_ptr& error);

/// The text Python's `traceback.format_exception` gives of `e`, without the closing newline
/// ("Type: text" when it cannot be formatted): what a warning about a host's failure records.
std::string host_traceback(py::error_already_set& e);

/// The Python error object kept by a HostError or HostInterruption (None for another payload).
py::object host_error_object(const std::shared_ptr<const void>& payload);

/// Raises the MemoryError of `naming_memory_errors`.
[[noreturn]] void memory_error_reading(const std::string& source);

/// Runs `fn`; memory running out on the way (in C++ or in building Python values) becomes a
/// MemoryError naming `source`, the file being read.
template <class Fn>
auto naming_memory_errors(const std::string& source, Fn&& fn) {
    try {
        return fn();
    } catch (const std::bad_alloc&) {
        memory_error_reading(source);
    } catch (py::error_already_set& e) {
        if (!e.matches(PyExc_MemoryError)) throw;
        memory_error_reading(source);
    }
}

/// The Python exception class of a kind of library error. Call with the GIL held.
py::object python_error_class(support::ErrorKind kind);

/// Raises, as the current Python error, what a stop by Ctrl-C raises (support_interrupt.cpp).
void raise_interruption();

/// Registers the one translator of the library's errors (its order is explicit there), after looking up the Python classes of the
/// builtin error types and of the package's own `_errors` (a name among them that does not
/// resolve fails the module's import); the classes of other modules are looked up once, at their
/// first raise (see error_translator.cpp). Called once by the module.
void init_error_translator(py::module_& m);

}  // namespace qavo::binding
