"""The regulation compliance extraction, the regulation graph data generator, and the regulation
graph indexer with its write, delete and read strategies and the graph id helpers."""

from _shared import GENERATE, INDEXER_OPERATIONS

COMPLIANCE = "qavo_vodoziv.data_generator.regulation.compliance."
REGULATION = "qavo_vodoziv.indexer.graph.regulation."
WRITE = REGULATION + "chunk_write."
DELETE = REGULATION + "chunk_deletion."
READ = REGULATION + "chunk_retrieval."
NAMESPACE = "qavo_vodoziv.utils.graph_namespace_utils"
INDEXER = REGULATION + "graph_indexer"

ROWS = [
    (COMPLIANCE + "models", "ConceptItem", "(*, name, type='', description='')"),
    (COMPLIANCE + "models", "ConceptRelationship", "(*, source, predicate, target)"),
    (COMPLIANCE + "models", "ConceptExtractionOutput", "(*, concepts=[], concept_relationships=[])"),
    (COMPLIANCE + "models", "ObligationItem",
     "(*, obligation_name='', obligation_text='', subject='', action='', target_object='', condition='', "
     "constraint='', authority='', domain_labels=[], modality='', sanction='', source_text='')"),
    (COMPLIANCE + "models", "ObligationExtractionOutput", "(*, obligations=[])"),
    (COMPLIANCE + "id_regulation_compliance_data_generator", "IDRegulationComplianceDataGenerator",
     "(model_id, credentials=None, concept_system_prompt=DEFAULT_CONCEPT_SYSTEM_PROMPT, "
     "concept_user_prompt=DEFAULT_CONCEPT_USER_PROMPT, obligation_system_prompt=DEFAULT_OBLIGATION_SYSTEM_PROMPT, "
     "obligation_user_prompt=DEFAULT_OBLIGATION_USER_PROMPT, concept_extraction_enabled=True, "
     "obligation_extraction_enabled=True, skip_section_types=None, min_text_length=DEFAULT_MIN_TEXT_LENGTH, "
     "hyperparameters=None, retry_config=None, max_concurrent_requests=DEFAULT_MAX_CONCURRENT_REQUESTS)"),
    # It takes no per-call option.
    (COMPLIANCE + "id_regulation_compliance_data_generator", "IDRegulationComplianceDataGenerator.generate",
     "(self, elements)"),
    ("qavo_vodoziv.data_generator.regulation.id_regulation_graph_data_generator", "IDRegulationGraphDataGenerator",
     "()"),
    ("qavo_vodoziv.data_generator.regulation.id_regulation_graph_data_generator",
     "IDRegulationGraphDataGenerator.generate", GENERATE),
    # The write, delete and read strategies.
    (WRITE + "base_chunk_subgraph_writer", "BaseChunkSubgraphWriter.upsert_subgraph",
     "(self, nodes, edges, skip_log_level=30)"),
    (WRITE + "base_chunk_subgraph_writer", "BaseChunkSubgraphWriter.patch_chunk_payload",
     "(self, chunk_id, index_name, element_json, order)"),
    (WRITE + "base_chunk_subgraph_writer", "format_skipped_edge_summary", "(skipped_by_group)"),
    (WRITE + "neo4j_chunk_subgraph_writer", "Neo4jChunkSubgraphWriter",
     "(capability, use_namespaced_id=True, requires_id_namespacing=True)"),
    (WRITE + "neo4j_chunk_subgraph_writer", "Neo4jChunkSubgraphWriter.ensure_schema", "(self)"),
    (WRITE + "neo4j_chunk_subgraph_writer", "Neo4jChunkSubgraphWriter.upsert_subgraph",
     "(self, nodes, edges, skip_log_level=30)"),
    (WRITE + "neo4j_chunk_subgraph_writer", "Neo4jChunkSubgraphWriter.patch_chunk_payload",
     "(self, chunk_id, index_name, element_json, order)"),
    (WRITE + "generic_chunk_subgraph_writer", "GenericChunkSubgraphWriter", "(capability)"),
    (WRITE + "generic_chunk_subgraph_writer", "GenericChunkSubgraphWriter.upsert_subgraph",
     "(self, nodes, edges, skip_log_level=30)"),
    (WRITE + "generic_chunk_subgraph_writer", "GenericChunkSubgraphWriter.patch_chunk_payload",
     "(self, chunk_id, index_name, element_json, order)"),
    (WRITE + "chunk_writer_factory", "get_chunk_writer",
     "(capability, use_namespaced_id=True, requires_id_namespacing=None)"),
    *[(DELETE + "base_chunk_subgraph_deleter", f"BaseChunkSubgraphDeleter.{op}", params) for op, params in [
        ("delete_chunk_subgraph", "(self, chunk_id, index_name)"),
        ("delete_chunks_subgraph", "(self, chunk_ids, index_name)"),
        ("delete_file_subgraph", "(self, file_id, index_name)"),
        ("check_chunk_exists", "(self, chunk_id, index_name)")]],
    (DELETE + "neo4j_chunk_subgraph_deleter", "Neo4jChunkSubgraphDeleter", "(capability, use_namespaced_id=True)"),
    (DELETE + "chunk_deleter_factory", "get_chunk_deleter", "(capability, use_namespaced_id=True)"),
    (READ + "base_chunk_reader", "BaseChunkReader.get_chunk", "(self, chunk_id, index_name)"),
    (READ + "base_chunk_reader", "BaseChunkReader.get_file_chunks", "(self, file_id, index_name, page, size)"),
    (READ + "neo4j_chunk_reader", "Neo4jChunkReader", "(capability, use_namespaced_id=True)"),
    (READ + "chunk_reader_factory", "get_chunk_reader", "(capability, use_namespaced_id=True)"),
    # Graph ids within an index's namespace.
    (NAMESPACE, "build_namespaced_id", "(raw_id, index_name)"),
    (NAMESPACE, "build_namespaced_node_dict", "(node_dict, index_name)"),
    (NAMESPACE, "build_namespaced_edge_dict", "(edge_dict, index_name)"),
    (NAMESPACE, "build_cypher_chunk_id_match", "(chunk_id, index_name, use_namespaced_id=True)"),
    # The graph indexer: the nine chunk operations; a chunk is deleted without its file id.
    (INDEXER, "GraphIndexer", "(graph_capability, index_name, use_namespaced_id=True, requires_id_namespacing=None)"),
    *[(INDEXER, f"GraphIndexer.{op}", params) for op, params in INDEXER_OPERATIONS if op != "delete_chunk"],
    (INDEXER, "GraphIndexer.delete_chunk", "(self, chunk_id, file_id='', **kwargs)"),
]
