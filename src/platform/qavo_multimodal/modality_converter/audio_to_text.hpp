// Speech-to-text converters: an OpenAI-compatible transcription endpoint, the local PocketSphinx
// recogniser, and the transcript fetch for addresses that carry captions.
#pragma once

#include <memory>
#include <string>

#include "platform/qavo_multimodal/converters.hpp"
#include "support/http.hpp"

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

/// Fetches the captions of a YouTube address. Only YouTube addresses are accepted; this build
/// has no access to the captions service, so every conversion fails with a clear error.
class YouTubeTranscriptFetch : public BaseAudioToText {
public:
    TextResult convert(const std::string& source) override;
    std::string class_name() const override { return "YouTubeTranscriptFetch"; }
};

}  // namespace qavo::platform::qavo_multimodal
