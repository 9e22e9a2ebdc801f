// The error type of the HTML loading code.
#pragma once

#include <string>

#include "support/errors.hpp"

namespace qavo_vodoziv::loader::html::exception {

/// An HTML page could not be loaded; `message` is the whole text, the cause is kept.
class HtmlLoadException : public qavo::support::Error {
public:
    using qavo::support::Error::Error;
    const char* python_type() const noexcept override {
        return "qavo_vodoziv.loader.html.exception.html_load_exception:HtmlLoadException";
    }
};

}  // namespace qavo_vodoziv::loader::html::exception
