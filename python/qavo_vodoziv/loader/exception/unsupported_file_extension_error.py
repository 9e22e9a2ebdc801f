"""Raised when a loader is given a file extension it does not read."""

from qavo_vodoziv._keywords import nearest_keyword


class UnsupportedFileExtensionError(Exception):
    """The source's extension is not one the loader reads."""

    @nearest_keyword
    def __init__(self, ext: str, loader_name: str):
        self.message = f"File extension {ext!r} is not supported for {loader_name!r}"
        super().__init__(self.message)
