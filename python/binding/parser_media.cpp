// Python binding of the media element parsers.
#include <pybind11/stl.h>

#include "base/records.hpp"
#include "base/stage_binding.hpp"
#include "qavo_vodoziv/parser/image/image_mime_normalization_parser.hpp"
#include "qavo_vodoziv/parser/image/image_plain_small_filter_parser.hpp"
#include "qavo_vodoziv/parser/image/image_png_repair_parser.hpp"
#include "qavo_vodoziv/parser/video/video_caption_granularity_parser.hpp"

namespace py = pybind11;
namespace pimage = qavo_vodoziv::parser::image;
namespace pvideo = qavo_vodoziv::parser::video;
using qavo::binding::from_value;
using qavo::binding::to_value;
using qavo::binding::Hooked;
using qavo::binding::without_gil;
using qavo_vodoziv::model::Element;
using Elements = std::vector<Element>;

namespace {

// Trampolines: the steps a Python subclass of a media parser may replace.

struct PngRepairHooks final : Hooked<pimage::ImagePngRepairParser, PngRepairHooks> {
    using Hooked::Hooked;
    // Names of the Python methods a subclass may override; the index passed to hook below is the
    // position of the matching name here, so keep the two in step when adding or reordering
    // entries.
    static constexpr const char* kHooks[] = {"_repair_image"};
    // Qualified with the parser's own name in the fallback so that the C++ step runs without
    // dispatching back into this override, which would recurse.
    std::string _repair_image(const std::string& image_base64, const std::string& media_id) const override {
        // The first lambda runs the built-in repair step; the second calls the Python override
        // with the same two strings and requires it to return something castable to str.
        return hook(0, [&] { return ImagePngRepairParser::_repair_image(image_base64, media_id); },
                    [&](py::object fn) { return fn(image_base64, media_id).cast<std::string>(); });
    }
};

struct MimeHooks final : Hooked<pimage::ImageMIMENormalizationParser, MimeHooks> {
    using Hooked::Hooked;
    // Three overridable steps, indexed 0 to 2 in the hook calls below.
    static constexpr const char* kHooks[] = {"_normalize_image", "_safely_convert_image_with_pil",
                                             "_safely_convert_emf_image_to_png_with_inkscape"};
    std::string _normalize_image(const std::string& image_base64, const std::string& media_id) const override {
        return hook(0, [&] { return ImageMIMENormalizationParser::_normalize_image(image_base64, media_id); },
                    [&](py::object fn) { return fn(image_base64, media_id).cast<std::string>(); });
    }
    // Image bytes go to Python as bytes rather than str, because pybind11 would decode a
    // std::string as UTF-8 and fail on binary image data.
    std::string _safely_convert_image_with_pil(const std::string& image_data) const override {
        // The override's result is cast back to std::string, which pybind11 accepts from both
        // bytes and str.
        return hook(1, [&] { return ImageMIMENormalizationParser::_safely_convert_image_with_pil(image_data); },
                    [&](py::object fn) { return fn(py::bytes(image_data)).cast<std::string>(); });
    }
    // Same as the PIL step: raw EMF data crosses as bytes, index 2 in kHooks.
    std::string _safely_convert_emf_image_to_png_with_inkscape(const std::string& emf_bytes) const override {
        return hook(2, [&] { return ImageMIMENormalizationParser::_safely_convert_emf_image_to_png_with_inkscape(emf_bytes); },
                    [&](py::object fn) { return fn(py::bytes(emf_bytes)).cast<std::string>(); });
    }
};

struct SmallFilterHooks final : Hooked<pimage::ImagePlainSmallFilterParser, SmallFilterHooks> {
    using Hooked::Hooked;
    // Index 0 tests a whole element, index 1 tests one medium's content string.
    static constexpr const char* kHooks[] = {"_should_keep_image_element", "_has_meaningful_content"};
    bool _should_keep_image_element(const Element& element) const override {
        // The override receives a fresh shared copy of the element, so anything Python changes on
        // it does not reach the element the C++ caller holds.
        return hook(0, [&] { return ImagePlainSmallFilterParser::_should_keep_image_element(element); },
                    [&](py::object fn) { return fn(std::make_shared<Element>(element)).cast<bool>(); });
    }
    bool _has_meaningful_content(const std::string& media_content) const override {
        return hook(1, [&] { return ImagePlainSmallFilterParser::_has_meaningful_content(media_content); },
                    [&](py::object fn) { return fn(media_content).cast<bool>(); });
    }
};

// Lets a Python subclass replace how one video element is expanded into per-level elements.
struct GranularityHooks final : Hooked<pvideo::VideoCaptionGranularityParser, GranularityHooks> {
    using Hooked::Hooked;
    static constexpr const char* kHooks[] = {"_expand_element"};
    Elements _expand_element(const Element& element, const std::vector<std::string>& levels) const override {
        return hook(0, [&] { return VideoCaptionGranularityParser::_expand_element(element, levels); },
                    [&](py::object fn) {
                        Elements out;
                        // Any iterable the override returns is accepted; each item is converted
                        // with element_from_py, and an empty iterable gives an empty expansion.
                        for (py::handle e : fn(std::make_shared<Element>(element), levels))
                            out.push_back(qavo::binding::element_from_py(e));
                        return out;
                    });
    }
};

}  // namespace

