"""Python contract of the media loaders, the video routines and the media element parsers."""

import asyncio
import base64
import io
import subprocess

import numpy as np
import pytest
import soundfile as sf

import qavo_vodoziv.loader.audio as audio_pkg
import qavo_vodoziv.loader.image as image_pkg
import qavo_vodoziv.loader.video as video_pkg
import qavo_vodoziv.parser.image as parser_image_pkg
import qavo_vodoziv.parser.video as parser_video_pkg
from qavo_vodoziv.loader import BaseLoader
from qavo_vodoziv.loader.exception.video_conversion_error import VideoConversionError
from qavo_vodoziv.loader.video import video_loader_utils as vlu
from qavo_vodoziv.parser import BaseParser
from qavo_vodoziv.platform.qavo_multimodal import AudioTranscript, AudioTranscriptMetadata, TextResult
from qavo_vodoziv.platform.qavo_multimodal.builder import (
    register_audio_to_text_provider,
    unregister_audio_to_text_provider,
)
from qavo_vodoziv.platform.qavo_multimodal.constants import HybridPreset, ModalityConverterApproach
from prerequisites import corpus_file


def test_packages_export_exactly_their_stages():
    assert audio_pkg.__all__ == ["AudioLoader"]
    assert image_pkg.__all__ == ["ImageLoader"]
    assert video_pkg.__all__ == ["MultiModelVideoCaptionLoader", "VideoTranscriptLoader", "VideoCaptionLoader"]
    assert parser_image_pkg.__all__ == ["ImageMIMENormalizationParser", "ImagePlainSmallFilterParser", "ImagePngRepairParser"]
    assert parser_video_pkg.__all__ == ["VideoCaptionGranularityParser", "VideoLevel"]
    assert video_pkg.VideoCaptionLoader.__module__ == "qavo_vodoziv.loader.video.video_caption_loader"
    assert isinstance(image_pkg.ImageLoader(), BaseLoader)
    assert isinstance(parser_image_pkg.ImagePngRepairParser(), BaseParser)
    assert vlu._GSTREAMER_AVAILABLE is True and vlu._GSTREAMER_ERROR_MSG is None
    assert "video/mp2t" in vlu.SUPPORTED_VIDEO_MIME_TYPES and len(vlu.SUPPORTED_VIDEO_MIME_TYPES) == 13


class AsyncCaptioner:
    """A host's captioner: an async convert answering a TextResult with a plain map."""

    def __init__(self, segments):
        self.segments = segments
        self.sources = []

    async def convert(self, source):
        await asyncio.sleep(0)
        self.sources.append(source)
        return TextResult(result="summary", metadata={"segments": self.segments})


def _clip(tmp_path):
    """A two-second test video."""
    path = tmp_path / "clip.ogg"
    subprocess.run(
        ["gst-launch-1.0", "-q", "videotestsrc", "num-buffers=20", "!", "video/x-raw,width=64,height=48,framerate=10/1",
         "!", "theoraenc", "!", "oggmux", "!", "filesink", f"location={path}"],
        check=True, timeout=60)
    return path


def test_video_caption_loader_drives_a_host_coroutine(tmp_path):
    path = _clip(tmp_path)
    class SegmentRecord:
        def model_dump(self):
            return {"segment_caption": ["one", "two"], "keyframes": [{"time_offset": 0.5, "caption": "k"}]}

    captioner = AsyncCaptioner([SegmentRecord()])
    loader = video_pkg.VideoCaptionLoader(captioner, segment_level_elements=True)
    out = loader.load(str(path))
    assert captioner.sources == [str(path)]
    assert [e["text"] for e in out] == ["one two"]
    md = out[0]["metadata"]
    assert list(md) == ["source", "source_type", "loaded_datetime", "video_summary", "segments", "media"]
    assert base64.b64decode(md["media"][0]["media_content"])[:4] == b"\x89PNG"

    class Failing:
        async def convert(self, source):
            raise KeyError("no captions")

    with pytest.raises(KeyError):
        video_pkg.VideoCaptionLoader(Failing()).load(str(path))


def test_video_caption_loader_works_for_a_host_whose_event_loop_runs(tmp_path):
    path = _clip(tmp_path)
    captioner = AsyncCaptioner([])

    async def host():
        return video_pkg.VideoCaptionLoader(captioner).load(str(path))

    out = asyncio.run(host())
    assert captioner.sources == [str(path)] and out[0]["text"] == "summary"


