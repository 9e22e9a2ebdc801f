// Python face of qavo_vodoziv.loader.google and the Google Docs JSON parser.
#include "base/stage_binding.hpp"
#include "qavo_vodoziv/loader/google/google_docs_json_loader.hpp"
#include "qavo_vodoziv/parser/document/google_docs_json_parser.hpp"

namespace py = pybind11;

// Binds the loader class and then the parser class. Each binding is followed by module-level
// underscore constants, set on the module reached through core_module under the same dotted name
// that was passed to bind_loader or bind_parser.
void init_loader_google(py::module_& m) {
    namespace google = qavo_vodoziv::loader::google;
    // The setting's default is read from the loader class's own constant. The Python signature and
    // the C++ default therefore come from one value.
    static const qavo::support::Settings kSettings =
        qavo::support::Settings{{"allow_private_addresses", "bool", google::GoogleDocsJSONLoader::kDefaultAllowPrivateAddresses,
                                 "images on loopback and private network addresses fetched"}}
            .keyword_only();
    qavo::binding::bind_loader<google::GoogleDocsJSONLoader>(m, "qavo_vodoziv.loader.google.google_docs_json_loader",
                                                              "GoogleDocsJSONLoader",
        "Reads a Google Docs API document export (JSON): `load(source)` answers its paragraphs, lists, "
        "tables, footnotes and images (tab by tab) as element maps with their named styles, which "
        "GoogleDocsJSONParser reads.")
        .def(py::init([](bool allow_private_addresses) {
                 // Each Python instance gets its own default-constructed ImageFetcher. Only the
                 // private-address flag comes from the caller.
                 return std::make_shared<google::GoogleDocsJSONLoader>(google::ImageFetcher{}, allow_private_addresses);
             }),
             qavo::binding::settings(kSettings))
        .def_property_readonly("allow_private_addresses", &google::GoogleDocsJSONLoader::allow_private_addresses);
    // The constants below are C++ values copied onto the module as attributes when the module is
    // initialised. Changing the Python attribute later does not affect the C++ loader.
    auto module = qavo::binding::core_module(m, "qavo_vodoziv.loader.google.google_docs_json_loader");
    module.attr("_REQUEST_TIMEOUT_SECONDS") = google::REQUEST_TIMEOUT_SECONDS;
    module.attr("_DEFAULT_NAMED_STYLE") = google::DEFAULT_NAMED_STYLE;
    module.attr("_SECTION_VARIANT_DEFAULT") = google::SECTION_VARIANT_DEFAULT;
    module.attr("_SECTION_VARIANT_FIRST_PAGE") = google::SECTION_VARIANT_FIRST_PAGE;
    module.attr("_SECTION_VARIANT_EVEN_PAGE") = google::SECTION_VARIANT_EVEN_PAGE;
    module.attr("_PLACEHOLDER_EQUATION") = google::PLACEHOLDER_EQUATION;
    module.attr("_SHEETS_CHART_BASE_URL") = google::SHEETS_CHART_BASE_URL;
    py::set glyphs;
    // Each glyph type becomes a Python str in a set. Repeated entries collapse into one and the
    // set keeps no order.
    for (const auto& g : google::UNORDERED_GLYPH_TYPES) glyphs.add(py::str(g));
    module.attr("_UNORDERED_GLYPH_TYPES") = glyphs;

    namespace doc = qavo_vodoziv::parser::document;
    qavo::binding::bind_parser<doc::GoogleDocsJSONParser>(m, "qavo_vodoziv.parser.document.google_docs_json_parser",
                                                          "GoogleDocsJSONParser",
        "Parser of the elements GoogleDocsJSONLoader reads from a Google Docs API export: assigns "
        "titles, headings, paragraphs, lists and tables from the document's named styles and answers the "
        "rewritten element list. No settings.")
        .def(py::init<>())
        .def_static("_map_named_style_to_structure", &doc::GoogleDocsJSONParser::_map_named_style_to_structure,
                    py::arg("named_style_type"));
    py::dict styles;
    // Each key of named_style_to_structure becomes a str key of a new dict. If two keys map to the
    // same Python str, the later one overwrites the earlier.
    for (const auto& [k, v] : doc::named_style_to_structure()) styles[py::str(k)] = v;
    qavo::binding::core_module(m, "qavo_vodoziv.parser.document.google_docs_json_parser").attr("_NAMED_STYLE_TO_STRUCTURE") = styles;
}