/// `ImagePngRepairParser` with its repair step.
static void bind_image_png_repair_parser(py::module_& m) {
    using namespace qavo::binding;
    using pimage::ImagePngRepairParser;
    // Marks the custom __init__ below as a new-style constructor for pybind11, the same tag
    // py::init uses, so the instance built by hooked_init is installed into the Python object.
    constexpr auto new_style = py::detail::is_new_style_constructor();

    // Registers the class under the given Python module path and returns the class object, on
    // which the methods below are chained.
    bind_parser<ImagePngRepairParser, PngRepairHooks>(m, "qavo_vodoziv.parser.image.image_png_repair_parser",
                                                      "ImagePngRepairParser",
        "Replaces every base64 PNG image in the media lists that the image reader cannot identify by the "
        "same PNG without its zTXt chunks; every other medium is left as it is.")
        .def("__init__", hooked_init<PngRepairHooks>([] { return std::make_shared<PngRepairHooks>(); }), new_style)
        .def("_repair_image",
             [](const ImagePngRepairParser& self, const std::string& image_base64, const std::string& media_id) {
                 // The exposed method calls the base step non-virtually, so a Python subclass
                 // calling super()._repair_image gets the C++ behaviour instead of looping back
                 // into its own override.
                 return without_gil([&] { return self.ImagePngRepairParser::_repair_image(image_base64, media_id); });
             },
             py::arg("image_base64"), py::arg("media_id"));
}

/// The MIME normalization parser module's supported target types.
static void bind_image_mime_normalization_parser_constants(py::module_& m) {
    using namespace qavo::binding;
    // The constant is set on this submodule, the same one the parser class is bound into in the
    // next function.
    auto mime_module = core_module(m, "qavo_vodoziv.parser.image.image_mime_normalization_parser");
    // A Python set is built from the C++ collection, so duplicate entries collapse and order is
    // not kept.
    py::set targets;
    for (const auto& t : pimage::SUPPORTED_TARGET_MIME_TYPES) targets.add(t);
    mime_module.attr("SUPPORTED_TARGET_MIME_TYPES") = targets;
}

