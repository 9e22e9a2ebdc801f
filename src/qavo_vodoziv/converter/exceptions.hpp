// The converters' error.
#pragma once

#include "support/core/errors.hpp"

namespace qavo_vodoziv::converter {

/// A conversion failed, gave no output or was refused; `message` says which and why.
class ConversionError : public qavo::support::Error {
public:
    using Error::Error;
    ::qavo::support::ErrorKind kind() const noexcept override { return ::qavo::support::ErrorKind::ConversionError; }
};

}  // namespace qavo_vodoziv::converter
