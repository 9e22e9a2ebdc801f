// Video captioning by presets: a vision language model on sampled frames, or a speech transcript
// that drives the segmentation.
#pragma once

#include <string>
#include <vector>

#include "platform/qavo_multimodal/converters.hpp"
#include "support/core/value.hpp"

namespace qavo::platform::qavo_multimodal {

/// Captioning presets (values are their text forms).
namespace HybridPreset {
/// Frames captioned by a vision language model; needs the captioner settings.
inline const std::string E2E_LM_ONLY = "e2e_lm_only";
/// A speech transcript makes the segments; keyframe at each segment's start.
inline const std::string E2E_AUDIO_DRIVEN = "e2e_audio_driven";
inline const std::string PELKAR_E2E_AUDIO_DRIVEN = "pelkar_e2e_audio_driven";
/// A speech transcript makes the segments; keyframe in each segment's middle.
inline const std::string E2E_SHOT_MIDDLE_FRAME = "e2e_shot_middle_frame";
/// All presets in their order.
inline const std::vector<std::string> ALL = {E2E_LM_ONLY, E2E_AUDIO_DRIVEN, PELKAR_E2E_AUDIO_DRIVEN,
                                             E2E_SHOT_MIDDLE_FRAME};
}  // namespace HybridPreset

/// A captioner built from a preset. Captioner settings: `lm_invoker_kwargs` {`model_id`
/// provider/model, `credentials`, optional `base_url` and `config`} and optional
/// `segment_duration` (seconds, default 10), `max_segments` (default 1000) and `prompt`. Transcriber settings: flat speech-recognition settings (`model_id`,
/// `api_key`, ...), as the converter builder takes them.
class HybridVideoToCaption : public BaseVideoToCaption {
public:
    /// ValueError for an unknown preset.
    static VideoToCaptionPtr from_preset(const std::string& preset_name, const Value& video_captioner_kwargs,
                                         const Value& transcriber_kwargs);

    HybridVideoToCaption(std::string preset, Value captioner_kwargs, Value transcriber_kwargs);
    TextResult convert(const std::string& source) override;
    std::string class_name() const override { return "HybridVideoToCaption"; }

    const std::string& preset() const { return preset_; }
    const Value& captioner_kwargs() const { return captioner_kwargs_; }
    const Value& transcriber_kwargs() const { return transcriber_kwargs_; }

private:
    TextResult convert_with_language_model(const std::string& source);
    TextResult convert_audio_driven(const std::string& source);

    std::string preset_;
    Value captioner_kwargs_;
    Value transcriber_kwargs_;
};

}  // namespace qavo::platform::qavo_multimodal
