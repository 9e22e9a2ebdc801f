"""Operations open to subclasses: a Python override is what the C++ stage calls, `super()` runs
the built-in step, and a class that overrides nothing keeps the built-in path."""
import base64
import os
import zlib
import struct

import pytest

from qavo_vodoziv.loader.image.image_loader import ImageLoader
from qavo_vodoziv.loader.pdf.pymupdf_loader import PyMuPDFLoader
from qavo_vodoziv.loader.pdf.pymupdf_span_loader import PyMuPDFSpanLoader
from qavo_vodoziv.loader.pdf.pymupdf_utils import convert_page_to_image_base64
from qavo_vodoziv.model import Element
from qavo_vodoziv.parser.image.image_plain_small_filter_parser import ImagePlainSmallFilterParser
from qavo_vodoziv.parser.image.image_png_repair_parser import ImagePngRepairParser
from qavo_vodoziv.parser.media_filter_parser import MediaFilterParser

from test_loader_pdf_pymupdf import tiny_pdf


def png(width=8, height=8, colour=(200, 30, 30)):
    raw = b"".join(b"\x00" + bytes(colour) * width for _ in range(height))

    def chunk(kind, body):
        return struct.pack(">I", len(body)) + kind + body + struct.pack(">I", zlib.crc32(kind + body))

    return (b"\x89PNG\r\n\x1a\n" + chunk(b"IHDR", struct.pack(">IIBBBBB", width, height, 8, 2, 0, 0, 0))
            + chunk(b"IDAT", zlib.compress(raw)) + chunk(b"IEND", b""))


def test_loader_page_step_is_overridable_and_super_runs_the_built_in_one(tmp_path):
    pdf = tiny_pdf(tmp_path / "a.pdf")
    seen = []

    class Upper(PyMuPDFLoader):
        def _extract_elements_from_page(self, page, page_idx, element_metadata, **kwargs):
            seen.append((page.number, page_idx, page.rect.width, element_metadata.source, kwargs.get("tag")))
            elements = super()._extract_elements_from_page(page, page_idx, element_metadata, **kwargs)
            assert len(convert_page_to_image_base64(page, 10)) > 0
            for e in elements:
                e.text = e.text.upper()
            return elements

    plain = PyMuPDFLoader().load(pdf)
    upper = Upper().load(pdf, tag="x")
    assert [e["text"] for e in upper] == [e["text"].upper() for e in plain] == ["HELLO", "WORLD"]
    assert seen == [(0, 0, 612.0, "a.pdf", "x")]

    class Nothing(PyMuPDFSpanLoader):
        def _extract_elememts_from_page(self, page, page_idx, element_metadata, **kwargs):
            return []

    # An empty page falls back to a whole-page image, as it does for the built-in step.
    out = Nothing(page_dpi=10).load(pdf)
    assert [e["structure"] for e in out] == ["image"]


def test_text_block_steps_take_text_dictionaries(tmp_path):
    pdf = tiny_pdf(tmp_path / "a.pdf")
    plain = PyMuPDFLoader().load(pdf)
    seen = []

    class Blocks(PyMuPDFLoader):
        def _extract_text_element(self, text_instance, page_idx, element_metadata, page_layout_width,
                                  page_layout_height, links, **kwargs):
            spans = [s["text"] for line in text_instance["lines"] for s in line["spans"]]
            seen.append((spans, len(text_instance["bbox"]), page_layout_width, links, kwargs.get("tag")))
            element, links = super()._extract_text_element(text_instance, page_idx, element_metadata,
                                                           page_layout_width, page_layout_height, links, **kwargs)
            element.text = f"<{element.text}>"
            return element, links

        def _update_font_size_frequency(self, font_style_frequency, span):
            tally = super()._update_font_size_frequency(font_style_frequency, span)
            return {(size, family.lower(), color): n for (size, family, color), n in tally.items()}

    out = Blocks().load(pdf, tag="t")
    assert [e["text"] for e in out] == ["<Hello>", "<World>"]
    assert seen[0] == (["Hello"], 4, 612, [], "t")
    assert out[0]["metadata"]["font_family"] == plain[0]["metadata"]["font_family"].lower()

    class Spans(PyMuPDFSpanLoader):
        def _extract_text_elements_per_span(self, text_instance, page_number, element_metadata, page_layout_width,
                                            page_layout_height, links, **kwargs):
            elements, links = super()._extract_text_elements_per_span(
                text_instance, page_number, element_metadata, page_layout_width, page_layout_height, links, **kwargs)
            return [e for e in elements if e.text != "World"], links

    assert [e["text"] for e in Spans().load(pdf)] == ["Hello"]


