"""The LlamaIndex property-graph store kept in memory, with the models its index uses."""

from llama_index.core.graph_stores import SimplePropertyGraphStore
from llama_index.core.graph_stores.types import EntityNode

from qavo_vodoziv.platform.qavo_datastore.graph_data_store._llama_models import resolve_models


class LlamaIndexGraphRAGDataStore(SimplePropertyGraphStore):
    """A property graph in memory. `llm` and `embed_model` are LlamaIndex models, or are built
    over the caller's `lm_invoker(prompt)` and `em_invoker(texts)` functions."""

    def __init__(self, lm_invoker=None, em_invoker=None, llm=None, embed_model=None, **kwargs):
        super().__init__(**kwargs)
        self.llm, self.embed_model = resolve_models(lm_invoker, em_invoker, llm, embed_model)

    def upsert_relations(self, relations):
        # A relation may lead to a node the graph does not hold (a chunk's source document);
        # the in-memory graph cannot list such a relation, so the node is added first.
        known = {node.id for node in self.get(ids=[r.target_id for r in relations] + [r.source_id for r in relations])}
        missing = {end for r in relations for end in (r.source_id, r.target_id)} - known
        if missing:
            self.upsert_nodes([EntityNode(name=node_id, label="document") for node_id in sorted(missing)])
        super().upsert_relations(relations)

    async def delete_by_document_id(self, document_id, **kwargs):
        """Deletes the document's chunk nodes, what was extracted from them, the document's own
        node, and every relation that touches one of them (so none is left dangling)."""
        graph = self.graph
        chunk_ids = {node_id for node_id, node in graph.nodes.items()
                     if node.properties.get("ref_doc_id") == document_id}
        doomed = chunk_ids | {node_id for node_id, node in graph.nodes.items()
                              if node.properties.get("triplet_source_id") in chunk_ids}
        if chunk_ids:
            doomed.add(document_id)
        for key, relation in list(graph.relations.items()):
            if relation.source_id in doomed or relation.target_id in doomed or \
                    relation.properties.get("triplet_source_id") in chunk_ids:
                del graph.relations[key]
        for node_id in doomed:
            graph.nodes.pop(node_id, None)
