// XLSX parser: trims, re-renders and captions the sheet tables of the XLSX loader.
#pragma once

#include <string>
#include <vector>

#include "qavo_vodoziv/parser/base_parser.hpp"

namespace qavo_vodoziv::parser::document {

/// Sheet names the spreadsheet gives by default ("Sheet" and a number); they make no caption.
inline const std::string DEFAULT_SHEET_NAME_PATTERN = "^Sheet\\d+$";

/// Cuts the empty outer rows and columns off each sheet table, renders its Markdown text again,
/// puts a user-chosen sheet name above it as its caption and drops sheets that hold nothing.
class XLSXParser : public BaseParser {
public:
    using BaseParser::parse;
    Value parse(Value loaded_elements, const Kwargs& kwargs) override;
    std::string class_name() const override { return "XLSXParser"; }

    /// Removes the empty outer rows and columns of a grid of cell strings, in place. A step of
    /// `parse`, open to subclasses.
    virtual Value& _remove_empty_outer_cells(Value& raw_table) const;

    /// True when `sheet_name` is a default name (matches DEFAULT_SHEET_NAME_PATTERN).
    static bool is_default_sheet_name(const std::string& sheet_name);
};

}  // namespace qavo_vodoziv::parser::document
