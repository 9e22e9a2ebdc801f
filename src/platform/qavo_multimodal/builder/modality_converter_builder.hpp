// Builds modality converters from an approach, a preset and the converter's own settings.
#pragma once

#include <functional>
#include <string>

#include "platform/qavo_multimodal/converters.hpp"
#include "support/kwargs/kwargs.hpp"

namespace qavo::platform::qavo_multimodal {

/// Makes a speech-recognition converter from the model name (the part of the model id after
/// the provider and "/") and the converter settings.
using AudioToTextFactory = std::function<AudioToTextPtr(const std::string& model_name, const support::Kwargs& kwargs)>;

/// Adds (or replaces) the speech-recognition provider named `provider` (the part of a model id
/// before "/"). "openai" and "pocketsphinx" are built in.
void register_audio_to_text_provider(const std::string& provider, AudioToTextFactory factory);
void unregister_audio_to_text_provider(const std::string& provider);

/// A converter from `source_modality` to `target_modality` for `task_type` by `approach_type`.
/// Audio to text, task transcript: approach "transcript_fetch" (YouTube captions; a "model_id"
/// is not needed) or "asr" (needs "model_id" = provider "/" model; "api_key" and "base_url"
/// for remote providers). ValueError for anything else.
AudioToTextPtr build_modality_converter(const std::string& source_modality, const std::string& target_modality,
                                        const std::string& task_type, const support::Value& approach_type,
                                        const support::Value& preset, const support::Kwargs& kwargs);

}  // namespace qavo::platform::qavo_multimodal