/// `ImageMIMENormalizationParser` with its conversion steps and targets.
static void bind_image_mime_normalization_parser(py::module_& m) {
    using namespace qavo::binding;
    using pimage::ImageMIMENormalizationParser;
    constexpr auto new_style = py::detail::is_new_style_constructor();
    // A nullptr default stands for None in the generated signature; the descriptions are the
    // parameter docs shown to Python users.
    static const qavo::support::Settings kSettings{
        {"target_mime_type", "str", ImageMIMENormalizationParser::kDefaultTargetMimeType,
         "the format images of other types are re-encoded into; one of SUPPORTED_TARGET_MIME_TYPES"},
        {"supported_mime_types", "Optional[Sequence[str]]", nullptr, "the types kept as they are; default: the target's"}};

    bind_parser<ImageMIMENormalizationParser, MimeHooks>(m, "qavo_vodoziv.parser.image.image_mime_normalization_parser",
                                                         "ImageMIMENormalizationParser",
        "Detects each base64 image's real MIME type (libmagic) and re-encodes every image whose type is "
        "not accepted into the target format; images no converter can read keep their bytes.")
        .def("__init__",
             hooked_init<MimeHooks>([](const std::string& target, py::object supported) {
                 // An empty optional means supported was None; an empty sequence instead gives a
                 // present but empty list, and the two reach the constructor differently.
                 std::optional<std::vector<std::string>> list;
                 if (!supported.is_none()) {
                     list.emplace();
                     // Each item is passed through str(), so non-string entries become their text
                     // form, for example 5 becomes "5".
                     for (auto item : supported) list->push_back(py::str(item).cast<std::string>());
                 }
                 return std::make_shared<MimeHooks>(target, list);
             }),
             new_style, settings(kSettings))
        .def("_normalize_image",
             [](const ImageMIMENormalizationParser& self, const std::string& image_base64, const std::string& media_id) {
                 // Non-virtual base call again, so the Python-visible method always runs the C++
                 // normalization step.
                 return without_gil([&] { return self.ImageMIMENormalizationParser::_normalize_image(image_base64, media_id); });
             },
             py::arg("image_base64"), py::arg("media_id"))
        .def("_safely_convert_image_with_pil",
             [](const ImageMIMENormalizationParser& self, const std::string& image_data) {
                 // The converted image is returned as bytes for the same reason its input is taken
                 // as bytes in the hook: binary data is not valid UTF-8 text.
                 return py::bytes(without_gil(
                     [&] { return self.ImageMIMENormalizationParser::_safely_convert_image_with_pil(image_data); }));
             },
             py::arg("image_data"))
        .def("_safely_convert_emf_image_to_png_with_inkscape",
             [](const ImageMIMENormalizationParser& self, const std::string& emf_bytes) {
                 // Wraps the EMF-to-PNG result as bytes after the conversion returns.
                 return py::bytes(without_gil([&] {
                     return self.ImageMIMENormalizationParser::_safely_convert_emf_image_to_png_with_inkscape(emf_bytes);
                 }));
             },
             py::arg("emf_bytes"))
        .def_readonly("target_mime_type", &pimage::ImageMIMENormalizationParser::target_mime_type)
        .def_readonly("target_format", &pimage::ImageMIMENormalizationParser::target_format)
        .def_property_readonly("supported_mime_types", [](const pimage::ImageMIMENormalizationParser& p) {
            // A fresh set is built on every property read, so mutating it in Python does not
            // change the parser's accepted types.
            py::set out;
            for (const auto& t : p.supported_mime_types) out.add(t);
            return out;
        });
}

/// `ImagePlainSmallFilterParser` with its keep tests and thresholds.
static void bind_image_plain_small_filter_parser(py::module_& m) {
    using namespace qavo::binding;
    using pimage::ImagePlainSmallFilterParser;
    constexpr auto new_style = py::detail::is_new_style_constructor();
    // Four settings in constructor order; their order must match the parameters of the factory
    // lambda below.
    static const qavo::support::Settings kSettings =
        qavo::support::Settings{
            {"min_width", "int", ImagePlainSmallFilterParser::kDefaultMinWidth, "pixels an image is wide at least"},
            {"min_height", "int", ImagePlainSmallFilterParser::kDefaultMinHeight, "pixels an image is high at least"},
            {"contrast_threshold", "float", ImagePlainSmallFilterParser::kDefaultContrastThreshold,
             "the contrast a kept image shows above"},
            {"allow_private_addresses", "bool", ImagePlainSmallFilterParser::kDefaultAllowPrivateAddresses,
             "images on loopback and private network addresses fetched"}}
            .keyword_only(3);

    bind_parser<ImagePlainSmallFilterParser, SmallFilterHooks>(
        m, "qavo_vodoziv.parser.image.image_plain_small_filter_parser", "ImagePlainSmallFilterParser",
        "Keeps every element that is not an image, and each image element whose first medium shows "
        "contrast above the threshold (or cannot be analysed) and whose box is at least the minimum.")
        .def("__init__",
             hooked_init<SmallFilterHooks>([](int min_width, int min_height, double contrast_threshold,
                                              bool allow_private_addresses) {
                 // Arguments are forwarded in the order min_width, min_height, contrast_threshold,
                 // allow_private_addresses, matching the settings list.
                 return std::make_shared<SmallFilterHooks>(min_width, min_height, contrast_threshold,
                                                           allow_private_addresses);
             }),
             new_style, settings(kSettings))
        .def("_should_keep_image_element",
             [](const ImagePlainSmallFilterParser& self, py::handle element) {
                 // The Python element is converted to a C++ Element before entering without_gil,
                 // so the lambda touches only C++ data.
                 Element e = element_from_py(element);
                 // Non-virtual call to the built-in keep test, bypassing any Python override.
                 return without_gil([&] { return self.ImagePlainSmallFilterParser::_should_keep_image_element(e); });
             },
             py::arg("element"))
        .def("_has_meaningful_content",
             [](const ImagePlainSmallFilterParser& self, const std::string& media_content) {
                 // Runs the built-in content test on the given medium string.
                 return without_gil([&] { return self.ImagePlainSmallFilterParser::_has_meaningful_content(media_content); });
             },
             py::arg("media_content"))
        .def_readwrite("min_width", &pimage::ImagePlainSmallFilterParser::min_width)
        .def_readwrite("min_height", &pimage::ImagePlainSmallFilterParser::min_height)
        .def_readwrite("contrast_threshold", &pimage::ImagePlainSmallFilterParser::contrast_threshold)
        .def_readonly("allow_private_addresses", &pimage::ImagePlainSmallFilterParser::allow_private_addresses);
}

