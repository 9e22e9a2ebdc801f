"""Python contract of the stage contracts, the pipelines, the loader helpers and exceptions."""
import asyncio
import logging
import pathlib

import pytest


def _element(text):
    return {"text": text, "structure": "paragraph",
            "metadata": {"source": "s", "source_type": "txt", "loaded_datetime": "d"}}


def test_incomplete_contract_subclasses_cannot_be_built():
    from qavo_vodoziv.chunker import BaseChunker
    from qavo_vodoziv.data_generator import BaseDataGenerator
    from qavo_vodoziv.downloader import BaseDownloader
    from qavo_vodoziv.housekeeping import BaseHouseKeeping
    from qavo_vodoziv.indexer import BaseIndexer
    from qavo_vodoziv.loader import BaseLoader
    from qavo_vodoziv.parser import BaseParser
    from qavo_vodoziv.request_handler import BaseRequestHandler
    from qavo_vodoziv.response_handler import BaseResponseHandler

    for base in (BaseChunker, BaseDataGenerator, BaseDownloader, BaseHouseKeeping, BaseIndexer, BaseLoader,
                 BaseParser, BaseRequestHandler, BaseResponseHandler):
        with pytest.raises(TypeError):
            type("Incomplete", (base,), {})()

    class Responses(BaseResponseHandler):
        def handle_success_response(self, **kwargs): pass
        def handle_deleted_response(self, **kwargs): pass

    with pytest.raises(TypeError):
        Responses()
    Responses.handle_failed_response = lambda self, **kwargs: None
    Responses.__abstractmethods__ = frozenset()
    assert Responses().handle_failed_response(x=1) is None

    class Requests(BaseRequestHandler):
        def handle_request(self, **kwargs):
            return None

    assert Requests().handle_request(a=1) is None


def test_package_exports():
    import qavo_vodoziv.loader as loader
    import qavo_vodoziv.loader.exception as exc
    import qavo_vodoziv.parser as parser
    import qavo_vodoziv.request_handler as req

    assert loader.__all__ == ["BaseLoader", "PipelineLoader"]
    assert exc.__all__ == ["UnsupportedFileExtensionError", "VideoConversionError"]
    assert parser.__all__ == ["BaseParser", "MediaFilterParser", "PipelineParser"]
    assert req.__all__ == ["BaseRequestHandler"]


def test_core_stages_are_instances_of_their_contract():
    from qavo_vodoziv.parser import BaseParser, MediaFilterParser

    p = MediaFilterParser(["image/svg+xml"], filtered_extensions=[])
    assert isinstance(p, BaseParser) and MediaFilterParser.__module__ == "qavo_vodoziv.parser.media_filter_parser"
    with pytest.raises(ValueError, match="At least one of filtered_mime_types"):
        MediaFilterParser([], [])


def test_python_loaders_run_in_the_pipeline_with_an_async_cache(caplog):
    from qavo_vodoziv.loader import BaseLoader, PipelineLoader

    class Echo(BaseLoader):
        runs = 0  # on the class: instance attributes are part of the cache key

        def __init__(self, folder):
            self.folder = folder

        def load(self, source, loaded_elements=None, **kwargs):
            type(self).runs += 1
            return loaded_elements + [_element(f"{source}:{kwargs.get('ttl')}")]

    class Cache:
        def __init__(self):
            self.entries = {}

        async def retrieve(self, key):
            return self.entries.get(key)

        async def store(self, key, value, ttl):
            self.entries[key] = value

    cache = Cache()
    loader = Echo(pathlib.Path("/a"))
    pipeline = PipelineLoader(cache_data_store=cache)
    pipeline.add_loader(loader)
    caplog.set_level(logging.DEBUG, logger="PipelineLoader")
    first = pipeline.load("src", ttl=60)
    second = pipeline.load("src", ttl=60)
    assert first == second == [_element("src:60")] and loader.runs == 1
    assert pipeline.loaders == [loader] and pipeline.cache_data_store is cache
    texts = [r.getMessage() for r in caplog.records if r.name == "PipelineLoader"]
    assert texts[0] == "Generating cache key from pipeline loader configuration"
    assert texts[-1].startswith("Cache found for src with cache key: ")

    # Another folder (a value without an attribute map) is another configuration, another key.
    other = PipelineLoader(cache_data_store=cache)
    other.add_loader(Echo(pathlib.Path("/b")))
    other.load("src", ttl=60)
    assert len(cache.entries) == 2
    assert pipeline._get_pipeline_loader_cache_key_prefix(ttl=60) == (
        "Echo:{'folder': \"PosixPath(PosixPath('/a'))\"}_{'ttl': 60}")


def test_values_without_stable_text_disable_the_cache(caplog):
    from qavo_vodoziv.loader import BaseLoader, PipelineLoader

    class WithCallable(BaseLoader):
        def __init__(self, fn):
            self.fn = fn

        def load(self, source, loaded_elements=None, **kwargs):
            return [_element(self.fn())]

    class Cache:
        def __init__(self):
            self.entries = {}

        def retrieve(self, key):
            return self.entries.get(key)

        def store(self, key, value, ttl):
            self.entries[key] = value

    cache = Cache()
    for text in ("one", "two"):
        pipeline = PipelineLoader(cache)
        pipeline.add_loader(WithCallable(lambda t=text: t))
        assert pipeline.load("src")[0]["text"] == text
    assert cache.entries == {}


