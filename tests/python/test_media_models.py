"""Model and transcript services with their defaults, against loopback stand-ins of their protocols:
Gemini's generateContent for the text-rewrite generator and the video captioner, and YouTube's
player answer and timed text for the audio loader's transcript fetch."""

import base64
import http.server
import json

import pytest

import qavo_vodoziv.data_generator as dg
import qavo_vodoziv.loader.audio as audio_pkg
import qavo_vodoziv.loader.video as video_pkg
from qavo_vodoziv.loader.video import video_loader_utils as vlu
from loopback import serve
from prerequisites import corpus_file
from qavo_vodoziv.platform.qavo_multimodal.constants import HybridPreset, ModalityConverterApproach
from qavo_vodoziv.platform.qavo_multimodal.hybrid_video_to_caption import HybridVideoToCaption


def _handler(answer, seen):
    """A stand-in answering every POST with answer(path, body) -> (status, body map)."""

    class Handler(http.server.BaseHTTPRequestHandler):
        def log_message(self, *args):
            pass

        def _reply(self, status, body, content_type="application/json"):
            data = body if isinstance(body, bytes) else json.dumps(body).encode()
            self.send_response(status)
            self.send_header("Content-Type", content_type)
            self.send_header("Content-Length", str(len(data)))
            self.end_headers()
            self.wfile.write(data)

        def do_POST(self):
            body = json.loads(self.rfile.read(int(self.headers["Content-Length"])))
            seen.append((self.path, dict(self.headers), body))
            self._reply(*answer(self.path, body))

        def do_GET(self):
            seen.append((self.path, dict(self.headers), None))
            self._reply(*answer(self.path, None))

    return Handler


def _gemini_text(text):
    return 200, {"candidates": [{"content": {"role": "model", "parts": [{"text": text}]}, "finishReason": "STOP"}]}


@pytest.fixture
def google_only(monkeypatch):
    for name in ("OPENAI_API_KEY", "GEMINI_API_KEY", "GOOGLE_GEMINI_BASE_URL"):
        monkeypatch.delenv(name, raising=False)
    monkeypatch.setenv("GOOGLE_API_KEY", "g-test")
    return monkeypatch


def test_text_rewrite_generator_runs_with_its_default_gemini_model(google_only):
    seen = []
    with serve(_handler(lambda path, body: _gemini_text("rewritten text"), seen)) as url:
        google_only.setenv("GOOGLE_GEMINI_BASE_URL", url + "/v1beta")
        element = {"text": "Pasal 1 berlaku.", "structure": "paragraph",
                   "metadata": {"source": "a.txt", "source_type": "txt", "loaded_datetime": "2026-01-01 00:00:00"}}
        out = dg.LLMTextRewriteDataGenerator().generate([element])
    assert out[0]["text"] == "rewritten text"
    path, headers, body = seen[0]
    assert path == "/v1beta/models/gemini-2.5-flash:generateContent"
    assert headers["x-goog-api-key"] == "g-test"
    assert "Pasal 1 berlaku." in json.dumps(body["contents"])


def test_language_model_captioner_sends_each_segment_its_own_picture(google_only):
    video = corpus_file("media", "docling_sample_10s_video.mp4")
    seen = []
    with serve(_handler(lambda path, body: _gemini_text(f"scene {len(seen)}"), seen)) as url:
        captioner = HybridVideoToCaption.from_preset(
            preset_name=HybridPreset.E2E_LM_ONLY,
            video_captioner_kwargs={"segment_duration": 2, "lm_invoker_kwargs": {
                "model_id": "google/gemini-2.5-flash", "credentials": "g-test", "base_url": url + "/v1beta"}})
        out = video_pkg.VideoCaptionLoader(captioner, segment_level_elements=True).load(video)
    sent = [base64.b64decode(body["contents"][0]["parts"][1]["inline_data"]["data"]) for _, _, body in seen]
    assert [e["text"] for e in out] == [f"scene {i}" for i in range(1, 6)]
    # Each request carries the still of its own segment's time (the clip is a sound-wave
    # picture, blank while silent, so some stills are alike, but never all of them).
    times = [e["metadata"]["segments"][0]["keyframes"][0]["time_offset"] for e in out]
    assert times == [1.0, 3.0, 5.0, 7.0, 9.0]
    assert sent == vlu.extract_video_frame_at_timestamp(video, times, "JPEG")
    assert len(set(sent)) >= 4
    stills = [base64.b64decode(e["metadata"]["media"][0]["media_content"]) for e in out]
    assert stills == vlu.extract_video_frame_at_timestamp(video, times)
    # A clip cut into more segments than allowed is refused before any request.
    count = len(seen)
    too_many = HybridVideoToCaption.from_preset(
        preset_name=HybridPreset.E2E_LM_ONLY,
        video_captioner_kwargs={"segment_duration": 0.005, "lm_invoker_kwargs": {
            "model_id": "google/gemini-2.5-flash", "credentials": "g-test", "base_url": "http://127.0.0.1:9"}})
    with pytest.raises(ValueError, match=r"caption segments .*\(limit max_segments=1000\.0;"):
        too_many.convert(video)
    assert len(seen) == count


