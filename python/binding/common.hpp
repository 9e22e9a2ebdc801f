// Shared pieces of the Python binding: value conversion, keyword arguments, errors, GIL.
#pragma once

#include <functional>

#include <pybind11/pybind11.h>
#include <pybind11/stl.h>

#include <memory>
#include <optional>
#include <string>
#include <string_view>

#include "gil.hpp"
#include "qavo_vodoziv/model/element.hpp"
#include "support/kwargs.hpp"
#include "support/value.hpp"

namespace qavo::binding {

namespace py = pybind11;
using support::Kwargs;
using support::Value;

/// Python value to JSON value: dict (str keys, order kept), list/tuple, str, bool (kept apart
/// from int), int, float, None. TypeError for anything else; ValueError "Circular reference
/// detected" for a container that holds itself; RecursionError past Python's recursion limit
/// (or a fixed nesting bound), so that no input can exhaust the C++ stack. Every binding
/// converts through this one function.
Value to_value(py::handle obj);
/// Converts an object that is not JSON-like into `out` and answers true, or answers false.
using ValueFallback = bool (*)(py::handle obj, Value& out);
/// `to_value` that hands objects it cannot convert (records inside lists, say) to `fallback`.
Value to_value(py::handle obj, ValueFallback fallback);
/// `to_value` of a value nested up to `max_depth` levels whatever Python's recursion limit (a
/// tree that keeps a page's nesting); the walk takes some 200 bytes of C stack a level.
Value to_value_nested(py::handle obj, int max_depth);
/// True when `obj` converts with `to_value` (checked without raising; false for a cycle or a
/// value nested too deeply).
bool is_json_like(py::handle obj, ValueFallback fallback = nullptr);
/// JSON value to a new Python value (dict, list, str, int, float, bool, None). Keys and short
/// texts that repeat across the value are one shared str object each.
py::object from_value(const Value& v);
/// The same, releasing the value's parts as they are converted (for a value that is no longer
/// needed, such as a stage's answer), so that it and its Python copy are never both whole.
py::object from_value(Value&& v);

/// Keeps Python's cyclic collector from running while a value is built: the new lists and
/// dicts hold no cycles, and a collection started by their allocations would only walk them
/// (and every other object) again and again. The collector is set back as it was. Only a
/// value that holds enough lists and maps for a pause to pay is worth one.
class CollectorPaused {
public:
    explicit CollectorPaused(bool worth_it) : was_enabled_(worth_it && PyGC_Disable() == 1) {}
    ~CollectorPaused() {
        if (was_enabled_) PyGC_Enable();
    }
    CollectorPaused(const CollectorPaused&) = delete;
    CollectorPaused& operator=(const CollectorPaused&) = delete;

private:
    bool was_enabled_;
};

/// A new reference taken over, or the pending Python error raised.
inline py::object own(PyObject* o) {
    if (o == nullptr) throw py::error_already_set();
    return py::reinterpret_steal<py::object>(o);
}

class PyBuilder;

/// Writes Python values as `from_value` writes them, for a binding that builds its own records
/// straight into Python objects: over all that one writer makes, keys and short texts are one
/// shared str object each. Each answer is a new reference, or nullptr with a Python error set.
class PyWriter {
public:
    /// `texts`: about how many distinct short texts it will share.
    explicit PyWriter(size_t texts = 0);
    ~PyWriter();
    PyWriter(const PyWriter&) = delete;
    PyWriter& operator=(const PyWriter&) = delete;

    /// The str of UTF-8 `s` (lone surrogates kept, other bad bytes replaced).
    PyObject* text(std::string_view s);
    /// The str of `s` as `text` makes it, but a new one, kept out of the shared texts: for
    /// texts that seldom repeat, which would only fill the table.
    static PyObject* unshared_text(std::string_view s);
    /// The Python value of `v`.
    PyObject* value(const Value& v);
    /// The dict of the map `map` as `value` makes it, with room for `room` more keys: its
    /// copies (PyDict_Copy) take that many keys without growing.
    PyObject* map_with_room(const Value& map, size_t room);

private:
    std::unique_ptr<PyBuilder> builder_;
};

/// Element maps from a Python list of the plain form (dicts of str "text", optional str
/// "structure" and a "metadata" dict whose "source", "source_type" and "loaded_datetime" are
/// str), read straight into records: the records `Element::from_list_dict(to_value(obj))`
/// gives. Nothing (std::nullopt) for any other input, which then takes that general road;
/// a value inside that does not convert raises as `to_value` raises.
std::optional<qavo_vodoziv::model::ElementList> read_element_maps(py::handle obj);
/// The Python list of element maps of `elements` (the `from_value` of their `to_list_dict`),
/// releasing each record once its map is made.
py::object element_maps_to_py(qavo_vodoziv::model::ElementList&& elements);

/// Writes `value` into the Python list or dict `target` in place and answers `target`: every list
/// and dict that `target` holds where `value` holds a list or map keeps its identity, and keys
/// take `value`'s order. For stages that change the caller's maps in place and answer the very
/// list they were given.
py::object write_in_place(py::handle target, const Value& value);

/// Keyword arguments from Python: JSON-like values become values, anything else a handle
/// that keeps the Python object alive (released under the GIL).
Kwargs to_kwargs(const py::kwargs& kwargs);
Kwargs to_kwargs(const py::dict& kwargs);
/// The Python object behind a handle stored by `to_kwargs` (None when not a Python handle).
py::object handle_object(const support::Handle& handle);
/// Keyword arguments back to a Python dict (values and Python handles).
py::dict from_kwargs(const Kwargs& kwargs);

/// A Python object held from C++: copying and destroying take the GIL.
class PyRef {
public:
    explicit PyRef(py::object obj);
    ~PyRef();
    PyRef(const PyRef&) = delete;
    PyRef& operator=(const PyRef&) = delete;
    py::object get() const;  // call with the GIL held

private:
    PyObject* ptr_;
};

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

/// Forgets a Ctrl-C that came before this call (Python has seen it already).
void begin_interruptible_work();

/// Runs `fn` with the GIL released; a Ctrl-C meanwhile stops the library's long loops. A
/// thread that comes back while the interpreter shuts down waits for the process to end (gil.hpp).
template <class Fn>
auto without_gil(Fn&& fn) {
    begin_interruptible_work();
    return run_released(std::forward<Fn>(fn));
}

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

/// Sets `__module__` of a bound class to its public module path.
void set_module(py::handle cls, const char* module_path);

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

/// A JSON value from host data that may hold records (objects with `model_dump`) anywhere; a
/// value with no JSON form becomes its text.
Value dumped_value(py::handle obj, bool by_alias = false);

/// Registers the exception translator and the logging bridge (called once by the module).
void init_common(py::module_& m);

}  // namespace qavo::binding
