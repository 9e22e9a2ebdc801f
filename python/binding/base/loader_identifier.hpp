// Cache identifier of a loader written in Python, rendered from its instance attributes.
#pragma once

#include <optional>
#include <string>

#include "py_types.hpp"

namespace qavo::binding {

/// "{'name': 'identifier', ...}" from the loader's `__dict__` (without "logger"); nullopt when a
/// value has no text that is the same in every process (a function, an object shown by address).
/// AttributeError when the loader has no `__dict__`; errors ordering map keys propagate.
std::optional<std::string> python_loader_identifier(py::handle loader);

}  // namespace qavo::binding