def test_a_page_kept_after_its_call_is_closed(tmp_path):
    kept = []

    class Keep(PyMuPDFLoader):
        def _extract_elements_from_page(self, page, page_idx, element_metadata, **kwargs):
            kept.append(page)
            return []

    Keep(fallback_to_image=False).load(tiny_pdf(tmp_path / "a.pdf"))
    with pytest.raises(ValueError):
        kept[0].rect


def test_image_loader_hooks(tmp_path):
    path = tmp_path / "p.png"
    path.write_bytes(png())

    class Tagged(ImageLoader):
        def is_image_file(self, source):
            return source.endswith(".png") and super().is_image_file(source)

        def _load_single_page_image(self, image_bytes, element_metadata):
            assert image_bytes == png()
            elements = super()._load_single_page_image(image_bytes, element_metadata)
            elements[0].metadata.tagged = True
            return elements

    out = Tagged().load(str(path))
    assert out[0]["metadata"]["tagged"] is True and out[0]["structure"] == "image"

    class Refuses(ImageLoader):
        def is_image_file(self, source):
            return False

    with pytest.raises(ValueError, match="^File is not a valid image file.$"):
        Refuses().load(str(path))


def media_element(*media):
    return {"text": " ".join(f"[{m['media_id']}]" for m in media), "structure": "image",
            "metadata": {"source": "s", "source_type": "pdf", "loaded_datetime": "d", "media": list(media),
                         "coordinates": [0, 100, 0, 100]}}


def image_media(media_id, content, content_type="base64"):
    return {"media_id": media_id, "media_type": "image", "media_content": content, "media_content_type": content_type}


def test_parser_hooks_replace_single_steps():
    class KeepJpeg(MediaFilterParser):
        def _matches_extension(self, path):
            return not path.endswith(".jpg") and super()._matches_extension(path)

        def _remove_media_references(self, text, filtered_media_ids):
            return super()._remove_media_references(text, filtered_media_ids) + " (filtered)"

    parser = KeepJpeg(filtered_mime_types=[], filtered_extensions=[".jpg", ".gif"])
    element = media_element(image_media("image_1", "http://h/a.jpg", "url"), image_media("image_2", "http://h/b.gif", "url"))
    out = parser.parse([element])
    assert [m["media_id"] for m in out[0]["metadata"]["media"]] == ["image_1"]
    assert out[0]["text"] == "[image_1] (filtered)"

    calls = []

    class Marking(ImagePngRepairParser):
        def _repair_image(self, image_base64, media_id):
            calls.append(media_id)
            return "repaired"

    out = Marking().parse([media_element(image_media("image_9", base64.b64encode(png()).decode()))])
    assert calls == ["image_9"] and out[0]["metadata"]["media"][0]["media_content"] == "repaired"

    class KeepAll(ImagePlainSmallFilterParser):
        def _has_meaningful_content(self, media_content):
            return True

    tiny = media_element(image_media("image_3", base64.b64encode(png(8, 8)).decode()))
    assert ImagePlainSmallFilterParser().parse([tiny]) == []  # one flat colour
    assert len(KeepAll().parse([tiny])) == 1


def test_missing_arguments_are_python_type_errors():
    with pytest.raises(TypeError):
        MediaFilterParser()
    with pytest.raises(KeyError, match="source"):
        PyMuPDFLoader().load()


def test_classes_that_override_nothing_stay_on_the_built_in_path(tmp_path):
    class Plain(PyMuPDFLoader):
        pass

    pdf = tiny_pdf(tmp_path / "a.pdf")
    assert Plain().load(pdf) == PyMuPDFLoader().load(pdf)