def _youtube(videos):
    """Player answers by video id; timed text by its path."""

    def answer(path, body):
        if path.startswith("/youtubei/v1/player"):
            return 200, videos[body["videoId"]]
        if path.startswith("/api/timedtext"):
            lang = path.split("lang=")[1].split("&")[0]
            kind = "asr" if "kind=asr" in path else "manual"
            xml = (f'<?xml version="1.0" encoding="utf-8" ?><transcript>'
                   f'<text start="0.5" dur="1.25">{lang} {kind} one &amp;amp; two</text>'
                   f'<text start="1.75" dur="2">second\nline</text><text start="4" dur="1"> </text></transcript>')
            return 200, xml.encode()
        return 404, {}

    return answer


def _track(vid, lang, asr=False):
    track = {"baseUrl": f"/api/timedtext?v={vid}&lang={lang}" + ("&kind=asr" if asr else ""), "languageCode": lang}
    if asr:
        track["kind"] = "asr"
    return track


def _player(vid, tracks):
    return {"playabilityStatus": {"status": "OK"},
            "captions": {"playerCaptionsTracklistRenderer": {"captionTracks": tracks}}}


def test_transcript_fetch_reads_the_preferred_track_through_the_audio_loader():
    videos = {
        "aaaaaaaaaaa": _player("aaaaaaaaaaa", [_track("aaaaaaaaaaa", "en", asr=True), _track("aaaaaaaaaaa", "fr"),
                                               _track("aaaaaaaaaaa", "id")]),
        "private0000": {"playabilityStatus": {"status": "LOGIN_REQUIRED", "reason": "This video is private"}},
        "nocaption00": {"playabilityStatus": {"status": "OK"}},
    }
    seen = []
    with serve(_handler(_youtube(videos), seen)) as url:
        def load(address, languages=None):
            kwargs = {"base_url": url}
            if languages:
                kwargs["languages"] = languages
            config = {"approach_type": ModalityConverterApproach.TRANSCRIPT_FETCH, "kwargs": kwargs}
            return audio_pkg.AudioLoader(converter_configs=[config]).load(address)

        out = load("https://www.youtube.com/watch?v=aaaaaaaaaaa&t=3")
        # A generated track in the preferred language comes before tracks in other languages.
        assert [(e["text"], e["metadata"]["start_time"], e["metadata"]["end_time"], e["metadata"]["lang_id"]) for e in out] == [
            ("en asr one & two", 0.5, 1.75, "en"), ("second line", 1.75, 3.75, "en")]
        assert [e["text"] for e in load("https://youtu.be/aaaaaaaaaaa", ["id", "en"])][0] == "id manual one & two"
        assert seen[0][2]["videoId"] == "aaaaaaaaaaa"
        for address, message in [("https://www.youtube.com/shorts/private0000", "unavailable or private: This video is private"),
                                  ("https://www.youtube.com/watch?v=nocaption00", "No captions are available"),
                                  ("https://example.org/watch?v=aaaaaaaaaaa", "only YouTube video addresses")]:
            with pytest.raises(ValueError, match=message):
                load(address)
    with pytest.raises(ValueError, match="cannot be reached"):
        load("https://www.youtube.com/watch?v=aaaaaaaaaaa")
