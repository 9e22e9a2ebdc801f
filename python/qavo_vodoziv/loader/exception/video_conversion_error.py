"""Raised when a video's sound track cannot be turned into audio."""

from qavo_vodoziv._keywords import nearest_keyword


class VideoConversionError(Exception):
    """Video to audio conversion failed."""

    @nearest_keyword
    def __init__(self, video_path: str, cause: str):
        self.message = f"Video to audio conversion failed for '{video_path}': {cause}"
        super().__init__(self.message)
