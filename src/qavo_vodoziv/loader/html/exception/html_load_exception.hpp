// The error type of the HTML loading code.
#pragma once

#include <string>

#include "support/core/errors.hpp"

namespace qavo_vodoziv::loader::html::exception {

/// An HTML page could not be loaded; `message` is the whole text, the cause is kept.
class HtmlLoadException : public qavo::support::Error {
public:
    using qavo::support::Error::Error;
    ::qavo::support::ErrorKind kind() const noexcept override { return ::qavo::support::ErrorKind::HtmlLoadException; }
};

}  // namespace qavo_vodoziv::loader::html::exception
