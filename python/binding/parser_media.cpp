// Python binding of the media element parsers.
#include <pybind11/stl.h>

#include "common.hpp"
#include "qavo_vodoziv/parser/image/image_mime_normalization_parser.hpp"
#include "qavo_vodoziv/parser/image/image_plain_small_filter_parser.hpp"
#include "qavo_vodoziv/parser/image/image_png_repair_parser.hpp"
#include "qavo_vodoziv/parser/video/video_caption_granularity_parser.hpp"
#include "stage_binding.hpp"

namespace py = pybind11;
namespace pimage = qavo_vodoziv::parser::image;
namespace pvideo = qavo_vodoziv::parser::video;
using qavo::binding::from_value;
using qavo::binding::to_value;
using qavo::binding::without_gil;

void init_parser_media(py::module_& m) {
    using namespace qavo::binding;
    bind_parser<pimage::ImagePngRepairParser>(m, "qavo_vodoziv.parser.image.image_png_repair_parser", "ImagePngRepairParser")
        .def(py::init<>());

    auto mime_module = core_module(m, "qavo_vodoziv.parser.image.image_mime_normalization_parser");
    py::set targets;
    for (const auto& t : pimage::SUPPORTED_TARGET_MIME_TYPES) targets.add(t);
    mime_module.attr("SUPPORTED_TARGET_MIME_TYPES") = targets;
    bind_parser<pimage::ImageMIMENormalizationParser>(m, "qavo_vodoziv.parser.image.image_mime_normalization_parser",
                                                     "ImageMIMENormalizationParser")
        .def(py::init([](const std::string& target, py::object supported) {
                 std::optional<std::vector<std::string>> list;
                 if (!supported.is_none()) {
                     list.emplace();
                     for (auto item : supported) list->push_back(py::str(item).cast<std::string>());
                 }
                 return std::make_shared<pimage::ImageMIMENormalizationParser>(target, list);
             }),
             py::arg("target_mime_type") = "image/png", py::arg("supported_mime_types") = py::none())
        .def_readonly("target_mime_type", &pimage::ImageMIMENormalizationParser::target_mime_type)
        .def_readonly("target_format", &pimage::ImageMIMENormalizationParser::target_format)
        .def_property_readonly("supported_mime_types", [](const pimage::ImageMIMENormalizationParser& p) {
            py::set out;
            for (const auto& t : p.supported_mime_types) out.add(t);
            return out;
        });

    bind_parser<pimage::ImagePlainSmallFilterParser>(m, "qavo_vodoziv.parser.image.image_plain_small_filter_parser",
                                                    "ImagePlainSmallFilterParser")
        .def(py::init<int, int, double>(), py::arg("min_width") = 4, py::arg("min_height") = 4,
             py::arg("contrast_threshold") = 0.05)
        .def_readwrite("min_width", &pimage::ImagePlainSmallFilterParser::min_width)
        .def_readwrite("min_height", &pimage::ImagePlainSmallFilterParser::min_height)
        .def_readwrite("contrast_threshold", &pimage::ImagePlainSmallFilterParser::contrast_threshold);

    bind_parser<pvideo::VideoCaptionGranularityParser>(m, "qavo_vodoziv.parser.video.video_caption_granularity_parser",
                                                      "VideoCaptionGranularityParser")
        .def(py::init([](py::object levels) {
                 return std::make_shared<pvideo::VideoCaptionGranularityParser>(to_value(levels));
             }),
             py::arg("video_levels") = py::none())
        .def_property_readonly("_video_level_values", [](const pvideo::VideoCaptionGranularityParser& p) {
            return p.video_levels;
        });
}