def test_audio_loader_uses_a_registered_host_provider(caplog):
    class Scripted:
        def __init__(self, mode):
            self.mode = mode

        async def convert(self, source):
            if self.mode == "fail":
                raise RuntimeError("offline")
            if self.mode == "map":
                return TextResult(result="", metadata={"segments": []})
            return TextResult(result="hi", metadata=AudioTranscriptMetadata(
                segments=[AudioTranscript(text="hi", start_time=0.0, end_time=1.25, lang_id="en")]))

    register_audio_to_text_provider("pyscripted", lambda model, **settings: Scripted(settings["mode"]))
    try:
        def cfg(mode):
            return {"approach_type": ModalityConverterApproach.ASR, "kwargs": {"model_id": "pyscripted/x", "mode": mode}}

        loader = audio_pkg.AudioLoader(converter_configs=[cfg("fail"), cfg("ok")])
        out = loader.load("talk.wav", original_source="https://example.org/talk")
        assert out == [{"text": "hi", "structure": "uncategorized", "metadata": {
            "source": "https://example.org/talk", "source_type": "audio", "loaded_datetime": out[0]["metadata"]["loaded_datetime"],
            "start_time": 0.0, "end_time": 1.25, "lang_id": "en"}}]
        with pytest.raises(ValueError) as err:
            loader.load("talk.wav", converter_configs=[cfg("map")])
        assert str(err.value).endswith("expected TextResult.metadata to be AudioTranscriptMetadata, got dict")
        key = audio_pkg.AudioLoader._make_converter_cache_key({"b": 1, "a": [1, 2]})
        assert key == __import__("hashlib").sha256(b'{"a":[1,2],"b":1}').hexdigest()
    finally:
        unregister_audio_to_text_provider("pyscripted")


def test_multi_model_loader_reports_configuration_errors_as_value_errors():
    loader = video_pkg.MultiModelVideoCaptionLoader()
    with pytest.raises(ValueError, match="`preset_name` is required but was not provided"):
        loader.load("clip.mp4")
    with pytest.raises(ValueError, match="`model_id` is required in `video_transcriber_kwargs`"):
        loader.load("clip.mp4", preset_name=HybridPreset.E2E_AUDIO_DRIVEN, video_transcriber_kwargs={"api_key": "k"})
    nested = {"x": 1}
    shaped = loader._build_captioner_kwargs({"model_id": "m", "api_key": "", "lm_invoker_kwargs": nested})
    assert shaped == {"lm_invoker_kwargs": {"x": 1, "model_id": "m", "credentials": ""}}
    assert nested == {"x": 1}
    assert list(video_pkg.MultiModelVideoCaptionLoader.REQUIRED_KWARGS_BY_PRESET) == [p.value for p in HybridPreset]


def test_video_routines_raise_the_documented_python_types(tmp_path):
    fake = tmp_path / "fake.mp4"
    fake.write_text("not a video")
    with pytest.raises(FileNotFoundError):
        vlu.convert_video_to_audio_bytes(str(tmp_path / "missing.mp4"))
    with pytest.raises(VideoConversionError) as err:
        vlu.convert_video_to_audio_bytes(str(fake))
    assert err.value.message.startswith(f"Video to audio conversion failed for '{fake}': GStreamer pipeline error: ")
    with pytest.raises(ValueError, match="Unsupported output format: gif"):
        vlu.extract_video_frame_at_timestamp(str(fake), [1.0], "gif")
    assert vlu.is_supported_video_file(str(fake)) is False
    signal = np.random.default_rng(1).uniform(-1, 1, 1000).astype(np.float32)
    expected = io.BytesIO()
    sf.write(expected, signal, 16000, format="WAV")
    assert vlu.audio_to_bytes(signal, 16000) == expected.getvalue()


def test_image_loader_and_parsers_round_trip_a_corpus_picture():
    path = corpus_file("media", "pngsuite_ctzn0g04_zTXt.png")
    elements = image_pkg.ImageLoader().load(path)
    assert elements[0]["structure"] == "image"
    repaired = parser_image_pkg.ImagePngRepairParser().parse(elements)
    normalised = parser_image_pkg.ImageMIMENormalizationParser(target_mime_type="image/jpeg").parse(repaired)
    assert base64.b64decode(normalised[0]["metadata"]["media"][0]["media_content"])[:3] == b"\xff\xd8\xff"
    with pytest.raises(ValueError, match="target_mime_type 'image/gif' is not supported"):
        parser_image_pkg.ImageMIMENormalizationParser(target_mime_type="image/gif")
    with pytest.raises(ValueError):
        parser_video_pkg.VideoCaptionGranularityParser(video_levels=[])


class _OpenAIDouble:
    """A loopback server answering the OpenAI transcription and chat protocols as published."""

    def __init__(self, status=200):
        import http.server
        import json
        import threading

        double = self
        self.requests = []

        class Handler(http.server.BaseHTTPRequestHandler):
            def log_message(self, *args):
                pass

            def do_POST(self):
                body = self.rfile.read(int(self.headers["Content-Length"]))
                double.requests.append((self.path, dict(self.headers), body))
                if status != 200:
                    answer = {"error": {"message": "Incorrect API key provided", "type": "invalid_request_error"}}
                elif self.path.endswith("/audio/transcriptions"):
                    answer = {"task": "transcribe", "language": "english", "duration": 2.0, "text": "hello there",
                              "segments": [{"id": 0, "start": 0.0, "end": 1.0, "text": "hello"},
                                           {"id": 1, "start": 1.0, "end": 2.0, "text": "there"}]}
                else:
                    answer = {"choices": [{"index": 0, "message": {"role": "assistant", "content": "bars of colour"}}]}
                data = json.dumps(answer).encode()
                self.send_response(status)
                self.send_header("Content-Type", "application/json")
                self.send_header("Content-Length", str(len(data)))
                self.end_headers()
                self.wfile.write(data)

        self.server = http.server.ThreadingHTTPServer(("127.0.0.1", 0), Handler)
        self.url = f"http://127.0.0.1:{self.server.server_port}/v1"
        threading.Thread(target=self.server.serve_forever, daemon=True).start()

    def close(self):
        self.server.shutdown()
        self.server.server_close()


