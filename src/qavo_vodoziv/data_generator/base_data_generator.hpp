// The data-generator contract: chunks in, enriched chunks out.
#pragma once

#include <memory>
#include <string>
#include <string_view>

#include "qavo_vodoziv/keywords/stage_keywords.hpp"
#include "support/core/value.hpp"
#include "support/kwargs/kwargs.hpp"

namespace qavo_vodoziv::data_generator {

using qavo::support::Kwargs;
using qavo::support::Value;

/// Base of every data generator.
class BaseDataGenerator {
public:
    virtual ~BaseDataGenerator() = default;
    virtual Value generate(Value elements, const Kwargs& kwargs) = 0;
    Value generate(Value elements) { return generate(std::move(elements), Kwargs()); }
    virtual std::string class_name() const = 0;
    /// The keywords `generate` reads, against which a caller's keywords are checked: those the
    /// table declares for this class, or every name for a class it does not hold.
    virtual keywords::KeywordSpec keywords(std::string_view operation) const {
        return keywords::declared_keywords(class_name(), operation);
    }
};

using BaseDataGeneratorPtr = std::shared_ptr<BaseDataGenerator>;

}  // namespace qavo_vodoziv::data_generator
