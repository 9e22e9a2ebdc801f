// TXT parser.
#include "qavo_vodoziv/parser/document/txt_parser.hpp"

#include "qavo_vodoziv/model/element.hpp"

namespace qavo_vodoziv::parser::document {

Value TXTParser::parse(Value loaded_elements, const Kwargs& /*kwargs*/) {
    model::ElementList elements = model::Element::from_list_dict(loaded_elements);
    for (auto& e : elements)
        if (e.structure == model::UNCATEGORIZED_TEXT) e.structure = model::PARAGRAPH;
    return model::Element::to_list_dict(elements);
}

}  // namespace qavo_vodoziv::parser::document
