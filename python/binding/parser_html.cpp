// Python face of qavo_vodoziv.parser.html: the flat and nested HTML parsers.
#include "qavo_vodoziv/parser/html/flat/html_flat_parser.hpp"
#include "qavo_vodoziv/parser/html/nested/html_nested_parser.hpp"

#include "base/stage_binding.hpp"
#include "qavo_vodoziv/loader/html/html_limits.hpp"

namespace py = pybind11;

void init_parser_html(py::module_& m) {
    using qavo::binding::bind_parser;
    namespace html = qavo_vodoziv::parser::html;
    bind_parser<html::flat::HTMLFlatParser>(m, "qavo_vodoziv.parser.html.flat.html_flat_parser", "HTMLFlatParser",
        "The innermost tag decides when it is \"img\", \"svg\", \"video\" or \"audio\"; otherwise the outermost "
        "tag that has a structure; otherwise \"paragraph\". Changes the maps in place. KeyError \"metadata\" "
        "for a map without metadata.")
        .def(py::init<>())
        .def("parse", [](html::flat::HTMLFlatParser& self, py::handle loaded_elements, py::kwargs kwargs) {
            // The caller's maps are changed in place and the very list given is answered.
            // Records given in place of maps are read as their dumps, and new maps answered.
            qavo::support::Value v = qavo::binding::element_list_arg(loaded_elements, "parse", "loaded_elements");
            qavo::support::Kwargs k = qavo::binding::to_kwargs(kwargs);
            qavo::binding::check_stage_keywords(self, "parse", k);
            qavo::support::Value out = qavo::binding::without_gil([&] { return self.parse(std::move(v), k); });
            if (qavo::binding::holds_only_maps(loaded_elements)) return qavo::binding::write_in_place(loaded_elements, out);
            return qavo::binding::from_value(out);
        }, py::arg("loaded_elements"));
    // The tree keeps the page's nesting, two levels (a node and its content list) per element:
    // it is taken as deep as the page limit allows, not only to Python's recursion limit.
    bind_parser<html::nested::HTMLNestedParser>(m, "qavo_vodoziv.parser.html.nested.html_nested_parser", "HTMLNestedParser",
        "One processor per call: ids start at 1 on every page; calls share nothing.")
        .def(py::init<>())
        .def(
            "parse",
            [](html::nested::HTMLNestedParser& self, py::handle loaded_elements, py::kwargs kwargs) {
                qavo::support::Kwargs k = qavo::binding::to_kwargs(kwargs);
                qavo::binding::check_stage_keywords(self, "parse", k);
                const auto limits = qavo_vodoziv::loader::html::HtmlLimits::from_kwargs(k);
                const long long depth = 2 * limits.max_depth + 8;
                qavo::support::Value tree =
                    loaded_elements.is_none() ? qavo::support::Value()
                                              : qavo::binding::to_value_nested(loaded_elements, static_cast<int>(depth));
                return qavo::binding::from_value(
                    qavo::binding::without_gil([&] { return self.parse(std::move(tree), k); }));
            },
            py::arg("loaded_elements"));
}
