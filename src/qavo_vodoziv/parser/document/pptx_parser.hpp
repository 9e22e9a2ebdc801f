// PPTX parser: structures from the slide placeholder types the PPTX loader records.
#pragma once

#include <string>

#include "platform/qavo_core/logger.hpp"
#include "qavo_vodoziv/model/element.hpp"
#include "qavo_vodoziv/parser/base_parser.hpp"

namespace qavo_vodoziv::parser::document {

/// Gives uncategorized slide texts title, paragraph or footer structures by placeholder type,
/// then drops elements without text. Logs under its class name.
class PPTXParser : public BaseParser {
public:
    PPTXParser();
    using BaseParser::parse;
    Value parse(Value loaded_elements, const Kwargs& kwargs) override;
    std::string class_name() const override { return "PPTXParser"; }

    /// The elements whose text is not blank, in their order.
    virtual model::ElementList _remove_empty_elements(model::ElementList elements) const;

    /// The structure a placeholder type (any letter case) gives an uncategorized element.
    static const std::string& structure_for_placeholder(const std::string& placeholder);

    qavo::platform::qavo_core::LoggerPtr logger;

protected:
    /// For subclasses, which log under their own class name.
    explicit PPTXParser(const std::string& logger_name);
};

}  // namespace qavo_vodoziv::parser::document
