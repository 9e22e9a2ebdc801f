// The parser contract: element maps in, rewritten element maps out.
#pragma once

#include <memory>
#include <string>

#include "support/kwargs.hpp"
#include "support/value.hpp"

namespace qavo_vodoziv::parser {

using qavo::support::Kwargs;
using qavo::support::Value;

/// Base of every parser.
class BaseParser {
public:
    virtual ~BaseParser() = default;
    virtual Value parse(Value loaded_elements, const Kwargs& kwargs) = 0;
    Value parse(Value loaded_elements) { return parse(std::move(loaded_elements), Kwargs()); }
    virtual std::string class_name() const = 0;
};

using BaseParserPtr = std::shared_ptr<BaseParser>;

}  // namespace qavo_vodoziv::parser
