"""The connectors SDK as the Google Drive downloader uses it.

A host may pass its own `client_factory` to `GoogleDriveDownloader`: a callable taking
`api_key=` and `api_base_url=` and answering a client with
  authenticate(identifier, secret) -> user (with `.token`)
  user_has_integration(name, token) -> bool
  connect(name) -> connector, whose action(name).params(p).token(t).run().get_all_items()
answers the items: dicts whose "data" is a connector file (with `.filename` and `.file`
bytes) or the decoded error body.
"""

_connector_file_class = None


def sdk_client_factory():
    """The default factory: `qz_connectors_sdk`'s client, imported when a download first needs it."""
    global _connector_file_class
    from qz_connectors_sdk.connector import QZConnectors
    from qz_connectors_sdk.models.file import ConnectorFile

    _connector_file_class = ConnectorFile
    return QZConnectors


def is_connector_file(data):
    """Whether an item's data is the file record (the SDK's class, or any object with a
    `file` of bytes that is not a mapping)."""
    if _connector_file_class is not None and isinstance(data, _connector_file_class):
        return True
    if data is None or isinstance(data, dict):
        return False
    return isinstance(getattr(data, "file", None), (bytes, bytearray))
