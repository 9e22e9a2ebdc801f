"""The signatures many stages share, as their contracts give them."""

LOAD = "(self, source, loaded_elements=None, **kwargs)"
PARSE = "(self, loaded_elements, **kwargs)"
GENERATE = "(self, elements, **kwargs)"
DOWNLOAD = "(self, source, output, **kwargs)"
# The nine chunk operations of an indexer, each also taking free keyword arguments.
INDEXER_OPERATIONS = [
    ("index_file_chunks", "(self, elements, file_id, **kwargs)"),
    ("get_file_chunks", "(self, file_id, page=0, size=20, **kwargs)"),
    ("delete_file_chunks", "(self, file_id, **kwargs)"),
    ("index_chunks", "(self, elements, **kwargs)"),
    ("index_chunk", "(self, element, **kwargs)"),
    ("get_chunk", "(self, chunk_id, file_id, **kwargs)"),
    ("update_chunk", "(self, element, **kwargs)"),
    ("update_chunk_metadata", "(self, chunk_id, file_id, metadata, **kwargs)"),
    ("delete_chunk", "(self, chunk_id, file_id, **kwargs)"),
]
