// Python face of qavo_vodoziv.parser: the pipeline parser and the media filter parser.
#include "base/stage_binding.hpp"
#include "qavo_vodoziv/parser/media_filter_parser.hpp"

namespace py = pybind11;

namespace {

/// The pipeline as Python sees it: each parser's own `parse` is called with the current list
/// under `loaded_elements`, so any object a parser answers reaches the next one unchanged.
struct PyPipelineParser {
    // Parsers in the order they were added. `parse` walks this list front to back, so the order
    // here is the order they run in.
    py::list parsers;
};

using qavo_vodoziv::parser::MediaFilterParser;
using qavo::binding::from_value;
using qavo::binding::to_value;
using qavo::support::Value;

/// The media filter's steps, open to Python subclasses.
struct MediaFilterHooks final : qavo::binding::Hooked<MediaFilterParser, MediaFilterHooks> {
    using Hooked::Hooked;
    // Each number given to `hook` or `step` below is the position of that method's name in this
    // array: 0 is `_filter_media` and 5 is `_remove_media_references`. Reordering the names
    // without changing those numbers would send a call to the wrong Python override.
    static constexpr const char* kHooks[] = {"_filter_media", "_should_filter_media", "_file_extension_in_url",
                                             "_matches_mime_type", "_matches_extension", "_remove_media_references"};
    // Unlike the other steps, this one goes through `step`, which is given the arguments
    // themselves rather than a lambda that calls the Python function.
    std::string _remove_media_references(const std::string& text,
                                         const std::vector<std::string>& filtered_media_ids) const override {
        return step(5, [&] { return MediaFilterParser::_remove_media_references(text, filtered_media_ids); }, text,
                    filtered_media_ids);
    }
    std::pair<Value, std::vector<std::string>> _filter_media(const Value& media_list,
                                                             const std::string& source) const override {
        // The first lambda runs the C++ base step. The second is handed the Python override and
        // must turn its answer back into C++.
        return hook(0, [&] { return MediaFilterParser::_filter_media(media_list, source); }, [&](py::object fn) {
            // The media list is turned into a Python object before the override sees it. The
            // override must answer a pair: the kept media, then the removed ids.
            py::tuple answer = fn(from_value(media_list), source);
            // Item 0 goes back through `to_value`. Item 1 must cast to a list of strings,
            // otherwise pybind11 raises a cast error.
            return std::make_pair(to_value(answer[0]), answer[1].cast<std::vector<std::string>>());
        });
    }
    bool _should_filter_media(const std::string& src, const std::string& media_content_type,
                              const std::string& media_id) const override {
        // The result must cast to `bool`, so an override answering a value pybind11 cannot cast to
        // bool makes the call fail.
        return hook(1, [&] { return MediaFilterParser::_should_filter_media(src, media_content_type, media_id); },
                    [&](py::object fn) { return fn(src, media_content_type, media_id).cast<bool>(); });
    }
    bool _file_extension_in_url(const std::string& url) const override {
        return hook(2, [&] { return MediaFilterParser::_file_extension_in_url(url); },
                    [&](py::object fn) { return fn(url).cast<bool>(); });
    }
    bool _matches_mime_type(const std::string& mime_string) const override {
        return hook(3, [&] { return MediaFilterParser::_matches_mime_type(mime_string); },
                    [&](py::object fn) { return fn(mime_string).cast<bool>(); });
    }
    bool _matches_extension(const std::string& path) const override {
        return hook(4, [&] { return MediaFilterParser::_matches_extension(path); },
                    [&](py::object fn) { return fn(path).cast<bool>(); });
    }
};

}  // namespace

