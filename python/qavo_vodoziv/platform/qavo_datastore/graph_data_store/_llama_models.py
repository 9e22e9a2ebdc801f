"""LlamaIndex models over a caller's plain functions: a language model from `lm_invoker(prompt)`
and an embedding model from `em_invoker(texts)`; either may be a coroutine function."""

import inspect

from qavo_vodoziv.platform.qavo_core.concurrency import run_awaitable


def _answer(value):
    return run_awaitable(value)


async def _aanswer(value):
    if inspect.isawaitable(value):
        return await value
    return value


def function_llm(lm_invoker, context_window=8192, num_output=1024):
    from llama_index.core.llms import CompletionResponse, CustomLLM, LLMMetadata

    class FunctionLLM(CustomLLM):
        """A completion model that asks the caller's function."""

        @property
        def metadata(self):
            return LLMMetadata(context_window=context_window, num_output=num_output, model_name="lm_invoker")

        def complete(self, prompt, formatted=False, **kwargs):
            return CompletionResponse(text=str(_answer(lm_invoker(prompt))))

        async def acomplete(self, prompt, formatted=False, **kwargs):
            return CompletionResponse(text=str(await _aanswer(lm_invoker(prompt))))

        def stream_complete(self, prompt, formatted=False, **kwargs):
            yield self.complete(prompt, formatted=formatted, **kwargs)

    return FunctionLLM()


def function_embedding(em_invoker):
    from llama_index.core.embeddings import BaseEmbedding

    class FunctionEmbedding(BaseEmbedding):
        """An embedding model that asks the caller's function for a list of texts."""

        def _get_query_embedding(self, query):
            return list(_answer(em_invoker([query]))[0])

        async def _aget_query_embedding(self, query):
            return list((await _aanswer(em_invoker([query])))[0])

        def _get_text_embedding(self, text):
            return list(_answer(em_invoker([text]))[0])

        def _get_text_embeddings(self, texts):
            return [list(v) for v in _answer(em_invoker(list(texts)))]

        async def _aget_text_embeddings(self, texts):
            return [list(v) for v in await _aanswer(em_invoker(list(texts)))]

    return FunctionEmbedding(model_name="em_invoker")


def resolve_models(lm_invoker, em_invoker, llm, embed_model):
    """The language model and embedding model a store offers: given ones, else ones over the functions."""
    if llm is None and lm_invoker is not None:
        llm = function_llm(lm_invoker)
    if embed_model is None and em_invoker is not None:
        embed_model = function_embedding(em_invoker)
    return llm, embed_model


async def delete_document(store, document_id):
    """Deletes the chunk nodes whose source document is `document_id`, what was extracted from
    them, and the document's own node (the implicit extractor links chunks to it)."""
    chunks = store.get(properties={"ref_doc_id": document_id})
    chunk_ids = [node.id for node in chunks]
    for chunk_id in chunk_ids:
        store.delete(properties={"triplet_source_id": chunk_id})
    store.delete(ids=chunk_ids + [document_id])
