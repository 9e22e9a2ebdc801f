// The module's own set-up: the error translator, the end of the program, and the bridge that
// hands the library's log records to Python's logging.
#pragma once

#include "py_types.hpp"

namespace qavo::binding {

/// Sets `__module__` of a bound class to its public module path.
void set_module(py::handle cls, const char* module_path);

/// Gives `text` as the help of operation `operation` that the classes of one family each define
/// (a stage contract's operations, the record operations, a router's `route`): when the module
/// is set up, every class's own function of that name without text of its own gets it, and one
/// that no class defines fails the import. A family registers its operations where it binds them.
void share_help(const char* operation, const char* text);

/// Registers the exception translator and the logging bridge (called once by the module).
void set_up_module(py::module_& m);

}  // namespace qavo::binding
