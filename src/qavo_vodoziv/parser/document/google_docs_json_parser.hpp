// Google Docs JSON parser: body text gets its structure from its named paragraph style;
// blank elements are dropped.
#pragma once

#include <string>
#include <utility>
#include <vector>

#include "qavo_vodoziv/model/element.hpp"
#include "qavo_vodoziv/parser/base_parser.hpp"

namespace qavo_vodoziv::parser::document {

/// Named style to structure, in order (the Python module exports it as `_NAMED_STYLE_TO_STRUCTURE`).
const std::vector<std::pair<std::string, std::string>>& named_style_to_structure();

class GoogleDocsJSONParser : public BaseParser {
public:
    using BaseParser::parse;
    /// New element maps: "uncategorized" elements take the structure of their
    /// "named_style_type"; every element whose text is blank is dropped.
    Value parse(Value loaded_elements, const Kwargs& kwargs) override;
    std::string class_name() const override { return "GoogleDocsJSONParser"; }

    /// "paragraph" for a style the table lacks.
    static std::string _map_named_style_to_structure(const std::string& named_style_type);
    static std::vector<model::Element> _remove_empty_elements(std::vector<model::Element> elements);
};

}  // namespace qavo_vodoziv::parser::document
