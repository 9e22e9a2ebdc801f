// Graph id namespacing: the "{index_name}:{raw_id}" form of graph ids, namespaced copies of
// payload node and edge maps, and the Cypher predicate that finds a chunk's Chunk node by its
// raw or namespaced id.
#pragma once

#include <optional>
#include <string>
#include <utility>

#include "support/core/value.hpp"

namespace qavo_vodoziv::utils::graph_namespace_utils {

using qavo::support::Value;

inline constexpr std::string_view NAMESPACE_SEPARATOR = ":";
/// Whether the graph's stored ids carry their index's namespace, where a caller does not say.
inline constexpr bool DEFAULT_USE_NAMESPACED_ID = true;
/// Node properties that hold graph ids and are prefixed together with the node's own id.
inline constexpr std::string_view ID_REFERENCE_PROPERTIES[] = {"id", "article_id"};
inline constexpr std::string_view CYPHER_RAW_ID_MATCH = "(c.id = $chunk_id)";
inline constexpr std::string_view CYPHER_DUAL_ID_MATCH = "(c.id = $namespaced_chunk_id OR c.id = $chunk_id)";

/// `raw_id` unchanged without an index name or when it already carries "{index_name}:";
/// otherwise the index name, ":" and the raw id.
std::string build_namespaced_id(const std::string& raw_id, const std::optional<std::string>& index_name);

/// A copy of a node map whose "id" and id-reference properties carry the prefix. KeyError
/// for a map without "id".
Value build_namespaced_node_dict(const Value& node_dict, const std::optional<std::string>& index_name);

/// A copy of an edge map whose "source" and "target" carry the prefix. KeyError when either
/// is missing.
Value build_namespaced_edge_dict(const Value& edge_dict, const std::optional<std::string>& index_name);

/// The predicate over a Chunk node bound to `c` and its parameters ("chunk_id",
/// "index_name", and "namespaced_chunk_id" when namespaced ids are matched too).
std::pair<std::string, Value> build_cypher_chunk_id_match(const std::string& chunk_id, const std::string& index_name,
                                                          bool use_namespaced_id = DEFAULT_USE_NAMESPACED_ID);

}  // namespace qavo_vodoziv::utils::graph_namespace_utils
