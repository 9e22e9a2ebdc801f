"""The stage contracts, the loader helpers and exceptions, the pipelines, the media filter and the
file and image utilities."""

from _shared import DOWNLOAD, GENERATE, INDEXER_OPERATIONS, LOAD, PARSE

PIPELINE = "qavo_vodoziv.loader.pipeline_loader"
MEDIA_FILTER = "qavo_vodoziv.parser.media_filter_parser"
FILES = "qavo_vodoziv.utils.file_utils"

ROWS = [
    ("qavo_vodoziv.loader.base_loader", "BaseLoader.load", LOAD),
    ("qavo_vodoziv.loader.loader_utils", "validate_file_extension", "(expected_extensions, loader_name)"),
    ("qavo_vodoziv.loader.loader_utils", "create_base_element_metadata", "(source, source_type)"),
    ("qavo_vodoziv.loader.loader_utils", "trim_table_empty_cells", "(table)"),
    ("qavo_vodoziv.loader.exception.unsupported_file_extension_error", "UnsupportedFileExtensionError",
     "(ext, loader_name)"),
    ("qavo_vodoziv.loader.exception.video_conversion_error", "VideoConversionError", "(video_path, cause)"),
    ("qavo_vodoziv.parser.base_parser", "BaseParser.parse", PARSE),
    ("qavo_vodoziv.parser.pipeline_parser", "PipelineParser", "()"),
    ("qavo_vodoziv.parser.pipeline_parser", "PipelineParser.add_parser", "(self, parser)"),
    ("qavo_vodoziv.parser.pipeline_parser", "PipelineParser.parse", "(self, elements, **kwargs)"),
    ("qavo_vodoziv.chunker.base_chunker", "BaseChunker.chunk", "(self, elements, **kwargs)"),
    ("qavo_vodoziv.data_generator.base_data_generator", "BaseDataGenerator.generate", GENERATE),
    ("qavo_vodoziv.chunker.utils", "create_base_chunk_metadata", "(metadata)"),
    ("qavo_vodoziv.downloader.base_downloader", "BaseDownloader.download", DOWNLOAD),
    *[("qavo_vodoziv.indexer.base_indexer", f"BaseIndexer.{op}", params) for op, params in INDEXER_OPERATIONS],
    ("qavo_vodoziv.housekeeping.base_housekeeping", "BaseHouseKeeping.housekeeping", "(self, folder_path)"),
    (PIPELINE, "PipelineLoader", "(cache_data_store=None)"),
    (PIPELINE, "PipelineLoader.add_loader", "(self, loader)"),
    (PIPELINE, "PipelineLoader.load", "(self, source, **kwargs)"),
    ("qavo_vodoziv.request_handler.base_request_handler", "BaseRequestHandler.handle_request", "(self, **kwargs)"),
    *[("qavo_vodoziv.response_handler.base_response_handler", f"BaseResponseHandler.{op}", "(self, **kwargs)")
      for op in ("handle_success_response", "handle_deleted_response", "handle_failed_response")],
    (MEDIA_FILTER, "MediaFilterParser", "(filtered_mime_types, filtered_extensions)"),
    (MEDIA_FILTER, "MediaFilterParser.parse", PARSE),
    (FILES, "create_folder", "(folder_path)"),
    (FILES, "create_full_path", "(dir_path, filename, file_extension)"),
    (FILES, "save_to_json", "(elements, folder_path, file_name)"),
    (FILES, "save_to_csv", "(elements, folder_path, file_name)"),
    (FILES, "save_file", "(content, filename)"),
    (FILES, "read_json_file", "(file_path)"),
    ("qavo_vodoziv.utils.image_utils", "prepare_image_bytes_for_pil", "(image_bytes)"),
]
