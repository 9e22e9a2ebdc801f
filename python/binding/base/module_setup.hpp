// The module's own set-up: the error translator, the end of the program, and the bridge that
// hands the library's log records to Python's logging.
#pragma once

#include "py_types.hpp"

namespace qavo::binding {

/// Sets `__module__` of a bound class to its public module path.
void set_module(py::handle cls, const char* module_path);

/// Registers the exception translator and the logging bridge (called once by the module).
void set_up_module(py::module_& m);

}  // namespace qavo::binding
