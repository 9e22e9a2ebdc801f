// The nested HTML parser: the nested tree of one page becomes a flat list of element maps.
#pragma once

#include <string>

#include "qavo_vodoziv/parser/base_parser.hpp"

namespace qavo_vodoziv::parser::html::nested {

/// One processor per call: ids start at 1 on every page; calls share nothing. Reads the page
/// limits of the HTML loaders from its keyword arguments ("max_elements", "max_output_bytes";
/// "max_depth" bounds the tree a Python caller hands in).
class HTMLNestedParser : public BaseParser {
public:
    using BaseParser::parse;
    Value parse(Value loaded_elements, const Kwargs& kwargs) override;
    std::string class_name() const override { return "HTMLNestedParser"; }
};

}  // namespace qavo_vodoziv::parser::html::nested
