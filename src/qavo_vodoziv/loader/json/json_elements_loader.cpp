// Reads back a list of elements saved as JSON.
#include "qavo_vodoziv/loader/json/json_elements_loader.hpp"

#include "qavo_vodoziv/loader/json/detail/service_records.hpp"
#include "qavo_vodoziv/loader/loader_utils.hpp"
#include "support/core/errors.hpp"
#include "support/json/pyfmt.hpp"

namespace qavo_vodoziv::loader::json {

namespace {

// The metadata keys whose values are chunk ids built from the file id; an element without one of
// these keys is skipped for that key.
const std::vector<std::string> kRelationKeys = {"chunk_id", "next_chunk", "previous_chunk", "parent_chunk", "children_chunk"};

/// A link that starts with the old id gets the new id in its place; any other stays as it is.
void rekey(Value& value, const std::string& old_id, const std::string& new_id) {
    // Only text links and lists of links change; numbers, objects and null are left as they are.
    if (value.is_string()) {
        const std::string s = value.get<std::string>();
        // rfind with start 0 matches only at position 0, so this is a prefix test: with old "f1"
        // and new "g2", "f1_3" becomes "g2_3" while "xf1_3" stays.
        if (!s.empty() && s.rfind(old_id, 0) == 0) value = new_id + s.substr(old_id.size());
    } else if (value.is_array()) {
        // Lists, such as children links, are walked item by item, and nested lists are walked the
        // same way.
        for (auto& item : value) rekey(item, old_id, new_id);
    }
}

}  // namespace

std::vector<model::Element>& JSONElementsLoader::_update_elements_file_id(std::vector<model::Element>& elements,
                                                                          const std::string& new_file_id) const {
    for (auto& element : elements) {
        // Copied before the set below overwrites it, because the old id is the prefix the links
        // are matched against.
        Value old = element.metadata->get("file_id");
        element.metadata->set("file_id", new_file_id);
        // With no old text id there is no prefix to swap. An empty one would match every link
        // through rfind, so it is skipped too. The element still gets the new id.
        if (!old.is_string() || old.get<std::string>().empty()) continue;
        const std::string old_id = old.get<std::string>();
        for (const auto& key : kRelationKeys)
            if (Value* link = element.metadata->find(key)) rekey(*link, old_id, new_file_id);
    }
    return elements;
}

Value JSONElementsLoader::load(const std::string& source, Value, const Kwargs& kwargs) {
    validate_file_extension(source, {JSON}, "JSON Elements Loader");
    Value data = detail::read_json_file(source);
    // Only a top-level list is accepted; an object or a scalar fails with Python's type name in
    // the message.
    if (!data.is_array())
        throw qavo::support::TypeError("The JSON elements file '" + source + "' must hold a list of element maps, not " +
                                       qavo::support::pyfmt::type_name(data));
    auto elements = model::Element::from_list_dict(data);
    // A null file_id counts as absent, any other non-string is a TypeError, and an empty string
    // keeps the ids as they were loaded.
    const Value* file_id = kwargs.find("file_id");
    if (file_id && !file_id->is_null() && !file_id->is_string())
        throw qavo::support::TypeError("file_id must be a string, not " + qavo::support::pyfmt::type_name(*file_id));
    if (file_id && file_id->is_string() && !file_id->get<std::string>().empty())
        _update_elements_file_id(elements, file_id->get<std::string>());
    return model::Element::to_list_dict(elements);
}

}  // namespace qavo_vodoziv::loader::json
