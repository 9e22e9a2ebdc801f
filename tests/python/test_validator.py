"""The file validators at their module paths: records, gate, pipeline, the four validators and
Python subclasses."""
import io
import wave

import pytest

import qavo_vodoziv.validator as validator_pkg
import qavo_vodoziv.validator.model as model_pkg
from qavo_vodoziv.validator import (
    CharacterCountValidator,
    FileSizeValidator,
    MediaDurationValidator,
    PageCountValidator,
    PipelineValidator,
)
from qavo_vodoziv.validator.base_validator import BaseValidator
from qavo_vodoziv.validator.model import ValidatorInput, ValidatorResult


def make_pdf(pages):
    out = bytearray(b"%PDF-1.4\n")
    offsets = []

    def obj(body):
        offsets.append(len(out))
        out.extend(f"{len(offsets)} 0 obj\n{body}\nendobj\n".encode())

    obj("<< /Type /Catalog /Pages 2 0 R >>")
    kids = " ".join(f"{3 + i} 0 R" for i in range(pages))
    obj(f"<< /Type /Pages /Kids [{kids}] /Count {pages} >>")
    for _ in range(pages):
        obj("<< /Type /Page /Parent 2 0 R /MediaBox [0 0 200 200] >>")
    xref = len(out)
    out.extend(f"xref\n0 {len(offsets) + 1}\n0000000000 65535 f \n".encode())
    for off in offsets:
        out.extend(f"{off:010d} 00000 n \n".encode())
    out.extend(f"trailer\n<< /Size {len(offsets) + 1} /Root 1 0 R >>\nstartxref\n{xref}\n%%EOF\n".encode())
    return bytes(out)


def write(tmp_path, name, data):
    path = tmp_path / name
    path.write_bytes(data)
    return str(path)


def test_packages_export_exactly_their_names():
    assert validator_pkg.__all__ == [
        "CharacterCountValidator", "FileSizeValidator", "MediaDurationValidator", "PageCountValidator",
        "PipelineValidator"]
    assert model_pkg.__all__ == ["ValidatorInput", "ValidatorResult"]
    assert FileSizeValidator.__module__ == "qavo_vodoziv.validator.file_size_validator"
    assert ValidatorInput.__module__ == "qavo_vodoziv.validator.model.validator_input"


def test_input_from_path_and_scoped_close(tmp_path):
    path = write(tmp_path, "Report.PDF", b"%PDF-")
    with ValidatorInput.from_path(path) as record:
        assert (record.name, record.extension, record.size, record.content_type) == (
            "Report.PDF", "pdf", 5, "application/pdf")
        assert record.file.name == path and record.file.read() == b"%PDF-"
    assert record.file.closed
    record.close()
    with pytest.raises(RuntimeError, match="inside"):
        with ValidatorInput.from_path(path) as again:
            raise RuntimeError("inside")
    assert again.file.closed
    with pytest.raises(FileNotFoundError):
        ValidatorInput.from_path(str(tmp_path / "missing.txt"))
    assert ValidatorInput.from_path(write(tmp_path, "x.unknownext", b"")).content_type is None


def test_result_defaults_are_not_shared():
    a = ValidatorResult(is_valid=True, source_validator="A")
    b = ValidatorResult(is_valid=True, source_validator="B")
    a.params = {"k": 1}
    assert b.params == {} and b.message == ""
    assert list(a.model_dump()) == ["is_valid", "source_validator", "message", "params"]


class Scripted(BaseValidator):
    def __init__(self, valid, stop_on_failure=False, applicable_extensions=None):
        super().__init__(stop_on_failure, applicable_extensions)
        self.valid = valid
        self.seen = []

    def _validate(self, file_validation_input):
        self.seen.append(file_validation_input)
        return ValidatorResult(is_valid=self.valid, source_validator=type(self).__name__,
                               message="" if self.valid else "no {x}", params={"x": 1})


def test_python_subclass_gate_and_abstract_hook(tmp_path):
    record = ValidatorInput.from_path(write(tmp_path, "a.pdf", b"x"))
    v = Scripted(False, applicable_extensions=[".PDF"])
    assert v.applicable_extensions == ["pdf"]
    result = v.validate(record)
    assert not result.is_valid and v.seen[0] is record
    skipped = Scripted(False, applicable_extensions=["docx"]).validate(record)
    assert (skipped.is_valid, skipped.source_validator, skipped.message, skipped.params) == (
        True, "Scripted", "", {})
    with pytest.raises(ValueError):
        Scripted(True, applicable_extensions=["."])

    class NoHook(BaseValidator):
        pass

    with pytest.raises(TypeError):
        NoHook()
    with pytest.raises(TypeError):
        BaseValidator()


