"""The graph-RAG indexers over Graphiti, LightRAG and LlamaIndex, their contract and the
knowledge-graph schema check."""

from _shared import INDEXER_OPERATIONS as OPERATIONS

G = "qavo_vodoziv.indexer.graph."

ROWS = [
    *[(G + "graph_rag_indexer", f"BaseGraphRAGIndexer.{op}", params) for op, params in OPERATIONS],
    (G + "graph_rag_indexer", "BaseGraphRAGIndexer.resolve_entities", "(self)"),
    (G + "graphiti_graph_rag_indexer", "GraphitiGraphRAGIndexer", "(graph_store)"),
    *[(G + "graphiti_graph_rag_indexer", f"GraphitiGraphRAGIndexer.{op}", params) for op, params in OPERATIONS],
    (G + "graphiti_graph_rag_indexer", "GraphitiGraphRAGIndexer.index", "(self, elements, **kwargs)"),
    (G + "graphiti_graph_rag_indexer", "GraphitiGraphRAGIndexer.delete",
     "(self, file_id=None, chunk_id=None, entity_id=None, **kwargs)"),
    (G + "graphiti_graph_rag_indexer", "GraphitiGraphRAGIndexer.resolve_entities", "(self)"),
    (G + "light_rag_graph_rag_indexer", "LightRAGGraphRAGIndexer", "(graph_store)"),
    *[(G + "light_rag_graph_rag_indexer", f"LightRAGGraphRAGIndexer.{op}", params) for op, params in OPERATIONS],
    (G + "light_rag_graph_rag_indexer", "LightRAGGraphRAGIndexer.resolve_entities", "(self)"),
    (G + "llama_index_graph_rag_indexer", "LlamaIndexGraphRAGIndexer",
     "(graph_store, allowed_entity_types=None, allowed_relation_types=None, kg_validation_schema=None, "
     "strict_mode=False, kg_extractors=None, vector_store=None, max_triplets_per_chunk=10, num_workers=4, **kwargs)"),
    *[(G + "llama_index_graph_rag_indexer", f"LlamaIndexGraphRAGIndexer.{op}", params) for op, params in OPERATIONS],
    (G + "llama_index_graph_rag_indexer", "LlamaIndexGraphRAGIndexer.resolve_entities", "(self)"),
    (G + "utils.schema_validator", "validate_kg_schema",
     "(kg_validation_schema, allowed_entity_types=None, allowed_relation_types=None)"),
]
