// Audio loader: an audio file or address transcribed by the first converter that succeeds.
#pragma once

#include <optional>
#include <string>
#include <vector>

#include "platform/qavo_core/logger.hpp"
#include "qavo_vodoziv/loader/transcription/converter_configs.hpp"
#include "qavo_vodoziv/loader/base_loader.hpp"

namespace qavo_vodoziv::loader::audio {

/// The transcript fetch first, then Whisper speech recognition (fresh maps on every call).
Value _build_default_converter_configs();

/// Transcribes `source` with converters built from an ordered list of configurations (built on
/// first use, cached by configuration digest) and makes one element per transcript segment, with
/// "start_time", "end_time" and "lang_id" in its metadata.
class AudioLoader : public BaseLoader {
public:
    /// Null selects the default configurations (reading OPENAI_API_KEY now); any list, the
    /// empty one included, becomes the instance default.
    explicit AudioLoader(std::optional<Value> converter_configs = std::nullopt);

    Value load(const std::string& source, Value loaded_elements, const Kwargs& kwargs) override;
    using BaseLoader::load;
    std::string class_name() const override { return "AudioLoader"; }

    Value default_converter_configs;

    virtual transcription::ConverterList _initialize_audio_to_text_converters(const Value& converter_configs);
    virtual std::vector<qavo::platform::qavo_multimodal::AudioTranscript> _transcribe_audio(
        const std::string& source, const transcription::ConverterList& converters);
    /// The segments of one converter result (TypeError when its metadata is not a transcript).
    virtual std::vector<qavo::platform::qavo_multimodal::AudioTranscript> _extract_transcripts(
        const qavo::platform::qavo_multimodal::TextResult& text_result) const;
    virtual std::vector<model::Element> _convert_transcripts_to_elements(
        const std::vector<qavo::platform::qavo_multimodal::AudioTranscript>& audio_transcripts,
        const std::string& source);
    size_t converter_cache_size() const { return converter_cache_.size(); }

protected:
    const qavo::platform::qavo_core::Logger& logger() const;

private:
    transcription::ConverterCache converter_cache_;
    mutable qavo::platform::qavo_core::LoggerPtr logger_;
};

}  // namespace qavo_vodoziv::loader::audio
