// What every binding file uses: the conversions of values and keyword arguments, the error
// translator, the calls between the library and its host, and the module's own set-up.
#pragma once

#include <pybind11/pybind11.h>
#include <pybind11/stl.h>

#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>

#include "error_translator.hpp"
#include "from_value.hpp"
#include "gil.hpp"
#include "host_calls.hpp"
#include "py_kwargs.hpp"
#include "qavo_vodoziv/model/element.hpp"
#include "support/kwargs.hpp"
#include "support/value.hpp"
#include "to_value.hpp"

namespace qavo::binding {

namespace py = pybind11;
using support::Kwargs;
using support::Value;

/// A new reference taken over, or the pending Python error raised.
inline py::object own(PyObject* o) {
    if (o == nullptr) throw py::error_already_set();
    return py::reinterpret_steal<py::object>(o);
}

/// Sets `__module__` of a bound class to its public module path.
void set_module(py::handle cls, const char* module_path);

/// Registers the exception translator and the logging bridge (called once by the module).
void init_common(py::module_& m);

}  // namespace qavo::binding
