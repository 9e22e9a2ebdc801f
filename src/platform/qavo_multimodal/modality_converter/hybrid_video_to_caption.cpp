// Preset-driven video captioning.
#include "platform/qavo_multimodal/modality_converter/hybrid_video_to_caption.hpp"

#include <algorithm>
#include <cmath>

#include "platform/qavo_inference/lm_invoker.hpp"
#include "platform/qavo_multimodal/builder/modality_converter_builder.hpp"
#include "platform/qavo_multimodal/constants.hpp"
#include "platform/qavo_multimodal/media_tools.hpp"
#include "support/core/errors.hpp"
#include "support/ids/ids.hpp"
#include "support/json/pyjson.hpp"

namespace qavo::platform::qavo_multimodal {

// The name is checked against HybridPreset::ALL here; the constructor itself accepts any name.
VideoToCaptionPtr HybridVideoToCaption::from_preset(const std::string& preset_name, const Value& video_captioner_kwargs,
                                                    const Value& transcriber_kwargs) {
    if (std::find(HybridPreset::ALL.begin(), HybridPreset::ALL.end(), preset_name) == HybridPreset::ALL.end())
        throw support::ValueError("Unknown hybrid preset: " + preset_name);
    return std::make_shared<HybridVideoToCaption>(preset_name, video_captioner_kwargs, transcriber_kwargs);
}

// Settings that are not maps become empty maps, so the later value() lookups never meet a
// non-object.
HybridVideoToCaption::HybridVideoToCaption(std::string preset, Value captioner_kwargs, Value transcriber_kwargs)
    : preset_(std::move(preset)),
      captioner_kwargs_(captioner_kwargs.is_object() ? std::move(captioner_kwargs) : Value::object()),
      transcriber_kwargs_(transcriber_kwargs.is_object() ? std::move(transcriber_kwargs) : Value::object()) {}

TextResult HybridVideoToCaption::convert(const std::string& source) {
    // Only E2E_LM_ONLY samples frames; every other preset, PELKAR_E2E_AUDIO_DRIVEN included, takes
    // the transcript path, and only E2E_SHOT_MIDDLE_FRAME changes the keyframe time there.
    if (preset_ == HybridPreset::E2E_LM_ONLY) return convert_with_language_model(source);
    return convert_audio_driven(source);
}

TextResult HybridVideoToCaption::convert_audio_driven(const std::string& source) {
    const auto& tools = media_tools();
    if (!tools.audio_to_wav) throw support::RuntimeError("No audio decoder is installed for video captioning");
    support::Kwargs kw(transcriber_kwargs_);
    // A fresh transcriber is built on each call from the transcriber settings, always asking for
    // the ASR approach.
    auto transcriber = build_modality_converter(Modality::AUDIO, Modality::TEXT, ModalityConverterTask::TRANSCRIPT,
                                                ModalityConverterApproach::ASR, Value(), kw);
    // The whole video's sound is decoded to 16 kHz WAV and handed over as base64 text, the form
    // audio converters accept as a source.
    TextResult transcript = transcriber->convert(support::ids::base64_encode(tools.audio_to_wav(source, 16000)));
    if (!transcript.transcript) throw support::TypeError("the transcriber answered no transcript");
    Value segments = Value::array();
    std::string summary;
    bool middle = preset_ == HybridPreset::E2E_SHOT_MIDDLE_FRAME;
    for (const auto& s : transcript.transcript->segments) {
        // A missing start becomes 0 and a missing end becomes the start, so a segment with neither
        // spans 0 to 0.
        double start = s.start_time.is_number() ? s.start_time.get<double>() : 0.0;
        double end = s.end_time.is_number() ? s.end_time.get<double>() : start;
        Value seg = Value::object();
        seg["start_time"] = start;
        seg["end_time"] = end;
        seg["segment_caption"] = Value::array({s.text});
        Value kf = Value::object();
        // For a segment from 4 to 10 the keyframe is at 7 under the middle-frame preset, else at
        // 4.
        kf["time_offset"] = middle ? (start + end) / 2 : start;
        kf["caption"] = s.text;
        seg["keyframes"] = Value::array({kf});
        segments.push_back(std::move(seg));
        // Empty segment texts still yield a segment but add nothing to the summary.
        if (!s.text.empty()) summary += (summary.empty() ? "" : " ") + s.text;
    }
    TextResult r;
    r.result = summary;
    r.metadata = Value::object();
    r.metadata["segments"] = std::move(segments);
    return r;
}

TextResult HybridVideoToCaption::convert_with_language_model(const std::string& source) {
    namespace inference = qavo::platform::qavo_inference;
    const auto& tools = media_tools();
    if (!tools.frames || !tools.duration) throw support::RuntimeError("No frame grabber is installed for video captioning");
    Value lm = captioner_kwargs_.value("lm_invoker_kwargs", Value::object());
    if (!lm.is_object()) throw support::TypeError("lm_invoker_kwargs must be a map");
    // A model_id that is absent or not a string counts as empty and is rejected.
    std::string model_id = lm.value("model_id", Value()).is_string() ? lm["model_id"].get<std::string>() : "";
    if (model_id.empty()) throw support::ValueError("The video captioner needs lm_invoker_kwargs.model_id");
    // The invoker settings: "config" as the invoker builder takes it, with "base_url" also
    // accepted beside the model id.
    inference::LMInvokerConfig config;
    // "retry_config" is parsed into the invoker's retry settings, "default_hyperparameters" is
    // kept whole, and every other key becomes an invoker option.
    if (auto c = lm.find("config"); c != lm.end() && c->is_object()) {
        for (auto& [name, value] : c->items()) {
            if (name == "retry_config") config.retry_config = inference::retry_config_from_value(value);
            else if (name == "default_hyperparameters") config.default_hyperparameters = value;
            else config.options[name] = value;
        }
    }
    // Applied after the config loop, so a top-level base_url overrides one given inside "config".
    if (auto b = lm.find("base_url"); b != lm.end() && b->is_string()) config.options["base_url"] = *b;
    inference::LMInvokerPtr invoker = inference::build_lm_invoker(model_id, lm.value("credentials", Value()), config);
    double step = captioner_kwargs_.value("segment_duration", 10.0);
    // Written as !(step > 0) so zero, negative and NaN durations are all rejected.
    if (!(step > 0)) throw support::ValueError("segment_duration must be positive");
    std::string prompt = captioner_kwargs_.value("prompt", std::string("Describe what this video frame shows in one sentence."));

    double duration = tools.duration(source);
    // A header may claim any length: the segments (one model request each) are bounded.
    const double max_segments = captioner_kwargs_.value("max_segments", 1000.0);
    // For a 125 s video with step 10, ceil(12.5) gives 13 segments, well under the default 1000;
    // an infinite or negative duration is rejected before any request.
    if (!std::isfinite(duration) || duration < 0 || std::ceil(duration / step) > max_segments)
        throw support::ValueError("The video '" + source + "' would make " + support::pyjson::float_repr(std::ceil(duration / step)) +
                                  " caption segments of " + support::pyjson::float_repr(step) +
                                  " s (limit max_segments=" + support::pyjson::float_repr(max_segments) +
                                  "; pass a larger max_segments in the captioner settings to allow it)");
    std::vector<double> starts;
    // For 125 s the starts are 0, 10, ..., 120 (13 values); a zero-length video still gets one
    // start at 0.
    for (double t = 0; t < duration || starts.empty(); t += step) starts.push_back(t);
    std::vector<double> middles;
    // Each frame time sits mid-segment but stays just inside the video: the last start 120 of 125
    // s gives min(125, 124.999) = 124.999, and a zero-length video uses time 0.
    for (double s : starts) middles.push_back(std::min(s + step / 2, std::max(0.0, duration - 0.001)));
    // All frames are grabbed in one call, one image per entry of middles in the same order.
    auto frames = tools.frames(source, middles, "JPEG");

    Value segments = Value::array();
    std::string summary;
    for (size_t i = 0; i < starts.size(); ++i) {
        inference::Attachment picture;
        picture.kind = inference::Attachment::Kind::Base64;
        picture.data = support::ids::base64_encode(frames[i]);
        picture.mime_type = "image/jpeg";
        // One model request per segment, made in order; each request is one user message with the
        // prompt and that segment's frame.
        inference::LMOutput answer = invoker->invoke({inference::Message{"user", prompt, {picture}}});
        const std::string& caption = answer.text;
        Value seg = Value::object();
        seg["start_time"] = starts[i];
        // The last segment's end is clamped to the duration, so 120 to 125 rather than 120 to 130.
        seg["end_time"] = std::min(starts[i] + step, duration);
        seg["segment_caption"] = Value::array({caption});
        seg["keyframes"] = Value::array({Value{{"time_offset", middles[i]}, {"caption", caption}}});
        segments.push_back(std::move(seg));
        summary += (summary.empty() ? "" : " ") + caption;
    }
    TextResult r;
    r.result = summary;
    r.metadata = Value::object();
    r.metadata["segments"] = std::move(segments);
    return r;
}

}  // namespace qavo::platform::qavo_multimodal
