// Audio loader.
#include "qavo_vodoziv/loader/audio/audio_loader.hpp"

#include "platform/qavo_multimodal/constants.hpp"
#include "qavo_vodoziv/loader/video/video_loader_utils.hpp"
#include "support/core/errors.hpp"

namespace qavo_vodoziv::loader::audio {

namespace mm = qavo::platform::qavo_multimodal;

// Two configs in this order: a transcript-fetch approach first, then the Whisper converter config.
Value _build_default_converter_configs() {
    Value fetch = Value::object();
    fetch["approach_type"] = mm::ModalityConverterApproach::TRANSCRIPT_FETCH;
    return Value::array({fetch, transcription::_build_whisper_converter_config()});
}

// An absent or JSON-null converter_configs falls back to the built defaults; any other value is
// moved in. The media tools are installed on every construction.
AudioLoader::AudioLoader(std::optional<Value> converter_configs)
    : default_converter_configs(converter_configs && !converter_configs->is_null() ? std::move(*converter_configs)
                                                                                 : _build_default_converter_configs()) {
    video::install_media_tools();
}

const qavo::platform::qavo_core::Logger& AudioLoader::logger() const {
    // The logger is fetched on first use and cached in logger_.
    if (!logger_) logger_ = qavo::platform::qavo_core::LoggerManager().get_logger(class_name());
    return *logger_;
}

Value AudioLoader::load(const std::string& source, Value, const Kwargs& kwargs) {
    // An absent or empty original_source records the source path as the element source.
    std::string recorded = kwargs.get_or<std::string>("original_source", "");
    if (recorded.empty()) recorded = source;
    const Value& configs = transcription::choose_configs(kwargs, default_converter_configs);
    // Converters are initialized on every call; the converter cache is kept on the loader.
    transcription::ConverterList converters = _initialize_audio_to_text_converters(configs);
    auto segments = _transcribe_audio(source, converters);
    return model::Element::to_list_dict(_convert_transcripts_to_elements(segments, recorded));
}

transcription::ConverterList AudioLoader::_initialize_audio_to_text_converters(const Value& converter_configs) {
    return transcription::initialize_converters(converter_configs, converter_cache_, logger());
}

std::vector<mm::AudioTranscript> AudioLoader::_extract_transcripts(const mm::TextResult& text_result) const {
    return transcription::_extract_transcripts(text_result);
}

std::vector<mm::AudioTranscript> AudioLoader::_transcribe_audio(const std::string& source,
                                                               const transcription::ConverterList& converters) {
    // An empty converter list fails at once, before any converter is attempted.
    if (converters.empty())
        throw qavo::support::ValueError("No audio to text converters provided for AudioLoader; cannot transcribe '" +
                                        source + "'. Provide at least one audio to text converter.");
    std::vector<std::string> details;
    for (const auto& converter : converters) {
        // The first converter whose conversion and transcript extraction both succeed supplies the
        // result. An exception from either step moves on to the next converter.
        try {
            return _extract_transcripts(converter->convert(source));
        } catch (const std::exception& e) {
            std::string detail =
                "Audio to Text Converter: " + converter->class_name() + " failed on " + source + ": " + e.what();
            details.push_back(detail);
            logger().debug(detail);
        }
    }
    std::string message = "All Audio to Text Converters failed to process audio file: " + source + "\nDetails:\n";
    // The details are joined with newlines and no trailing newline; two failures give
    // "...Details:\nA\nB".
    for (size_t i = 0; i < details.size(); ++i) message += (i ? "\n" : "") + details[i];
    // Raised only when every converter in the list failed.
    throw qavo::support::ValueError(message);
}

std::vector<model::Element> AudioLoader::_convert_transcripts_to_elements(
    const std::vector<mm::AudioTranscript>& audio_transcripts, const std::string& source) {
    return transcription::transcripts_to_elements(audio_transcripts, source, model::AUDIO);
}

}  // namespace qavo_vodoziv::loader::audio
