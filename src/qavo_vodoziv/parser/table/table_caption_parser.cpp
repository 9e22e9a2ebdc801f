// The table caption parser.
#include "qavo_vodoziv/parser/table/table_caption_parser.hpp"

#include <algorithm>

#include "support/core/errors.hpp"
#include "support/text/text.hpp"

namespace qavo_vodoziv::parser::table {

using model::Element;
using model::ElementList;
namespace text = qavo::support::text;

// These are the structures that take part in captioning. Heading levels are matched by their
// literal names.
const std::vector<std::string> TABLE_AND_CAPTION_STRUCTURE = {
    model::TABLE,   model::PARAGRAPH, model::TITLE,     model::UNCATEGORIZED_TEXT, "heading",   "heading 1",
    "heading 2",    "heading 3",      "heading 4",      "heading 5",               "heading 6"};

namespace {

bool is_table(const Element& element) { return element.structure == model::TABLE; }

bool takes_part(const Element& element) {
    return std::find(TABLE_AND_CAPTION_STRUCTURE.begin(), TABLE_AND_CAPTION_STRUCTURE.end(), element.structure) !=
           TABLE_AND_CAPTION_STRUCTURE.end();
}

bool is_blank(const std::string& s) { return text::strip(s).empty(); }

/// A blank element is dropped unless it still carries media or a table grid: losing those
/// would lose content that has no text form.
bool droppable(const Element& element) {
    if (!is_blank(element.text)) return false;
    const auto* media = element.metadata->find("media");
    if (media != nullptr && media->is_array() && !media->empty()) return false;
    const auto* raw_table = element.metadata->find("raw_table");
    if (raw_table != nullptr && raw_table->is_array() && !raw_table->empty()) return false;
    return true;
}

long long length(const std::string& s) { return static_cast<long long>(text::length(s)); }

// A keyword is read by truthiness. A missing one gives the fallback, null gives false, and a
// number is true unless zero. Anything else is true unless empty, so the string "false" counts as
// true.
bool flag(const Kwargs& kwargs, const std::string& key, bool fallback) {
    const Value* v = kwargs.find(key);
    if (v == nullptr) return fallback;
    if (v->is_boolean()) return v->get<bool>();
    if (v->is_null()) return false;
    if (v->is_number()) return v->get<double>() != 0.0;
    return !v->empty();
}

// A missing or null value gives the fallback. A floating value such as 3.0 is a TypeError.
long long integer(const Kwargs& kwargs, const std::string& key, long long fallback) {
    const Value* v = kwargs.find(key);
    if (v == nullptr || v->is_null()) return fallback;
    if (!v->is_number_integer() && !v->is_number_unsigned()) throw qavo::support::TypeError(key + " must be an integer");
    return v->get<long long>();
}

bool is_mark(char c) { return c == '.' || c == '!' || c == '?'; }

}  // namespace

CaptionExtractor curry_upper_caption_extractor(bool remove_caption_from_element) {
    // The caption is the last non-blank sentence through the end of the text, trailing marks
    // included. For "Intro. Table 1: data" this gives " Table 1: data", leaving "Intro." when the
    // caption is removed.
    return [remove_caption_from_element](const std::string& text_in) -> std::pair<std::string, std::string> {
        // The sentences are the non-blank pieces between ".", "!" and "?".
        std::string last_sentence;
        size_t start = 0;
        for (size_t i = 0; i <= text_in.size(); ++i) {
            if (i == text_in.size() || is_mark(text_in[i])) {
                std::string piece = text_in.substr(start, i - start);
                if (!is_blank(piece)) last_sentence = std::move(piece);
                start = i + 1;
            }
        }
        if (last_sentence.empty())  // nothing but marks and blanks: the whole text is the caption
            return {text_in, remove_caption_from_element ? std::string() : text_in};
        // Pieces hold no marks and only blanks and marks follow the last one, so rfind lands where
        // the loop found it.
        size_t split_index = text_in.rfind(last_sentence);
        std::string caption = text_in.substr(split_index);
        return {caption, remove_caption_from_element ? text_in.substr(0, split_index) : text_in};
    };
}

CaptionExtractor curry_lower_caption_extractor(bool remove_caption_from_element) {
    return [remove_caption_from_element](const std::string& text_in) -> std::pair<std::string, std::string> {
        // The caption runs through the first ".", "!" or "?", or is the whole text when there is
        // none: "Fig 1. More" gives "Fig 1." with "More" as the rest.
        size_t mark = text_in.find_first_of(".!?");
        std::string caption = mark == std::string::npos ? text_in : text_in.substr(0, mark + 1);
        return {caption, remove_caption_from_element ? text::lstrip(text_in.substr(caption.size())) : text_in};
    };
}

// The defaults are: upper captions on, lower captions off, 400 characters, one element, and
// captions kept in their elements. Extractors are set only when given.
CaptionOptions CaptionOptions::from_kwargs(const Kwargs& kwargs) {
    CaptionOptions o;
    o.upper_element_is_caption = flag(kwargs, UPPER_ELEMENT_IS_CAPTION, true);
    o.lower_element_is_caption = flag(kwargs, LOWER_ELEMENT_IS_CAPTION, false);
    o.max_caption_length = integer(kwargs, MAX_CAPTION_LENGTH, 400);
    o.remove_caption_from_element = flag(kwargs, REMOVE_CAPTION_FROM_ELEMENT, false);
    o.max_caption_elements = integer(kwargs, MAX_CAPTION_ELEMENTS, 1);
    if (auto upper = kwargs.handle<CaptionExtractor>(UPPER_CAPTION_EXTRACTOR)) o.upper_caption_extractor = *upper;
    if (auto lower = kwargs.handle<CaptionExtractor>(LOWER_CAPTION_EXTRACTOR)) o.lower_caption_extractor = *lower;
    return o;
}

Value TableCaptionParser::parse(Value loaded_elements, const Kwargs& kwargs) {
    CaptionOptions options = CaptionOptions::from_kwargs(kwargs);
    ElementList elements = Element::from_list_dict(loaded_elements);
    // The input list is released once it is converted, so only the element copies stay alive.
    loaded_elements = Value();
    return Element::to_list_dict(parse_records(std::move(elements), options));
}

ElementList TableCaptionParser::parse_records(ElementList elements, const CaptionOptions& options) {
    // Blank elements are dropped first, so they neither become captions nor stand between a table
    // and its caption.
    std::erase_if(elements, droppable);
    // The elements that take part are captioned as a list of their own; the others are
    // invisible to it. A table gets a metadata record of its own before its captions go in.
    std::vector<size_t> part;
    ElementList working;
    for (size_t i = 0; i < elements.size(); ++i) {
        Element& element = elements[i];
        if (!takes_part(element)) continue;
        // A table whose metadata is shared gets its own copy, so the caption keys set on it reach
        // no other holder.
        if (is_table(element) && element.metadata.use_count() > 1)
            element.metadata = std::make_shared<model::ElementMetadata>(*element.metadata);
        part.push_back(i);
        working.push_back(std::move(element));
    }
    // The upper pass runs first, and the lower pass sees the texts it left. With removal on, an
    // element between two tables captions the later table and is then blank for the earlier one.
    if (options.upper_element_is_caption) _extract_upper_table_caption(working, options);
    if (options.lower_element_is_caption) _extract_lower_table_caption(working, options);
    // Results go back to their original positions among the elements that do not take part.
    for (size_t n = 0; n < part.size(); ++n) elements[part[n]] = std::move(working[n]);
    // A second sweep drops the elements emptied by caption removal.
    std::erase_if(elements, droppable);
    return elements;
}

bool TableCaptionParser::_is_table_with_upper_caption(const ElementList& elements, size_t index) {
    // A table at index 0, or directly after another table, gets no upper caption.
    return index != 0 && index < elements.size() && is_table(elements[index]) && !is_table(elements[index - 1]);
}

bool TableCaptionParser::_is_table_with_lower_caption(const ElementList& elements, size_t index) {
    return !elements.empty() && index != elements.size() - 1 && index < elements.size() && is_table(elements[index]) &&
           !is_table(elements[index + 1]);
}

bool TableCaptionParser::_can_include_previous_element(const ElementList& elements, const std::string& table_caption,
                                                       size_t index, size_t caption_elements_count,
                                                       const CaptionOptions& options) {
    // p is the element just before those already taken, and with the default limit of one element
    // nothing more is added. With a limit of 3 and 400 characters, a 100-character caption takes a
    // 250-character element, since 350 < 400.
    if (index < caption_elements_count + 1) return false;
    size_t p = index - caption_elements_count - 1;
    return !is_table(elements[p]) && static_cast<long long>(caption_elements_count) < options.max_caption_elements &&
           length(table_caption) + length(elements[p].text) < options.max_caption_length;
}

bool TableCaptionParser::_can_include_next_element(const ElementList& elements, const std::string& table_caption,
                                                   size_t index, size_t caption_elements_count, size_t last_index,
                                                   const CaptionOptions& options) {
    // This applies the same rule looking forward, bounded by last_index.
    size_t p = index + caption_elements_count + 1;
    return p <= last_index && !is_table(elements[p]) &&
           static_cast<long long>(caption_elements_count) < options.max_caption_elements &&
           length(table_caption) + length(elements[p].text) < options.max_caption_length;
}

ElementList& TableCaptionParser::_extract_upper_table_caption(ElementList& elements, const CaptionOptions& options) {
    for (size_t index = 0; index < elements.size(); ++index) {
        if (!_is_table_with_upper_caption(elements, index)) continue;
        size_t count = 1;
        std::string caption = elements[index - 1].text;
        while (_can_include_previous_element(elements, caption, index, count, options)) {
            ++count;
            // Earlier elements are prepended with "\n". With removal on, each added element is
            // cleared here, while the nearest one is handled below.
            caption = elements[index - count].text + "\n" + caption;
            if (options.remove_caption_from_element) elements[index - count].text.clear();
        }
        // An over-long caption is cut by the given extractor or the default one. Its second result
        // replaces the text of the caption element nearest the table.
        if (length(caption) > options.max_caption_length) {
            CaptionExtractor extractor = options.upper_caption_extractor
                                             ? options.upper_caption_extractor
                                             : curry_upper_caption_extractor(options.remove_caption_from_element);
            auto [cut, rest] = extractor(caption);
            caption = std::move(cut);
            elements[index - 1].text = std::move(rest);
        } else if (options.remove_caption_from_element) {
            elements[index - 1].text.clear();
        }
        _set_element_table_upper_caption(elements[index], caption);
    }
    return elements;
}

ElementList& TableCaptionParser::_extract_lower_table_caption(ElementList& elements, const CaptionOptions& options) {
    if (elements.empty()) return elements;
    const size_t last_index = elements.size() - 1;
    for (size_t index = 0; index < elements.size(); ++index) {
        if (!_is_table_with_lower_caption(elements, index)) continue;
        // An element the upper pass emptied has no caption left to give.
        if (is_blank(elements[index + 1].text)) continue;
        size_t count = 1;
        std::string caption = elements[index + 1].text;
        while (_can_include_next_element(elements, caption, index, count, last_index, options)) {
            ++count;
            caption = caption + "\n" + elements[index + count].text;
            if (options.remove_caption_from_element) elements[index + count].text.clear();
        }
        if (length(caption) > options.max_caption_length) {
            CaptionExtractor extractor = options.lower_caption_extractor
                                             ? options.lower_caption_extractor
                                             : curry_lower_caption_extractor(options.remove_caption_from_element);
            auto [cut, rest] = extractor(caption);
            caption = std::move(cut);
            elements[index + 1].text = std::move(rest);
        } else if (options.remove_caption_from_element) {
            elements[index + 1].text.clear();
        }
        _set_element_table_lower_caption(elements[index], caption);
    }
    return elements;
}

// The caption is stripped, put above the table text after a blank line, and kept in the metadata:
// " Table 1 " over "a|b" gives "Table 1\n\na|b".
Element& TableCaptionParser::_set_element_table_upper_caption(Element& table, const std::string& table_caption) {
    std::string caption = text::strip(table_caption);
    table.text = caption + "\n\n" + table.text;
    table.metadata->set("upper_table_caption", caption);
    return table;
}

Element& TableCaptionParser::_set_element_table_lower_caption(Element& table, const std::string& table_caption) {
    std::string caption = text::strip(table_caption);
    // This mirrors the upper case, appending the caption below the text and storing it as
    // "lower_table_caption".
    table.text = table.text + "\n\n" + caption;
    table.metadata->set("lower_table_caption", caption);
    return table;
}

}  // namespace qavo_vodoziv::parser::table
