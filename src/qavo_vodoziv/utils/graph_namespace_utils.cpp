// Graph ids in the "{index_name}:{raw_id}" form and namespaced payload maps
// (see graph_namespace_utils.hpp).
#include "qavo_vodoziv/utils/graph_namespace_utils.hpp"

#include "support/core/errors.hpp"
#include "support/json/pyfmt.hpp"

namespace qavo_vodoziv::utils::graph_namespace_utils {

namespace {

// The type is checked before the lookup, so a non-map entry gives TypeError and a map without the
// key gives KeyError with the key's name.
const Value& required(const Value& map, const char* key) {
    if (!map.is_object()) throw qavo::support::TypeError("graph payload entries must be maps");
    auto it = map.find(key);
    if (it == map.end()) throw qavo::support::KeyError(key);
    return *it;
}

// Only string ids are accepted: a numeric id raises TypeError naming its type and is not turned
// into text.
std::string id_text(const Value& v) {
    if (v.is_string()) return v.get<std::string>();
    throw qavo::support::TypeError("graph ids must be strings, got " + qavo::support::pyfmt::type_name(v));
}

}  // namespace

std::string build_namespaced_id(const std::string& raw_id, const std::optional<std::string>& index_name) {
    if (!index_name) return raw_id;
    std::string prefix = *index_name + std::string(NAMESPACE_SEPARATOR);
    // Already-prefixed ids are left alone, which makes namespacing idempotent. With index "law",
    // "law:12" stays "law:12" and "12" becomes "law:12".
    if (raw_id.compare(0, prefix.size(), prefix) == 0 && raw_id.size() >= prefix.size()) return raw_id;
    return prefix + raw_id;
}

Value build_namespaced_node_dict(const Value& node_dict, const std::optional<std::string>& index_name) {
    // The copy keeps every other key; only "id" and the listed reference properties are replaced.
    Value copy = node_dict;
    copy["id"] = build_namespaced_id(id_text(required(node_dict, "id")), index_name);
    auto props = node_dict.find("properties");
    // A missing, non-map or empty "properties" entry returns the copy with only its own id
    // namespaced.
    if (props == node_dict.end() || !props->is_object() || props->empty()) return copy;
    for (std::string_view key : ID_REFERENCE_PROPERTIES) {
        auto it = props->find(std::string(key));
        // Non-string reference values stay as they are. "id" inside properties is prefixed too,
        // because ID_REFERENCE_PROPERTIES lists it.
        if (it != props->end() && it->is_string()) {
            copy["properties"][std::string(key)] = build_namespaced_id(it->get<std::string>(), index_name);
        }
    }
    return copy;
}

Value build_namespaced_edge_dict(const Value& edge_dict, const std::optional<std::string>& index_name) {
    Value copy = edge_dict;
    // "source" is read first, so an edge missing both raises KeyError for "source".
    copy["source"] = build_namespaced_id(id_text(required(edge_dict, "source")), index_name);
    copy["target"] = build_namespaced_id(id_text(required(edge_dict, "target")), index_name);
    return copy;
}

std::pair<std::string, Value> build_cypher_chunk_id_match(const std::string& chunk_id, const std::string& index_name,
                                                          bool use_namespaced_id) {
    // "chunk_id" and "index_name" are set in both cases, even for the raw match that uses only
    // $chunk_id.
    Value params = Value::object();
    params["chunk_id"] = chunk_id;
    params["index_name"] = index_name;
    if (use_namespaced_id) {
        // The dual predicate finds a Chunk node stored either with or without the prefix; the
        // optional argument takes the index name as given.
        params["namespaced_chunk_id"] = build_namespaced_id(chunk_id, index_name);
        return {std::string(CYPHER_DUAL_ID_MATCH), params};
    }
    return {std::string(CYPHER_RAW_ID_MATCH), params};
}

}  // namespace qavo_vodoziv::utils::graph_namespace_utils
