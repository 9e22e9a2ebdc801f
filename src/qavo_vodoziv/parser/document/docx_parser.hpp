// DOCX parser: structures from the paragraph style names the DOCX loaders record.
#pragma once

#include <string>
#include <utility>
#include <vector>

#include "qavo_vodoziv/model/element.hpp"
#include "qavo_vodoziv/parser/base_parser.hpp"

namespace qavo_vodoziv::parser::document {

/// Gives each uncategorized element a title, header, footer, heading or paragraph structure
/// from its `style_name`, then drops elements whose text is blank.
class DOCXParser : public BaseParser {
public:
    using BaseParser::parse;
    Value parse(Value loaded_elements, const Kwargs& kwargs) override;
    std::string class_name() const override { return "DOCXParser"; }

    /// The elements whose text is not blank, in their order.
    virtual model::ElementList _remove_empty_elements(model::ElementList elements) const;

    /// The structure a style name gives an uncategorized element.
    static const std::string& structure_for_style(const std::string& style_name);
};

}  // namespace qavo_vodoziv::parser::document