def test_openai_transcription_protocol_on_a_loopback_double(tmp_path):
    wav = tmp_path / "talk.wav"
    sf.write(str(wav), np.zeros(1600, dtype=np.float32), 16000)
    double = _OpenAIDouble()
    try:
        cfg = {"approach_type": "asr", "kwargs": {"model_id": "openai/whisper-1", "api_key": "sk-loop", "base_url": double.url}}
        out = audio_pkg.AudioLoader(converter_configs=[cfg]).load(str(wav))
        assert [(e["text"], e["metadata"]["start_time"], e["metadata"]["lang_id"]) for e in out] == [
            ("hello", 0.0, "english"), ("there", 1.0, "english")]
        path, headers, body = double.requests[0]
        assert path == "/v1/audio/transcriptions"
        assert headers["Authorization"] == "Bearer sk-loop"
        assert b'name="model"\r\n\r\nwhisper-1' in body and b'name="response_format"\r\n\r\nverbose_json' in body
        assert wav.read_bytes() in body
    finally:
        double.close()
    refusing = _OpenAIDouble(status=401)
    try:
        cfg["kwargs"]["base_url"] = refusing.url
        with pytest.raises(ValueError, match="status 401: Incorrect API key provided"):
            audio_pkg.AudioLoader(converter_configs=[cfg]).load(str(wav))
    finally:
        refusing.close()


def test_language_model_preset_captions_frames_on_a_loopback_double(tmp_path):
    path = tmp_path / "clip.ogg"
    subprocess.run(
        ["gst-launch-1.0", "-q", "videotestsrc", "num-buffers=30", "!", "video/x-raw,width=64,height=48,framerate=10/1",
         "!", "theoraenc", "!", "oggmux", "!", "filesink", f"location={path}"],
        check=True, timeout=60)
    double = _OpenAIDouble()
    try:
        loader = video_pkg.MultiModelVideoCaptionLoader()
        out = loader.load(str(path), preset_name=HybridPreset.E2E_LM_ONLY, video_captioner_kwargs={
            "model_id": "openai/gpt-4o-mini", "api_key": "sk-loop", "lm_invoker_kwargs": {"base_url": double.url}})
        assert out[0]["text"] == "bars of colour"
        assert len(out[0]["metadata"]["media"]) == 1
        path_, headers, body = double.requests[0]
        assert path_ == "/v1/chat/completions" and headers["Authorization"] == "Bearer sk-loop"
        assert b"data:image/jpeg;base64," in body
    finally:
        double.close()


def test_audio_driven_preset_segments_by_the_transcript(tmp_path):
    path = tmp_path / "talk.ogg"
    subprocess.run(
        ["gst-launch-1.0", "-q", "videotestsrc", "num-buffers=40", "!", "video/x-raw,width=64,height=48,framerate=10/1",
         "!", "theoraenc", "!", "oggmux", "name=mux", "!", "filesink", f"location={path}",
         "audiotestsrc", "num-buffers=40", "samplesperbuffer=1600", "!", "audio/x-raw,rate=16000,channels=1",
         "!", "audioconvert", "!", "vorbisenc", "!", "mux."],
        check=True, timeout=60)
    received = []

    class Transcriber:
        async def convert(self, source):
            received.append(base64.b64decode(source)[:4])
            return TextResult(result="", metadata=AudioTranscriptMetadata(segments=[
                AudioTranscript(text="first", start_time=0.0, end_time=2.0, lang_id="en"),
                AudioTranscript(text="second", start_time=2.0, end_time=4.0, lang_id="en")]))

    register_audio_to_text_provider("pytranscriber", lambda model, **settings: Transcriber())
    try:
        out = video_pkg.MultiModelVideoCaptionLoader().load(
            str(path), preset_name=HybridPreset.E2E_SHOT_MIDDLE_FRAME,
            video_transcriber_kwargs={"model_id": "pytranscriber/x"}, segment_level_elements=True)
    finally:
        unregister_audio_to_text_provider("pytranscriber")
    assert received == [b"RIFF"]
    assert [e["text"] for e in out] == ["first", "second"]
    assert [e["metadata"]["segments"][0]["keyframes"][0]["time_offset"] for e in out] == [1.0, 3.0]
    assert all(len(e["metadata"]["media"]) == 1 for e in out)
    assert out[0]["metadata"]["video_summary"] == "first second"
