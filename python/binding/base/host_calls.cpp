// Calls between the library and its Python host (see host_calls.hpp).
#include "host_calls.hpp"

#include <utility>

#include "from_value.hpp"
#include "py_types.hpp"

namespace qavo::binding {

namespace {

bool same_kind(py::handle target, const Value& value) {
    return (PyDict_Check(target.ptr()) && value.is_object()) || (PyList_Check(target.ptr()) && value.is_array());
}

py::module_ concurrency() { return py::module_::import("qavo_vodoziv.platform.qavo_core.concurrency"); }

}  // namespace

py::object write_in_place(py::handle target, const Value& value) {
    if (!same_kind(target, value)) return from_value(value);
    if (PyDict_Check(target.ptr())) {
        py::dict d = py::reinterpret_borrow<py::dict>(target);
        py::dict old = d.attr("copy")();
        d.clear();
        for (const auto& [key, item] : value.items()) {
            py::str k(key);
            PyObject* held = PyDict_GetItem(old.ptr(), k.ptr());
            d[k] = held != nullptr && same_kind(held, item) ? write_in_place(held, item) : from_value(item);
        }
        return d;
    }
    py::list l = py::reinterpret_borrow<py::list>(target);
    const size_t n = value.size();
    for (size_t i = 0; i < n; ++i) {
        if (i < static_cast<size_t>(py::len(l))) {
            py::object held = l[i];
            if (same_kind(held, value[i])) write_in_place(held, value[i]);
            else l[i] = from_value(value[i]);
        } else {
            l.append(from_value(value[i]));
        }
    }
    if (static_cast<size_t>(py::len(l)) > n) PyList_SetSlice(l.ptr(), static_cast<Py_ssize_t>(n), PY_SSIZE_T_MAX, nullptr);
    return l;
}

py::object drive_awaitable(py::object value) {
    // What cannot be awaited (a type without __await__ that is no generator, such as the list a
    // model answers) passes as it is, without a call into Python: a host's model is called at
    // every question.
    const PyTypeObject* type = Py_TYPE(value.ptr());
    if (!(type->tp_as_async && type->tp_as_async->am_await) && !PyGen_Check(value.ptr())) return value;
    return concurrency().attr("run_awaitable")(std::move(value));
}

py::object call_off_loop(const std::function<py::object()>& fn) {
    return concurrency().attr("call_off_loop")(py::cpp_function([&fn]() { return fn(); }));
}

py::object call_off_loop_with(py::handle owner, const std::function<py::object()>& fn) {
    return concurrency().attr("call_off_loop_with")(owner, py::cpp_function([&fn]() { return fn(); }));
}

}  // namespace qavo::binding
