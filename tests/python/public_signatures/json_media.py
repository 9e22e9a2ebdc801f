"""The JSON element and service-result loaders, the audio, image and video loaders with their
video helpers, and the media element parsers."""

from _shared import LOAD, PARSE

JSON = "qavo_vodoziv.loader.json."
VIDEO = "qavo_vodoziv.loader.video."
IMAGE = "qavo_vodoziv.parser.image."

ROWS = [
    (JSON + "json_elements_loader", "JSONElementsLoader", "()"),
    (JSON + "json_elements_loader", "JSONElementsLoader.load", LOAD),
    (JSON + "brasko_json_loader", "BraskoJSONLoader", "()"),
    (JSON + "brasko_json_loader", "BraskoJSONLoader.load", LOAD),
    (JSON + "brasko_scrape_json_loader", "BraskoScrapeJSONLoader", "()"),
    (JSON + "brasko_scrape_json_loader", "BraskoScrapeJSONLoader.load", LOAD),
    (JSON + "keldo_json_loader", "KeldoJSONLoader", "(include_json=True, include_markdown=True)"),
    (JSON + "keldo_json_loader", "KeldoJSONLoader.load", LOAD),
    ("qavo_vodoziv.loader.audio.audio_loader", "AudioLoader", "(converter_configs=None)"),
    ("qavo_vodoziv.loader.audio.audio_loader", "AudioLoader.load", LOAD),
    ("qavo_vodoziv.loader.image.image_loader", "ImageLoader", "()"),
    ("qavo_vodoziv.loader.image.image_loader", "ImageLoader.load", LOAD),
    ("qavo_vodoziv.loader.image.image_loader", "ImageLoader.is_image_file", "(self, source)"),
    (VIDEO + "video_caption_loader", "VideoCaptionLoader", "(video_to_caption, segment_level_elements=False)"),
    (VIDEO + "video_caption_loader", "VideoCaptionLoader.load", LOAD),
    (VIDEO + "multi_model_video_caption_loader", "MultiModelVideoCaptionLoader",
     "(default_preset_name=None, default_video_captioner_kwargs=None, default_video_transcriber_kwargs=None)"),
    (VIDEO + "multi_model_video_caption_loader", "MultiModelVideoCaptionLoader.load", LOAD),
    (VIDEO + "video_transcript_loader", "VideoTranscriptLoader", "(converter_configs=None)"),
    (VIDEO + "video_transcript_loader", "VideoTranscriptLoader.load", LOAD),
    (VIDEO + "video_loader_utils", "is_supported_video_file", "(file_path)"),
    (VIDEO + "video_loader_utils", "extract_video_frame_at_timestamp",
     "(video_source, timestamps, output_format='PNG')"),
    (VIDEO + "video_loader_utils", "convert_video_to_audio_bytes",
     "(video_path, target_sample_rate=DEFAULT_SAMPLE_RATE, normalize_audio=True, audio_format='WAV', "
     "audio_subtype=None)"),
    (VIDEO + "video_loader_utils", "audio_to_bytes", "(audio_data, sample_rate, audio_format='WAV', subtype=None)"),
    (IMAGE + "image_png_repair_parser", "ImagePngRepairParser", "()"),
    (IMAGE + "image_png_repair_parser", "ImagePngRepairParser.parse", PARSE),
    (IMAGE + "image_mime_normalization_parser", "ImageMIMENormalizationParser",
     "(target_mime_type='image/png', supported_mime_types=None)"),
    (IMAGE + "image_mime_normalization_parser", "ImageMIMENormalizationParser.parse", PARSE),
    (IMAGE + "image_plain_small_filter_parser", "ImagePlainSmallFilterParser",
     "(min_width=4, min_height=4, contrast_threshold=0.05)"),
    (IMAGE + "image_plain_small_filter_parser", "ImagePlainSmallFilterParser.parse", PARSE),
    ("qavo_vodoziv.parser.video.video_caption_granularity_parser", "VideoCaptionGranularityParser",
     "(video_levels=None)"),
    ("qavo_vodoziv.parser.video.video_caption_granularity_parser", "VideoCaptionGranularityParser.parse", PARSE),
    ("qavo_vodoziv.parser.video.video_caption_granularity_parser", "VideoLevel", None),
]
