"""The LlamaIndex property-graph store on Neo4j, with the models its index uses."""

from typing import Any, Callable, Optional

from llama_index.graph_stores.neo4j import Neo4jPropertyGraphStore

from qavo_vodoziv.platform.qavo_datastore.graph_data_store._llama_models import delete_document, resolve_models


class LlamaIndexNeo4jGraphRAGDataStore(Neo4jPropertyGraphStore):
    """A property graph in Neo4j (Bolt address `url`). `llm` and `embed_model` are LlamaIndex
    models, or are built over the caller's `lm_invoker(prompt)` and `em_invoker(texts)`. The
    schema is not read at start (that needs the APOC plug-in); pass `refresh_schema=True` where
    the server has it."""

    def __init__(self, username: str, password: str, url: str, database: str = "neo4j",
                 lm_invoker: Optional[Callable[..., Any]] = None, em_invoker: Optional[Callable[..., Any]] = None,
                 llm: Any = None, embed_model: Any = None, refresh_schema: bool = False, **kwargs: Any) -> None:
        super().__init__(username=username, password=password, url=url, database=database,
                         refresh_schema=refresh_schema, **kwargs)
        self.llm, self.embed_model = resolve_models(lm_invoker, em_invoker, llm, embed_model)

    async def delete_by_document_id(self, document_id, **kwargs):
        await delete_document(self, document_id)
