// The few names every binding source writes: pybind11 as `py`, the library's JSON value and
// keyword map, `own()` for the new references of Python's C API, and the class name of a
// Python value. Includes nothing of the binding itself.
#pragma once

#include <pybind11/pybind11.h>
// Every binding source sees the standard containers' casters: a source compiled without them
// would bind its containers as opaque types, and the module's types must agree everywhere.
#include <pybind11/stl.h>

#include <string>

#include "support/core/value.hpp"
#include "support/kwargs/kwargs.hpp"

namespace qavo::binding {

namespace py = pybind11;
using support::Kwargs;
using support::Value;

/// A new reference taken over, or the pending Python error raised.
inline py::object own(PyObject* o) {
    if (o == nullptr) throw py::error_already_set();
    return py::reinterpret_steal<py::object>(o);
}

/// The name of the Python class of `obj` (`type(obj).__name__`), as messages and identifiers
/// name it.
inline std::string type_name(py::handle obj) { return py::str(obj.get_type().attr("__name__")).cast<std::string>(); }

/// The class of `obj` as Python's argument errors name it ("must be str, not None"): "None" for
/// None, else `type_name`.
inline std::string argument_type_name(py::handle obj) { return obj.is_none() ? "None" : type_name(obj); }

}  // namespace qavo::binding
