// The working record of the nested HTML walk.
#include "qavo_vodoziv/parser/html/nested/nested_element.hpp"

namespace qavo_vodoziv::parser::html::nested {

Value NestedElement::to_dict() const {
    // A metadata value that is not an object is replaced by an empty object, so the map always
    // gets an "element_id" key on top of whatever metadata there was.
    Value md = metadata.is_object() ? metadata : Value::object();
    md["element_id"] = element_id;
    Value out = Value::object();
    out["text"] = text;
    out["structure"] = structure;
    out["metadata"] = std::move(md);
    return out;
}

model::Element NestedElement::to_element() const {
    // Unlike to_dict, there is no object check here; the id is set on md before
    // ElementMetadata::from_value reads it.
    Value md = metadata;
    md["element_id"] = element_id;
    return model::Element(text, structure, model::ElementMetadata::from_value(md));
}

}  // namespace qavo_vodoziv::parser::html::nested
