// Keyword arguments between Python and the library: JSON-like values, and handles that keep
// every other Python object alive while C++ holds it.
#pragma once

#include <pybind11/pybind11.h>

#include "py_types.hpp"
#include "support/kwargs/kwargs.hpp"

namespace qavo::binding {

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

/// Keyword arguments from Python: JSON-like values become values, anything else a handle
/// that keeps the Python object alive (released under the GIL).
support::Kwargs to_kwargs(const py::kwargs& kwargs);
support::Kwargs to_kwargs(const py::dict& kwargs);
/// The Python object behind a handle stored by `to_kwargs` (None when not a Python handle).
py::object handle_object(const support::Handle& handle);
/// Keyword arguments back to a Python dict (values and Python handles).
py::dict from_kwargs(const support::Kwargs& kwargs);

}  // namespace qavo::binding
