"""Every validated record behaves as a pydantic model does: copied, deep-copied and pickled whole,
validated from its dump, dumped to JSON, and its lists and maps shared with the caller."""
import copy
import io
import json
import pickle

import pytest

from qavo_vodoziv.data_generator.regulation.compliance.models import (
    ConceptExtractionOutput,
    ConceptItem,
    ConceptRelationship,
    ObligationExtractionOutput,
    ObligationItem,
)
from qavo_vodoziv.model import Element, ElementMetadata
from qavo_vodoziv.parser.html.nested.nested_element import NestedElement
from qavo_vodoziv.platform.qavo_core.schema import Chunk
from qavo_vodoziv.platform.qavo_multimodal import AudioTranscript
from qavo_vodoziv.platform.qavo_multimodal.schema import VideoCaptionMetadata
from qavo_vodoziv.validator.model import ValidatorInput, ValidatorResult

META = {"source": "a.pdf", "source_type": "pdf", "loaded_datetime": "2024-01-01 00:00:00", "tags": ["x"]}

# (record, the name of a list or map field that the caller may change in place)
RECORDS = [
    (lambda: ElementMetadata(**META), "tags"),
    (lambda: Element(text="t", structure="title", metadata=META), None),
    (lambda: NestedElement(text="t", metadata=META, element_id=3), None),
    (lambda: Chunk(content="c", metadata={"k": [1]}, id="c1"), "metadata"),
    (lambda: ValidatorResult(is_valid=False, source_validator="V", message="m {p}", params={"p": 1}), "params"),
    (lambda: ValidatorInput(name="a.txt", extension="txt", size=3, file=io.BytesIO(b"abc"), content_type="text/plain"),
     None),
    (lambda: ConceptItem(name="Bank", type="entity"), None),
    (lambda: ConceptRelationship(source="a", predicate="P", target="b"), None),
    (lambda: ConceptExtractionOutput(concepts=[{"name": "Bank"}], concept_relationships=[]), "concepts"),
    (lambda: ObligationItem(object="laporan", domain_labels=["x"]), "domain_labels"),
    (lambda: ObligationExtractionOutput(obligations=[{"subject": "Bank"}]), "obligations"),
    (lambda: AudioTranscript(text="hi", start_time=0.5, end_time=1.0, lang_id="en"), None),
    (lambda: VideoCaptionMetadata(video_summary="s", segments=[{"segment_caption": ["x"], "keyframes": []}]), None),
]
IDS = ["ElementMetadata", "Element", "NestedElement", "Chunk", "ValidatorResult", "ValidatorInput", "ConceptItem",
       "ConceptRelationship", "ConceptExtractionOutput", "ObligationItem", "ObligationExtractionOutput",
       "AudioTranscript", "VideoCaptionMetadata"]


def same(a, b):
    """Equal records; a file handle is compared by what it holds, records without equality by their dump."""
    if isinstance(a, ValidatorInput):
        return a.model_dump().keys() == b.model_dump().keys() and a.file.getvalue() == b.file.getvalue() and \
            [a.name, a.extension, a.size, a.content_type] == [b.name, b.extension, b.size, b.content_type]
    if isinstance(a, (AudioTranscript, VideoCaptionMetadata)):
        return type(a) is type(b) and a.model_dump() == b.model_dump()
    return a == b


@pytest.mark.parametrize("make, shared", RECORDS, ids=IDS)
def test_records_copy_pickle_and_validate_whole(make, shared):
    record = make()
    assert same(copy.copy(record), record) and same(copy.deepcopy(record), record)
    # (BytesIO itself pickles only from protocol 2 on.)
    for protocol in (2, pickle.HIGHEST_PROTOCOL) if isinstance(record, ValidatorInput) else (0, 2, pickle.HIGHEST_PROTOCOL):
        again = pickle.loads(pickle.dumps(record, protocol))
        assert type(again) is type(record) and same(again, record)
    assert type(record).model_validate(record) is record
    assert same(type(record).model_validate(record.model_dump()), record)
    assert same(record.model_copy(), record) and same(record.model_copy(deep=True), record)
    if not isinstance(record, ValidatorInput):
        assert json.loads(record.model_dump_json()) == record.model_dump()
        assert json.loads(record.model_dump_json(indent=2)) == record.model_dump()
    with pytest.raises(ValueError):
        type(record).model_validate(["not", "a", "map"])


@pytest.mark.parametrize("make, shared", [(m, s) for m, s in RECORDS if s], ids=[i for i, (_, s) in zip(IDS, RECORDS) if s])
def test_a_list_or_map_read_from_a_record_is_the_records_own(make, shared):
    record = make()
    held = getattr(record, shared)
    assert getattr(record, shared) is held
    if isinstance(held, dict):
        held["added"] = 1
    elif shared in ("concepts", "obligations"):
        item = type(held[0])(**({"name": "New"} if shared == "concepts" else {"subject": "New"}))
        held.append(item)
        held[0].model_copy()  # a copy does not change the original
    else:
        held.append("added")
    dumped = json.dumps(record.model_dump(), sort_keys=True)
    assert "added" in dumped or "New" in dumped
    # A shallow copy shares the object, a deep copy and a pickle have their own.
    assert getattr(copy.copy(record), shared) is held
    deep = copy.deepcopy(record)
    assert getattr(deep, shared) is not held and same(deep, record)
    # Assigned, the caller's own object is kept.
    replacement = type(held)()
    setattr(record, shared, replacement)
    assert getattr(record, shared) is replacement


def test_nested_records_changed_in_place_are_what_the_record_dumps():
    out = ObligationExtractionOutput.model_validate({"obligations": [{"object": " Bank ", "domain_labels": ["a"]}]})
    out.obligations[0].domain_labels.append("b")
    out.obligations[0].subject = "S"
    assert out.model_dump(by_alias=True)["obligations"][0] | {} == {
        **ObligationItem().model_dump(by_alias=True), "object": "Bank", "subject": "S", "domain_labels": ["a", "b"]}
    with pytest.raises(TypeError):
        out.obligations[0].subject = 5


def test_validator_input_holds_a_real_binary_file(tmp_path):
    import zipfile

    path = tmp_path / "a.zip"
    with zipfile.ZipFile(path, "w") as z:
        z.writestr("x.txt", "hello")
    with ValidatorInput.from_path(str(path)) as record:
        assert isinstance(record.file, io.BufferedReader) and record.file.mode == "rb"
        assert record.file.name == str(path) and record.file is record.file
        assert zipfile.ZipFile(record.file).read("x.txt") == b"hello"
        assert copy.copy(record).file is record.file
        with pytest.raises(TypeError):
            pickle.dumps(record)  # an open file cannot be pickled, as for any model holding one
    assert record.file.closed


def test_held_lists_are_the_callers_own():
    from qavo_vodoziv.loader.audio.audio_loader import AudioLoader
    from qavo_vodoziv.validator import FileSizeValidator, PipelineValidator

    pipeline = PipelineValidator()
    validators = pipeline.validators
    assert pipeline.validators is validators
    validators.append(FileSizeValidator(max_file_size=1))
    pipeline.add_validator(FileSizeValidator(max_file_size=100))
    assert len(pipeline.validators) == 2
    record = ValidatorInput(name="a.txt", extension="txt", size=10, file=io.BytesIO(b"0123456789"))
    assert [r.is_valid for r in pipeline.validate(record)] == [False]  # the first stops the run

    configs = [{"approach_type": "asr", "kwargs": {"model_id": "openai/whisper-1"}}]
    loader = AudioLoader(converter_configs=configs)
    assert loader.default_converter_configs is configs
