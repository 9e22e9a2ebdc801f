"""LightRAG stores: a LightRAG instance plus a record, in its own knowledge graph, of which
chunks belong to which file (a file node joined to a node per chunk) and which LightRAG
document holds each chunk's text (the chunk id itself, unless the chunk was indexed again)."""

_FILE_PREFIX = "qavo-file:"
_CHUNK_PREFIX = "qavo-chunk:"
_FILE_TYPE = "qavo_file"
_CHUNK_TYPE = "qavo_chunk"
_HAS_CHUNK = "has_chunk"
_DOCUMENT = "document_id"


class BaseLightRAGDataStore:
    """A LightRAG instance (`instance`) whose texts are indexed under chunk ids."""

    def __init__(self, instance):
        self.instance = instance
        self._initialized = False

    async def ensure_initialized(self):
        if self._initialized:
            return
        await self.instance.initialize_storages()
        try:
            from lightrag.kg.shared_storage import initialize_pipeline_status
        except ImportError:  # older LightRAG: storages set up the pipeline themselves
            pass
        else:
            await initialize_pipeline_status()
        self._initialized = True

    async def map_file_id_to_chunk_ids_using_graph(self, file_id, chunk_ids):
        graph = self.instance.chunk_entity_relation_graph
        file_node = _FILE_PREFIX + file_id
        await graph.upsert_node(file_node, _node(file_node, _FILE_TYPE, file_id))
        for chunk_id in chunk_ids:
            chunk_node = _CHUNK_PREFIX + chunk_id
            node = _node(chunk_node, _CHUNK_TYPE, chunk_id)
            held = await graph.get_node(chunk_node)
            if held and held.get(_DOCUMENT):
                node[_DOCUMENT] = held[_DOCUMENT]
            await graph.upsert_node(chunk_node, node)
            await graph.upsert_edge(file_node, chunk_node, {
                "keywords": _HAS_CHUNK, "description": _HAS_CHUNK, "weight": 1.0, "source_id": chunk_id})
        await graph.index_done_callback()

    async def delete_by_document_id(self, file_id):
        graph = self.instance.chunk_entity_relation_graph
        file_node = _FILE_PREFIX + file_id
        chunk_ids = []
        for source, target in await graph.get_node_edges(file_node) or []:
            other = target if source == file_node else source
            if other.startswith(_CHUNK_PREFIX):
                chunk_ids.append(other[len(_CHUNK_PREFIX):])
        for chunk_id in chunk_ids:
            await self._delete_chunk(chunk_id)
        if await graph.has_node(file_node):
            await graph.delete_node(file_node)
        await graph.index_done_callback()

    async def held_chunks(self, chunk_ids):
        """Those of the chunk ids LightRAG holds a document for, each with that document's id
        and, when LightRAG finished indexing it, its text."""
        documents = [await self._document_of(chunk_id) for chunk_id in chunk_ids]
        found = await self.instance.doc_status.get_by_ids(documents)
        held = {}
        for chunk_id, document, status in zip(chunk_ids, documents, found):
            if not status:
                continue
            text = None
            if _state(status) == "processed":
                doc = await self.instance.full_docs.get_by_id(document)
                text = doc.get("content") if doc else None
            held[chunk_id] = {"document_id": document, "text": text}
        return held

    async def record_documents(self, chunk_ids, document_ids):
        """Records that each chunk's text is held by the document at the same position."""
        graph = self.instance.chunk_entity_relation_graph
        for chunk_id, document in zip(chunk_ids, document_ids):
            chunk_node = _CHUNK_PREFIX + chunk_id
            node = await graph.get_node(chunk_node) or _node(chunk_node, _CHUNK_TYPE, chunk_id)
            node = dict(node)
            node[_DOCUMENT] = document
            await graph.upsert_node(chunk_node, node)
        await graph.index_done_callback()

    async def unfinished_chunks(self, document_ids):
        """Those of the document ids LightRAG holds no processed document for, each with the
        reason: LightRAG records a failed extraction and answers its insert all the same."""
        found = await self.instance.doc_status.get_by_ids(list(document_ids))
        unfinished = {}
        for document, status in zip(document_ids, found):
            if not status:
                unfinished[document] = "not stored"
                continue
            state = _state(status)
            if state != "processed":
                error = status.get("error_msg") if isinstance(status, dict) else getattr(status, "error_msg", None)
                unfinished[document] = f"{state}: {error}" if error else str(state)
        return unfinished

    async def delete(self, chunk_id):
        await self._delete_chunk(chunk_id)
        await self.instance.chunk_entity_relation_graph.index_done_callback()

    async def delete_document(self, document_id):
        """Deletes one LightRAG document; the record of chunks and files stays as it is."""
        await self._delete_document(document_id)
        await self.instance.chunk_entity_relation_graph.index_done_callback()

    async def _document_of(self, chunk_id):
        node = await self.instance.chunk_entity_relation_graph.get_node(_CHUNK_PREFIX + chunk_id)
        return (node or {}).get(_DOCUMENT) or chunk_id

    async def _delete_document(self, document_id):
        result = await self.instance.adelete_by_doc_id(document_id)
        status = getattr(result, "status", "success")
        if status not in ("success", "not_found"):
            raise RuntimeError(getattr(result, "message", f"Deleting document {document_id} failed"))

    async def _delete_chunk(self, chunk_id):
        await self._delete_document(await self._document_of(chunk_id))
        graph = self.instance.chunk_entity_relation_graph
        chunk_node = _CHUNK_PREFIX + chunk_id
        if await graph.has_node(chunk_node):
            await graph.delete_node(chunk_node)


def _state(status):
    state = status.get("status") if isinstance(status, dict) else getattr(status, "status", None)
    return getattr(state, "value", state)


def _node(node_id, kind, source_id):
    return {"entity_id": node_id, "entity_type": kind, "description": kind, "source_id": source_id,
            "file_path": source_id}


class LightRAGDataStore(BaseLightRAGDataStore):
    """LightRAG with its local file storage in `working_dir`, driven by the caller's model
    function and embedding function (with its dimension). Further keyword arguments go to
    LightRAG (a `tokenizer`, chunk sizes, storage choices)."""

    def __init__(self, working_dir, llm_model_func, embedding_func, embedding_dim=None, max_token_size=8192, **kwargs):
        from lightrag import LightRAG
        from lightrag.utils import EmbeddingFunc

        if not isinstance(embedding_func, EmbeddingFunc):
            if embedding_dim is None:
                raise ValueError("embedding_dim is required with a plain embedding function")
            embedding_func = EmbeddingFunc(embedding_dim=embedding_dim, max_token_size=max_token_size,
                                           func=embedding_func)
        super().__init__(LightRAG(working_dir=str(working_dir), llm_model_func=llm_model_func,
                                  embedding_func=embedding_func, **kwargs))

    async def finalize(self):
        await self.instance.finalize_storages()