/// `VideoCaptionGranularityParser` with its element expansion and levels.
static void bind_video_caption_granularity_parser(py::module_& m) {
    using namespace qavo::binding;
    using pvideo::VideoCaptionGranularityParser;
    constexpr auto new_style = py::detail::is_new_style_constructor();
    // A nullptr default shows levels as None in the signature; the description records that None
    // keeps every level.
    static const qavo::support::Settings kSettings{
        {"video_levels", "Optional[Sequence[str]]", nullptr, "the levels kept; default: every level"}};

    // Kept as a named pointer to a string literal so the video_levels property lambda can capture
    // it by value and import the module later.
    constexpr const char* module_path = "qavo_vodoziv.parser.video.video_caption_granularity_parser";
    bind_parser<VideoCaptionGranularityParser, GranularityHooks>(
        m, module_path, "VideoCaptionGranularityParser",
        "Expands video elements into video-, segment- and keyframe-level elements (`video_levels`); every "
        "other element passes through in its place.")
        .def("__init__",
             hooked_init<GranularityHooks>(
                 [](py::object levels) { return std::make_shared<GranularityHooks>(to_value(levels)); }),
             new_style, settings(kSettings))
        .def("_expand_element",
             [](const VideoCaptionGranularityParser& self, py::handle element, const std::vector<std::string>& levels) {
                 // Conversion happens outside without_gil for the same reason as in the
                 // small-filter binding.
                 Element e = element_from_py(element);
                 // Returns the built-in expansion; pybind11 converts the resulting vector of
                 // elements into a Python list.
                 return without_gil([&] { return self.VideoCaptionGranularityParser::_expand_element(e, levels); });
             },
             py::arg("element"), py::arg("levels"))
        .def_property_readonly("_video_level_values", [](const pvideo::VideoCaptionGranularityParser& p) {
            // Raw level strings, converted by pybind11 into a Python list on each read.
            return p.video_levels;
        })
        // The levels as members of the module's VideoLevel enumeration.
        .def_property_readonly("video_levels", [module_path](const pvideo::VideoCaptionGranularityParser& p) {
            // The enumeration is looked up on every read, from the same module path the class was
            // registered under.
            py::object level = py::module_::import(module_path).attr("VideoLevel");
            py::list out;
            // Each stored string is passed to VideoLevel's constructor; for a Python Enum that
            // looks up the member by value and raises ValueError when none matches.
            for (const auto& v : p.video_levels) out.append(level(v));
            // A tuple is returned, so callers cannot append to or reorder the parser's levels
            // through this property.
            return py::tuple(out);
        });
}

// Entry point that registers all four media parsers into m.
void init_parser_media(py::module_& m) {
    bind_image_png_repair_parser(m);
    // Sets SUPPORTED_TARGET_MIME_TYPES on the MIME module that the next call binds the parser
    // class into.
    bind_image_mime_normalization_parser_constants(m);
    bind_image_mime_normalization_parser(m);
    bind_image_plain_small_filter_parser(m);
    bind_video_caption_granularity_parser(m);
}
