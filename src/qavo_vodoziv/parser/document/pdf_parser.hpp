// PDF parser: structures for loaded PDF elements from font and position statistics, and from
// the roles and layout classes that the document-analysis services write.
#pragma once

#include <map>
#include <string>
#include <utility>
#include <vector>

#include "qavo_vodoziv/model/element.hpp"
#include "qavo_vodoziv/parser/base_parser.hpp"

namespace qavo_vodoziv::parser::document {

using qavo_vodoziv::model::Element;
using qavo_vodoziv::model::ElementList;

/// A header's bottom edge lies above this y (from the top of the page).
inline constexpr int HEADER_THRESHOLD_POSITION = 100;
/// A footer's top edge lies lower than the page height minus this.
inline constexpr int FOOTER_THRESHOLD_POSITION = 75;
/// A footnote candidate's top edge lies lower than this share of its page height.
inline constexpr double FOOTNOTE_POSITION_RATIO = 0.75;

/// Paragraph roles of the structured document-analysis loader.
const std::vector<std::pair<std::string, std::string>>& ROLE_TO_STRUCTURE();
/// Layout classes of the OCR layout loader.
const std::vector<std::pair<std::string, std::string>>& CLASS_NAME_TO_STRUCTURE();

/// (font family, font size) of an element; absent values read as "" and 0.
struct FontStyle {
    std::string family;
    double size = 0;
    bool operator==(const FontStyle& o) const { return family == o.family && size == o.size; }
};

/// Font style -> total characters, in order of first appearance.
using FontStyleFrequency = std::vector<std::pair<FontStyle, long long>>;
/// Font style -> structure name, in order of first appearance.
using FontStyleStructureMap = std::vector<std::pair<FontStyle, std::string>>;

/// Vertical position (bottom, top) of an element box.
using VerticalPosition = std::pair<double, double>;
/// Vertical position -> number of page runs holding it, sorted by position.
using PositionFrequency = std::vector<std::pair<VerticalPosition, long long>>;

/// Gives PDF elements title, heading, paragraph, header, footer, footnote and the service
/// loaders' structures. Keeps no state between calls.
class PDFParser : public BaseParser {
public:
    using BaseParser::parse;
    /// Keyword argument used: "header_footer_tolerance" (default 0).
    Value parse(Value loaded_elements, const Kwargs& kwargs) override;
    std::string class_name() const override { return "PDFParser"; }
    /// What `parse` answers, as records in and out: for a caller that works on records, so
    /// that no map is made only to be read back.
    ElementList parse_records(ElementList elements, const Kwargs& kwargs);

    // The passes and their steps, on records changed in place; all open to subclasses.
    virtual ElementList& _define_structure_based_on_metadatas(ElementList& elements, double header_footer_tolerance) const;
    virtual ElementList& _set_null_style_elements_as_paragraph(ElementList& elements) const;
    virtual FontStyleFrequency _get_font_style_frequency(const ElementList& loaded_elements) const;
    virtual FontStyleStructureMap _define_font_style_structure_category(const ElementList& elements,
                                                                const FontStyle& paragraph_font_style) const;
    virtual PositionFrequency _get_y_coordinate_page_frequency(const ElementList& elements) const;
    /// Each position's count plus the counts of every other position whose bottom and top
    /// both lie within the tolerance (not transitive). O(n log n).
    virtual PositionFrequency _get_frequency_with_tolerance(const PositionFrequency& element_y_coordinate_frequency,
                                                    double header_footer_tolerance) const;
    virtual ElementList& _define_element_structure_for_header_footer(ElementList& elements,
                                                             const PositionFrequency& element_y_coordinate_frequency,
                                                             double header_footer_tolerance) const;
    virtual bool _is_element_footnote_candidate(const Element& element, const FontStyle& paragraph_font_style) const;
    virtual bool _is_element_footnote(const Element& footnote_candidates, const std::vector<const Element*>& uncategorized_elements) const;
    virtual ElementList& _define_element_structure_for_footnote(ElementList& elements, const FontStyle& paragraph_font_style) const;
    virtual ElementList& _define_structure_based_on_metadata_role(ElementList& elements) const;
    virtual ElementList& _define_structure_based_on_metadata_class_name(ElementList& elements) const;

protected:
    /// True when a subclass may have replaced passes: `parse` then runs every pass through the
    /// class's operations (on records) instead of its own fast path over the maps.
    virtual bool _passes_replaced() const;
};

}  // namespace qavo_vodoziv::parser::document
