// The nested HTML parser.
#include "qavo_vodoziv/parser/html/nested/html_nested_parser.hpp"

#include "qavo_vodoziv/parser/html/nested/html_json_processor.hpp"

namespace qavo_vodoziv::parser::html::nested {

Value HTMLNestedParser::parse(Value loaded_elements, const Kwargs& kwargs) {
    // A fresh processor per call, so no state carries from one call to the next; its page limits
    // are read from this call's keyword arguments.
    HTMLJsonProcessor processor(loader::html::HtmlLimits::from_kwargs(kwargs));
    return processor.process_item(loaded_elements);
}

}  // namespace qavo_vodoziv::parser::html::nested
