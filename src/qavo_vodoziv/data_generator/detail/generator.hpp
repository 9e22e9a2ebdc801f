// Small readers shared by the general-purpose data generators: Python-style truth and text.
#pragma once

#include <string>

#include "support/core/value.hpp"
#include "support/json/pyfmt.hpp"
#include "support/kwargs/kwargs.hpp"

namespace qavo_vodoziv::data_generator::detail {

using qavo::support::Kwargs;
using qavo::support::Value;

using qavo::support::truthy;

/// The text form of a value: a string as is, anything else as Python's `str`.
inline std::string text_form(const Value& v) {
    return qavo::support::pyfmt::str(v);
}

/// The keyword argument `name`, or `fallback` when it is absent (a present null wins).
inline Value kwarg(const Kwargs& kwargs, const std::string& name, const Value& fallback = Value()) {
    const Value* v = kwargs.find(name);
    return v == nullptr ? fallback : *v;
}

}  // namespace qavo_vodoziv::data_generator::detail
