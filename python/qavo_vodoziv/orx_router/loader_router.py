"""The loader router."""

# The file tests the router uses come with their loader modules, as a host importing them would.
from qavo_vodoziv.loader.csv.pandas_loader import CSV_VARIANTS  # noqa: F401
from qavo_vodoziv.loader.html.utils.html_utils import is_html_json  # noqa: F401
from qavo_vodoziv.loader.image import ImageLoader  # noqa: F401
from qavo_vodoziv.loader.json.json_elements_loader import JSON  # noqa: F401
from qavo_vodoziv.loader.txt import TXTLoader  # noqa: F401
from qavo_vodoziv.loader.video.video_loader_utils import is_supported_video_file  # noqa: F401
from qavo_vodoziv._core.orx_router.loader_router import LoaderRouter, _YOUTUBE_PATTERN

__all__ = ["LoaderRouter"]
