// The selections the HTML loaders' functions take from Python: the library's own `Selector` and
// `SelectorList`, and the selection library's own selectors (parsel, as Scrapy's responses
// answer them), taken by their page's markup.
#pragma once

#include <pybind11/pybind11.h>

#include "qavo_vodoziv/loader/html/flat/selection_walk.hpp"
#include "qavo_vodoziv/loader/html/selector/selector.hpp"
#include "qavo_vodoziv/model/element_metadata.hpp"

namespace qavo::binding {

namespace py = pybind11;

/// A selector or a list of them, ours or the selection library's (TypeError for anything else).
qavo_vodoziv::loader::html::selector::SelectorList selection_arg(py::handle obj, const char* parameter);

/// A node the flat walk's functions take: None, a str (a plain string), or a selection.
qavo_vodoziv::loader::html::flat::WalkNode walk_node_arg(py::handle obj, const char* parameter = "content_selector");

/// Head metadata given as an ElementMetadata record or a map.
qavo_vodoziv::model::ElementMetadata metadata_arg(py::handle obj);

/// The type a caller writes for a selection parameter.
inline constexpr const char* kSelection = "Union[Selector, SelectorList, Any]";

}  // namespace qavo::binding
