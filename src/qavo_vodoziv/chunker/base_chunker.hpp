// The chunker contract: element maps in, chunk element maps out.
#pragma once

#include <memory>
#include <string>
#include <string_view>

#include "qavo_vodoziv/keywords/stage_keywords.hpp"
#include "support/core/value.hpp"
#include "support/kwargs/kwargs.hpp"

namespace qavo_vodoziv::chunker {

using qavo::support::Kwargs;
using qavo::support::Value;

/// Base of every chunker.
class BaseChunker {
public:
    virtual ~BaseChunker() = default;
    virtual Value chunk(Value elements, const Kwargs& kwargs) = 0;
    Value chunk(Value elements) { return chunk(std::move(elements), Kwargs()); }
    virtual std::string class_name() const = 0;
    /// The keywords `chunk` reads, against which a caller's keywords are checked: those the
    /// table declares for this class, or every name for a class it does not hold.
    virtual keywords::KeywordSpec keywords(std::string_view operation) const {
        return keywords::declared_keywords(class_name(), operation);
    }
};

using BaseChunkerPtr = std::shared_ptr<BaseChunker>;

}  // namespace qavo_vodoziv::chunker
