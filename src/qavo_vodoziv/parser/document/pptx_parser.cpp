// PPTX parser.
#include "qavo_vodoziv/parser/document/pptx_parser.hpp"

#include "qavo_vodoziv/parser/document/detail/metadata_read.hpp"
#include "support/core/errors.hpp"
#include "support/text/text.hpp"
#include "support/json/pyfmt.hpp"

namespace qavo_vodoziv::parser::document {
namespace {

namespace text = qavo::support::text;
using model::Element;
using model::ElementList;

// Maps upper-case placeholder type names to structures; title variants give a title, subtitle and
// body variants give a paragraph, and footer, date and slide number give a footer. The static
// table is built on the first call and searched linearly.
const std::vector<std::pair<std::string, std::string>>& placeholder_to_structure() {
    static const std::vector<std::pair<std::string, std::string>> table = {
        {"TITLE", model::TITLE},        {"CENTER_TITLE", model::TITLE},  {"VERTICAL_TITLE", model::TITLE},
        {"SUBTITLE", model::PARAGRAPH}, {"BODY", model::PARAGRAPH},      {"VERTICAL_BODY", model::PARAGRAPH},
        {"FOOTER", model::FOOTER},      {"DATE", model::FOOTER},         {"SLIDE_NUMBER", model::FOOTER},
    };
    return table;
}

}  // namespace

PPTXParser::PPTXParser() : PPTXParser("PPTXParser") {}

PPTXParser::PPTXParser(const std::string& logger_name)
    : logger(qavo::platform::qavo_core::LoggerManager().get_logger(logger_name)) {}

// Upper-cases the name before the lookup, so "center_title" and "CENTER_TITLE" both give a title.
// A name missing from the table, including the empty string, falls back to paragraph. The result
// is a reference into the static table or to model::PARAGRAPH.
const std::string& PPTXParser::structure_for_placeholder(const std::string& placeholder) {
    const std::string key = text::upper(placeholder);
    for (const auto& [name, structure] : placeholder_to_structure())
        if (name == key) return structure;
    return model::PARAGRAPH;
}

Value PPTXParser::parse(Value loaded_elements, const Kwargs& /*kwargs*/) {
    // The count is only used for the log line; an input that is not a list logs 0.
    const size_t given = loaded_elements.is_array() ? loaded_elements.size() : 0;
    logger->debug("Parsing " + std::to_string(given) + " loaded elements");
    ElementList elements = Element::from_list_dict(loaded_elements);
    for (auto& e : elements) {
        // Only uncategorized elements are reassigned; elements the loader already gave a structure
        // keep it.
        if (e.structure != model::UNCATEGORIZED_TEXT) continue;
        std::string placeholder;
        // With no "placeholder" key the name stays empty and the element becomes a paragraph.
        if (const Value* value = detail::metadata_value(e, "placeholder")) {
            // False, 0, and an empty list or map are treated as no placeholder. Every other
            // non-string value raises AttributeError.
            if (!value->is_string()) {
                // A falsy value reads as no placeholder; anything else cannot be upper-cased.
                if (!(value->is_boolean() && !value->get<bool>()) && !(value->is_number() && value->get<double>() == 0) &&
                    !((value->is_array() || value->is_object()) && value->empty()))
                    throw qavo::support::AttributeError("'" + qavo::support::pyfmt::type_name(*value) +
                                                        "' object has no attribute 'upper'");
            } else {
                placeholder = value->get<std::string>();
            }
        }
        // Example: placeholder "date" is upper-cased to "DATE" and gives a footer; "pic" is not in
        // the table and gives a paragraph.
        e.structure = structure_for_placeholder(placeholder);
    }
    // Filtering runs after classification, so blank-text elements are dropped whatever structure
    // they were just given.
    ElementList remaining = _remove_empty_elements(std::move(elements));
    logger->info("Finished parsing. " + std::to_string(remaining.size()) + " elements retained after filtering.");
    return Element::to_list_dict(remaining);
}

ElementList PPTXParser::_remove_empty_elements(ElementList elements) const {
    ElementList kept;
    kept.reserve(elements.size());
    for (auto& e : elements) {
        // Whitespace-only text counts as empty. Kept elements are moved out of the input in their
        // original order.
        if (text::strip(e.text).empty())
            logger->debug("Skipping empty or unsupported chart element");
        else
            kept.push_back(std::move(e));
    }
    return kept;
}

}  // namespace qavo_vodoziv::parser::document
