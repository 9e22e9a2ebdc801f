// Python face of qavo_vodoziv.parser.html: the flat and nested HTML parsers.
#include "qavo_vodoziv/parser/html/flat/html_flat_parser.hpp"
#include "qavo_vodoziv/parser/html/nested/html_nested_parser.hpp"
#include "stage_binding.hpp"

namespace py = pybind11;

void init_parser_html(py::module_& m) {
    using qavo::binding::bind_parser;
    namespace html = qavo_vodoziv::parser::html;
    bind_parser<html::flat::HTMLFlatParser>(m, "qavo_vodoziv.parser.html.flat.html_flat_parser", "HTMLFlatParser")
        .def(py::init<>());
    bind_parser<html::nested::HTMLNestedParser>(m, "qavo_vodoziv.parser.html.nested.html_nested_parser", "HTMLNestedParser")
        .def(py::init<>());
}