def test_indexer_write_payload_extension_point(tmp_path):
    from qavo_vodoziv.indexer import embedding
    from qavo_vodoziv.indexer.stores import SQLiteDataStore
    from qavo_vodoziv.indexer.vector import VectorDBIndexer
    from test_indexer import element

    class Model:
        def invoke(self, inputs):
            return [[float(len(t)), 1.0] for t in inputs]

    class Doubled(VectorDBIndexer):
        def _build_write_payload(self, chunks, vector_capability):
            pairs = super()._build_write_payload(chunks, vector_capability)
            extra = self._embed_inputs(vector_capability, ["caption"] * len(chunks))
            out = []
            for (chunk, vector), caption_vector in zip(pairs, extra):
                out.append((chunk, vector))
                twin = type(chunk)(content=chunk.content, metadata=dict(chunk.metadata), id=chunk.id + "-caption")
                out.append((twin, caption_vector))
            return out

    class Skips(VectorDBIndexer):
        def _build_write_payload(self, chunks, vector_capability):
            return []

    embedding.register_em_invoker_provider("hooks", lambda name, credentials, config: Model())
    try:
        kw = {"em_invoker_kwargs": {"model_id": "hooks/m"}, "db_engine": "sqlite",
              "db_config": {"db_path": str(tmp_path / "v.db")}}
        stores = {"sqlite": SQLiteDataStore}
        assert Doubled(data_store_map=stores).index_chunks([element(1), element(2)], **kw)["total"] == 4
        assert Skips(data_store_map=stores).index_chunks([element(3)], **kw) == {
            "success": True, "error_message": "", "total": 0}
        assert VectorDBIndexer(data_store_map=stores).index_chunks([element(4)], **kw)["total"] == 1
    finally:
        embedding.unregister_em_invoker_provider("hooks")


def pdf_element(text, size, top, page=1, structure="uncategorized"):
    return {"text": text, "structure": structure, "metadata": {
        "source": "a.pdf", "source_type": "pdf", "loaded_datetime": "d", "font_family": "Helvetica",
        "font_size": size, "coordinates": [72, 500, top, top + 12], "page_number": page,
        "layout_width": 612, "layout_height": 792}}


def test_document_parser_passes_are_overridable():
    from qavo_vodoziv.parser.document.docx_parser import DOCXParser
    from qavo_vodoziv.parser.document.pdf_parser import PDFParser

    calls = []

    class Roles(PDFParser):
        def _define_structure_based_on_metadata_role(self, elements):
            calls.append([e.text for e in elements])
            elements = super()._define_structure_based_on_metadata_role(elements)
            for e in elements:
                if e.text.startswith("Note"):
                    e.structure = "footnote"
            return elements

    elements = [pdf_element("Big title", 20, 100), pdf_element("Body text " * 20, 10, 300),
                pdf_element("Note one", 10, 400)]
    plain = PDFParser().parse(elements)
    out = Roles().parse(elements)
    assert calls and calls[0] == [e["text"] for e in plain]
    assert [e["structure"] for e in out] == [e["structure"] if not e["text"].startswith("Note") else "footnote"
                                            for e in plain]

    class KeepBlank(DOCXParser):
        def _remove_empty_elements(self, elements):
            return elements

    blank = {"text": "  ", "structure": "paragraph", "metadata": {"source": "a.docx", "source_type": "docx",
                                                                   "loaded_datetime": "d"}}
    assert DOCXParser().parse([blank]) == []
    assert len(KeepBlank().parse([blank])) == 1


def test_pdf_parser_table_steps_cross_as_dicts():
    from qavo_vodoziv.parser.document.pdf_parser import PDFParser

    body = "Body text " * 20
    elements = [pdf_element("Report", 10, 50, page=1), pdf_element(body, 10, 300, page=1),
                pdf_element("1 A note", 8, 700, page=1), pdf_element(body, 10, 750, page=1),
                pdf_element("Report", 10, 52, page=2), pdf_element(body, 10, 300, page=2)]
    seen = []

    class Loose(PDFParser):
        def _get_frequency_with_tolerance(self, element_y_coordinate_frequency, header_footer_tolerance):
            seen.append(dict(element_y_coordinate_frequency))
            return super()._get_frequency_with_tolerance(element_y_coordinate_frequency, 5)

        def _is_element_footnote(self, footnote_candidates, uncategorized_elements):
            seen.append((footnote_candidates.text, [e.text[:4] for e in uncategorized_elements]))
            return True

    plain = [e["structure"] for e in PDFParser().parse(elements)]
    loose = [e["structure"] for e in Loose().parse(elements)]
    assert plain[0] != "header" and plain[2] != "footnote"
    assert (loose[0], loose[2], loose[4]) == ("header", "footnote", "header")
    assert seen[0][(50, 62)] == 1 and seen[0][(300, 312)] == 2
    assert seen[1] == ("1 A note", ["Body", "Body"])


def test_table_chunker_steps_are_overridable():
    from qavo_vodoziv.chunker.table.table_chunker import TableChunker

    table = {"text": "t", "structure": "table", "metadata": {
        "source": "a.pdf", "source_type": "pdf", "loaded_datetime": "d", "raw_table": [["a", "b"], ["1", "2"]]}}

    class Marked(TableChunker):
        def _add_chunks_relation_metadata(self, chunked_elements, table_element_metadata):
            chunked_elements = super()._add_chunks_relation_metadata(chunked_elements, table_element_metadata)
            for e in chunked_elements:
                e.metadata.marked = table_element_metadata.source
            return chunked_elements

    plain = TableChunker().chunk([table])
    out = Marked().chunk([table])
    assert [e["metadata"]["marked"] for e in out] == ["a.pdf"] * len(plain)
    assert [e["text"] for e in out] == [e["text"] for e in plain]


