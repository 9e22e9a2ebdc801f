"""Google Workspace loaders."""

from qavo_vodoziv.loader.google.google_docs_json_loader import GoogleDocsJSONLoader

__all__ = ["GoogleDocsJSONLoader"]
