// The data-generator contract: chunks in, enriched chunks out.
#pragma once

#include <memory>
#include <string>

#include "support/kwargs.hpp"
#include "support/value.hpp"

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
};

using BaseDataGeneratorPtr = std::shared_ptr<BaseDataGenerator>;

}  // namespace qavo_vodoziv::data_generator