def test_audio_loader_steps_are_overridable(tmp_path):
    from qavo_vodoziv.loader.audio.audio_loader import AudioLoader
    from qavo_vodoziv.platform.qavo_multimodal.schema import (AudioTranscript, AudioTranscriptMetadata,
                                                              TextResult)

    class Converter:
        def convert(self, source):
            return TextResult(result="hi", metadata=AudioTranscriptMetadata(
                segments=[AudioTranscript(text="hi", start_time=0.0, end_time=1.0, lang_id="en")]))

    class Custom(AudioLoader):
        def _initialize_audio_to_text_converters(self, converter_configs):
            return [Converter()]

        def _convert_transcripts_to_elements(self, audio_transcripts, source):
            elements = super()._convert_transcripts_to_elements(audio_transcripts, source)
            elements[0].structure = "audio"
            return elements

        @staticmethod
        def _extract_transcripts(text_result):
            return [AudioTranscript(text=t.text.upper(), start_time=t.start_time, end_time=t.end_time, lang_id=t.lang_id)
                    for t in AudioLoader._extract_transcripts(text_result)]

    out = Custom(converter_configs=[]).load("talk.wav")
    assert [(e["text"], e["structure"]) for e in out] == [("HI", "audio")]


def test_preset_video_loader_steps_are_overridable():
    from qavo_vodoziv.loader.video.multi_model_video_caption_loader import MultiModelVideoCaptionLoader
    from qavo_vodoziv.platform.qavo_multimodal.schema import TextResult

    class Captioner:
        def convert(self, source):
            return TextResult(result="summary", metadata={"segments": [{"segment_caption": ["one"]}]})

    seen = []

    class Local(MultiModelVideoCaptionLoader):
        def _resolve_config(self, preset_name, video_captioner_kwargs, video_transcriber_kwargs):
            seen.append((preset_name, video_captioner_kwargs))
            return "local", {"model": "m"}, {}

        def _build_video_to_caption(self, preset_name, video_captioner_kwargs, transcriber_kwargs):
            seen.append((preset_name, video_captioner_kwargs, transcriber_kwargs))
            return Captioner()

    out = Local().load("clip.mp4", preset_name="anything")
    assert [e["text"] for e in out] == ["summary"]
    assert seen == [("anything", None), ("local", {"model": "m"}, {})]
    assert MultiModelVideoCaptionLoader._build_captioner_kwargs({"model_id": "x"})["lm_invoker_kwargs"]["model_id"] == "x"



def test_indexer_store_creation_is_overridable(tmp_path):
    from qavo_vodoziv.indexer.fulltext import FulltextDBIndexer
    from qavo_vodoziv.indexer.stores import SQLiteDataStore
    from qavo_vodoziv.indexer.utils import hashable_to_dict
    from test_indexer import element

    made = []

    class Counting(FulltextDBIndexer):
        def _create_datastore_instance_cached(self, db_config_hashable, db_engine):
            made.append((hashable_to_dict(db_config_hashable), db_engine))
            return super()._create_datastore_instance_cached(db_config_hashable, db_engine)

    class Wrong(FulltextDBIndexer):
        def _create_datastore_instance_cached(self, db_config_hashable, db_engine):
            return "not a store"

    config = {"db_path": str(tmp_path / "f.db")}
    indexer = Counting(data_store_map={"sqlite": SQLiteDataStore})
    kw = {"db_engine": "sqlite", "db_config": config}
    assert indexer.index_chunks([element(1)], **kw)["total"] == 1
    assert indexer.get_chunk("f-1", "f", **kw)["text"] == element(1)["text"]
    assert made == [(config, "sqlite")]  # built once, then taken from the instance cache
    with pytest.raises(TypeError, match="must answer a data store"):
        Wrong(data_store_map={"sqlite": SQLiteDataStore}).index_chunks([element(2)], **kw)


