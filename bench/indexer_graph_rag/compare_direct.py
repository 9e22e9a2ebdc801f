"""Times the LlamaIndex graph-RAG indexer against LlamaIndex used directly on the same chunks:
the same in-memory property graph, the same implicit and dynamic extractors, the same scripted
model and embedding functions (instant answers, so what is left is the two code paths). Also
times the LightRAG indexer over LightRAG's local file storage.

Run with the graph-RAG virtual environment:
    PYTHONPATH=build/python build/venv-graphrag/bin/python bench/indexer_graph_rag/compare_direct.py [chunks]
"""

import asyncio
import hashlib
import json
import sys
import tempfile
import time

import numpy as np


def vector(text, dim=8):
    digest = hashlib.sha256(text.encode("utf-8")).digest()
    return [b / 255.0 + 0.01 for b in digest[:dim]]


def lm(prompt):
    return json.dumps([{"head": "Zorblat", "head_type": "PERSON", "relation": "KNOWS", "tail": "Quixel",
                        "tail_type": "PERSON"}])


def em(texts):
    return [vector(t) for t in texts]


def elements(count, file_id):
    return [{"text": f"Chunk {i} of the file: Zorblat knows Quixel. " * 4, "structure": "paragraph",
             "metadata": {"source": "a.txt", "source_type": "txt", "loaded_datetime": "2024", "file_id": file_id,
                          "chunk_id": f"{file_id}-{i}"}} for i in range(count)]


def best_of(runs, fn):
    times = []
    for _ in range(runs):
        start = time.perf_counter()
        fn()
        times.append(time.perf_counter() - start)
    return min(times)


def llama_index(count):
    from llama_index.core import PropertyGraphIndex
    from llama_index.core.indices.property_graph import DynamicLLMPathExtractor, ImplicitPathExtractor
    from llama_index.core.schema import MetadataMode, NodeRelationship, RelatedNodeInfo, TextNode

    from qavo_vodoziv.indexer.graph import LlamaIndexGraphRAGIndexer
    from qavo_vodoziv.platform.qavo_datastore.graph_data_store.llama_index_graph_rag_data_store import (
        LlamaIndexGraphRAGDataStore,
    )

    def through_indexer():
        store = LlamaIndexGraphRAGDataStore(lm_invoker=lm, em_invoker=em)
        answer = LlamaIndexGraphRAGIndexer(store).index_file_chunks(elements(count, "f"), "f")
        assert answer["success"], answer

    def direct():
        store = LlamaIndexGraphRAGDataStore(lm_invoker=lm, em_invoker=em)
        index = PropertyGraphIndex.from_existing(
            llm=store.llm, kg_extractors=[ImplicitPathExtractor(), DynamicLLMPathExtractor(llm=store.llm)],
            embed_model=store.embed_model, embed_kg_nodes=True, property_graph_store=store)
        nodes = []
        for e in elements(count, "f"):
            node = TextNode(id_=e["metadata"]["chunk_id"], text=e["text"], metadata={}, metadata_mode=MetadataMode.EMBED)
            node.relationships = {NodeRelationship.SOURCE: RelatedNodeInfo(node_id="f")}
            nodes.append(node)
        index.insert_nodes(nodes)

    return best_of(3, through_indexer), best_of(3, direct)


def light_rag(count):
    from lightrag.utils import Tokenizer

    from qavo_vodoziv.indexer.graph import LightRAGGraphRAGIndexer
    from qavo_vodoziv.platform.qavo_datastore.graph_data_store.light_rag_data_store import LightRAGDataStore

    class Characters:
        def encode(self, content):
            return [ord(c) for c in content]

        def decode(self, tokens):
            return "".join(chr(t) for t in tokens)

    async def llm(prompt, system_prompt=None, history_messages=None, **kwargs):
        return "entity<|#|>Zorblat<|#|>person<|#|>Zorblat appears.\n<|COMPLETE|>"

    async def embed(texts):
        return np.array([vector(t) for t in texts])

    with tempfile.TemporaryDirectory() as folder:
        store = LightRAGDataStore(folder, llm, embed, embedding_dim=8, tokenizer=Tokenizer("chars", Characters()))
        indexer = LightRAGGraphRAGIndexer(store)
        start = time.perf_counter()
        answer = indexer.index_file_chunks(elements(count, "f"), "f")
        took = time.perf_counter() - start
        assert answer["success"], answer
        start = time.perf_counter()
        assert indexer.delete_file_chunks("f")["success"]
        deleted = time.perf_counter() - start
        asyncio.get_event_loop().run_until_complete(store.finalize())
    return took, deleted


def main():
    count = int(sys.argv[1]) if len(sys.argv) > 1 else 200
    through, direct = llama_index(count)
    print(f"LlamaIndex, {count} chunks: indexer {through:.3f} s ({count / through:.0f} chunks/s), "
          f"LlamaIndex directly {direct:.3f} s ({count / direct:.0f} chunks/s), "
          f"indexer overhead {100 * (through - direct) / direct:+.1f}%")
    took, deleted = light_rag(count)
    print(f"LightRAG, {count} chunks: index {took:.3f} s ({count / took:.0f} chunks/s), delete by file {deleted:.3f} s")


if __name__ == "__main__":
    main()
