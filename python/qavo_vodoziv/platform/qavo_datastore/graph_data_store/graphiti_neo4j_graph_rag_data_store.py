"""The Graphiti store on Neo4j: one episode per chunk, with the chunk id and the document id kept
on the episode node so that both can find it again."""

import datetime
import os

from qavo_vodoziv.platform.qavo_datastore.graph_data_store._loop import LoopThread
from qavo_vodoziv.platform.qavo_datastore.graph_data_store.graphiti_graph_rag_data_store import (
    GraphitiGraphRAGDataStore,
)

class GraphitiNeo4jGraphRAGDataStore(GraphitiGraphRAGDataStore):
    """Graphiti over a Neo4j Bolt address, built with the caller's language-model client,
    embedder and (optionally) cross-encoder; `index_name` is Graphiti's group id."""

    def __init__(self, uri, user, password, llm_client, embedder, index_name, cross_encoder=None,
                 source_description="document chunk"):
        # A library does not report usage on its host's behalf.
        os.environ.setdefault("GRAPHITI_TELEMETRY_ENABLED", "false")
        from graphiti_core import Graphiti

        self.index_name = index_name
        self._source_description = source_description
        self._loop = LoopThread("graphiti-store")
        self._ready = False

        async def build():
            return Graphiti(uri, user, password, llm_client=llm_client, embedder=embedder,
                            cross_encoder=cross_encoder or _OrderRanker())

        self._graphiti = self._loop.run_sync(build())

    @property
    def graphiti(self):
        return self._graphiti

    async def insert(self, chunks, **kwargs):
        return await self._loop.run(self._insert(list(chunks), kwargs))

    async def delete_by_chunk_id(self, chunk_id):
        return await self._loop.run(self._delete_where("chunk_id", chunk_id))

    async def delete_by_document_id(self, document_id, **kwargs):
        return await self._loop.run(self._delete_where("document_id", document_id))

    def close(self):
        try:
            self._loop.run_sync(self._graphiti.close())
        finally:
            self._loop.close()

    async def _ensure_ready(self):
        if not self._ready:
            await self._graphiti.build_indices_and_constraints()
            self._ready = True

    async def _insert(self, chunks, kwargs):
        from graphiti_core.nodes import EpisodeType

        await self._ensure_ready()
        reference_time = kwargs.pop("reference_time", None) or datetime.datetime.now(datetime.timezone.utc)
        for chunk in chunks:
            result = await self._graphiti.add_episode(
                name=chunk.id, episode_body=chunk.content, source_description=self._source_description,
                reference_time=reference_time, source=EpisodeType.text, group_id=self.index_name, **kwargs)
            await self._graphiti.driver.execute_query(
                "MATCH (e:Episodic {uuid: $uuid}) SET e.chunk_id = $chunk_id, e.document_id = $document_id",
                uuid=result.episode.uuid, chunk_id=chunk.id, document_id=chunk.metadata.get("document_id"))
            # A chunk indexed again replaces its earlier episode, once the new one is stored.
            await self._delete_where("chunk_id", chunk.id, keep=result.episode.uuid)

    async def _delete_where(self, key, value, keep=None):
        await self._ensure_ready()
        records, _, _ = await self._graphiti.driver.execute_query(
            f"MATCH (e:Episodic {{group_id: $group_id, {key}: $value}}) WHERE e.uuid <> $keep RETURN e.uuid AS uuid",
            group_id=self.index_name, value=value, keep=keep or "")
        await self._remove([record["uuid"] for record in records])

    async def _remove(self, episode_uuids):
        from graphiti_core.errors import NodeNotFoundError

        for episode_uuid in episode_uuids:
            try:
                await self._graphiti.remove_episode(episode_uuid)
            except NodeNotFoundError:
                pass


def _OrderRanker():
    """A cross-encoder that keeps the search order, for callers that give none."""
    from graphiti_core.cross_encoder.client import CrossEncoderClient

    class OrderRanker(CrossEncoderClient):
        async def rank(self, query, passages):
            count = len(passages)
            return [(passage, 1.0 - index / max(count, 1)) for index, passage in enumerate(passages)]

    return OrderRanker()