def test_indexer_write_helpers_are_overridable(tmp_path):
    from qavo_vodoziv.indexer.fulltext import FulltextDBIndexer
    from qavo_vodoziv.indexer.stores import SQLiteDataStore
    from test_indexer import element

    sizes = []

    class Pairs(FulltextDBIndexer):
        def _split_into_batches(self, full_list, batch_size):
            assert [c.id for c in full_list] == ["f-1", "f-2", "f-3"]
            batches = super()._split_into_batches(full_list, 2)
            sizes.extend(len(b) for b in batches)
            return batches

        def _validate_chunk_metadata(self, element):
            if "3" in element.text:
                raise ValueError("chunk three is not wanted")
            super()._validate_chunk_metadata(element)

    kw = {"db_engine": "sqlite", "db_config": {"db_path": str(tmp_path / "f.db")}}
    indexer = Pairs(data_store_map={"sqlite": SQLiteDataStore})
    assert indexer.index_file_chunks([element(1), element(2), element(3)], "f", **kw)["total"] == 3
    assert sizes == [2, 1]
    with pytest.raises(ValueError, match="chunk three"):
        indexer.index_chunks([element(3)], **kw)


def test_structured_chunker_resolution_steps_are_overridable():
    from qavo_vodoziv.chunker.structured_element.structured_element_chunker import StructuredElementChunker
    from qavo_vodoziv.chunker.table.table_chunker import TableChunker

    seen = {}

    class Small(StructuredElementChunker):
        def _resolve_text_splitter(self, text_separators=None, text_chunk_size=None, text_chunk_overlap=None):
            seen["text"] = (text_separators, text_chunk_size, text_chunk_overlap)
            return super()._resolve_text_splitter(text_separators, 40, 0)

        def _resolve_table_chunker(self, table_chunk_size=None, table_chunk_overlap=None, table_format=None):
            seen["table"] = (table_chunk_size, table_chunk_overlap, table_format)
            return TableChunker(chunk_size=1000, table_format="csv")

    text = " ".join(f"word{i}" for i in range(60))
    elements = [{"text": text, "structure": "paragraph", "metadata": {"source": "a.pdf", "source_type": "pdf",
                                                                       "loaded_datetime": "d"}},
                {"text": "t", "structure": "table", "metadata": {"source": "a.pdf", "source_type": "pdf",
                                                                "loaded_datetime": "d", "raw_table": [["a", "b"]]}}]
    class Bracketed(StructuredElementChunker):
        def _add_parent_structure_info_to_chunk_text(self, chunk, chunk_metadata, metadata_excluded,
                                                     is_parent_structure_info_included):
            shown = [f"[{h}]" for k, h in chunk_metadata.items() if k not in metadata_excluded]
            return " ".join(shown + [chunk])

    headed = [{"text": "Intro", "structure": "title", "metadata": elements[0]["metadata"]},
              {"text": "Body words.", "structure": "paragraph", "metadata": elements[0]["metadata"]},
              {"text": "t", "structure": "table", "metadata": elements[1]["metadata"]}]
    table_text = StructuredElementChunker().chunk(headed)[-1]["text"]
    bracketed = Bracketed().chunk(headed)
    assert bracketed[-1]["text"] == "[Intro] " + table_text.split("\n\n", 1)[1]
    assert bracketed[-1]["metadata"]["title"] == "Intro"

    plain = StructuredElementChunker().chunk(elements)
    small = Small().chunk(elements, text_chunk_size=500)
    assert seen == {"text": (None, 500, None), "table": (None, None, None)}
    text_chunks = [c for c in small if c["structure"] != "table"]
    assert len(text_chunks) > len([c for c in plain if c["structure"] != "table"])
    assert all(len(c["text"]) <= 40 for c in text_chunks if "\n" not in c["text"])
    assert [c["text"] for c in small if c["structure"] == "table"] == [",0,1\n0,a,b"]  # the CSV chunker's rendering


def test_page_and_tabula_steps_are_overridable(tmp_path):
    from qavo_vodoziv.loader.pdf.pdf_page_loader import PDFPageLoader
    from qavo_vodoziv.loader.pdf.tabula_loader import TabulaLoader
    from qavo_vodoziv.model import ElementMetadata

    pdf = tiny_pdf(tmp_path / "a.pdf")
    earlier = PyMuPDFLoader().load(pdf)
    seen = []

    class PagesOnly(PDFPageLoader):
        def _combine_page_and_component_elements(self, page_elements, component_elements):
            seen.append(([e.structure for e in page_elements], [e.text for e in component_elements]))
            return super()._combine_page_and_component_elements(page_elements, [])

    assert len(PDFPageLoader(dpi=10).load(pdf, loaded_elements=earlier)) == 1 + len(earlier)
    assert [e["structure"] for e in PagesOnly(dpi=10).load(pdf, loaded_elements=earlier)] == ["page"]
    assert seen == [(["page"], ["Hello", "World"])]

    # The built-in table step calls the cell step of the subclass.
    class Stripped(TabulaLoader):
        def _dict_to_table(self, table):
            return [[cell.strip() for cell in row] for row in super()._dict_to_table(table)]

    record = {"extraction_method": "lattice", "left": 1.5, "right": 50, "bottom": 40, "top": 10,
              "data": [[{"text": " a "}, {"text": "b"}], [{"text": "1"}, {"text": " "}]]}
    md = ElementMetadata(source="t.pdf", source_type="pdf", loaded_datetime="d")
    [plain] = TabulaLoader()._extract_table_elements([record], md, 2)
    [stripped] = Stripped()._extract_table_elements([record], md, 2)
    assert plain.metadata.raw_table == [[" a ", "b"], ["1", ""]]
    assert stripped.metadata.raw_table == [["a", "b"], ["1", ""]]
    assert stripped.metadata.page_number == 2 and stripped.metadata.coordinates == [2, 50, 40, 10]


