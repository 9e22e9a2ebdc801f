// Google Docs JSON parser.
#include "qavo_vodoziv/parser/document/google_docs_json_parser.hpp"

#include "support/text/text.hpp"

namespace qavo_vodoziv::parser::document {

// Matched exactly and case-sensitively. SUBTITLE and NORMAL_TEXT both give paragraph.
const std::vector<std::pair<std::string, std::string>>& named_style_to_structure() {
    static const std::vector<std::pair<std::string, std::string>> kMap = {
        {"TITLE", model::TITLE},         {"SUBTITLE", model::PARAGRAPH},  {"HEADING_1", model::HEADING[1]},
        {"HEADING_2", model::HEADING[2]}, {"HEADING_3", model::HEADING[3]}, {"HEADING_4", model::HEADING[4]},
        {"HEADING_5", model::HEADING[5]}, {"HEADING_6", model::HEADING[6]}, {"NORMAL_TEXT", model::PARAGRAPH}};
    return kMap;
}

// Linear scan in table order; an empty or unknown style name gives paragraph.
std::string GoogleDocsJSONParser::_map_named_style_to_structure(const std::string& named_style_type) {
    for (const auto& [style, structure] : named_style_to_structure())
        if (style == named_style_type) return structure;
    return model::PARAGRAPH;
}

// Every element whose stripped text is empty is dropped, whatever its structure.
std::vector<model::Element> GoogleDocsJSONParser::_remove_empty_elements(std::vector<model::Element> elements) {
    std::vector<model::Element> out;
    for (auto& e : elements)
        if (!qavo::support::text::strip(e.text).empty()) out.push_back(std::move(e));
    return out;
}

Value GoogleDocsJSONParser::parse(Value loaded_elements, const Kwargs&) {
    auto elements = model::Element::from_list_dict(loaded_elements);
    for (auto& e : elements) {
        if (e.structure != model::UNCATEGORIZED_TEXT) continue;
        // Absent metadata, an absent key or a non-string value all read as "" and so give
        // paragraph. Unlike the DOCX parser, a non-string style raises no error.
        const Value style = e.metadata ? e.metadata->get("named_style_type") : Value();
        e.structure = _map_named_style_to_structure(style.is_string() ? style.get<std::string>() : "");
    }
    return model::Element::to_list_dict(_remove_empty_elements(std::move(elements)));
}

}  // namespace qavo_vodoziv::parser::document
