// The working record of the nested HTML walk: an element with its id within the page.
#pragma once

#include <string>

#include "qavo_vodoziv/model/element.hpp"
#include "support/core/value.hpp"

namespace qavo_vodoziv::parser::html::nested {

using qavo::support::Value;

struct NestedElement {
    std::string text;
    std::string structure = model::UNCATEGORIZED_TEXT;
    /// The page metadata plus the keys the walk sets, in the order they were first set.
    Value metadata = Value::object();
    long long element_id = 0;

    /// A new element whose metadata copy carries "element_id".
    model::Element to_element() const;
    /// The element map of `to_element()`.
    Value to_dict() const;
};

}  // namespace qavo_vodoziv::parser::html::nested
