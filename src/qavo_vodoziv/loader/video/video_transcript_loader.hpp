// Video transcript loader: the speech of a video becomes timed text elements.
#pragma once

#include <optional>
#include <string>
#include <vector>

#include "platform/qavo_core/logger.hpp"
#include "qavo_vodoziv/loader/transcription/converter_configs.hpp"
#include "qavo_vodoziv/loader/base_loader.hpp"

namespace qavo_vodoziv::loader::video {

/// Whisper speech recognition only (a fresh list on every call).
Value _build_default_converter_configs();

/// Extracts the sound track (16 kHz mono WAV), hands its base64 text to an ordered list of
/// speech-recognition converters until one succeeds, and makes one element per segment.
class VideoTranscriptLoader : public BaseLoader {
public:
    explicit VideoTranscriptLoader(std::optional<Value> converter_configs = std::nullopt);

    Value load(const std::string& source, Value loaded_elements, const Kwargs& kwargs) override;
    using BaseLoader::load;
    std::string class_name() const override { return "VideoTranscriptLoader"; }

    Value default_converter_configs;

    virtual transcription::ConverterList _resolve_converters(const Value* converter_configs);
    virtual std::vector<qavo::platform::qavo_multimodal::AudioTranscript> _transcribe_audio(
        const std::string& audio_base64, const transcription::ConverterList& converters);
    size_t converter_cache_size() const { return converter_cache_.size(); }

protected:
    const qavo::platform::qavo_core::Logger& logger() const;

private:
    transcription::ConverterCache converter_cache_;
    mutable qavo::platform::qavo_core::LoggerPtr logger_;
};

}  // namespace qavo_vodoziv::loader::video
