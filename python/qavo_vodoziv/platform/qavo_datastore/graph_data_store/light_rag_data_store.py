"""LightRAG stores: a LightRAG instance plus a record, in its own knowledge graph, of which
chunks belong to which file (a file node joined to a node per chunk) and which LightRAG
document holds each chunk's text (the chunk id itself, unless the chunk was indexed again or
shares its text with another chunk: LightRAG keeps a text once). A document that chunks share,
or that is not named after its chunk, has a node of its own joined to the chunks it holds the
text of, and goes with the last of them. A chunk's node also lists, under "written_documents",
the documents written for it that its record does not name: one is listed before LightRAG is
given it and until it is deleted, so that a document a failed call could not delete goes at the
next call for the chunk, or with the chunk or its file."""

import json

_FILE_PREFIX = "qavo-file:"
_CHUNK_PREFIX = "qavo-chunk:"
_DOCUMENT_PREFIX = "qavo-document:"
_FILE_TYPE = "qavo_file"
_CHUNK_TYPE = "qavo_chunk"
_DOCUMENT_TYPE = "qavo_document"
_HAS_CHUNK = "has_chunk"
_HOLDS_TEXT = "holds_text"
_DOCUMENT = "document_id"
_WRITTEN = "written_documents"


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
            if held and held.get(_WRITTEN):
                # The document the record names is no longer only written: it is indexed.
                _set_written(node, [d for d in _written(held) if d != (node.get(_DOCUMENT) or chunk_id)])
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
        and, when LightRAG finished indexing it and it holds this chunk's text, its text."""
        documents = [await self._document_of(chunk_id) for chunk_id in chunk_ids]
        found = await self.instance.doc_status.get_by_ids(documents)
        held = {}
        for chunk_id, document, status in zip(chunk_ids, documents, found):
            if not status:
                continue
            text = None
            if _state(status) == "processed" and await self._holds(chunk_id, document):
                doc = await self.instance.full_docs.get_by_id(document)
                text = doc.get("content") if doc else None
            held[chunk_id] = {"document_id": document, "text": text}
        return held

    async def text_holders(self, texts):
        """For each text, LightRAG's key for it (LightRAG keeps one document per key and skips
        the others) and the document holding it, if any, with whether LightRAG finished
        indexing that document. None for a LightRAG that keeps every document it is given."""
        key_of = _content_key()
        doc_status = self.instance.doc_status
        if key_of is None or not hasattr(doc_status, "get_doc_by_content_hash"):
            return None
        found = {}
        holders = []
        for text in texts:
            key = key_of(text)
            if key not in found:
                found[key] = await doc_status.get_doc_by_content_hash(key)
            hit = found[key]
            holders.append({"key": key, "document_id": hit[0] if hit else None,
                            "finished": bool(hit) and _state(hit[1]) == "processed"})
        return holders

    async def record_documents(self, chunk_ids, document_ids):
        """Records that each chunk's text is held by the document at the same position."""
        graph = self.instance.chunk_entity_relation_graph
        for chunk_id, document in zip(chunk_ids, document_ids):
            chunk_node = _CHUNK_PREFIX + chunk_id
            node = dict(await graph.get_node(chunk_node) or _node(chunk_node, _CHUNK_TYPE, chunk_id))
            before = node.get(_DOCUMENT) or chunk_id
            others = await self._holders(document) - {chunk_id}
            node[_DOCUMENT] = document
            # The document named before stays listed as written for the chunk until it is deleted.
            written = [d for d in _written(node) if d != document]
            if before != document and before not in written:
                written.append(before)
            _set_written(node, written)
            await graph.upsert_node(chunk_node, node)
            if before != document and await graph.has_node(_DOCUMENT_PREFIX + before):
                await graph.remove_edges([(_DOCUMENT_PREFIX + before, chunk_node)])
            if others or chunk_id not in _named_holders(document) or await graph.has_node(_DOCUMENT_PREFIX + document):
                await self._list_holders(document, others | {chunk_id})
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
        """Deletes one LightRAG document, unless it is fully indexed and a chunk's record names
        it; either way it is no longer listed as written for the chunk it is named after. The
        record of chunks and files stays as it is."""
        await self._drop_document(document_id)
        graph = self.instance.chunk_entity_relation_graph
        for chunk_id in _named_holders(document_id):
            node = await graph.get_node(_CHUNK_PREFIX + chunk_id)
            if node and document_id in _written(node):
                await self._list_written(chunk_id, node, [d for d in _written(node) if d != document_id])
        await graph.index_done_callback()

    async def record_written(self, file_id, chunk_ids, document_ids):
        """Lists each document as written for the chunk at the same position, before LightRAG
        is given it; a chunk new to the store is recorded under the file."""
        graph = self.instance.chunk_entity_relation_graph
        file_node = _FILE_PREFIX + file_id
        for chunk_id, document in zip(chunk_ids, document_ids):
            chunk_node = _CHUNK_PREFIX + chunk_id
            node = await graph.get_node(chunk_node)
            if node is None:
                await graph.upsert_node(file_node, _node(file_node, _FILE_TYPE, file_id))
                node = _node(chunk_node, _CHUNK_TYPE, chunk_id)
                await graph.upsert_node(chunk_node, node)
                await graph.upsert_edge(file_node, chunk_node, {
                    "keywords": _HAS_CHUNK, "description": _HAS_CHUNK, "weight": 1.0, "source_id": chunk_id})
            written = _written(node)
            if document not in written:
                await self._list_written(chunk_id, node, written + [document])
        await graph.index_done_callback()

    async def delete_written(self, chunk_ids):
        """Deletes the documents written for the chunks that their records do not name (each
        unless it is fully indexed and another chunk's record names it)."""
        graph = self.instance.chunk_entity_relation_graph
        try:
            for chunk_id in chunk_ids:
                await self._delete_written(chunk_id)
        finally:
            await graph.index_done_callback()

    async def _document_of(self, chunk_id):
        node = await self.instance.chunk_entity_relation_graph.get_node(_CHUNK_PREFIX + chunk_id)
        return (node or {}).get(_DOCUMENT) or chunk_id

    async def _listed_holders(self, document):
        """The chunks listed under the document's own node; None when it has none."""
        graph = self.instance.chunk_entity_relation_graph
        document_node = _DOCUMENT_PREFIX + document
        if not await graph.has_node(document_node):
            return None
        listed = set()
        for source, target in await graph.get_node_edges(document_node) or []:
            other = target if source == document_node else source
            if other.startswith(_CHUNK_PREFIX):
                listed.add(other[len(_CHUNK_PREFIX):])
        return listed

    async def _holders(self, document):
        """The chunks whose record names the document as holding their text."""
        listed = await self._listed_holders(document)
        if listed is not None:
            return listed
        # A document without a node of its own is named after its one chunk.
        graph = self.instance.chunk_entity_relation_graph
        holders = set()
        for chunk_id in _named_holders(document):
            node = await graph.get_node(_CHUNK_PREFIX + chunk_id)
            if node and (node.get(_DOCUMENT) or chunk_id) == document:
                holders.add(chunk_id)
        return holders

    async def _holds(self, chunk_id, document):
        """Whether the document holds the text of the chunk whose record names it (or that an
        earlier attempt left unrecorded under the chunk's own id)."""
        listed = await self._listed_holders(document)
        return listed is None or chunk_id in listed

    async def _list_holders(self, document, chunk_ids):
        graph = self.instance.chunk_entity_relation_graph
        document_node = _DOCUMENT_PREFIX + document
        await graph.upsert_node(document_node, _node(document_node, _DOCUMENT_TYPE, document))
        for chunk_id in sorted(chunk_ids):
            await graph.upsert_edge(document_node, _CHUNK_PREFIX + chunk_id, {
                "keywords": _HOLDS_TEXT, "description": _HOLDS_TEXT, "weight": 1.0, "source_id": chunk_id})

    async def _delete_document(self, document_id):
        result = await self.instance.adelete_by_doc_id(document_id)
        status = getattr(result, "status", "success")
        if status not in ("success", "not_found"):
            raise RuntimeError(getattr(result, "message", f"Deleting document {document_id} failed"))
        graph = self.instance.chunk_entity_relation_graph
        if await graph.has_node(_DOCUMENT_PREFIX + document_id):
            await graph.delete_node(_DOCUMENT_PREFIX + document_id)

    async def _list_written(self, chunk_id, node, documents):
        chunk_node = _CHUNK_PREFIX + chunk_id
        node = dict(node or _node(chunk_node, _CHUNK_TYPE, chunk_id))
        _set_written(node, documents)
        await self.instance.chunk_entity_relation_graph.upsert_node(chunk_node, node)

    async def _delete_written(self, chunk_id):
        node = await self.instance.chunk_entity_relation_graph.get_node(_CHUNK_PREFIX + chunk_id)
        written = _written(node)
        named = (node or {}).get(_DOCUMENT) or chunk_id
        for document in [d for d in written if d != named]:
            await self._drop_document(document)
            written.remove(document)
            await self._list_written(chunk_id, node, written)

    async def _drop_document(self, document_id):
        if await self._holders(document_id):
            status = await self.instance.doc_status.get_by_id(document_id)
            if status and _state(status) == "processed":
                return
        await self._delete_document(document_id)

    async def _delete_chunk(self, chunk_id):
        # What was written for the chunk goes first, then the document that goes with the last
        # chunk whose record names it.
        await self._delete_written(chunk_id)
        document = await self._document_of(chunk_id)
        if not await self._holders(document) - {chunk_id}:
            await self._delete_document(document)
        graph = self.instance.chunk_entity_relation_graph
        chunk_node = _CHUNK_PREFIX + chunk_id
        if await graph.has_node(chunk_node):
            await graph.delete_node(chunk_node)


def _named_holders(document):
    """The chunks a document may be named after: the chunk id itself, or a chunk id and '#' and
    a digest for a chunk indexed again."""
    return {document, document.rpartition("#")[0]} - {""}


def _written(node):
    """The documents a chunk's node lists as written for it."""
    listed = (node or {}).get(_WRITTEN)
    return json.loads(listed) if listed else []


def _set_written(node, documents):
    # An empty text, not an absent key: a graph merges the keys of an update into the node's.
    node[_WRITTEN] = json.dumps(documents) if documents else ""


def _content_key():
    """LightRAG's key of a text: the hash of the text as LightRAG cleans it before storing it;
    None for a LightRAG without content keys."""
    try:
        from lightrag.utils import sanitize_text_for_encoding
        from lightrag.utils_pipeline import compute_text_content_hash
    except ImportError:
        return None
    return lambda text: compute_text_content_hash(sanitize_text_for_encoding(text))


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
