// TXT parser.
#include "qavo_vodoziv/parser/document/txt_parser.hpp"

#include "qavo_vodoziv/model/element.hpp"

namespace qavo_vodoziv::parser::document {

Value TXTParser::parse(Value loaded_elements, const Kwargs& /*kwargs*/) {
    model::ElementList elements = model::Element::from_list_dict(loaded_elements);
    // Releases the input document before the records are processed, so only the element list stays
    // alive.
    loaded_elements = Value();
    parse_records(elements);
    return model::Element::to_list_dict(std::move(elements));
}

void TXTParser::parse_records(model::ElementList& elements) {
    for (auto& e : elements) parse_record(e);
}

void TXTParser::parse_record(model::Element& element) {
    // Any other structure is left unchanged, so each record can be handled on its own in any
    // order.
    if (element.structure == model::UNCATEGORIZED_TEXT) element.structure = model::PARAGRAPH;
}

}  // namespace qavo_vodoziv::parser::document