def test_cache_failures_and_loaded_elements_keyword():
    from qavo_vodoziv.loader import BaseLoader, PipelineLoader

    class One(BaseLoader):
        def load(self, source, loaded_elements=None, **kwargs):
            return [_element(source)]

    class Broken:
        async def retrieve(self, key):
            raise RuntimeError("down")

        async def store(self, key, value, ttl):
            raise RuntimeError("full")

    pipeline = PipelineLoader(Broken())
    pipeline.add_loader(One())
    assert pipeline.load("x") == [_element("x")]
    with pytest.raises(TypeError):
        pipeline.load("x", loaded_elements=[])


def test_pipeline_parser_passes_objects_unchanged():
    from qavo_vodoziv.parser import BaseParser, PipelineParser

    class Wrap(BaseParser):
        def parse(self, loaded_elements, **kwargs):
            return ("wrapped", loaded_elements, kwargs)

    class Unwrap(BaseParser):
        def parse(self, loaded_elements, **kwargs):
            return loaded_elements

    items = [1]
    assert PipelineParser().parse(items) is items
    p = PipelineParser()
    p.add_parser(Wrap())
    p.add_parser(Unwrap())
    out = p.parse(items, flag=True)
    assert out[1] is items and out[2] == {"flag": True}
    outer = PipelineParser()
    outer.add_parser(p)
    with pytest.raises(TypeError):
        outer.parse(items)


def test_extension_guard_and_loader_exceptions():
    from qavo_vodoziv.loader.exception import UnsupportedFileExtensionError, VideoConversionError
    from qavo_vodoziv.loader.loader_utils import trim_table_empty_cells, validate_file_extension

    class Loader:
        @validate_file_extension("PDF", "PDF Miner Loader")
        def load(self, source, loaded_elements=None, **kwargs):
            return [source]

    assert Loader().load("a.pdf") == ["a.pdf"]
    assert Loader().load(source="b.PDF") == ["b.PDF"]
    with pytest.raises(UnsupportedFileExtensionError) as info:
        Loader().load("a.docx")
    assert info.value.message == str(info.value) == "File extension 'docx' is not supported for 'PDF Miner Loader'"
    with pytest.raises(KeyError):
        Loader().load()
    err = VideoConversionError("clip.mp4", "No audio stream found in the video file")
    assert err.message == "Video to audio conversion failed for 'clip.mp4': No audio stream found in the video file"
    assert trim_table_empty_cells([["a", ""], [" "]]) == [["a"]]


def test_log_texts_reach_python_logging(caplog):
    from qavo_vodoziv.parser import MediaFilterParser

    caplog.set_level(logging.DEBUG)
    element = {"text": "x", "structure": "image", "metadata": {
        "source": "page", "source_type": "html", "loaded_datetime": "d",
        "media": [{"media_id": "image_1", "media_type": "image", "media_content": "https://x/a.svg",
                   "media_content_type": "url"}]}}
    assert MediaFilterParser([], [".svg"]).parse([element]) == []
    records = [(r.name, r.levelno, r.getMessage()) for r in caplog.records if r.name == "MediaFilterParser"]
    assert ("MediaFilterParser", logging.INFO,
            "MediaFilterParser filtered 1 out of 1 media items (0 remaining) from source=page. "
            "Filtered media IDs: image_1") in records
    assert ("MediaFilterParser", logging.DEBUG,
            "Filtering out media (media_id=image_1, source=page): https://x/a.svg") in records


def test_value_identifiers_mark_repeated_objects_and_skip_private_state():
    from qavo_vodoziv.loader import PipelineLoader

    shared = [1, 2]
    shared.append(shared)
    assert PipelineLoader._get_stable_value_identifier(shared, set()) == "[1,2,<circular_ref:list>]"
    assert PipelineLoader._get_stable_value_identifier({"b": None, "a": "1"}, set()) == "{a:1,b:None}"

    class Settings:
        def __init__(self):
            self.size = 3
            self._secret = "x"
            self.logger = "y"

    visited = set()
    assert PipelineLoader._get_stable_value_identifier(Settings(), visited) == "Settings(size=3)"
    assert len(visited) == 1

    class Plain:
        pass

    assert PipelineLoader._get_stable_value_identifier(Plain(), set()) == "Plain"


def test_cache_works_for_a_host_whose_event_loop_runs():
    from qavo_vodoziv.loader import BaseLoader, PipelineLoader

    runs = []

    class One(BaseLoader):  # its settings (none) are part of the cache key
        def load(self, source, loaded_elements=None, **kwargs):
            runs.append(source)
            return [_element(source)]

    class Cache:
        def __init__(self):
            self.values = {}

        async def retrieve(self, key):
            await asyncio.sleep(0)
            return self.values.get(key)

        async def store(self, key, value, ttl):
            self.values[key] = value

    cache, loader = Cache(), One()
    pipeline = PipelineLoader(cache)
    pipeline.add_loader(loader)

    async def main():
        return pipeline.load("x"), pipeline.load("x")

    assert asyncio.run(main()) == ([_element("x")], [_element("x")])
    assert runs == ["x"] and len(cache.values) == 1  # the second load came from the cache