def test_video_caption_steps_take_the_caption_records():
    from qavo_vodoziv.loader.video.video_caption_loader import VideoCaptionLoader
    from qavo_vodoziv.platform.qavo_multimodal.schema import TextResult, VideoCaptionMetadata, VideoSegment

    class Captioner:
        def convert(self, source):
            return TextResult(result="summary", metadata={"segments": [
                {"start_time": 0, "end_time": 10, "segment_caption": ["one", "two"], "keyframes": [], "scene": 1},
                {"start_time": 10, "end_time": 20, "segment_caption": ["three"]}]})

    seen = []

    class Loud(VideoCaptionLoader):
        def _convert_video_caption_metadata_to_elements(self, video_caption_metadata, source, segment_level_elements,
                                                        **kwargs):
            seen.append((type(video_caption_metadata).__name__, video_caption_metadata.video_summary, kwargs))
            return super()._convert_video_caption_metadata_to_elements(video_caption_metadata, source,
                                                                       segment_level_elements, **kwargs)

        def _create_element_from_segment(self, segment, video_summary, base_metadata, segment_media):
            assert isinstance(segment, VideoSegment) and segment_media == []
            seen.append((segment.segment_caption, segment.start_time, base_metadata.source))
            element = super()._create_element_from_segment(segment, video_summary, base_metadata, segment_media)
            element.text = element.text.upper()
            return element

        def _create_single_video_element(self, video_caption_metadata, base_metadata, all_media):
            seen.append([s.model_dump()["segment_caption"] for s in video_caption_metadata.segments])
            return super()._create_single_video_element(video_caption_metadata, base_metadata, all_media)

    out = Loud(Captioner(), segment_level_elements=True).load("clip.mp4")
    assert [e["text"] for e in out] == ["ONE TWO", "THREE"]
    assert out[0]["metadata"]["segments"] == [{"start_time": 0, "end_time": 10, "segment_caption": ["one", "two"],
                                               "keyframes": [], "scene": 1}]
    assert seen[0] == ("VideoCaptionMetadata", "summary", {})
    assert seen[1:] == [(["one", "two"], 0, "clip.mp4"), (["three"], 10, "clip.mp4")]

    seen.clear()
    whole = Loud(Captioner()).load("clip.mp4")
    assert [e["text"] for e in whole] == ["summary"] and whole[0]["metadata"]["source"] == "clip.mp4"
    assert seen == [("VideoCaptionMetadata", "summary", {}), [["one", "two"], ["three"]]]

    record = VideoCaptionMetadata(video_summary="s", segments=[VideoSegment(segment_caption=["x"]), {"segment_caption": []}])
    assert [s.segment_caption for s in record.segments] == [["x"], []]
    with pytest.raises(Exception, match="segment_caption"):
        VideoSegment(segment_caption="not a list")


