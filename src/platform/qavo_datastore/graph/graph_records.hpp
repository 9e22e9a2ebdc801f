// Graph records handed to graph stores: a node (id, label, properties) and a directed
// relationship between two node ids.
#pragma once

#include <optional>
#include <string>

#include "support/core/value.hpp"

namespace qavo::platform::qavo_core {

/// A graph node: `type` is its label, `metadata` its properties.
struct Node {
    std::string id;
    std::string type;
    support::Value metadata = support::Value::object();
};

/// A directed relationship of `type` from the node `source_id` to the node `target_id`.
/// The endpoint labels are optional; `metadata` holds the relationship's properties.
struct Edge {
    std::string type;
    std::string source_id;
    std::string target_id;
    std::optional<std::string> source_type;
    std::optional<std::string> target_type;
    support::Value metadata = support::Value::object();
};

}  // namespace qavo::platform::qavo_core
