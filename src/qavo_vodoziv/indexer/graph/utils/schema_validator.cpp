// Knowledge-graph schema validation.
#include "qavo_vodoziv/indexer/graph/utils/schema_validator.hpp"

#include <set>

#include "support/core/errors.hpp"
#include "support/json/pyfmt.hpp"

namespace qavo_vodoziv::indexer::graph::utils {

using qavo::support::TypeError;
using qavo::support::Value;
using qavo::support::ValueError;


// Builds the shape used by validate_kg_schema. Anything but a JSON object gives is_map false with
// no entries, which validate_kg_schema later rejects with a TypeError. JSON object keys are always
// strings, so key_is_string is always true here.
KgSchema KgSchema::from_value(const Value& schema) {
    KgSchema out;
    out.is_map = schema.is_object();
    if (!out.is_map) return out;
    for (const auto& [key, value] : schema.items()) {
        Entry entry;
        entry.key_is_string = true;
        entry.key = key;
        entry.value_is_list = value.is_array();
        // A non-list value keeps only its type name, so that the error can read, for example, "got
        // int for entity 'A'".
        if (!entry.value_is_list) entry.value_type_name = qavo::support::pyfmt::type_name(value);
        else
            for (const auto& item : value)
                entry.items.push_back({item.is_string(), item.is_string() ? item.get<std::string>() : "",
                                       qavo::support::pyfmt::type_name(item)});
        out.entries.push_back(std::move(entry));
    }
    return out;
}

namespace {

/// Python's repr of a sorted list of distinct names: ['A', 'B'].
std::string name_list(const std::set<std::string>& names) {
    // The caller passes a std::set, so the names arrive sorted and distinct, and the text is
    // stable from run to run.
    Value list = Value::array();
    for (const auto& n : names) list.push_back(n);
    return qavo::support::pyfmt::repr(list);
}

}  // namespace

// All shape checks run over every entry before either allowed-list check. A malformed later entry
// is therefore reported ahead of an unknown entity type in an earlier one. An allowed list that is
// present but empty rejects every type the schema uses.
void validate_kg_schema(const KgSchema& schema, const std::optional<std::vector<std::string>>& allowed_entity_types,
                        const std::optional<std::vector<std::string>>& allowed_relation_types) {
    if (!schema.is_map) throw TypeError("kg_validation_schema must be a dictionary");
    if (schema.entries.empty()) throw ValueError("kg_validation_schema cannot be empty");
    for (const auto& entry : schema.entries) {
        if (!entry.key_is_string) throw TypeError("Entity type keys must be strings");
        if (!entry.value_is_list)
            throw TypeError("Relationship values must be lists, got " + entry.value_type_name + " for entity '" +
                            entry.key + "'");
        for (const auto& item : entry.items)
            if (!item.is_string)
                throw TypeError("Relationship types must be strings, got " + item.type_name + " in entity '" +
                                entry.key + "'");
    }
    // std::set orders UTF-8 bytes, which is code-point order.
    if (allowed_entity_types) {
        std::set<std::string> allowed(allowed_entity_types->begin(), allowed_entity_types->end());
        // Gathering the offenders into a set reports each one once, in sorted order, and names all
        // of them in one message rather than only the first.
        std::set<std::string> extra;
        for (const auto& entry : schema.entries)
            if (!allowed.count(entry.key)) extra.insert(entry.key);
        if (!extra.empty())
            throw ValueError("kg_validation_schema contains entity types not in allowed_entity_types: " +
                             name_list(extra));
    }
    if (allowed_relation_types) {
        std::set<std::string> allowed(allowed_relation_types->begin(), allowed_relation_types->end());
        std::set<std::string> extra;
        // Every relation name in every entry is checked against one shared list. For example,
        // allowed ["REL"] with schema {"A": ["REL", "X"], "B": ["X"]} raises with "['X']".
        for (const auto& entry : schema.entries)
            for (const auto& item : entry.items)
                if (!allowed.count(item.text)) extra.insert(item.text);
        if (!extra.empty())
            throw ValueError("kg_validation_schema contains relation types not in allowed_relation_types: " +
                             name_list(extra));
    }
}

}  // namespace qavo_vodoziv::indexer::graph::utils
