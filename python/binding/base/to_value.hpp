// Python values into JSON values: the one converter every binding reads its arguments with.
#pragma once

#include <pybind11/pybind11.h>

#include <optional>

#include "py_types.hpp"
#include "qavo_vodoziv/model/element.hpp"
#include "support/core/value.hpp"

namespace qavo::binding {

/// Python value to JSON value: dict (str keys, order kept), list/tuple, str, bool (kept apart
/// from int), int, float, None. TypeError for anything else; ValueError "Circular reference
/// detected" for a container that holds itself; RecursionError past Python's recursion limit
/// (or a fixed nesting bound), so that no input can exhaust the C++ stack. Every binding
/// converts through this one function.
support::Value to_value(py::handle obj);
/// Converts an object that is not JSON-like into `out` and answers true, or answers false.
using ValueFallback = bool (*)(py::handle obj, support::Value& out);
/// `to_value` that hands objects it cannot convert (records inside lists, say) to `fallback`.
support::Value to_value(py::handle obj, ValueFallback fallback);
/// `to_value` of a value nested up to `max_depth` levels whatever Python's recursion limit (a
/// tree that keeps a page's nesting); the walk takes some 200 bytes of C stack a level.
support::Value to_value_nested(py::handle obj, int max_depth);
/// True when `obj` converts with `to_value` (checked without raising; false for a cycle or a
/// value nested too deeply).
bool is_json_like(py::handle obj, ValueFallback fallback = nullptr);

/// Element maps from a Python list of the plain form (dicts of str "text", optional str
/// "structure" and a "metadata" dict whose "source", "source_type" and "loaded_datetime" are
/// str), read straight into records: the records `Element::from_list_dict(to_value(obj))`
/// gives. Nothing (std::nullopt) for any other input, which then takes that general road;
/// a value inside that does not convert raises as `to_value` raises.
std::optional<qavo_vodoziv::model::ElementList> read_element_maps(py::handle obj);
/// One element map of the plain form read straight into a record, as `read_element_maps` reads
/// each; nothing for a map of any other form.
std::optional<qavo_vodoziv::model::Element> read_element_map(py::handle map);

/// A JSON value from host data that may hold records (objects with `model_dump`) anywhere; a
/// value with no JSON form becomes its text.
support::Value dumped_value(py::handle obj, bool by_alias = false);

}  // namespace qavo::binding
