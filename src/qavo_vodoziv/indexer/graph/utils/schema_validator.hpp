// Checks a knowledge-graph validation schema (entity type -> allowed outgoing relation types)
// before schema-guided extraction uses it.
#pragma once

#include <optional>
#include <string>
#include <vector>

#include "support/core/value.hpp"

namespace qavo_vodoziv::indexer::graph::utils {

/// The shape of a schema as the caller gave it: enough to report what is wrong in the
/// caller's own type names ("tuple", "int", ...).
struct KgSchema {
    struct Item {
        bool is_string = false;
        std::string text;       // the name, when a string
        std::string type_name;  // the caller's type name otherwise
    };
    struct Entry {
        bool key_is_string = false;
        std::string key;
        bool value_is_list = false;
        std::string value_type_name;  // when not a list
        std::vector<Item> items;      // when a list
    };
    bool is_map = false;
    std::vector<Entry> entries;

    /// From a JSON value (objects are maps, arrays lists; type names as Python shows them).
    static KgSchema from_value(const qavo::support::Value& schema);
};

/// Raises TypeError for a malformed schema and ValueError for an empty one or one using types
/// outside the allowed lists (absent lists are not checked); stops at the first fault.
void validate_kg_schema(const KgSchema& kg_validation_schema,
                        const std::optional<std::vector<std::string>>& allowed_entity_types = std::nullopt,
                        const std::optional<std::vector<std::string>>& allowed_relation_types = std::nullopt);

}  // namespace qavo_vodoziv::indexer::graph::utils
