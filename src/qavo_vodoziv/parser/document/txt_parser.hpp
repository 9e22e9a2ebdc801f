// TXT parser: every uncategorized element of a plain-text file is a paragraph.
#pragma once

#include <string>

#include "qavo_vodoziv/model/element.hpp"
#include "qavo_vodoziv/parser/base_parser.hpp"

namespace qavo_vodoziv::parser::document {

/// Turns every "uncategorized" element into a paragraph; nothing else changes.
class TXTParser : public BaseParser {
public:
    using BaseParser::parse;
    Value parse(Value loaded_elements, const Kwargs& kwargs) override;
    std::string class_name() const override { return "TXTParser"; }
    /// `parse` on element records, in place: each element on its own, so a document may go
    /// through in parts, or one element at a time (`parse_record`).
    static void parse_records(model::ElementList& elements);
    static void parse_record(model::Element& element);
};

}  // namespace qavo_vodoziv::parser::document
