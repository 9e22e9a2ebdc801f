// Captions image elements with a language model chosen per call: one image caption generator
// over a language-model captioner is built per distinct model configuration, on first need,
// and reused.
#pragma once

#include <map>
#include <memory>
#include <mutex>
#include <string>

#include "platform/qavo_core/logger.hpp"
#include "qavo_vodoziv/data_generator/image_data_generator/image_caption_data_generator.hpp"
#include "support/kwargs/settings.hpp"

namespace qavo_vodoziv::data_generator::image_data_generator {

inline const std::string DEFAULT_MODEL_ID = "google/gemini-2.5-flash";

class MultiModelImageCaptionDataGenerator : public BaseDataGenerator {
public:
    MultiModelImageCaptionDataGenerator();
    /// Takes no settings: TypeError for any.
    explicit MultiModelImageCaptionDataGenerator(const Kwargs& kwargs);
    /// The settings it is built from: none.
    static const qavo::support::Settings& settings() {
        static const qavo::support::Settings none;
        return none;
    }

    /// Keyword arguments: model_id, system_prompt, user_prompt, default_hyperparameters,
    /// retry_config, api_key; all of them, and the image caption generator's own, are handed on.
    Value generate(Value elements, const Kwargs& kwargs) override;
    using BaseDataGenerator::generate;
    std::string class_name() const override { return "MultiModelImageCaptionDataGenerator"; }

    static std::string _create_generator_key(const std::string& model_id, const std::string& system_prompt,
                                             const std::string& user_prompt, const Value& retry_config,
                                             const Value& default_hyperparameters, const Value& api_key);
    void _ensure_image_caption_generator_initialized(const std::string& generator_key, const std::string& model_id,
                                                     const std::string& system_prompt, const std::string& user_prompt,
                                                     const Value& retry_config, const Value& default_hyperparameters,
                                                     const Value& api_key);

    /// The generator cache by key; a host may place its own generators here.
    std::map<std::string, std::shared_ptr<ImageCaptionDataGenerator>>& image_caption_data_generators() {
        return generators_;
    }

    qavo::platform::qavo_core::LoggerPtr logger;

private:
    std::map<std::string, std::shared_ptr<ImageCaptionDataGenerator>> generators_;
    std::mutex mutex_;
};

}  // namespace qavo_vodoziv::data_generator::image_data_generator
