// Captions image elements with a language model chosen per call
// (see multi_model_image_caption_data_generator.hpp).
#include "qavo_vodoziv/data_generator/image_data_generator/multi_model_image_caption_data_generator.hpp"

#include "qavo_vodoziv/data_generator/detail/generator.hpp"
#include "qavo_vodoziv/data_generator/model_settings.hpp"
#include "support/core/errors.hpp"
#include "support/ids/ids.hpp"
#include "support/json/pyjson.hpp"

namespace qavo_vodoziv::data_generator::image_data_generator {

using qavo::platform::qavo_core::LoggerManager;
namespace inference = qavo::platform::qavo_inference;
namespace pyjson = qavo::support::pyjson;

MultiModelImageCaptionDataGenerator::MultiModelImageCaptionDataGenerator()
    : logger(LoggerManager().get_logger("MultiModelImageCaptionDataGenerator")) {}

MultiModelImageCaptionDataGenerator::MultiModelImageCaptionDataGenerator(const Kwargs& kwargs)
    : MultiModelImageCaptionDataGenerator() {
    // Any keyword at all is refused, and the error names only the first one given.
    if (!kwargs.empty())
        throw qavo::support::TypeError("MultiModelImageCaptionDataGenerator() takes no arguments, got '" +
                                       kwargs.names().front() + "'");
}

std::string MultiModelImageCaptionDataGenerator::_create_generator_key(const std::string& model_id,
                                                                       const std::string& system_prompt,
                                                                       const std::string& user_prompt,
                                                                       const Value& retry_config,
                                                                       const Value& default_hyperparameters,
                                                                       const Value& api_key) {
    // The key combines all six settings, so calls that differ in any of them, including only the
    // api_key, get separate cached generators.
    return detail::model_setting_key(model_id, system_prompt, user_prompt, retry_config, default_hyperparameters,
                                     api_key);
}

void MultiModelImageCaptionDataGenerator::_ensure_image_caption_generator_initialized(
    const std::string& key, const std::string& model_id, const std::string& system_prompt,
    const std::string& user_prompt, const Value& retry_config, const Value& default_hyperparameters,
    const Value& api_key) {
    // The lock covers both the lookup and the insert, so two threads asking for the same new key
    // build only one generator. The second thread finds the entry and returns.
    std::lock_guard hold(mutex_);
    if (generators_.count(key)) {
        logger->debugf("Skipping initialization of image caption data generator for key '%s' as it already exists",
                       {key});
        return;
    }
    logger->infof("Initializing image caption data generator for model '%s' with generator key '%s'", {model_id, key});
    logger->debugf("Using system prompt: %s", {system_prompt});
    logger->debugf("Using user prompt: %s", {user_prompt});
    if (!api_key.is_null()) logger->debugf("API Key explicitly provided for model '%s'", {model_id});
    logger->debugf("Building LMInvoker with kwargs: model_id: %s, retry_config: %s", {model_id, retry_config.dump()});
    // Build order is invoker, then prompt builder, then captioner wrapped in an
    // ImageCaptionDataGenerator. The given prompts become the captioner's templates.
    auto invoker = detail::build_setting_invoker(model_id, retry_config, default_hyperparameters, api_key);
    auto builder = std::make_shared<inference::PromptBuilder>(system_prompt, user_prompt);
    auto captioner = LMBasedImageToCaption::from_lm_components(builder, invoker);
    // The entry is stored only after every build step has succeeded. A throwing build therefore
    // leaves no entry, and the next call with that key tries again.
    generators_[key] = std::make_shared<ImageCaptionDataGenerator>(captioner);
    logger->infof("Successfully initialized image caption data generator for model '%s' with generator key '%s'",
                  {model_id, key});
}

Value MultiModelImageCaptionDataGenerator::generate(Value elements, const Kwargs& kwargs) {
    // A non-array input is returned as given, without reading settings or building anything.
    if (!elements.is_array()) return elements;
    bool any_image = false;
    for (const auto& e : elements) {
        // Elements are checked only up to the first image. Each one checked must be an object
        // holding "structure", or a KeyError is raised.
        if (!e.is_object() || !e.contains("structure")) throw qavo::support::KeyError("structure");
        if (e.at("structure") == model::IMAGE) {
            any_image = true;
            break;
        }
    }
    // With no image element, the call returns before any model setting is read, so no invoker is
    // built.
    if (!any_image) return elements;
    const std::string model_id = detail::text_setting(detail::kwarg(kwargs, "model_id", DEFAULT_MODEL_ID), "model_id");
    const std::string system_prompt =
        detail::text_setting(detail::kwarg(kwargs, "system_prompt", DEFAULT_SYSTEM_PROMPT), "system_prompt");
    const std::string user_prompt = detail::text_setting(detail::kwarg(kwargs, "user_prompt", DEFAULT_USER_PROMPT), "user_prompt");
    Value hyperparameters = detail::kwarg(kwargs, "default_hyperparameters", Value::object());
    Value retry_config = detail::kwarg(kwargs, "retry_config", Value::object());
    // A missing api_key stays a null Value. It is still part of the key and is passed to the
    // invoker builder as is.
    Value api_key = detail::kwarg(kwargs, "api_key");
    const std::string key =
        _create_generator_key(model_id, system_prompt, user_prompt, retry_config, hyperparameters, api_key);
    logger->debugf("Generator key for model '%s', system prompt '%s', user prompt '%s', retry config '%s': %s, "
                   "default hyperparameters '%s'",
                   {model_id, system_prompt, user_prompt, retry_config.dump(), key, hyperparameters.dump()});
    // A host may also have placed an entry under this key through image_caption_data_generators();
    // if so, nothing is built.
    _ensure_image_caption_generator_initialized(key, model_id, system_prompt, user_prompt, retry_config,
                                                hyperparameters, api_key);
    // The generator is copied out under the lock and then used outside it, so long caption runs
    // for different keys don't block each other.
    std::shared_ptr<ImageCaptionDataGenerator> generator;
    {
        std::lock_guard hold(mutex_);
        generator = generators_.at(key);
    }
    // All kwargs, including the model settings already read, are handed on to the chosen
    // generator.
    return generator->generate(std::move(elements), kwargs);
}

}  // namespace qavo_vodoziv::data_generator::image_data_generator
