"""The general-purpose data generators and the privacy layer from Python."""

import pytest

import qavo_vodoziv.data_generator as dg
from qavo_vodoziv.data_generator import (
    BaseDataGenerator,
    ChunkRelationMetadataDataGenerator,
    MetadataEnrichmentDataGenerator,
)
from qavo_vodoziv.platform.qavo_privacy import PatternTextAnalyzer, RecognizerResult, TextAnonymizer
from running_loop import inside_running_loop


def element(text, **meta):
    base = {"source": "a.txt", "source_type": "txt", "loaded_datetime": "2026-01-01 00:00:00"}
    base.update(meta)
    return {"text": text, "structure": "paragraph", "metadata": base}


def test_package_exports_and_lazy_pii_class():
    assert issubclass(ChunkRelationMetadataDataGenerator, BaseDataGenerator)
    assert "PIITextAnonymizationDataGenerator" not in vars(dg)
    cls = dg.PIITextAnonymizationDataGenerator
    assert vars(dg)["PIITextAnonymizationDataGenerator"] is cls
    with pytest.raises(AttributeError, match="module 'qavo_vodoziv.data_generator' has no attribute 'Nope'"):
        dg.Nope


def test_chunk_relation_and_metadata_generators():
    out = ChunkRelationMetadataDataGenerator().generate([element("a"), element("b")], file_id="f")
    assert out[1]["metadata"]["previous_chunk"] == "f-ChunkRelationMetadataDataGenerator-1"
    assert out[1]["metadata"]["order"] == 2.0
    gen = MetadataEnrichmentDataGenerator(["extra"], ["tag"])
    assert gen.kwargs_to_unpack_into_metadata == ("extra",)
    out = gen.generate([element("a")], extra={"k": 1, "n": None}, tag=0)
    assert out[0]["metadata"]["k"] == 1 and out[0]["metadata"]["tag"] == 0 and "n" not in out[0]["metadata"]
    with pytest.raises(ValueError):
        gen.generate([element("a")], extra={"source": 5})


class ListAnalyzer:
    """A host analyzer answering code-point spans."""

    def analyze(self, text, language, entities):
        at = text.find("Ängelika")
        return [] if at < 0 else [RecognizerResult("PERSON", at, at + len("Ängelika"))]


def test_pii_generator_with_host_factory_and_python_analyzer():
    calls = []

    def factory(url, key, timeout):
        calls.append((url, key, timeout))
        return ListAnalyzer()

    gen = dg.PIITextAnonymizationDataGenerator(factory)
    text = "Café owner Ängelika wrote to us."
    out = gen.generate([element(text)], ner_api_url="u", ner_api_key="k")
    assert calls == [("u", "k", 60.0)]
    meta = out[0]["metadata"]
    assert "Ängelika" not in out[0]["text"]
    assert meta["unmasked_text"] == text and meta["entities"] == ["Ängelika"]
    with pytest.raises(ValueError, match="ner_api_url and ner_api_key are required"):
        gen.generate([], ner_api_url="u")


def test_text_anonymizer_round_trip():
    anonymizer = TextAnonymizer(PatternTextAnalyzer(["Budi"]))
    text = "Budi: budi@contoh.id, 081234567890"
    masked = anonymizer.anonymize(text, "id")
    assert "Budi" not in masked and anonymizer.deanonymize(masked) == text
    assert set(anonymizer.deanonymizer_mapping) == {"PERSON", "EMAIL_ADDRESS", "PHONE_NUMBER"}


class EchoProcessor:
    """A host request processor answering a summary of the text."""

    async def process(self, **variables):
        class Output:
            text = " sum: " + variables["text"] + " "

        return Output()


def test_llm_derived_element_generator_with_a_host_processor():
    settings = dict(enabled=True, derivation_kind="summary", system_prompt="s", user_prompt="u {text}", model_id="m/x")
    gen = dg.LLMDerivedElementDataGenerator(**settings)
    key = gen._create_processor_key("m/x", None, None, "s", "u {text}")
    gen._lm_request_processors[key] = EchoProcessor()
    chain = []
    for i in (1, 2):
        chain.append(
            element(
                f"t{i}",
                chunk_id=f"c-{i}",
                previous_chunk=None if i == 1 else "c-1",
                next_chunk="c-2" if i == 1 else None,
                order=float(i),
            )
        )
    out = gen.generate(chain)
    assert [e["metadata"]["chunk_id"] for e in out] == ["c-1", "c-1.5", "c-2", "c-3"]
    assert out[1]["text"] == "sum: t1"
    with pytest.raises(ValueError, match="derivation_kind must be set when enabled is True."):
        gen.generate(chain, derivation_kind="")


