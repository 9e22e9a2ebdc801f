// Python face of qavo_vodoziv.parser: the pipeline parser and the media filter parser.
#include "qavo_vodoziv/parser/media_filter_parser.hpp"
#include "stage_binding.hpp"

namespace py = pybind11;

namespace {

/// The pipeline as Python sees it: each parser's own `parse` is called with the current list
/// under `loaded_elements`, so any object a parser answers reaches the next one unchanged.
struct PyPipelineParser {
    py::list parsers;
};

}  // namespace

void init_foundation_parser(py::module_& m) {
    using namespace qavo::binding;
    using qavo_vodoziv::parser::MediaFilterParser;

    bind_class<PyPipelineParser>(m, "qavo_vodoziv.parser.pipeline_parser", "PipelineParser")
        .def(py::init<>())
        .def_readonly("parsers", &PyPipelineParser::parsers)
        .def(
            "add_parser", [](PyPipelineParser& p, py::object parser) { p.parsers.append(parser); },
            py::arg("parser"))
        .def(
            "parse",
            [](PyPipelineParser& p, py::object elements, py::kwargs kwargs) {
                py::object current = elements;
                for (auto parser : p.parsers) {
                    py::dict named;
                    named["loaded_elements"] = current;
                    for (auto kv : kwargs) {
                        if (named.contains(kv.first))
                            throw py::type_error("parse() got multiple values for keyword argument 'loaded_elements'");
                        named[kv.first] = kv.second;
                    }
                    current = parser.attr("parse")(**named);
                }
                return current;
            },
            py::arg("elements"));

    const char* media_module = "qavo_vodoziv.parser.media_filter_parser";
    bind_parser<MediaFilterParser>(m, media_module, "MediaFilterParser")
        .def(py::init([](std::vector<std::string> mime_types, std::vector<std::string> extensions) {
                 return std::make_shared<MediaFilterParser>(std::move(mime_types), std::move(extensions));
             }),
             py::arg("filtered_mime_types"), py::arg("filtered_extensions"))
        .def_property_readonly("filtered_mime_types", &MediaFilterParser::filtered_mime_types)
        .def_property_readonly("filtered_extensions", &MediaFilterParser::filtered_extensions)
        .def(
            "_filter_media",
            [](const MediaFilterParser& p, py::handle media_list, const std::string& source) {
                auto [kept, removed] = p._filter_media(to_value(media_list), source);
                return py::make_tuple(from_value(kept), removed);
            },
            py::arg("media_list"), py::arg("source"))
        .def("_should_filter_media", &MediaFilterParser::_should_filter_media, py::arg("src"),
             py::arg("media_content_type"), py::arg("media_id"))
        .def("_file_extension_in_url", &MediaFilterParser::_file_extension_in_url, py::arg("url"))
        .def("_matches_mime_type", &MediaFilterParser::_matches_mime_type, py::arg("mime_string"))
        .def("_matches_extension", &MediaFilterParser::_matches_extension, py::arg("path"))
        .def_static("_remove_media_references", &MediaFilterParser::_remove_media_references, py::arg("text"),
                    py::arg("filtered_media_ids"));
    core_module(m, media_module).attr("MAX_MEDIA_CONTENT_LOG_LENGTH") =
        qavo_vodoziv::parser::MAX_MEDIA_CONTENT_LOG_LENGTH;
}
