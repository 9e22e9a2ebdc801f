// Python face of the regulation structure tagging: the parser stage
// (qavo_vodoziv.parser.id_regulation.id_regulation_parser) and the stateless helpers of
// qavo_vodoziv.parser.id_regulation.parser_utils.
#include <pybind11/stl.h>

#include "qavo_vodoziv/parser/id_regulation/id_regulation_parser.hpp"
#include "qavo_vodoziv/parser/id_regulation/parser_utils.hpp"
#include "stage_binding.hpp"

namespace py = pybind11;

void init_parser_id_regulation_tagging(py::module_& m) {
    using qavo::binding::bind_parser;
    using qavo::binding::core_module;
    using qavo::binding::from_value;
    using qavo::binding::to_value;
    using qavo::binding::without_gil;
    namespace reg = qavo_vodoziv::parser::id_regulation;

    bind_parser<reg::RAZovivadidaVadadu>(m, "qavo_vodoziv.parser.id_regulation.id_regulation_parser", "RAZovivadidaVadadu")
        .def(py::init<>());

    auto utils = core_module(m, "qavo_vodoziv.parser.id_regulation.parser_utils");
    auto list_op = [&utils](const char* name, reg::Value (*fn)(const reg::Value&)) {
        utils.def(
            name,
            [fn](py::handle elements) {
                reg::Value in = to_value(elements);
                return from_value(without_gil([&] { return fn(in); }));
            },
            py::arg("elements"));
    };
    list_op("presplit_at_article_boundaries", &reg::presplit_at_article_boundaries);
    list_op("presplit_at_annex_headings", &reg::presplit_at_annex_headings);
    list_op("presplit_official_memorandum_inline_sub_points", &reg::presplit_official_memorandum_inline_sub_points);
    utils.def("is_page_boilerplate", [](const std::string& text) { return reg::is_page_boilerplate(text); },
              py::arg("text"));
    utils.def("is_enactment_tail_start", [](const std::string& text) { return reg::is_enactment_tail_start(text); },
              py::arg("text"));
    utils.def("num_to_str", &reg::num_to_str, py::arg("value"));
    utils.def(
        "collect_content_texts",
        [](py::handle elements) { return reg::collect_content_texts(to_value(elements)); }, py::arg("elements"));
    utils.def(
        "count_structural_anchors",
        [](py::handle elements) { return reg::count_structural_anchors(to_value(elements)); }, py::arg("elements"));
    utils.def("read_point_marker", [](const std::string& text) { return reg::read_point_marker(text); }, py::arg("text"));
    utils.def("read_ordinal_marker", [](const std::string& text) { return reg::read_ordinal_marker(text); },
              py::arg("text"));
}
