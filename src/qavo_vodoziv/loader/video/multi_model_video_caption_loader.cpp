// Multi-model video caption loader.
#include "qavo_vodoziv/loader/video/multi_model_video_caption_loader.hpp"

#include "platform/qavo_multimodal/modality_converter/hybrid_video_to_caption.hpp"
#include "qavo_vodoziv/loader/video/video_caption_loader.hpp"
#include "qavo_vodoziv/loader/video/video_loader_utils.hpp"
#include "support/core/errors.hpp"
#include "support/json/pyfmt.hpp"

namespace qavo_vodoziv::loader::video {

namespace mm = qavo::platform::qavo_multimodal;
using qavo::support::ValueError;

// Each supported preset maps to the settings group that must name a model_id. E2E_LM_ONLY needs
// the captioner settings and the other three need the transcriber settings. This order is the
// order in which the unsupported-preset error lists them.
const std::vector<std::pair<std::string, std::string>> REQUIRED_KWARGS_BY_PRESET = {
    {mm::HybridPreset::E2E_LM_ONLY, "video_captioner_kwargs"},
    {mm::HybridPreset::E2E_AUDIO_DRIVEN, "video_transcriber_kwargs"},
    {mm::HybridPreset::PELKAR_E2E_AUDIO_DRIVEN, "video_transcriber_kwargs"},
    {mm::HybridPreset::E2E_SHOT_MIDDLE_FRAME, "video_transcriber_kwargs"}};

namespace {

using qavo::support::truthy;

// Null becomes an empty mapping, so absent settings behave like none; a list, string or number is
// refused with a TypeError naming its type.
Value map_or_empty(const Value& v) {
    if (v.is_object()) return v;
    if (v.is_null()) return Value::object();
    throw qavo::support::TypeError("model settings must be a mapping, not " + qavo::support::pyfmt::type_name(v));
}

// Only the keys are collected for the log line, so setting values such as an api_key are not
// written to the log.
Value key_names(const Value& m) {
    Value names = Value::array();
    for (const auto& [k, v] : m.items()) names.push_back(k);
    return names;
}

}  // namespace

// The defaults are normalised here, so a default that is not a mapping fails at construction
// rather than on the first load; install_media_tools does its work only once per process.
MultiModelVideoCaptionLoader::MultiModelVideoCaptionLoader(Value default_preset_name, Value default_video_captioner_kwargs,
                                                           Value default_video_transcriber_kwargs)
    : default_preset_name(std::move(default_preset_name)),
      default_video_captioner_kwargs(map_or_empty(default_video_captioner_kwargs)),
      default_video_transcriber_kwargs(map_or_empty(default_video_transcriber_kwargs)) {
    install_media_tools();
}

// The logger is looked up on first use, named after class_name(), and cached for later calls.
const qavo::platform::qavo_core::Logger& MultiModelVideoCaptionLoader::logger() const {
    if (!logger_) logger_ = qavo::platform::qavo_core::LoggerManager().get_logger(class_name());
    return *logger_;
}

Value MultiModelVideoCaptionLoader::_build_captioner_kwargs(const Value& captioner_kwargs) const {
    return build_captioner_kwargs(captioner_kwargs);
}

// Flat captioner settings are reshaped: model_id and api_key move into lm_invoker_kwargs, api_key
// under the name credentials. For example, {model_id: m, api_key: k, fps: 1} becomes {fps: 1,
// lm_invoker_kwargs: {model_id: m, credentials: k}}. A missing model_id is still written, as null.
Value MultiModelVideoCaptionLoader::build_captioner_kwargs(const Value& captioner_kwargs) {
    Value copy = captioner_kwargs;
    Value model_id = copy.value("model_id", Value());
    copy.erase("model_id");
    Value nested = copy.value("lm_invoker_kwargs", Value());
    copy.erase("lm_invoker_kwargs");
    // A copy: the caller's nested settings are never written into.
    if (!nested.is_object() || nested.empty()) nested = Value::object();
    nested["model_id"] = model_id;
    Value api_key = copy.value("api_key", Value());
    copy.erase("api_key");
    if (!api_key.is_null()) nested["credentials"] = api_key;
    copy["lm_invoker_kwargs"] = std::move(nested);
    return copy;
}

std::tuple<std::string, Value, Value> MultiModelVideoCaptionLoader::_resolve_config(
    const Value& preset_name, const Value& video_captioner_kwargs, const Value& video_transcriber_kwargs) const {
    Value captioner = map_or_empty(video_captioner_kwargs);
    Value transcriber = map_or_empty(video_transcriber_kwargs);
    Value preset = preset_name;
    // Without a preset, per-request settings are refused, and the constructor's preset and both
    // default groups are used together, never mixed with per-request ones.
    if (preset.is_null()) {
        if (!captioner.empty() || !transcriber.empty())
            throw ValueError(
                "Partial configuration is not allowed: `preset_name` is required when providing per-request model "
                "kwargs (`video_captioner_kwargs` or `video_transcriber_kwargs`).");
        if (default_preset_name.is_null())
            throw ValueError(
                "`preset_name` is required but was not provided, and no `default_preset_name` was set at "
                "initialization.");
        preset = default_preset_name;
        captioner = default_video_captioner_kwargs;
        transcriber = default_video_transcriber_kwargs;
    }
    // The text is used only in error messages; a preset that is not a string never matches and is
    // reported as unsupported.
    std::string preset_text = qavo::support::pyfmt::str(preset);
    const std::string* required = nullptr;
    for (const auto& [p, r] : REQUIRED_KWARGS_BY_PRESET)
        if (preset.is_string() && preset.get<std::string>() == p) required = &r;
    if (required == nullptr) {
        std::string supported;
        for (size_t i = 0; i < REQUIRED_KWARGS_BY_PRESET.size(); ++i)
            supported += (i ? ", " : "") + REQUIRED_KWARGS_BY_PRESET[i].first;
        throw ValueError("Unsupported `preset_name`: " + preset_text + ". Supported presets: " + supported + ".");
    }
    // Only the group the preset requires must be non-empty and carry a truthy model_id. For
    // example, E2E_AUDIO_DRIVEN with transcriber {model_id: w} and captioner {} passes, while an
    // empty model_id string fails.
    const Value& active = *required == "video_captioner_kwargs" ? captioner : transcriber;
    if (active.empty())
        throw ValueError("`" + *required + "` is required for preset `" + preset_text + "` but was empty.");
    if (!truthy(active.value("model_id", Value())))
        throw ValueError("`model_id` is required in `" + *required + "` but was not provided.");
    // Empty groups go on as empty mappings; only the captioner settings are reshaped, and the
    // transcriber settings pass on flat.
    Value shaped = captioner.empty() ? Value::object() : _build_captioner_kwargs(captioner);
    Value flat = transcriber.empty() ? Value::object() : transcriber;
    // The preset is known to be a string here, because only a string can have matched a supported
    // preset.
    return {preset.get<std::string>(), std::move(shaped), std::move(flat)};
}

mm::VideoToCaptionPtr MultiModelVideoCaptionLoader::_build_video_to_caption(const std::string& preset_name,
                                                                           const Value& video_captioner_kwargs,
                                                                           const Value& transcriber_kwargs) {
    return mm::HybridVideoToCaption::from_preset(preset_name, video_captioner_kwargs, transcriber_kwargs);
}

// The configuration is resolved on every call, so each load builds its converter from that call's
// settings or from the defaults.
Value MultiModelVideoCaptionLoader::load(const std::string& source, Value loaded_elements, const Kwargs& kwargs) {
    auto arg = [&](const char* name) {
        const Value* v = kwargs.find(name);
        return v ? *v : Value();
    };
    auto [preset, captioner, transcriber] =
        _resolve_config(arg("preset_name"), arg("video_captioner_kwargs"), arg("video_transcriber_kwargs"));
    logger().infof("Building video captioner \xe2\x80\x94 preset: %s, video_captioner_kwargs: %s, video_transcriber_kwargs: %s",
                   {preset, key_names(captioner), key_names(transcriber)});
    auto converter = _build_video_to_caption(preset, captioner, transcriber);
    VideoCaptionLoader caption_loader(converter);
    Kwargs forwarded;
    // original_source defaults to the source and segment_level_elements to false; no other keyword
    // of the caller reaches the inner loader.
    forwarded.set("original_source", kwargs.has_value("original_source") ? arg("original_source") : Value(source));
    forwarded.set("segment_level_elements", kwargs.has_value("segment_level_elements") ? arg("segment_level_elements") : Value(false));
    Value elements = caption_loader.load(source, std::move(loaded_elements), forwarded);
    // Elements whose text is missing or falsy are dropped; if none remain, a warning is logged and
    // the load fails with a ValueError.
    Value kept = Value::array();
    for (auto& e : elements) {
        auto text = e.find("text");
        if (text != e.end() && truthy(*text)) kept.push_back(std::move(e));
    }
    if (kept.empty()) {
        logger().warningf("Video captioner returned no elements with text for %s", {source});
        throw ValueError("Video captioner returned no elements with text for " + source);
    }
    return kept;
}

}  // namespace qavo_vodoziv::loader::video
