// Reading and rebuilding element maps, shared by the regulation tagger's helpers.
#include "qavo_vodoziv/parser/id_regulation/detail/element_maps.hpp"

#include <algorithm>

#include "support/core/errors.hpp"
#include "qavo_vodoziv/utils/id_regulation/id_regulation_utils.hpp"
#include "support/text/text.hpp"

namespace qavo_vodoziv::parser::id_regulation::detail {

namespace re = qavo::support::pyre;
namespace voc = utils::id_regulation;
using MetadataKey = RegulationParserMetadataKey;
using voc::enum_value;

std::string key(RegulationParserMetadataKey k) { return std::string(enum_value(k)); }

// A string is returned as is; absent, null, an empty array or object, and false all read as "".
// Any other value, such as a number, true or a non-empty list, throws `TypeError` with the value
// dumped, as does an element that is not a map.
std::string element_text(const Value& element) {
    if (!element.is_object()) throw qavo::support::TypeError("element is not a map");
    auto it = element.find("text");
    if (it == element.end() || it->is_null()) return "";
    if (it->is_string()) return it->get<std::string>();
    if ((it->is_array() || it->is_object()) && it->empty()) return "";
    if (it->is_boolean() && !it->get<bool>()) return "";
    throw qavo::support::TypeError("element text is not a string: " + it->dump());
}

// An existing map is returned as a copy, even when empty; absent, null, an empty array or an empty
// string give a new empty map. Anything else throws.
Value element_metadata(const Value& element) {
    if (!element.is_object()) throw qavo::support::TypeError("element is not a map");
    auto it = element.find("metadata");
    if (it == element.end() || it->is_null()) return Value::object();
    if (it->is_object()) return *it;
    if ((it->is_array() || it->is_string()) && it->empty()) return Value::object();
    throw qavo::support::TypeError("element metadata is not a map: " + it->dump());
}

Value with_metadata(const Value& element, Value metadata) {
    // Copies every key but the old metadata, which may be large (page images) and is replaced.
    Value out = Value::object();
    bool placed = false;
    for (auto it = element.begin(); it != element.end(); ++it) {
        if (it.key() == "metadata") {
            out["metadata"] = std::move(metadata);
            placed = true;
        } else {
            out[it.key()] = it.value();
        }
    }
    if (!placed) out["metadata"] = std::move(metadata);
    return out;
}

// Unlike `element_metadata`, this never throws: a non-map element, non-map metadata or a tag that
// is not a string all give nothing.
std::optional<std::string> element_tag(const Value& element) {
    if (!element.is_object()) return std::nullopt;
    auto it = element.find("metadata");
    if (it == element.end() || !it->is_object()) return std::nullopt;
    auto tag = it->find(key(MetadataKey::STRUCTURE));
    if (tag == it->end() || !tag->is_string()) return std::nullopt;
    return tag->get<std::string>();
}

std::optional<std::string> named_group(const re::Match& m, std::string_view name) {
    size_t index = m.re().group_number(name);
    return m.group_or_none(index);
}

// The text is replaced by `part` rather than copied. Metadata goes through `element_metadata`, so
// null or empty metadata becomes a new empty map and a wrong kind throws.
Value split_part(const Value& element, const std::string& part) {
    Value out = Value::object();
    bool placed_metadata = false, placed_text = false;
    for (auto it = element.begin(); it != element.end(); ++it) {
        if (it.key() == "text") {
            out["text"] = part;
            placed_text = true;
        } else if (it.key() == "metadata") {
            out["metadata"] = element_metadata(element);
            placed_metadata = true;
        } else {
            out[it.key()] = it.value();
        }
    }
    // Both keys are added when the element lacked them, so every part has "text" and "metadata".
    if (!placed_metadata) out["metadata"] = Value::object();
    if (!placed_text) out["text"] = part;
    return out;
}

}  // namespace qavo_vodoziv::parser::id_regulation::detail
