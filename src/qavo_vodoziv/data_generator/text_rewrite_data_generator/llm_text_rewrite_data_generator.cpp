// The text of selected elements rewritten by a language model
// (see llm_text_rewrite_data_generator.hpp).
#include "qavo_vodoziv/data_generator/text_rewrite_data_generator/llm_text_rewrite_data_generator.hpp"

#include <algorithm>

#include "platform/qavo_core/schema.hpp"
#include "qavo_vodoziv/data_generator/detail/generator.hpp"
#include "qavo_vodoziv/data_generator/model_settings.hpp"
#include "support/core/errors.hpp"
#include "support/ids/ids.hpp"
#include "support/json/pyjson.hpp"
#include "support/system/ordered_pool.hpp"

namespace qavo_vodoziv::data_generator::text_rewrite_data_generator {

using model::Element;
using qavo::platform::qavo_core::LoggerManager;
using qavo::support::ValueError;
namespace inference = qavo::platform::qavo_inference;
namespace pyjson = qavo::support::pyjson;
namespace core = qavo::platform::qavo_core;

namespace {

// Builds the constructor's default object. Its nine keys are the only names the constructor
// accepts, and generate reads every fallback from them. A null default_structures_to_rewrite means
// generate treats every element as eligible, whatever its structure.
Value default_settings() {
    Value v = Value::object();
    v["default_model_id"] = DEFAULT_MODEL_ID;
    v["default_system_prompt"] = DEFAULT_SYSTEM_PROMPT;
    v["default_user_prompt"] = DEFAULT_USER_PROMPT;
    v["default_text_rewrite_enabled"] = true;
    v["default_structures_to_rewrite"] = Value();
    v["default_hyperparameters"] = Value::object();
    v["default_retry_config"] = Value::object();
    v["default_include_media_images_as_context"] = true;
    v["max_concurrent_requests"] = DEFAULT_MAX_CONCURRENT_REQUESTS;
    return v;
}

// Accepts only a JSON integer of at least 1. A float such as 2.0 or a string such as "4" raises
// TypeError, and 0 raises ValueError. It runs in the constructor and again on each generate call,
// because a call keyword can override the stored value.
void check_concurrency(const Value& v) {
    if (!v.is_number_integer()) throw qavo::support::TypeError("max_concurrent_requests must be an integer");
    if (v.get<long long>() < 1)
        throw ValueError("max_concurrent_requests must be >= 1, got " + detail::text_form(v) +
                         ". This parameter controls the maximum number of concurrent LLM API requests.");
}


}  // namespace

// Built once on the first call as a function-local static, so every caller gets the same Settings.
// settings_of receives the default values, a type name for each setting and display overrides for
// three of them.
const qavo::support::Settings& LLMTextRewriteDataGenerator::settings() {
    // The prompt is shown by the name of its constant, the two maps as the None a caller gives
    // for them (kept as empty maps), the other defaults as they stand.
    static const qavo::support::Settings spec = qavo::support::settings_of(
        default_settings(),
        {{"default_model_id", "str"}, {"default_system_prompt", "str"}, {"default_user_prompt", "str"},
         {"default_text_rewrite_enabled", "bool"}, {"default_structures_to_rewrite", "Optional[Sequence[str]]"},
         {"default_hyperparameters", "Optional[Mapping[str, Any]]"}, {"default_retry_config", "Optional[Mapping[str, Any]]"},
         {"default_include_media_images_as_context", "bool"}, {"max_concurrent_requests", "int"}},
        {{"default_system_prompt", "DEFAULT_SYSTEM_PROMPT"}, {"default_hyperparameters", "None"},
         {"default_retry_config", "None"}});
    return spec;
}

// Starts from the full default object and overwrites only the names the caller gave, so defaults
// always holds all nine keys.
LLMTextRewriteDataGenerator::LLMTextRewriteDataGenerator(const Kwargs& settings)
    : logger(LoggerManager().get_logger("LLMTextRewriteDataGenerator")), defaults(default_settings()) {
    // Every name is checked before any is stored, so an unknown keyword raises before defaults
    // changes. Passing model_id instead of default_model_id, for example, raises TypeError.
    for (const auto& name : settings.names())
        if (!defaults.contains(name))
            throw qavo::support::TypeError("LLMTextRewriteDataGenerator() got an unexpected keyword argument '" + name +
                                           "'");
    // Concurrency is validated before the copy loop, so a value below 1 or a non-integer is never
    // stored in defaults.
    if (const Value* v = settings.find("max_concurrent_requests")) check_concurrency(*v);
    for (const auto& name : settings.names()) {
        Value v = settings.at(name);
        // A hyperparameters or retry value that detail::truthy counts as false, such as null, is
        // stored as an empty object. Key building and invoker setup therefore always receive a
        // map.
        if ((name == "default_hyperparameters" || name == "default_retry_config") && !detail::truthy(v))
            v = Value::object();
        defaults[name] = v;
    }
}

// Each setting is looked up in the call's keywords first and falls back to the matching entry of
// defaults. The flow is: check the enabled flag, split the records by structure, resolve the model
// settings, get or build the cached processor for that configuration, rewrite the eligible records
// concurrently, then put each one back at its original position.
Value LLMTextRewriteDataGenerator::generate(Value elements, const Kwargs& kwargs) {
    // The first argument is the call keyword and the second is the defaults key used when the call
    // does not give that keyword.
    auto setting = [&](const char* name, const char* fallback) { return detail::kwarg(kwargs, name, defaults[fallback]); };
    // When disabled, the input value is returned untouched and is never parsed into Element
    // records.
    if (!detail::truthy(setting("text_rewrite_enabled", "default_text_rewrite_enabled"))) {
        logger->info("LLM text rewrite data generator is disabled.");
        return elements;
    }
    Value structures = setting("structures_to_rewrite", "default_structures_to_rewrite");
    // A null input is parsed as an empty list. Nothing is then eligible, so the early return below
    // hands back the original null.
    std::vector<Element> records = Element::from_list_dict(elements.is_null() ? Value::array() : elements);
    std::vector<size_t> eligible, passing;
    // A null structures value makes every record eligible. An array selects records whose
    // structure equals one of its entries, and any other value, such as a single string, selects
    // none. For ["table"] and records with structures table, text, table, eligible is {0,2} and
    // passing is {1}.
    for (size_t i = 0; i < records.size(); ++i) {
        bool ok = structures.is_null() ||
                  (structures.is_array() && std::find(structures.begin(), structures.end(), Value(records[i].structure)) !=
                                                structures.end());
        (ok ? eligible : passing).push_back(i);
    }
    // With nothing to rewrite, no model call is made and the input value itself is returned rather
    // than a re-serialised copy. The model settings below are only validated when there is work.
    if (eligible.empty()) {
        logger->info("No elements match structures_to_rewrite. Skipping LLM text rewrite.");
        return elements;
    }
    const std::string model_id = detail::text_setting(setting("model_id", "default_model_id"), "model_id");
    const std::string system_prompt = detail::text_setting(setting("system_prompt", "default_system_prompt"), "system_prompt");
    const std::string user_prompt = detail::text_setting(setting("user_prompt", "default_user_prompt"), "user_prompt");
    Value hyperparameters = setting("default_hyperparameters", "default_hyperparameters");
    Value retry_config = setting("retry_config", "default_retry_config");
    bool include_media =
        detail::truthy(setting("include_media_images_as_context", "default_include_media_images_as_context"));
    // Checked again because a call keyword may replace the constructor's validated value.
    Value max_concurrent = setting("max_concurrent_requests", "max_concurrent_requests");
    // api_key comes only from the call, never from defaults. It is part of the processor key, so
    // different keys get separate processors.
    Value api_key = detail::kwarg(kwargs, "api_key");
    check_concurrency(max_concurrent);

    // All six configuration values form the key. Two calls with equal values share one cached
    // processor, and any difference builds another.
    const std::string key =
        _create_processor_key(model_id, system_prompt, user_prompt, retry_config, hyperparameters, api_key);
    logger->debugf("Processor key for model '%s', system_prompt '%s', user_prompt '%s', retry_config '%s', "
                   "default_hyperparameters '%s': %s",
                   {model_id, system_prompt, user_prompt, retry_config.dump(), hyperparameters.dump(), key});
    _ensure_lm_request_processor_initialized(key, model_id, system_prompt, user_prompt, retry_config, hyperparameters,
                                             api_key);
    // The shared pointer is copied out under the lock, so the long rewrite runs without holding
    // processors_mutex_ and other calls can use the cache meanwhile.
    inference::LMRequestProcessorPtr processor;
    {
        std::lock_guard hold(processors_mutex_);
        processor = processors_.at(key);
    }
    logger->infof("Starting LLM text rewrite for %d elements using model '%s'.",
                  {static_cast<long long>(eligible.size()), model_id});
    // Only eligible records are copied, in their original order, so batch[k] belongs at
    // records[eligible[k]].
    std::vector<Element> batch;
    batch.reserve(eligible.size());
    for (size_t i : eligible) batch.push_back(records[i]);
    batch = _rewrite_all_elements(std::move(batch), *processor, include_media, max_concurrent.get<long long>());
    logger->infof("Completed LLM text rewrite for %d elements.", {static_cast<long long>(batch.size())});
    // The index mapping relies on the batch keeping its length. A different count raises before
    // any record is replaced.
    if (batch.size() != eligible.size()) throw qavo::support::RuntimeError("the rewrite answered a different count");
    // With eligible {0,2}, batch[0] goes to records[0] and batch[1] to records[2]; record 1 stays
    // as parsed.
    for (size_t k = 0; k < eligible.size(); ++k) records[eligible[k]] = std::move(batch[k]);
    // Unlike the early returns, this answer is re-serialised from every record, the untouched ones
    // included.
    return Element::to_list_dict(records);
}

std::string LLMTextRewriteDataGenerator::_create_processor_key(const std::string& model_id,
                                                               const std::string& system_prompt,
                                                               const std::string& user_prompt, const Value& retry_config,
                                                               const Value& default_hyperparameters,
                                                               const Value& api_key) {
    // Static, so the key can be computed without an instance; it is derived wholly by
    // detail::model_setting_key.
    return detail::model_setting_key(model_id, system_prompt, user_prompt, retry_config, default_hyperparameters,
                                     api_key);
}

void LLMTextRewriteDataGenerator::_ensure_lm_request_processor_initialized(
    const std::string& processor_key, const std::string& model_id, const std::string& system_prompt,
    const std::string& user_prompt, const Value& retry_config, const Value& default_hyperparameters,
    const Value& api_key) {
    // The lock is held for the whole check-and-build. Two concurrent calls with the same new key
    // therefore build one processor, and the second call finds the entry and returns.
    std::lock_guard hold(processors_mutex_);
    if (processors_.count(processor_key)) {
        logger->debugf("Skipping initialization of LMRequestProcessor for key '%s' as it already exists.",
                       {processor_key});
        return;
    }
    logger->infof("Initializing LMRequestProcessor for model '%s' with key '%s'.", {model_id, processor_key});
    logger->debugf("Using system_prompt: %s", {system_prompt});
    logger->debugf("Using user_prompt: %s", {user_prompt});
    // Only the fact that a key was given is logged, never the key itself.
    if (!api_key.is_null()) logger->debugf("API key explicitly provided for model '%s'.", {model_id});
    logger->debugf("Building LMInvoker with model_id: '%s', retry_config: %s.", {model_id, retry_config.dump()});
    // The invoker carries the model, retry and hyperparameter settings plus the key. The builder
    // carries the two prompts, whose {text} placeholder corresponds to the "text" variable that
    // _rewrite_element sends.
    auto invoker = detail::build_setting_invoker(model_id, retry_config, default_hyperparameters, api_key);
    auto builder = std::make_shared<inference::PromptBuilder>(system_prompt, user_prompt);
    // The entry is stored only after both parts are built, so a throw from either leaves no entry
    // for this key.
    processors_[processor_key] = std::make_shared<inference::LMRequestProcessor>(builder, invoker);
    logger->infof("Successfully initialized LMRequestProcessor for model '%s' with key '%s'.", {model_id, processor_key});
}

// elements is taken by value and rewritten in place. Each task touches only its own index, so the
// returned vector keeps the input order.
std::vector<Element> LLMTextRewriteDataGenerator::_rewrite_all_elements(std::vector<Element> elements,
                                                                        inference::BaseLMRequestProcessor& processor,
                                                                        bool include_media_images_as_context,
                                                                        long long max_concurrent_requests) const {
    // Values below 1 become 1. generate already rejects such values, so this only matters for
    // direct callers.
    const size_t bound = max_concurrent_requests < 1 ? 1 : static_cast<size_t>(max_concurrent_requests);
    // One task per index runs through map_ordered with the bound as its concurrency limit. The
    // true results are discarded, because the work is the in-place rewrite. _rewrite_element
    // catches request failures itself, so one failed request does not stop the others.
    qavo::support::ordered_pool::map_ordered(elements.size(), bound, [&](size_t i) {
        _rewrite_element(elements[i], processor, include_media_images_as_context);
        return true;
    });
    return elements;
}

Element& LLMTextRewriteDataGenerator::_rewrite_element(Element& element, inference::BaseLMRequestProcessor& processor,
                                                       bool include_media_images_as_context) const {
    std::optional<std::vector<inference::Attachment>> attachments;
    // Image context is built outside the try, so a media value that is not a list raises its
    // TypeError out to the caller. When no usable image exists, attachments stays unset and the
    // text-only overload is called.
    if (include_media_images_as_context) attachments = _build_media_image_context(element);
    inference::LMOutput answer;
    try {
        Value variables = Value::object();
        // The element text is the only prompt variable, matching the {text} placeholder of the
        // default user prompt.
        variables["text"] = element.text;
        answer = attachments ? processor.process(variables, *attachments) : processor.process(variables);
    } catch (const std::exception& e) {
        // Out-of-memory is rethrown; any other std::exception is logged and the element keeps its
        // text.
        qavo::support::rethrow_if_out_of_memory();
        // The chunk id only labels the log line. Elements without one are logged as unknown.
        Value id = element.metadata->has("chunk_id") ? element.metadata->get("chunk_id") : Value("unknown");
        logger->warningf("LLM request failed for element with chunk id '%s'. Preserving original text. Error: %s",
                         {detail::text_form(id), e.what()});
        return element;
    }
    // Only an empty answer is rejected. Whitespace-only text passes this check and replaces the
    // original.
    if (answer.text.empty()) {
        logger->warningf("LLM returned empty text for element with structure '%s'. Preserving original text.",
                         {element.structure});
        return element;
    }
    element.text = answer.text;
    return element;
}

std::optional<std::vector<inference::Attachment>> LLMTextRewriteDataGenerator::_build_media_image_context(
    const Element& element) const {
    const Value* media = element.metadata->find("media");
    // Absent or falsy media means no attachments at all.
    if (media == nullptr || !detail::truthy(*media)) return std::nullopt;
    if (!media->is_array()) throw qavo::support::TypeError("media must be a list of media maps");
    std::vector<inference::Attachment> out;
    for (const auto& item : *media) {
        // Items that are not objects, or whose media_type is not the image type, are skipped
        // without a warning.
        if (!item.is_object() || item.value("media_type", Value()) != core::MediaType::IMAGE) continue;
        Value content = item.value("media_content", Value());
        Value type = item.value("media_content_type", Value());
        // One unusable picture must not cost the element its rewrite, nor the whole batch its
        // answers: it is left out with a warning and the others are sent.
        try {
            // Only ValueError is caught below, so an error of another type from the attachment
            // constructors propagates.
            if (!content.is_string() || content.get_ref<const std::string&>().empty())
                throw ValueError("the media item has no content");
            if (type == core::MediaContentType::BASE64)
                out.push_back(inference::Attachment::from_base64(content.get<std::string>()));
            else if (type == core::MediaContentType::URL)
                out.push_back(inference::Attachment::from_url(content.get<std::string>()));
            else
                throw ValueError("Building attachment from unsupported media content type: " + detail::text_form(type));
        } catch (const ValueError& e) {
            Value id = element.metadata->has("chunk_id") ? element.metadata->get("chunk_id") : Value("unknown");
            logger->warningf("Skipping an image attachment of element with chunk id '%s': %s",
                             {detail::text_form(id), e.what()});
        }
    }
    // If every image was skipped, nothing is returned instead of an empty list, so the request is
    // made without attachments.
    if (out.empty()) return std::nullopt;
    return out;
}

}  // namespace qavo_vodoziv::data_generator::text_rewrite_data_generator
