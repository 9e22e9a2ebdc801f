"""Graph id namespacing: "{index_name}:{raw_id}" ids and the Chunk-node id predicate."""

from qavo_vodoziv._core.utils.graph_namespace_utils import (
    _CYPHER_DUAL_ID_MATCH,
    _CYPHER_RAW_ID_MATCH,
    _ID_REFERENCE_PROPERTIES,
    _NAMESPACE_SEPARATOR,
    build_cypher_chunk_id_match,
    build_namespaced_edge_dict,
    build_namespaced_id,
    build_namespaced_node_dict,
)

__all__ = [
    "build_cypher_chunk_id_match",
    "build_namespaced_edge_dict",
    "build_namespaced_id",
    "build_namespaced_node_dict",
]
