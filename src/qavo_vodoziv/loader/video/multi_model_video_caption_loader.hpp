// Multi-model video caption loader: a hybrid captioner built per call from a preset and the
// call's model settings, handed to a video caption loader.
#pragma once

#include <string>
#include <tuple>
#include <utility>
#include <vector>

#include "platform/qavo_core/logger.hpp"
#include "platform/qavo_multimodal/converters.hpp"
#include "qavo_vodoziv/loader/base_loader.hpp"

namespace qavo_vodoziv::loader::video {

/// Presets and the settings each requires, in table order.
extern const std::vector<std::pair<std::string, std::string>> REQUIRED_KWARGS_BY_PRESET;

/// Captions a video with `HybridVideoToCaption.from_preset`; defaults from construction apply
/// only when a call brings no configuration at all, and then as one set.
class MultiModelVideoCaptionLoader : public BaseLoader {
public:
    MultiModelVideoCaptionLoader(Value default_preset_name = Value(), Value default_video_captioner_kwargs = Value(),
                                 Value default_video_transcriber_kwargs = Value());

    Value load(const std::string& source, Value loaded_elements, const Kwargs& kwargs) override;
    using BaseLoader::load;
    std::string class_name() const override { return "MultiModelVideoCaptionLoader"; }

    /// (preset, shaped captioner settings, transcriber settings); ValueError when incomplete.
    /// A step of `load`, open to subclasses, as are `_build_captioner_kwargs` and
    /// `_build_video_to_caption`.
    virtual std::tuple<std::string, Value, Value> _resolve_config(const Value& preset_name,
                                                                  const Value& video_captioner_kwargs,
                                                                  const Value& video_transcriber_kwargs) const;
    /// The captioner settings with `model_id` and `api_key` moved into `lm_invoker_kwargs`
    /// (as `model_id` and `credentials`); the caller's maps, nested ones included, are not changed.
    virtual Value _build_captioner_kwargs(const Value& captioner_kwargs) const;
    static Value build_captioner_kwargs(const Value& captioner_kwargs);

    /// Builds the captioner for one call (`HybridVideoToCaption.from_preset`); a subclass may
    /// replace it.
    virtual qavo::platform::qavo_multimodal::VideoToCaptionPtr _build_video_to_caption(
        const std::string& preset_name, const Value& video_captioner_kwargs, const Value& transcriber_kwargs);

    Value default_preset_name;
    Value default_video_captioner_kwargs;
    Value default_video_transcriber_kwargs;

protected:
    const qavo::platform::qavo_core::Logger& logger() const;

private:
    mutable qavo::platform::qavo_core::LoggerPtr logger_;
};

}  // namespace qavo_vodoziv::loader::video
