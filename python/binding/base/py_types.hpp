// The few names every binding source writes: pybind11 as `py`, the library's JSON value and
// keyword map, and `own()` for the new references of Python's C API. Includes nothing of the
// binding itself.
#pragma once

#include <pybind11/pybind11.h>
// Every binding source sees the standard containers' casters: a source compiled without them
// would bind its containers as opaque types, and the module's types must agree everywhere.
#include <pybind11/stl.h>

#include "support/kwargs.hpp"
#include "support/value.hpp"

namespace qavo::binding {

namespace py = pybind11;
using support::Kwargs;
using support::Value;

/// A new reference taken over, or the pending Python error raised.
inline py::object own(PyObject* o) {
    if (o == nullptr) throw py::error_already_set();
    return py::reinterpret_steal<py::object>(o);
}

}  // namespace qavo::binding
