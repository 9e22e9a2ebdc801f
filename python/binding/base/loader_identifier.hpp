// Identifiers of Python values and of loaders written in Python: the texts the loader caches key
// their entries by, the same in every process or absent.
#pragma once

#include <optional>
#include <string>
#include <unordered_set>

#include "py_types.hpp"
#include "qavo_vodoziv/loader/base_loader.hpp"

namespace qavo::binding {

/// Objects already met while rendering one identifier (a circular reference is named, not followed).
using Visited = std::unordered_set<PyObject*>;

/// The identifier text of a value; nullopt when it has no text that is the same in every process.
std::optional<std::string> value_identifier(py::handle value, Visited& visited);

/// The attribute text of an object. Errors inside empty the text; nullopt means that the object
/// has no identifier that is the same in every process.
std::optional<std::string> object_attributes(py::handle obj, Visited& visited);

/// "{'name': 'identifier', ...}" from the loader's `__dict__` (without "logger"); nullopt when a
/// value has no text that is the same in every process (a function, an object shown by address).
/// AttributeError when the loader has no `__dict__`; errors ordering map keys propagate. For an
/// object of a Python subclass of a built-in loader, `builtin` is the built-in part: its settings
/// come first, and an attribute of the same name given in Python takes their place.
std::optional<std::string> python_loader_identifier(py::handle loader,
                                                    const qavo_vodoziv::loader::BaseLoader* builtin = nullptr);

}  // namespace qavo::binding