void init_foundation_parser(py::module_& m) {
    using namespace qavo::binding;

    // The pipeline holds only Python objects. Any object with a `parse` method that takes keywords
    // can be added, whether or not it is a C++ parser.
    bind_class<PyPipelineParser>(m, "qavo_vodoziv.parser.pipeline_parser", "PipelineParser",
                                 "A parsing road: each parser receives the previous one's result as `loaded_elements`.")
        .def(py::init<>())
        .def_readonly("parsers", &PyPipelineParser::parsers)
        .def(
            "add_parser", [](PyPipelineParser& p, py::object parser) { p.parsers.append(parser); },
            py::arg("parser"),
            "Appends a parser to the pipeline (run in the order added) and answers the pipeline.")
        .def(
            "parse",
            [](PyPipelineParser& p, py::object elements, py::kwargs kwargs) {
                // Every keyword reaches every parser; one that none of them reads is told once
                // here, before any runs.
                if (py::len(p.parsers) > 0 && py::len(kwargs) > 0) {
                    // Collects the keyword names accepted by the `parse` of every parser, so a
                    // keyword is reported only when no parser in the list accepts it.
                    qavo::support::KeywordSpec spec;
                    for (auto parser : p.parsers) spec.add(keywords_of(parser, "parse"));
                    Kwargs k = to_kwargs(kwargs);
                    k.erase("loaded_elements");  // refused below as the list's own name
                    // This runs only when there are both parsers and keywords, so an empty
                    // pipeline or a call without keywords warns about nothing.
                    warn_unread_keywords(spec, "PipelineParser.parse", k, true);
                }
                KeywordsCheckedByCaller checked;
                // The first parser gets the caller's elements. Each later one gets the answer of
                // the one before: with parsers A then B, B's `loaded_elements` is A's return
                // value.
                py::object current = elements;
                for (auto parser : p.parsers) {
                    py::dict named;
                    named["loaded_elements"] = current;
                    for (auto kv : kwargs) {
                        // `named` holds only `loaded_elements` when the copying starts, and
                        // keyword names are unique, so the only possible clash is a caller passing
                        // `loaded_elements` itself. That is why the message names that key.
                        if (named.contains(kv.first))
                            throw py::type_error("parse() got multiple values for keyword argument 'loaded_elements'");
                        named[kv.first] = kv.second;
                    }
                    // Each parser is called with keywords only, so its `parse` must accept
                    // `loaded_elements` by name.
                    current = parser.attr("parse")(**named);
                }
                // With no parsers, the elements given are returned as they are.
                return current;
            },
            py::arg("elements"), Typed{{"elements", types::kElements}, {"return", types::kElementMaps}});

    // The same module name is used for the class and for `MAX_MEDIA_CONTENT_LOG_LENGTH` below, so
    // both appear in one Python module.
    const char* media_module = "qavo_vodoziv.parser.media_filter_parser";
    // Both lists are required: a call without them is Python's missing-argument TypeError.
    static const qavo::support::Settings kSettings{
        {"filtered_mime_types", "Sequence[str]", qavo::support::kRequired, "MIME types removed (\"image/*\" patterns too)"},
        {"filtered_extensions", "Sequence[str]", qavo::support::kRequired, "file extensions removed"}};
    // Binding with `MediaFilterHooks` lets a Python subclass override the six steps named in
    // `kHooks`. The base filter then calls those overrides.
    bind_parser<MediaFilterParser, MediaFilterHooks>(m, media_module, "MediaFilterParser",
        "Filters the \"media\" lists of element metadata, erases the removed media's \"[id]\" references "
        "from the text, and drops image, audio and video elements left without media.")
        .def("__init__",
             hooked_init<MediaFilterHooks>([](std::vector<std::string> mime_types, std::vector<std::string> extensions) {
                 // The two lists are moved into the hooked object, and it is shared so Python and
                 // C++ can both hold it.
                 return std::make_shared<MediaFilterHooks>(std::move(mime_types), std::move(extensions));
             }),
             py::detail::is_new_style_constructor(), settings(kSettings))
        .def_property_readonly("filtered_mime_types", &MediaFilterParser::filtered_mime_types)
        .def_property_readonly("filtered_extensions", &MediaFilterParser::filtered_extensions)
        .def(
            "_filter_media",
            [](const MediaFilterParser& p, py::handle media_list, const std::string& source) {
                // The qualified call skips virtual dispatch. A Python subclass that calls
                // `super()._filter_media` gets the base step instead of being routed back through
                // the hooks into its own override.
                auto [kept, removed] = p.MediaFilterParser::_filter_media(to_value(media_list), source);
                // The answer is a Python tuple `(kept media, removed ids)`, the same shape an
                // override is expected to return.
                return py::make_tuple(from_value(kept), removed);
            },
            py::arg("media_list"), py::arg("source"))
        .def(
            "_should_filter_media",
            [](const MediaFilterParser& p, const std::string& src, const std::string& type, const std::string& id) {
                // Qualified for the same reason as `_filter_media`: calling it from Python always
                // runs the base rule, never a Python override.
                return p.MediaFilterParser::_should_filter_media(src, type, id);
            },
            py::arg("src"), py::arg("media_content_type"), py::arg("media_id"))
        .def(
            "_file_extension_in_url",
            [](const MediaFilterParser& p, const std::string& url) { return p.MediaFilterParser::_file_extension_in_url(url); },
            py::arg("url"))
        .def(
            "_matches_mime_type",
            [](const MediaFilterParser& p, const std::string& s) { return p.MediaFilterParser::_matches_mime_type(s); },
            py::arg("mime_string"))
        .def(
            "_matches_extension",
            [](const MediaFilterParser& p, const std::string& s) { return p.MediaFilterParser::_matches_extension(s); },
            py::arg("path"))
        .def(
            "_remove_media_references",
            [](const MediaFilterParser& p, const std::string& text, const std::vector<std::string>& filtered_media_ids) {
                // Runs the base text cleanup with the ids given, bypassing any Python override of
                // this step.
                return p.MediaFilterParser::_remove_media_references(text, filtered_media_ids);
            },
            py::arg("text"), py::arg("filtered_media_ids"));
    // Set on the module object after binding, so Python reads the library's own constant.
    core_module(m, media_module).attr("MAX_MEDIA_CONTENT_LOG_LENGTH") =
        qavo_vodoziv::parser::MAX_MEDIA_CONTENT_LOG_LENGTH;
}
