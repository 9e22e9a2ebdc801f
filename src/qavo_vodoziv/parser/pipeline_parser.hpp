// Runs parsers one after another over one element list.
#pragma once

#include <vector>

#include "qavo_vodoziv/parser/base_parser.hpp"
#include "support/kwargs/keywords.hpp"

namespace qavo_vodoziv::parser {

/// A parsing road: each parser receives the previous one's result as `loaded_elements`.
class PipelineParser {
public:
    /// Appends a parser; the same parser added twice runs twice.
    void add_parser(BaseParserPtr parser);
    /// The last parser's result, or `elements` itself when there is no parser. Every parser gets
    /// the same keyword arguments, those no parser reads too; one named `loaded_elements` is a
    /// TypeError (it would repeat the list's own name). A parser's error leaves at once.
    Value parse(Value elements, const Kwargs& kwargs = {}) const;
    /// The keywords `parse` reads: those of every parser (every name when one reads any).
    qavo::support::KeywordSpec keywords() const;
    const std::vector<BaseParserPtr>& parsers() const { return parsers_; }

private:
    std::vector<BaseParserPtr> parsers_;
};

}  // namespace qavo_vodoziv::parser
