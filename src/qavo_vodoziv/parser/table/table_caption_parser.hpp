// The table caption parser: gives table elements the text next to them as captions.
#pragma once

#include <functional>
#include <string>
#include <utility>
#include <vector>

#include "qavo_vodoziv/model/element.hpp"
#include "qavo_vodoziv/parser/base_parser.hpp"

namespace qavo_vodoziv::parser::table {

/// Structures that take part in captioning: table, paragraph, title, uncategorized and the
/// seven heading names. Every other structure is invisible to it.
extern const std::vector<std::string> TABLE_AND_CAPTION_STRUCTURE;

/// Keyword-argument keys of `parse`.
inline const std::string UPPER_ELEMENT_IS_CAPTION = "upper_element_is_caption";
inline const std::string LOWER_ELEMENT_IS_CAPTION = "lower_element_is_caption";
inline const std::string MAX_CAPTION_LENGTH = "max_caption_length";
inline const std::string REMOVE_CAPTION_FROM_ELEMENT = "remove_caption_from_element";
inline const std::string MAX_CAPTION_ELEMENTS = "max_caption_elements";
inline const std::string UPPER_CAPTION_EXTRACTOR = "upper_caption_extractor";
inline const std::string LOWER_CAPTION_EXTRACTOR = "lower_caption_extractor";

/// Cuts a caption that is too long: answers (caption, remaining text of the caption element).
using CaptionExtractor = std::function<std::pair<std::string, std::string>(const std::string& text)>;

/// The default upper extractor: the last sentence is the caption.
CaptionExtractor curry_upper_caption_extractor(bool remove_caption_from_element);
/// The default lower extractor: the first sentence, with its mark, is the caption.
CaptionExtractor curry_lower_caption_extractor(bool remove_caption_from_element);

/// Settings of one `parse` call, read from its keyword arguments.
struct CaptionOptions {
    bool upper_element_is_caption = true;
    bool lower_element_is_caption = false;
    long long max_caption_length = 400;
    bool remove_caption_from_element = false;
    long long max_caption_elements = 1;
    CaptionExtractor upper_caption_extractor;  // empty: the default of the call
    CaptionExtractor lower_caption_extractor;
    static CaptionOptions from_kwargs(const Kwargs& kwargs);
};

class TableCaptionParser : public BaseParser {
public:
    /// Element maps in; the same elements with captions attached to their tables out.
    /// Keyword arguments: see the keys above (extractors as `CaptionExtractor` handles).
    Value parse(Value loaded_elements, const Kwargs& kwargs) override;
    using BaseParser::parse;
    std::string class_name() const override { return "TableCaptionParser"; }
    /// `parse` on element records: blank elements without media or grid dropped, tables
    /// captioned. Records may share metadata: only a captioned table's is written, its own.
    static model::ElementList parse_records(model::ElementList elements, const CaptionOptions& options);

    static model::ElementList& _extract_upper_table_caption(model::ElementList& elements, const CaptionOptions& options);
    static model::ElementList& _extract_lower_table_caption(model::ElementList& elements, const CaptionOptions& options);
    static bool _is_table_with_upper_caption(const model::ElementList& elements, size_t index);
    static bool _is_table_with_lower_caption(const model::ElementList& elements, size_t index);
    static bool _can_include_previous_element(const model::ElementList& elements, const std::string& table_caption,
                                              size_t index, size_t caption_elements_count,
                                              const CaptionOptions& options);
    static bool _can_include_next_element(const model::ElementList& elements, const std::string& table_caption,
                                          size_t index, size_t caption_elements_count, size_t last_index,
                                          const CaptionOptions& options);
    static model::Element& _set_element_table_upper_caption(model::Element& table, const std::string& table_caption);
    static model::Element& _set_element_table_lower_caption(model::Element& table, const std::string& table_caption);
};

}  // namespace qavo_vodoziv::parser::table
