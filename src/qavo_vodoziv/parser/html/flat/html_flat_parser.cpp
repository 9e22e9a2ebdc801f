// The flat HTML parser.
#include "qavo_vodoziv/parser/html/flat/html_flat_parser.hpp"

#include "qavo_vodoziv/utils/html_constants.hpp"
#include "support/core/errors.hpp"

namespace qavo_vodoziv::parser::html::flat {

namespace html_constants = qavo_vodoziv::utils::html_constants;

// Every element is first set to paragraph, which stays when it has no tags or no tag maps to a
// structure. Elements are changed in place and the same list is returned.
Value HTMLFlatParser::parse(Value loaded_elements, const Kwargs&) {
    static const std::vector<std::string> kMediaTags = {html_constants::HTMLTags::IMG, html_constants::HTMLTags::SVG,
                                                        html_constants::HTMLTags::VIDEO, html_constants::HTMLTags::AUDIO};
    for (auto& element : loaded_elements) {
        element[html_constants::ItemDataKeys::STRUCTURE] = model::PARAGRAPH;
        auto md = element.find(html_constants::ItemDataKeys::METADATA);
        if (md == element.end()) throw qavo::support::KeyError(html_constants::ItemDataKeys::METADATA);
        // Metadata that is not a map, or has no non-empty tag list, leaves the element a
        // paragraph.
        if (!md->is_object()) continue;
        auto tags_it = md->find(html_constants::ItemDataKeys::HTML_TAGS);
        if (tags_it == md->end() || !tags_it->is_array() || tags_it->empty()) continue;
        const Value& tags = *tags_it;
        const Value& last = tags.back();
        // A media tag as the last tag wins outright. This relies on get_structure having an entry
        // for each of the four media tags, since the result is dereferenced unchecked.
        if (last.is_string() &&
            std::find(kMediaTags.begin(), kMediaTags.end(), last.get<std::string>()) != kMediaTags.end()) {
            element[html_constants::ItemDataKeys::STRUCTURE] = *html_constants::Structure::get_structure(last.get<std::string>());
            continue;
        }
        // Otherwise the first tag in list order that has a structure is used; non-string tags are
        // skipped.
        for (const auto& tag : tags) {
            if (!tag.is_string()) continue;
            if (auto structure = html_constants::Structure::get_structure(tag.get<std::string>())) {
                element[html_constants::ItemDataKeys::STRUCTURE] = *structure;
                break;
            }
        }
    }
    return loaded_elements;
}

}  // namespace qavo_vodoziv::parser::html::flat