def test_pipeline_order_stop_and_errors(tmp_path):
    record = ValidatorInput.from_path(write(tmp_path, "a.txt", b"hello"))
    for stop, count in ((False, 3), (True, 2)):
        third = Scripted(True)
        pipeline = PipelineValidator()
        assert pipeline.add_validator(Scripted(True, True)).add_validator(Scripted(False, stop)) is pipeline
        pipeline.add_validator(third)
        results = pipeline.validate(record)
        assert [r.is_valid for r in results] == [True, False, True][:count]
        assert len(third.seen) == count - 2
    assert PipelineValidator().validate(record) == []

    class Raising(Scripted):
        def _validate(self, file_validation_input):
            raise KeyError("boom")

    with pytest.raises(KeyError):
        PipelineValidator().add_validator(Raising(True)).add_validator(Scripted(True)).validate(record)


@pytest.mark.parametrize("validator, field, message", [
    (FileSizeValidator, "max_file_size", "max_file_size must be greater than 0"),
    (CharacterCountValidator, "max_character_length", "max_character_length must be greater than 0"),
    (PageCountValidator, "max_pages", "max_pages must be greater than 0"),
    (MediaDurationValidator, "max_duration_seconds", "max_duration_seconds must be greater than 0"),
])
def test_limits_must_be_positive(validator, field, message):
    for bad in (0, -1):
        with pytest.raises(ValueError, match=message):
            validator(**{field: bad})


def test_defaults():
    assert (FileSizeValidator().max_file_size, FileSizeValidator().stop_on_failure) == (10485760, True)
    assert (CharacterCountValidator().max_character_length, CharacterCountValidator().stop_on_failure) == (500000, False)
    assert (PageCountValidator().max_pages, PageCountValidator().stop_on_failure) == (100, False)
    assert (MediaDurationValidator().max_duration_seconds, MediaDurationValidator().stop_on_failure) == (1800.0, True)
    assert MediaDurationValidator().applicable_extensions is None


def test_file_size_and_character_count(tmp_path):
    record = ValidatorInput.from_path(write(tmp_path, "a.txt", "é\r\n".encode() * 4))
    record.file.read(2)
    size = FileSizeValidator(11).validate(record)
    assert (size.is_valid, size.params) == (False, {"file_size_input_file_size": 16, "file_size_max_file_size": 11})
    assert size.message == "File size exceeded. Maximum allowed file size is {file_size_max_file_size} bytes."
    assert record.file.tell() == 2
    chars = CharacterCountValidator(12).validate(record)
    assert chars.is_valid and chars.params["character_count_input_character_count"] == 12
    assert record.file.tell() == 0
    # Any byte handle serves, an in-memory one included.
    memory = ValidatorInput(name="m.csv", extension="csv", size=3, file=io.BytesIO(b"a,b"))
    failed = CharacterCountValidator(2).validate(memory)
    assert not failed.is_valid and "{character_count_max_character_length}" in failed.message
    with pytest.raises(NotImplementedError, match="file type: pdf$"):
        CharacterCountValidator().validate(ValidatorInput.from_path(write(tmp_path, "b.pdf", b"x")))
    with pytest.raises(UnicodeDecodeError):
        CharacterCountValidator().validate(ValidatorInput.from_path(write(tmp_path, "c.csv", b"\xff")))


def test_page_count(tmp_path):
    record = ValidatorInput.from_path(write(tmp_path, "three.pdf", make_pdf(3)))
    assert not PageCountValidator(2.5).validate(record).is_valid
    passed = PageCountValidator(3).validate(record)
    assert passed.is_valid and passed.params == {"page_count_input_page_count": 3, "page_count_max_pages": 3}
    assert record.file.read(5) == b"%PDF-"
    docx = ValidatorInput.from_path(write(tmp_path, "a.docx", b"PK"))
    with pytest.raises(NotImplementedError, match="docx$"):
        PageCountValidator().validate(docx)
    assert PageCountValidator(applicable_extensions=["pdf"]).validate(docx).params == {}


def test_media_duration(tmp_path):
    path = str(tmp_path / "tone.wav")
    with wave.open(path, "wb") as w:
        w.setnchannels(1)
        w.setsampwidth(2)
        w.setframerate(8000)
        w.writeframes(b"\0\0" * 12000)
    record = ValidatorInput.from_path(path)
    result = MediaDurationValidator(1).validate(record)
    assert not result.is_valid
    assert result.params == {"duration_input_duration_seconds": 1.5, "duration_max_duration_seconds": 1}
    assert "{duration_max_duration_seconds}" in result.message
    with pytest.raises(ValueError, match="No duration info found in file: x.mp3"):
        MediaDurationValidator().validate(ValidatorInput.from_path(write(tmp_path, "x.mp3", b"nothing")))

    # An in-memory handle has no path to measure.
    memory = ValidatorInput(name="m.wav", extension="wav", size=1, file=io.BytesIO(b"x"))
    with pytest.raises(AttributeError):
        MediaDurationValidator().validate(memory)

    class Fixed(MediaDurationValidator):
        def _get_duration_seconds(self, file_validation_input):
            return 1800.001

    fixed = Fixed().validate(record)
    assert (fixed.is_valid, fixed.source_validator) == (False, "Fixed")
    pipeline = PipelineValidator().add_validator(Fixed()).add_validator(FileSizeValidator())
    assert len(pipeline.validate(record)) == 1
