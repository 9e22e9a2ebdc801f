// The converter builder and its speech recognition providers.
#include "platform/qavo_multimodal/builder/modality_converter_builder.hpp"

#include "platform/qavo_inference/provider_registry.hpp"
#include "platform/qavo_multimodal/constants.hpp"
#include "platform/qavo_multimodal/modality_converter/audio_to_text.hpp"
#include "support/core/errors.hpp"
#include "support/json/pyfmt.hpp"

namespace qavo::platform::qavo_multimodal {
namespace {

// The function-local static is built on the first call, after which all callers share one
// registry. It starts with the two built-in providers.
qavo_inference::ProviderRegistry<AudioToTextFactory>& registry() {
    static qavo_inference::ProviderRegistry<AudioToTextFactory> r(
        "speech recognition", "register_audio_to_text_provider",
        {{ModelProvider::OPENAI,
          [](const std::string& model, const support::Kwargs& kw) -> AudioToTextPtr {
              OpenAIAudioToTextOptions o;
              o.model = model;
              // The API key defaults to empty. `base_url` and `timeout` fall back to the defaults
              // already in `OpenAIAudioToTextOptions`.
              o.api_key = kw.get_or<std::string>("api_key", "");
              o.base_url = kw.get_or<std::string>("base_url", o.base_url);
              o.timeout = kw.get_or<double>("timeout", o.timeout);
              return std::make_shared<OpenAIAudioToText>(std::move(o));
          }},
         {ModelProvider::POCKETSPHINX, [](const std::string& model, const support::Kwargs& kw) -> AudioToTextPtr {
              // The model name and "model_dir" are passed straight to the recogniser; an empty
              // model_dir is passed as "".
              return std::make_shared<PocketSphinxAudioToText>(model, kw.get_or<std::string>("model_dir", ""));
          }}});
    return r;
}

}  // namespace

void register_audio_to_text_provider(const std::string& provider, AudioToTextFactory factory) {
    registry().add(provider, std::move(factory));
}

// The result of `remove` is dropped, so unregistering an unknown provider does nothing.
void unregister_audio_to_text_provider(const std::string& provider) { registry().remove(provider); }

AudioToTextPtr build_modality_converter(const std::string& source_modality, const std::string& target_modality,
                                        const std::string& task_type, const support::Value& approach_type,
                                        const support::Value& preset, const support::Kwargs& kwargs) {
    // Only audio to text with the transcript task is accepted; every other combination fails
    // before the approach is looked at.
    if (source_modality != Modality::AUDIO || target_modality != Modality::TEXT ||
        task_type != ModalityConverterTask::TRANSCRIPT)
        throw support::ValueError("No converter from " + source_modality + " to " + target_modality + " for task " +
                                  task_type);
    // The approach is compared by its text form, so a non-string value is matched by its
    // `pyfmt::str` rendering.
    std::string approach = support::pyfmt::str(approach_type);
    // No presets exist, so any non-null preset is rejected.
    if (!preset.is_null())
        throw support::ValueError("Unknown preset " + support::pyfmt::str(preset) + " for approach " + approach);
    if (approach == ModalityConverterApproach::TRANSCRIPT_FETCH) {
        // For this approach "model_id" is optional and defaults to "youtube"; any other value is
        // refused.
        std::string model_id = kwargs.get_or<std::string>("model_id", "youtube");
        if (model_id != "youtube") throw support::ValueError("Unknown transcript provider: " + model_id);
        YouTubeTranscriptOptions o;
        o.base_url = kwargs.get_or<std::string>("base_url", o.base_url);
        o.timeout = kwargs.get_or<double>("timeout", o.timeout);
        // An absent or null "languages" keeps the option's default list. Otherwise it must be a
        // list of strings, and it replaces the default entirely, so an empty list gives no
        // languages.
        if (const support::Value* languages = kwargs.find("languages"); languages != nullptr && !languages->is_null()) {
            if (!languages->is_array()) throw support::TypeError("languages must be a list of language codes");
            o.languages.clear();
            for (const auto& l : *languages) {
                if (!l.is_string()) throw support::TypeError("languages must be a list of language codes");
                o.languages.push_back(l.get<std::string>());
            }
        }
        return std::make_shared<YouTubeTranscriptFetch>(std::move(o));
    }
    if (approach != ModalityConverterApproach::ASR)
        throw support::ValueError("Unsupported approach for audio to text: " + approach);
    std::string model_id = kwargs.get_or<std::string>("model_id", "");
    // The id is split at its first slash: "a/b/c" gives provider "a" and model name "b/c". Only a
    // missing slash is rejected here, unlike `ProviderRegistry::find`.
    auto slash = model_id.find('/');
    if (model_id.empty() || slash == std::string::npos)
        throw support::ValueError("Speech recognition needs a model_id written provider/model, got '" + model_id + "'");
    std::string provider = model_id.substr(0, slash);
    // The factory is copied out under the registry's lock and called after it is released, so a
    // slow build does not block registrations.
    const AudioToTextFactory factory = registry().factory(provider);
    if (!factory) throw support::ValueError("Unknown speech recognition provider: " + provider);
    // The factory receives all the kwargs, "model_id" included.
    return factory(model_id.substr(slash + 1), kwargs);
}

}  // namespace qavo::platform::qavo_multimodal
