"""The Google Drive downloader's error."""

from qavo_vodoziv._keywords import nearest_keyword


class GoogleDriveDownloadError(Exception):
    """The connector answered a failure instead of a file."""

    @nearest_keyword
    def __init__(self, file_id, cause):
        self.message = f"Google Drive download failed for file ID {file_id!r}: {cause}"
        super().__init__(self.message)
