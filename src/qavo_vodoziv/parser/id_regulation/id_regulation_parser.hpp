// The regulation parser stage: tags every element of a loaded regulation with its legal
// structure and stamps the regulation's document-level metadata on it.
#pragma once

#include <functional>
#include <string>

#include "qavo_vodoziv/parser/base_parser.hpp"

namespace qavo_vodoziv::parser::id_regulation {

/// Structure identification for Indonesian regulations: pre-splits fused blocks, reads the
/// document metadata once, tags the elements with the tagger of the legislation type and falls
/// back to the numbered-list recovery when no section was recognised. Keeps no state.
class RAZovivadidaVadadu : public BaseParser {
public:
    using BaseParser::parse;
    Value parse(Value loaded_elements, const Kwargs& kwargs) override;
    /// `parse`, handing the tagged elements to `sink` one at a time, in order, instead of
    /// answering the list: a long document is never held with every element's whole metadata.
    void parse_each(Value loaded_elements, const Kwargs& kwargs, const std::function<void(Value&)>& sink);
    std::string class_name() const override { return "RAZovivadidaVadadu"; }
};

}  // namespace qavo_vodoziv::parser::id_regulation
