// The parser contract: element maps in, rewritten element maps out.
#pragma once

#include <memory>
#include <string>
#include <string_view>

#include "qavo_vodoziv/keywords/stage_keywords.hpp"
#include "support/core/value.hpp"
#include "support/kwargs/kwargs.hpp"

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
    /// The keywords `parse` reads, against which a caller's keywords are checked: those the
    /// table declares for this class, or every name for a class it does not hold.
    virtual keywords::KeywordSpec keywords(std::string_view operation) const {
        return keywords::declared_keywords(class_name(), operation);
    }
};

using BaseParserPtr = std::shared_ptr<BaseParser>;

}  // namespace qavo_vodoziv::parser
