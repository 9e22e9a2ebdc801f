// The converter contract: a source document written into an output folder in another format.
#pragma once

#include <memory>
#include <string>

#include "support/kwargs/kwargs.hpp"

namespace qavo_vodoziv::converter {

using qavo::support::Kwargs;

/// Base of every converter. `convert` writes the converted file into the folder `output` and
/// answers its path; it raises ConversionError when the conversion fails or gives no output.
class BaseConverter {
public:
    virtual ~BaseConverter() = default;
    virtual std::string convert(const std::string& source, const std::string& output, const Kwargs& kwargs) = 0;
    virtual std::string class_name() const = 0;
};

using BaseConverterPtr = std::shared_ptr<BaseConverter>;

}  // namespace qavo_vodoziv::converter