def test_llm_text_rewrite_generator_with_a_host_processor():
    from qavo_vodoziv.data_generator.text_rewrite_data_generator.llm_text_rewrite_data_generator import (
        DEFAULT_MODEL_ID,
        DEFAULT_SYSTEM_PROMPT,
        DEFAULT_USER_PROMPT,
    )

    gen = dg.LLMTextRewriteDataGenerator(default_include_media_images_as_context=False)
    key = gen._create_processor_key(DEFAULT_MODEL_ID, DEFAULT_SYSTEM_PROMPT, DEFAULT_USER_PROMPT, {}, {}, None)
    gen._set_lm_request_processor(key, EchoProcessor())
    out = gen.generate([element("t1"), {"text": "t2", "metadata": element("x")["metadata"]}])
    assert [e["text"] for e in out] == [" sum: t1 ", " sum: t2 "]
    assert out[1]["structure"] == "uncategorized"
    with pytest.raises(ValueError, match="max_concurrent_requests must be >= 1, got 0"):
        dg.LLMTextRewriteDataGenerator(max_concurrent_requests=0)


class Captioner:
    """A host converter answering two caption lines."""

    def __init__(self):
        self.calls = []

    async def convert(self, image_source, media_id=None, **context):
        self.calls.append((image_source, media_id, context))

        class Result:
            result = "First line\nSecond line"
            metadata = {"caption_by": "host"}

        return Result()


def test_image_caption_generators_with_a_host_converter():
    from qavo_vodoziv.model.element import Element

    captioner = Captioner()
    gen = dg.ImageCaptionDataGenerator(captioner)
    assert vars(dg)["ImageCaptionDataGenerator"] is type(gen)
    img = element("[m1]", media=[{"media_id": "m1", "media_content": "iVBOR"}], page_number=1)
    img["structure"] = "image"
    page = element("[p]\n\nPage words", media=[{"media_id": "p", "media_content": "PAGE"}], page_number=1)
    page["structure"] = "page"
    seen = []

    def fmt(text, el):
        seen.append(type(el))
        return "F " + text

    out = gen.generate([page, img], use_image_text_as_context=True, image_format_func=fmt)
    assert out[1]["text"] == "F First line\nSecond line" and seen == [Element]
    assert out[1]["metadata"]["media"][0]["captions"] == ["First line", "Second line"]
    assert out[1]["metadata"]["caption_by"] == "host"
    source, media_id, context = captioner.calls[0]
    assert (source, media_id) == ("iVBOR", "m1")
    assert context["text_context"] == "Page words" and context["multimodal_context"] == ["PAGE"]
    multi = dg.MultiModelImageCaptionDataGenerator()
    plain = [element("a")]
    assert multi.generate(plain) == plain


def test_concurrent_generators_work_for_a_host_whose_event_loop_runs():
    derived = dg.LLMDerivedElementDataGenerator(enabled=True, derivation_kind="summary", system_prompt="s",
                                                user_prompt="u {text}", model_id="m/x")
    derived._lm_request_processors[derived._create_processor_key("m/x", None, None, "s", "u {text}")] = EchoProcessor()
    from qavo_vodoziv.data_generator.text_rewrite_data_generator.llm_text_rewrite_data_generator import (
        DEFAULT_MODEL_ID, DEFAULT_SYSTEM_PROMPT, DEFAULT_USER_PROMPT)

    rewrite = dg.LLMTextRewriteDataGenerator(default_include_media_images_as_context=False)
    rewrite._set_lm_request_processor(
        rewrite._create_processor_key(DEFAULT_MODEL_ID, DEFAULT_SYSTEM_PROMPT, DEFAULT_USER_PROMPT, {}, {}, None),
        EchoProcessor())
    captions = dg.ImageCaptionDataGenerator(Captioner())
    img = element("[m1]", media=[{"media_id": "m1", "media_content": "iVBOR"}], page_number=1)
    img["structure"] = "image"
    pii = dg.PIITextAnonymizationDataGenerator(lambda url, key, timeout: ListAnalyzer())

    def host_calls():
        return (derived.generate([element("t1", chunk_id="c-1", previous_chunk=None, next_chunk=None, order=1.0)]),
                rewrite.generate([element("t1")]), captions.generate([img]),
                pii.generate([element("Ängelika wrote.")], ner_api_url="u", ner_api_key="k"))

    summary, rewritten, captioned, anonymised = inside_running_loop(host_calls)
    assert summary[1]["text"] == "sum: t1"
    assert rewritten[0]["text"] == " sum: t1 "
    assert captioned[0]["metadata"]["media"][0]["captions"] == ["First line", "Second line"]
    assert anonymised[0]["metadata"]["entities"] == ["Ängelika"]
