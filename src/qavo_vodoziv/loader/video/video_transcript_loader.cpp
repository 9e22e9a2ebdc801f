// Video transcript loader.
#include "qavo_vodoziv/loader/video/video_transcript_loader.hpp"

#include "qavo_vodoziv/utils/media_limits.hpp"

#include "qavo_vodoziv/loader/video/video_loader_utils.hpp"
#include "support/core/errors.hpp"
#include "support/ids/ids.hpp"
#include "support/json/pyfmt.hpp"
#include "support/system/fs.hpp"

namespace qavo_vodoziv::loader::video {

namespace mm = qavo::platform::qavo_multimodal;

// Builds a new array on each call, holding the single entry that
// transcription::_build_whisper_converter_config() returns, so the loader never shares one
// defaults value with another.
Value _build_default_converter_configs() { return Value::array({transcription::_build_whisper_converter_config()}); }

VideoTranscriptLoader::VideoTranscriptLoader(std::optional<Value> converter_configs)
    : default_converter_configs(converter_configs && !converter_configs->is_null() ? std::move(*converter_configs)
                                                                                 : _build_default_converter_configs()) {
    install_media_tools();
}

const qavo::platform::qavo_core::Logger& VideoTranscriptLoader::logger() const {
    // The logger is created on first use and cached in the mutable logger_, which is why this
    // const method can fill it.
    if (!logger_) logger_ = qavo::platform::qavo_core::LoggerManager().get_logger(class_name());
    return *logger_;
}

transcription::ConverterList VideoTranscriptLoader::_resolve_converters(const Value* converter_configs) {
    // Configs passed per call win unless the pointer is null or the value is JSON null; otherwise
    // the configs fixed at construction are used. The member converter_cache_ is handed over, so
    // whatever it holds lasts across calls to load.
    const Value& configs = converter_configs != nullptr && !converter_configs->is_null() ? *converter_configs
                                                                                        : default_converter_configs;
    return transcription::initialize_converters(configs, converter_cache_, logger());
}

std::vector<mm::AudioTranscript> VideoTranscriptLoader::_transcribe_audio(
    const std::string& audio_base64, const transcription::ConverterList& converters) {
    // Messages carry only the byte length of the base64 text, never the text itself.
    const std::string length = std::to_string(audio_base64.size());
    // The payload itself is never put into a message: only its length.
    if (converters.empty())
        throw qavo::support::ValueError(
            "No audio to text converters provided for VideoTranscriptLoader; cannot transcribe audio (payload length: " +
            length + " bytes). Provide at least one audio to text converter.");
    std::vector<std::string> details;
    // Converters are tried in list order, and the first whose convert and _extract_transcripts
    // both succeed returns at once. Only exceptions derived from std::exception are caught; each
    // is logged and recorded, then the next converter is tried.
    for (const auto& converter : converters) {
        try {
            logger().debug("Trying converter: " + converter->class_name());
            auto segments = transcription::_extract_transcripts(converter->convert(audio_base64));
            logger().info("Successfully transcribed audio using " + converter->class_name());
            return segments;
        } catch (const std::exception& e) {
            std::string detail = "Audio to Text Converter: " + converter->class_name() + " failed (payload length: " +
                                 length + " bytes): " + e.what();
            details.push_back(detail);
            logger().debug(detail);
        }
    }
    // Each failure goes on its own line after "Details:". For example, two failed converters give
    // the header followed by two lines joined by one newline, with no trailing newline.
    std::string message = "All Audio to Text Converters failed to process audio file (payload length: " + length +
                          " bytes).\nDetails:\n";
    for (size_t i = 0; i < details.size(); ++i) message += (i ? "\n" : "") + details[i];
    throw qavo::support::ValueError(message);
}

Value VideoTranscriptLoader::load(const std::string& source, Value, const Kwargs& kwargs) {
    // Existence is checked before the format, so a missing file always raises FileNotFoundError
    // rather than ValueError.
    if (!qavo::support::fs::exists(source)) throw qavo::support::FileNotFoundError("Video file not found: " + source);
    if (!is_supported_video_file(source))
        throw qavo::support::ValueError("VideoLoader only supports video files compatible with GStreamer. Got: " + source);
    logger().info("Starting video processing pipeline for: " + source);
    logger().info("Converting video to audio...");
    const auto limits = qavo_vodoziv::utils::MediaLimits::from_kwargs(kwargs);
    // The audio limits from kwargs cap the samples decoded. The audio bytes are base64-encoded
    // because converters take text.
    std::string audio_base64 = qavo::support::ids::base64_encode(
        convert_video_to_audio_bytes(source, DEFAULT_SAMPLE_RATE, true, "WAV", std::nullopt, limits.max_audio_samples));
    logger().info("Transcribing audio to text...");
    // This check runs only after the audio has already been extracted, so a bad converter_configs
    // kwarg still costs a full conversion.
    if (kwargs.has_handle("converter_configs"))
        throw qavo::support::TypeError("converter_configs must hold only JSON-like values (maps, lists, texts, numbers)");
    // kwargs.find gives a pointer; when the key is absent it is null, and _resolve_converters
    // falls back to the defaults.
    transcription::ConverterList converters = _resolve_converters(kwargs.find("converter_configs"));
    // The message names the video: the audio text itself is never put into one.
    if (converters.empty())
        throw qavo::support::ValueError("No audio to text converters provided for VideoTranscriptLoader; cannot transcribe '" +
                                        source + "' (payload length: " + std::to_string(audio_base64.size()) +
                                        " bytes). Provide at least one audio to text converter.");
    auto segments = _transcribe_audio(audio_base64, converters);
    Value listed = Value::array();
    for (const auto& s : segments) listed.push_back(s.dump());
    logger().debug("Transcription completed. Results: " + qavo::support::pyfmt::repr(listed));
    logger().info("Converting audio transcripts to elements...");
    // A non-empty original_source kwarg replaces the file path as the source recorded in the
    // elements; an empty one counts as absent.
    std::string recorded = kwargs.get_or<std::string>("original_source", "");
    auto elements =
        transcription::transcripts_to_elements(segments, recorded.empty() ? source : recorded, model::VIDEO);
    Value maps = model::Element::to_list_dict(elements);
    logger().info("Video processing pipeline completed. Total elements: " + std::to_string(maps.size()));
    return maps;
}

}  // namespace qavo_vodoziv::loader::video
