// Speech-to-text converters: an OpenAI-compatible transcription endpoint, the local PocketSphinx
// recogniser, and the transcript fetch for addresses that carry captions.
#pragma once

#include <memory>
#include <string>
#include <vector>

#include "platform/qavo_multimodal/converters.hpp"
#include "support/net/http.hpp"

namespace qavo::platform::qavo_multimodal {

struct OpenAIAudioToTextOptions {
    std::string base_url = "https://api.openai.com/v1";
    std::string api_key;
    std::string model = "whisper-1";
    double timeout = 300.0;
};

/// POSTs the audio to {base_url}/audio/transcriptions (multipart, verbose JSON) and answers one
/// segment per segment of the answer ("start", "end", "text"; the answer's "language" as lang_id).
class OpenAIAudioToText : public BaseAudioToText {
public:
    explicit OpenAIAudioToText(OpenAIAudioToTextOptions options);
    TextResult convert(const std::string& source) override;
    std::string class_name() const override { return "OpenAIAudioToText"; }

private:
    OpenAIAudioToTextOptions options_;
    std::unique_ptr<support::http::Session> session_;
};

/// Runs `pocketsphinx_continuous` on the audio (decoded to 16 kHz mono WAV through the installed
/// media tools) and answers one segment per utterance, times in seconds, lang_id the model name.
class PocketSphinxAudioToText : public BaseAudioToText {
public:
    /// `model` names the acoustic model ("en-us"); `model_dir` overrides where models live.
    PocketSphinxAudioToText(std::string model, std::string model_dir = {});
    TextResult convert(const std::string& source) override;
    std::string class_name() const override { return "PocketSphinxAudioToText"; }

private:
    std::string model_;
    std::string model_dir_;
};

struct YouTubeTranscriptOptions {
    /// The service address; a stand-in or a proxy may take its place.
    std::string base_url = "https://www.youtube.com";
    /// Caption languages in order of preference: a track written by people in one of them
    /// first, then a generated track in one of them, then any track written by people, then
    /// any generated track.
    std::vector<std::string> languages = {"en"};
    double timeout = 30.0;
};

/// Fetches the captions of a YouTube address: the player request names the video's caption
/// tracks, the chosen track's timed text becomes the segments (start and end in seconds, the
/// track's language as lang_id). Errors a user can act on: an address that is not a YouTube
/// video, a video that is unavailable or private, a video without captions, and a service that
/// cannot be reached.
class YouTubeTranscriptFetch : public BaseAudioToText {
public:
    explicit YouTubeTranscriptFetch(YouTubeTranscriptOptions options = {});
    TextResult convert(const std::string& source) override;
    std::string class_name() const override { return "YouTubeTranscriptFetch"; }

    /// The 11-character video id of a YouTube address; empty when it holds none.
    static std::string video_id_of(const std::string& address);

private:
    YouTubeTranscriptOptions options_;
    std::unique_ptr<support::http::Session> session_;
};

}  // namespace qavo::platform::qavo_multimodal