def test_regulation_chunker_steps_are_overridable():
    from qavo_vodoziv.chunker.id_regulation import IDRegulationChunker
    from qavo_vodoziv.chunker.id_regulation.models import ClauseData
    from test_regulation_road import _element

    elements = [
        _element("UNDANG-UNDANG NOMOR 11 TAHUN 2008", "front_matter"),
        _element("kept", "unknown"),
        _element("Pasal 27", "article_header", regulation_article_number="27"),
        _element("(1) Setiap Orang dilarang.\n(2) Sebagaimana dimaksud pada ayat (1).", "body"),
    ]
    groups = []

    class Custom(IDRegulationChunker):
        def _has_known_regulation_structure(self, element):
            return element["text"] == "kept" or super()._has_known_regulation_structure(element)

        @staticmethod
        def _derive_clauses_and_citations(text, section_type, article_number):
            clauses, citations = IDRegulationChunker._derive_clauses_and_citations(text, section_type, article_number)
            assert all(type(c).__name__ == "CitationData" for c in citations)
            return [ClauseData(c.clause_number, c.text.upper()) for c in clauses], citations[1:]

        def _accumulate_group_subchunks(self, elements):
            groups.append([e["text"] for e in elements])
            return super()._accumulate_group_subchunks(elements)

    plain = IDRegulationChunker().chunk(elements, file_id="f")
    custom = Custom().chunk(elements, file_id="f")
    assert "kept" not in plain[0]["text"] and "kept" in custom[0]["text"]
    assert [c["text"] for c in custom[1]["metadata"]["clauses"]] == [
        c["text"].upper() for c in plain[1]["metadata"]["clauses"]]
    assert custom[1]["metadata"]["citations"] == plain[1]["metadata"]["citations"][1:]
    assert groups[0][-1] == "kept" and len(groups) == len(custom)

    # A lone element longer than the limit is cut by the oversize step.
    class Halves(IDRegulationChunker):
        def _create_element_slices_from_text(self, element, text):
            half = len(text) // 2
            return [[dict(element, text=text[:half])], [dict(element, text=text[half:])]]

    long_body = _element("(1) " + "kata " * 40, "body")
    split = Halves(max_chunk_chars=60).chunk(elements[2:3] + [long_body], file_id="f")
    assert [c["metadata"]["sub_chunk_index"] for c in split] == [1, 2, 3]


def test_json_loader_steps_are_overridable(tmp_path):
    import json

    from qavo_vodoziv.loader.json.brasko_json_loader import BraskoJSONLoader
    from qavo_vodoziv.loader.json.json_elements_loader import JSONElementsLoader

    data = tmp_path / "b.json"
    data.write_text(json.dumps({"data": [{"x": 1.5, "y": None}]}))

    class Reversed(BraskoJSONLoader):
        def _resolve_columns(self, rows, schema):
            assert rows == [{"x": 1.5, "y": None}] and schema is None
            return list(reversed(super()._resolve_columns(rows, schema)))

        def _normalize_value(self, value):
            return "-" if value is None else super()._normalize_value(value)

    assert BraskoJSONLoader().load(str(data))[0]["metadata"]["raw_table"] == [["x", "y"], ["1.5", ""]]
    assert Reversed().load(str(data))[0]["metadata"]["raw_table"] == [["y", "x"], ["-", "1.5"]]

    saved = tmp_path / "e.json"
    saved.write_text(json.dumps([{"text": "a", "structure": "paragraph", "metadata": {
        "source": "s", "source_type": "pdf", "loaded_datetime": "d", "file_id": "old", "chunk_id": "old-1"}}]))

    class Tagged(JSONElementsLoader):
        def _update_elements_file_id(self, elements, new_file_id):
            elements = super()._update_elements_file_id(elements, new_file_id)
            for e in elements:
                e.metadata.renamed = True
            return elements

    [element] = Tagged().load(str(saved), file_id="new")
    assert element["metadata"]["chunk_id"] == "new-1" and element["metadata"]["renamed"] is True

    from qavo_vodoziv.loader.csv.pandas_loader import PandasLoader

    rows = tmp_path / "r.csv"
    rows.write_text("a b;c\n1 2;3\n")
    sniffed = []

    class Semicolons(PandasLoader):
        def _detect_separator(self, source, encoding="utf-8"):
            sniffed.append(super()._detect_separator(source, encoding))
            return ";"

    assert Semicolons().load(str(rows))[0]["metadata"]["raw_table"][0] == ["a b", "c"]
    assert len(sniffed) == 1


def tiny_docx(path, rows):
    import zipfile

    cells = "".join("<w:tr>" + "".join(f"<w:tc><w:p><w:r><w:t>{c}</w:t></w:r></w:p></w:tc>" for c in row) + "</w:tr>"
                    for row in rows)
    with zipfile.ZipFile(path, "w") as z:
        z.writestr("[Content_Types].xml", '<?xml version="1.0" encoding="UTF-8"?><Types xmlns="http://schemas.openxmlformats.org/package/2006/content-types"><Default Extension="rels" ContentType="application/vnd.openxmlformats-package.relationships+xml"/><Default Extension="xml" ContentType="application/xml"/><Override PartName="/word/document.xml" ContentType="application/vnd.openxmlformats-officedocument.wordprocessingml.document.main+xml"/></Types>')
        z.writestr("_rels/.rels", '<?xml version="1.0" encoding="UTF-8"?><Relationships xmlns="http://schemas.openxmlformats.org/package/2006/relationships"><Relationship Id="rId1" Type="http://schemas.openxmlformats.org/officeDocument/2006/relationships/officeDocument" Target="word/document.xml"/></Relationships>')
        z.writestr("word/document.xml", '<?xml version="1.0" encoding="UTF-8"?><w:document xmlns:w="http://schemas.openxmlformats.org/wordprocessingml/2006/main"><w:body>'
                   f"<w:tbl>{cells}</w:tbl></w:body></w:document>")
    return str(path)


