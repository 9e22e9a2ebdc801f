// The flat HTML parser: each element of the flat HTML loader gets the structure its
// enclosing tags call for.
#pragma once

#include <string>

#include "qavo_vodoziv/parser/base_parser.hpp"

namespace qavo_vodoziv::parser::html::flat {

/// The innermost tag decides when it is "img", "svg", "video" or "audio"; otherwise the
/// outermost tag that has a structure; otherwise "paragraph". Changes the maps in place.
/// KeyError "metadata" for a map without metadata.
class HTMLFlatParser : public BaseParser {
public:
    using BaseParser::parse;
    Value parse(Value loaded_elements, const Kwargs& kwargs) override;
    std::string class_name() const override { return "HTMLFlatParser"; }
};

}  // namespace qavo_vodoziv::parser::html::flat
