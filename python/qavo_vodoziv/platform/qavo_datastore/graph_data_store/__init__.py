"""Graph-RAG stores over Graphiti, LightRAG and LlamaIndex.

Each module imports its library only when a store is built, so that the package itself loads
without them."""