def test_docx_table_matching_steps_are_overridable(tmp_path):
    from qavo_vodoziv.loader.docx import PythonDOCXTableLoader

    path = tiny_docx(tmp_path / "t.docx", [["a", "b"], ["1", "2"]])
    meta = {"source": "t.docx", "source_type": "docx", "loaded_datetime": "d"}
    earlier = [{"text": "old", "structure": "table", "metadata": dict(meta, raw_table=[["a", "b"], ["1", "2"]])},
               {"text": "other", "structure": "table", "metadata": dict(meta, raw_table=[["x", "y"]])}]
    plain = PythonDOCXTableLoader().load(path, loaded_elements=earlier)
    assert plain[0]["text"] != "old" and plain[1]["text"] == "other"

    seen = []

    class Never(PythonDOCXTableLoader):
        def _is_table_match(self, table, merged_table):
            seen.append((table, merged_table))
            return False

    assert [e["text"] for e in Never().load(path, loaded_elements=earlier)] == ["old", "other"]
    assert seen[0] == ({"a": 1, "b": 1, "1": 1, "2": 1},) * 2

    class Last(PythonDOCXTableLoader):
        def _find_matching_merged_table(self, table, merged_table):
            if table.text == "other":
                return merged_table[-1] if merged_table else None
            return super()._find_matching_merged_table(table, [])

    out = Last().load(path, loaded_elements=earlier)
    assert [e["text"] for e in out] == ["old", plain[0]["text"]]


def test_xlsx_grid_step_is_overridable():
    from qavo_vodoziv.parser.document.xlsx_parser import XLSXParser

    sheet = {"text": "stale", "structure": "table", "metadata": {
        "source": "b.xlsx", "source_type": "xlsx", "loaded_datetime": "d", "raw_table": [["", ""], ["", "a"]],
        "page_number": 1}}

    class KeepAll(XLSXParser):
        def _remove_empty_outer_cells(self, raw_table):
            return raw_table

    assert XLSXParser().parse([sheet])[0]["metadata"]["raw_table"] == [["a"]]
    assert KeepAll().parse([sheet])[0]["metadata"]["raw_table"] == [["", ""], ["", "a"]]
    grid = [["", ""], ["", "b"]]
    assert XLSXParser()._remove_empty_outer_cells(grid) is grid and grid == [["b"]]


RULED_TABLE = (b"1 w 100 600 m 300 600 l S 100 640 m 300 640 l S 100 680 m 300 680 l S "
               b"100 600 m 100 680 l S 200 600 m 200 680 l S 300 600 m 300 680 l S "
               b"BT /F1 12 Tf 110 660 Td (a) Tj ET BT /F1 12 Tf 210 660 Td (b) Tj ET "
               b"BT /F1 12 Tf 110 620 Td (1) Tj ET BT /F1 12 Tf 210 620 Td (2) Tj ET")


def test_text_inject_word_steps_are_overridable(tmp_path):
    from qavo_vodoziv.loader.pdf.text_inject_pdf_plumber_loader import TextInjectPDFPlumberLoader

    pdf = tiny_pdf(tmp_path / "t.pdf", RULED_TABLE)
    assert [e["metadata"]["raw_table"] for e in TextInjectPDFPlumberLoader().load(pdf)] == [[["a", "b"], ["1", "2"]]]

    class NoTwo(TextInjectPDFPlumberLoader):
        def _filter_outlier_elements(self, elements, font_size_threshold):
            assert font_size_threshold == 24
            return [e for e in super()._filter_outlier_elements(elements, font_size_threshold) if e.text != "2"]

    class Tiny(TextInjectPDFPlumberLoader):
        def _get_paragraph_font_size(self, elements):
            assert sorted(e.text for e in elements) == ["1", "2", "a", "b"]
            return 0

    assert [e["metadata"]["raw_table"] for e in NoTwo().load(pdf)] == [[["a", "b"], ["1", ""]]]
    assert Tiny().load(pdf) == []  # every word is above the threshold
