// DOCX parser.
#include "qavo_vodoziv/parser/document/docx_parser.hpp"

#include "qavo_vodoziv/parser/document/detail/metadata_read.hpp"
#include "support/core/errors.hpp"
#include "support/text/text.hpp"
#include "support/json/pyfmt.hpp"

namespace qavo_vodoziv::parser::document {
namespace {

namespace text = qavo::support::text;
using model::Element;
using model::ElementList;

// Matched exactly and case-sensitively, so "title" or "Heading" alone falls through to paragraph.
const std::vector<std::pair<std::string, std::string>>& style_name_to_structure() {
    static const std::vector<std::pair<std::string, std::string>> table = {
        {"Title", model::TITLE}, {"Header", model::HEADER}, {"Footer", model::FOOTER}};
    return table;
}

/// Level of "Heading <n>" (digits of any script, leading zeros by value), or 0 when the rest
/// is not a level from 1 to the deepest heading.
int heading_level(std::string_view rest) {
    // Examples: "Heading 2" leaves " 2", which strips to "2" and gives level 2. "Heading 02" also
    // gives 2. "Heading 0", "Heading" alone and "Heading 1a" all give 0.
    std::u32string digits = text::decode(text::strip(rest));
    if (digits.empty()) return 0;
    long long value = 0;
    for (char32_t cp : digits) {
        int d = text::decimal_value(cp);
        if (d < 0) return 0;
        value = value * 10 + d;
        // Capping at one past the deepest level keeps a long digit run from overflowing while
        // still leaving it out of range.
        if (value > model::MAX_HEADING_LEVEL) value = model::MAX_HEADING_LEVEL + 1;  // stays out of range
    }
    return value >= 1 && value <= model::MAX_HEADING_LEVEL ? static_cast<int>(value) : 0;
}

}  // namespace

// The prefix test comes first, so a style such as "Headings" or a heading deeper than the deepest
// level becomes a paragraph and is never looked up in the table.
const std::string& DOCXParser::structure_for_style(const std::string& style_name) {
    static const std::string kHeadingPrefix = "Heading";
    if (text::starts_with(style_name, kHeadingPrefix)) {
        int level = heading_level(std::string_view(style_name).substr(kHeadingPrefix.size()));
        // HEADING is indexed by level; heading_level only returns values from 1 to
        // MAX_HEADING_LEVEL, or 0.
        return level > 0 ? model::HEADING[level] : model::PARAGRAPH;
    }
    for (const auto& [name, structure] : style_name_to_structure())
        if (name == style_name) return structure;
    return model::PARAGRAPH;
}

Value DOCXParser::parse(Value loaded_elements, const Kwargs& /*kwargs*/) {
    ElementList elements = Element::from_list_dict(loaded_elements);
    for (auto& e : elements) {
        // Elements that already carry a structure keep it, so only "uncategorized" text is
        // restyled.
        if (e.structure != model::UNCATEGORIZED_TEXT) continue;
        std::string style_name;
        // An absent or null style leaves the name empty, which structure_for_style answers with
        // paragraph.
        if (const Value* style = detail::metadata_value(e, "style_name")) {
            // A style that is not a string raises AttributeError, with a message naming the
            // value's type.
            if (!style->is_string())
                throw qavo::support::AttributeError("'" + qavo::support::pyfmt::type_name(*style) +
                                                    "' object has no attribute 'startswith'");
            style_name = style->get<std::string>();
        }
        e.structure = structure_for_style(style_name);
    }
    // Blank elements are dropped after restyling, so a blank element is removed whatever structure
    // it has.
    return Element::to_list_dict(_remove_empty_elements(std::move(elements)));
}

// Takes the list by value and moves the kept elements out of it, keeping their order. Text that is
// empty after strip counts as blank.
ElementList DOCXParser::_remove_empty_elements(ElementList elements) const {
    ElementList filtered_elements;
    filtered_elements.reserve(elements.size());
    for (auto& e : elements)
        if (!text::strip(e.text).empty()) filtered_elements.push_back(std::move(e));
    return filtered_elements;
}

}  // namespace qavo_vodoziv::parser::document
