// Pipeline parser.
#include "qavo_vodoziv/parser/pipeline_parser.hpp"

#include "support/core/errors.hpp"

namespace qavo_vodoziv::parser {

void PipelineParser::add_parser(BaseParserPtr parser) {
    // A null pointer is refused at once rather than failing later in parse.
    if (!parser) throw qavo::support::TypeError("add_parser() needs a parser, got None");
    parsers_.push_back(std::move(parser));
}

qavo::support::KeywordSpec PipelineParser::keywords() const {
    qavo::support::KeywordSpec spec;
    // Each parser's parse keywords are merged into one spec.
    for (const auto& parser : parsers_) spec.add(parser->keywords("parse"));
    return spec;
}

Value PipelineParser::parse(Value elements, const Kwargs& kwargs) const {
    // This is checked only when a parser exists; with no parsers, the keywords are ignored.
    if (!parsers_.empty() && kwargs.contains("loaded_elements"))
        throw qavo::support::TypeError(parsers_.front()->class_name() +
                                       ".parse() got multiple values for keyword argument 'loaded_elements'");
    // The list is moved into each parser and replaced by that parser's result.
    for (const auto& parser : parsers_) elements = parser->parse(std::move(elements), kwargs);
    return elements;
}

}  // namespace qavo_vodoziv::parser
