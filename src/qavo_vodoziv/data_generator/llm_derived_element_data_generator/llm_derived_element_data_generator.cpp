// Elements a language model derives from eligible chunks, each inserted right after its chunk
// (see llm_derived_element_data_generator.hpp).
#include "qavo_vodoziv/data_generator/llm_derived_element_data_generator/llm_derived_element_data_generator.hpp"

#include <cmath>
#include <unordered_map>
#include <unordered_set>

#include "qavo_vodoziv/data_generator/detail/generator.hpp"
#include "support/core/errors.hpp"
#include "support/ids/ids.hpp"
#include "support/json/pyfmt.hpp"
#include "support/json/pyjson.hpp"
#include "support/system/ordered_pool.hpp"
#include "support/text/text.hpp"

namespace qavo_vodoziv::data_generator {

using model::Element;
using model::ElementMetadata;
using qavo::platform::qavo_core::LoggerManager;
using qavo::support::ValueError;
namespace inference = qavo::platform::qavo_inference;
namespace pyjson = qavo::support::pyjson;

namespace {

const char* const kSettings[] = {"enabled",     "target_structures", "derivation_kind",
                                 "system_prompt", "user_prompt",     "model_id",
                                 "credentials", "config",            "max_concurrent_requests"};

// These defaults are what every setting falls back to. enabled starts false, so generate does
// nothing until it is turned on. The three prompt and kind settings start null, so
// _validate_settings refuses them once enabled.
Value default_settings() {
    Value v = Value::object();
    v["enabled"] = false;
    v["target_structures"] = Value();
    v["derivation_kind"] = Value();
    v["system_prompt"] = Value();
    v["user_prompt"] = Value();
    v["model_id"] = DEFAULT_MODEL_ID;
    v["credentials"] = Value();
    v["config"] = Value();
    v["max_concurrent_requests"] = DEFAULT_MAX_CONCURRENT_REQUESTS;
    return v;
}

/// Python's repr of a text: between single quotes, with backslashes, quotes and controls escaped.
std::string quoted(const std::string& s) {
    std::string out = "'";
    // Only backslash, single quote, newline, carriage return and tab are escaped. For example it's
    // becomes 'it\'s'. Every other byte is copied unchanged.
    for (char c : s) {
        switch (c) {
            case '\\': out += "\\\\"; break;
            case '\'': out += "\\'"; break;
            case '\n': out += "\\n"; break;
            case '\r': out += "\\r"; break;
            case '\t': out += "\\t"; break;
            default: out += c;
        }
    }
    return out + "'";
}

/// A value as a double: numbers, and strings that read as one. ValueError otherwise.
double to_double(const Value& v) {
    if (v.is_number()) return v.get<double>();
    // Booleans count as numbers here: true gives 1.0 and false gives 0.0.
    if (v.is_boolean()) return v.get<bool>() ? 1.0 : 0.0;
    if (v.is_string()) {
        // Surrounding whitespace is stripped, and the whole remainder must parse. " 3.5" gives
        // 3.5, while "3.5x" and "" throw ValueError. The error quotes the unstripped input.
        std::string s = qavo::support::text::strip(v.get_ref<const std::string&>());
        try {
            size_t used = 0;
            double d = std::stod(s, &used);
            if (used == s.size() && !s.empty()) return d;
        } catch (const std::exception&) {
        }
        throw ValueError("could not convert string to float: " + quoted(v.get<std::string>()));
    }
    // Null, arrays and maps are rejected with a TypeError naming the value's type.
    throw qavo::support::TypeError("float() argument must be a string or a real number, not '" +
                                   qavo::support::pyfmt::type_name(v) + "'");
}

std::string order_suffix(double order) {
    // Whole orders print without a decimal point: 3.0 gives "3". The 9.2e18 bound keeps the cast
    // inside long long range. Fractional, infinite or huge orders go through float_repr instead.
    if (std::isfinite(order) && order == std::floor(order) && std::fabs(order) < 9.2e18)
        return std::to_string(static_cast<long long>(order));
    return pyjson::float_repr(order);
}

Value meta_get(const Element& e, const std::string& key) {
    // An absent key yields a null Value instead of failing, so callers can test it with truthy or
    // compare it.
    return e.metadata->has(key) ? e.metadata->get(key) : Value();
}

/// A record with the same text and structure and metadata rebuilt from `map`.
Element rebuilt(const Element& e, const Value& map) {
    // Only the metadata changes: text and structure are taken from e.
    return Element(e.text, e.structure, std::make_shared<ElementMetadata>(ElementMetadata::from_value(map)));
}

}  // namespace

const qavo::support::Settings& LLMDerivedElementDataGenerator::settings() {
    // Built once, on first use, from the defaults plus a declared type for each name.
    static const qavo::support::Settings spec = qavo::support::settings_of(
        default_settings(),
        {{"enabled", "bool"}, {"target_structures", "Optional[Sequence[str]]"}, {"derivation_kind", "Optional[str]"},
         {"system_prompt", "Optional[str]"}, {"user_prompt", "Optional[str]"}, {"model_id", "str"},
         {"credentials", "Any"}, {"config", "Optional[Mapping[str, Any]]"}, {"max_concurrent_requests", "int"}});
    return spec;
}

LLMDerivedElementDataGenerator::LLMDerivedElementDataGenerator(const Kwargs& settings)
    : logger(LoggerManager().get_logger("LLMDerivedElementDataGenerator")), defaults(default_settings()) {
    // Each constructor setting must be one of the default names, or a TypeError is raised. A valid
    // setting replaces that default for every later generate call.
    for (const auto& name : settings.names()) {
        if (!defaults.contains(name))
            throw qavo::support::TypeError("LLMDerivedElementDataGenerator() got an unexpected keyword argument '" +
                                           name + "'");
        defaults[name] = settings.at(name);
    }
}

Value LLMDerivedElementDataGenerator::generate(Value elements, const Kwargs& kwargs) {
    // Each setting is taken from the call's kwargs first and falls back to the constructor's
    // value.
    auto setting = [&](const char* name) { return detail::kwarg(kwargs, name, defaults[name]); };
    // When disabled, the input is returned untouched and nothing is validated or built.
    if (!detail::truthy(setting("enabled"))) {
        logger->info("LLM derived element data generator is disabled.");
        return elements;
    }
    Value target_structures = setting("target_structures");
    Value derivation_kind = setting("derivation_kind");
    Value system_prompt = setting("system_prompt");
    Value user_prompt = setting("user_prompt");
    Value model_id = setting("model_id");
    Value credentials = setting("credentials");
    Value config = setting("config");
    Value max_concurrent = setting("max_concurrent_requests");

    // Validation and the processor build run before the empty-input check. Bad settings therefore
    // fail even when there are no elements.
    _validate_settings(derivation_kind, system_prompt, user_prompt, max_concurrent);
    auto processor = _get_lm_request_processor(model_id, credentials, config, system_prompt, user_prompt);
    if (elements.is_null() || (elements.is_array() && elements.empty())) {
        logger->info("Input elements are empty. Skipping LLM derivation.");
        return elements;
    }
    std::vector<Element> records = Element::from_list_dict(elements);
    // Either failed check logs a warning and returns the input unchanged, rather than raising.
    if (!_required_metadata_present(records) || !_is_chain_complete(records)) return elements;

    std::optional<std::vector<std::string>> structures;
    // A null target_structures means every structure is eligible. Otherwise each listed entry is
    // compared as text against the element's structure.
    if (!target_structures.is_null()) {
        if (!target_structures.is_array()) throw qavo::support::TypeError("target_structures must be a list of strings");
        structures.emplace();
        for (const auto& s : target_structures) structures->push_back(detail::text_form(s));
    }
    // This get is safe because _validate_settings has already required derivation_kind to be a
    // non-empty string.
    const std::string kind = derivation_kind.get<std::string>();
    std::vector<TargetPair> targets = _select_target_elements(records, structures, kind);
    if (targets.empty()) {
        logger->infof("No element is eligible for derivation kind '%s'. Skipping.", {kind});
        return elements;
    }
    logger->infof("Starting LLM derivation of kind '%s' for %d element(s) using model '%s'.",
                  {kind, static_cast<long long>(targets.size()), detail::text_form(model_id)});
    std::vector<Element> target_records;
    target_records.reserve(targets.size());
    // Only the elements are sent to the model. The chain indexes stay in targets so results can be
    // placed afterwards.
    for (const auto& t : targets) target_records.push_back(t.second);
    // texts[k] belongs to targets[k]. A nullopt entry marks a failed or empty answer.
    auto texts = _derive_texts(target_records, *processor, max_concurrent.get<long long>());
    auto derived = _build_derived_elements(targets, texts, records, kind);
    if (derived.empty()) {
        logger->info("No derived element could be produced. Returning the input unchanged.");
        return elements;
    }
    logger->infof("Produced %d derived element(s) of kind '%s'.", {static_cast<long long>(derived.size()), kind});
    // The output is the full chain with each derived element inserted right after its source and
    // the links rewired.
    return Element::to_list_dict(_insert_derived_elements(records, derived));
}

void LLMDerivedElementDataGenerator::_validate_settings(const Value& derivation_kind, const Value& system_prompt,
                                                        const Value& user_prompt,
                                                        const Value& max_concurrent_requests) const {
    // All empty or missing names are gathered first, then reported in one error. For example:
    // "derivation_kind, user_prompt must be set when enabled is True."
    std::string missing;
    for (auto [name, value] : {std::pair<const char*, const Value*>{"derivation_kind", &derivation_kind},
                               {"system_prompt", &system_prompt},
                               {"user_prompt", &user_prompt}}) {
        if (!detail::truthy(*value)) missing += (missing.empty() ? "" : ", ") + std::string(name);
    }
    if (!missing.empty()) throw ValueError(missing + " must be set when enabled is True.");
    // The type check runs only after every value is known to be truthy. A non-string value that is
    // set therefore gets a TypeError, not the missing message.
    for (auto [name, value] : {std::pair<const char*, const Value*>{"derivation_kind", &derivation_kind},
                               {"system_prompt", &system_prompt},
                               {"user_prompt", &user_prompt}})
        if (!value->is_string()) throw qavo::support::TypeError(std::string(name) + " must be a string");
    const std::string& prompt = user_prompt.get_ref<const std::string&>();
    // Each element's text reaches the model as the variable "text". A prompt without
    // TEXT_PLACEHOLDER is refused because it would never see the chunk.
    if (prompt.find(TEXT_PLACEHOLDER) == std::string::npos)
        throw ValueError("user_prompt must contain " + TEXT_PLACEHOLDER + ", got: " + quoted(prompt) + ".");
    // Only an integer value is accepted: 2.0 or "2" raise TypeError. Zero and negative integers
    // raise ValueError.
    if (!max_concurrent_requests.is_number_integer())
        throw qavo::support::TypeError("max_concurrent_requests must be an integer");
    if (max_concurrent_requests.get<long long>() < 1)
        throw ValueError("max_concurrent_requests must be >= 1, got " + detail::text_form(max_concurrent_requests) + ".");
}

std::string LLMDerivedElementDataGenerator::_create_processor_key(const Value& model_id, const Value& credentials,
                                                                  const Value& config, const Value& system_prompt,
                                                                  const Value& user_prompt) {
    // Credentials that are a map are dumped as compact JSON, null becomes "None", and anything
    // else uses its text form.
    std::string creds = credentials.is_object() ? pyjson::dumps_compact(credentials, true)
                        : credentials.is_null() ? std::string("None")
                                                : detail::text_form(credentials);
    // A null, empty or non-map config all contribute "{}" to the key.
    std::string conf = pyjson::dumps_compact(config.is_object() && !config.empty() ? config : Value::object(), true);
    Value parts = Value::array({detail::text_form(model_id), creds, conf, detail::text_form(system_prompt),
                                detail::text_form(user_prompt)});
    // The five parts are joined as one JSON array and hashed with SHA-256. Any difference in
    // model, credentials, config or prompts gives a different cache key.
    return qavo::support::ids::sha256_hex(pyjson::dumps_compact(parts));
}

inference::LMRequestProcessorPtr LLMDerivedElementDataGenerator::_get_lm_request_processor(
    const Value& model_id, const Value& credentials, const Value& config, const Value& system_prompt,
    const Value& user_prompt) {
    const std::string key = _create_processor_key(model_id, credentials, config, system_prompt, user_prompt);
    // The lock is held through the whole build. Concurrent calls with the same key therefore build
    // one processor, and the others reuse it.
    std::lock_guard hold(processors_mutex_);
    if (auto it = processors_.find(key); it != processors_.end()) {
        logger->debugf("Reusing the LMRequestProcessor for key '%s'.", {key});
        return it->second;
    }
    const std::string model = detail::text_form(model_id);
    logger->infof("Initializing the LMRequestProcessor for model '%s'.", {model});
    try {
        inference::LMInvokerConfig invoker_config;
        // Config entries are sorted into three places. "retry_config" is parsed into a retry
        // config. "hyperparameters" or "default_hyperparameters" become the default
        // hyperparameters. Every other entry is passed on as an invoker option.
        if (config.is_object())
            for (auto& [name, value] : config.items()) {
                if (name == "retry_config") invoker_config.retry_config = inference::retry_config_from_value(value);
                else if (name == "hyperparameters" || name == "default_hyperparameters")
                    invoker_config.default_hyperparameters = value;
                else invoker_config.options[name] = value;
            }
        else if (!config.is_null())
            throw qavo::support::TypeError("config must be a map");
        auto invoker = inference::build_lm_invoker(model, credentials, invoker_config);
        auto builder = std::make_shared<inference::PromptBuilder>(system_prompt.get<std::string>(),
                                                                  user_prompt.get<std::string>());
        auto processor = std::make_shared<inference::LMRequestProcessor>(builder, invoker);
        // The processor is cached only after a successful build, so a failed build is tried again
        // on the next call.
        processors_[key] = processor;
        return processor;
    } catch (const std::exception& e) {
        // Every build failure is rethrown as a ValueError naming the model. This includes the
        // TypeError for a config that is not a map.
        throw ValueError("Failed to build the LLM request processor for model '" + model +
                         "'. Please check model_id, the provider credential, the invoker config, and the prompt "
                         "placeholders. Error: " + e.what());
    }
}

bool LLMDerivedElementDataGenerator::_required_metadata_present(const std::vector<Element>& elements) const {
    for (size_t i = 0; i < elements.size(); ++i) {
        const auto& meta = *elements[i].metadata;
        std::string missing;
        for (const auto& key : REQUIRED_METADATA_FIELDS) {
            // chunk_id and order also count as missing when they are null. Any other required
            // field counts as missing only when it is absent.
            bool absent = !meta.has(key) || ((key == "chunk_id" || key == "order") && meta.get(key).is_null());
            if (absent) missing += (missing.empty() ? "" : ", ") + key;
        }
        // The check stops at the first element with a missing field, logs its index and chunk id,
        // and returns false.
        if (!missing.empty()) {
            std::string id = meta.has("chunk_id") ? detail::text_form(meta.get("chunk_id")) : "None";
            logger->warning("Elements are missing required metadata, skipping LLM derivation: element at index " +
                            std::to_string(i) + " with chunk_id '" + id + "' missing " + missing + ".");
            return false;
        }
    }
    return true;
}

bool LLMDerivedElementDataGenerator::_is_chain_complete(const std::vector<Element>& elements) const {
    const size_t n = elements.size();
    for (size_t i = 0; i < n; ++i) {
        // The chain is judged by list order. Each element's previous_chunk must equal the chunk_id
        // of the element before it, or null for the first. Its next_chunk must equal the chunk_id
        // of the element after it, or null for the last. For example, a-1 followed by a-2 needs
        // a-1 to have previous_chunk null and next_chunk "a-2".
        Value expected_previous = i > 0 ? elements[i - 1].metadata->get("chunk_id") : Value();
        Value expected_next = i + 1 < n ? elements[i + 1].metadata->get("chunk_id") : Value();
        const auto& meta = *elements[i].metadata;
        for (auto [key, expected] : {std::pair<const char*, const Value*>{"previous_chunk", &expected_previous},
                                     {"next_chunk", &expected_next}}) {
            Value actual = meta.get(key);
            // Values are compared with their types, so a link of "1" does not match a chunk_id of
            // 1.
            if (actual != *expected) {
                logger->warningf("Elements do not form one complete chain, skipping LLM derivation: %s.",
                                 {"element '" + detail::text_form(meta.get("chunk_id")) + "' has " + key + " '" +
                                  detail::text_form(actual) + "', expected '" + detail::text_form(*expected) + "'"});
                return false;
            }
        }
    }
    return true;
}

std::vector<TargetPair> LLMDerivedElementDataGenerator::_select_target_elements(
    const std::vector<Element>& elements, const std::optional<std::vector<std::string>>& target_structures,
    const std::string& derivation_kind) const {
    std::unordered_set<std::string> already;
    // already holds the dumped chunk ids that existing derived elements of this same kind name as
    // their source.
    for (const auto& e : elements) {
        Value from = meta_get(e, DERIVED_FROM_CHUNK_FIELD);
        if (detail::truthy(from) && meta_get(e, DERIVATION_KIND_FIELD) == derivation_kind)
            already.insert(from.dump());
    }
    std::vector<TargetPair> out;
    long long already_count = 0;
    for (size_t i = 0; i < elements.size(); ++i) {
        const auto& e = elements[i];
        // Derived elements are never targets themselves, whatever their kind.
        if (detail::truthy(meta_get(e, DERIVED_FROM_CHUNK_FIELD))) continue;
        if (target_structures &&
            std::find(target_structures->begin(), target_structures->end(), e.structure) == target_structures->end())
            continue;
        // Elements whose text is empty or only whitespace are skipped without a log.
        if (qavo::support::text::strip(e.text).empty()) continue;
        // A chunk that already has a derived element of this kind is counted and skipped, so
        // running again does not add a second one.
        if (!already.empty() && already.count(e.metadata->get("chunk_id").dump())) {
            ++already_count;
            continue;
        }
        out.emplace_back(i, e);
    }
    if (already_count > 0)
        logger->infof("Skipping %d element(s) that already have a derived element of kind '%s'.",
                      {already_count, derivation_kind});
    return out;
}

std::vector<std::optional<std::string>> LLMDerivedElementDataGenerator::_derive_texts(
    const std::vector<Element>& target_elements, inference::BaseLMRequestProcessor& processor,
    long long max_concurrent_requests) const {
    // At most bound requests run at once. map_ordered returns the results in input order, which
    // keeps them aligned with target_elements.
    const size_t bound = max_concurrent_requests < 1 ? 1 : static_cast<size_t>(max_concurrent_requests);
    return qavo::support::ordered_pool::map_ordered(
        target_elements.size(), bound, [&](size_t i) { return _derive_text_for_element(target_elements[i], processor); });
}

std::optional<std::string> LLMDerivedElementDataGenerator::_derive_text_for_element(
    const Element& element, inference::BaseLMRequestProcessor& processor) const {
    const std::string chunk_id = detail::text_form(meta_get(element, "chunk_id"));
    inference::LMOutput answer;
    try {
        Value variables = Value::object();
        variables["text"] = element.text;
        // Only the element's text is passed as a template variable.
        answer = processor.process(variables);
    } catch (const std::exception& e) {
        // Out-of-memory errors still propagate. Any other failure only drops this element, so one
        // bad request does not stop the others.
        qavo::support::rethrow_if_out_of_memory();
        logger->warningf("LLM request failed for chunk '%s'. Skipping this element. Error: %s", {chunk_id, e.what()});
        return std::nullopt;
    }
    // An answer that is whitespace only counts as empty and is dropped.
    std::string text = qavo::support::text::strip(answer.text);
    if (text.empty()) {
        logger->warningf("LLM returned empty text for chunk '%s'. Skipping this element.", {chunk_id});
        return std::nullopt;
    }
    return text;
}

std::vector<DerivedPair> LLMDerivedElementDataGenerator::_build_derived_elements(
    const std::vector<TargetPair>& target_elements, const std::vector<std::optional<std::string>>& derived_texts,
    const std::vector<Element>& elements_in_chain_order, const std::string& derivation_kind) const {
    if (target_elements.size() != derived_texts.size())
        throw ValueError("target elements and derived texts differ in length");
    // Every chunk id the answer will hold, to refuse a derived id that names another element.
    std::unordered_set<std::string> taken;
    // taken starts with every input chunk id, and each accepted derived id is added to it. A
    // derived id that equals an existing chunk, or an earlier derived id, is skipped.
    taken.reserve(elements_in_chain_order.size() + target_elements.size());
    for (const auto& e : elements_in_chain_order) taken.insert(e.metadata->get("chunk_id").dump());
    std::vector<DerivedPair> out;
    for (size_t k = 0; k < target_elements.size(); ++k) {
        const auto& [index, target] = target_elements[k];
        if (!derived_texts[k] || derived_texts[k]->empty()) continue;
        // The next element in chain order decides the derived order through the midpoint. The last
        // element has no next element.
        const Element* next = index + 1 < elements_in_chain_order.size() ? &elements_in_chain_order[index + 1] : nullptr;
        auto derived = _build_derived_element(target, next, derivation_kind, *derived_texts[k]);
        if (!derived) continue;
        Value id = derived->metadata->get("chunk_id");
        if (!taken.insert(id.dump()).second) {
            logger->warningf("Derived chunk id '%s' for chunk '%s' is already in use. Skipping this element.",
                             {detail::text_form(id), detail::text_form(target.metadata->get("chunk_id"))});
            continue;
        }
        out.emplace_back(index, std::move(*derived));
    }
    return out;
}

std::optional<Element> LLMDerivedElementDataGenerator::_build_derived_element(const Element& target_element,
                                                                              const Element* next_element,
                                                                              const std::string& derivation_kind,
                                                                              const std::string& derived_text) const {
    Value target_chunk_id = target_element.metadata->get("chunk_id");
    try {
        // The derived order is the midpoint between the target and its next element. The last
        // element gets floor(order) + 1 instead. For example, orders 1 and 2 give 1.5, so "a-1"
        // yields "a-1.5". A last element "a-2" with order 2 yields "a-3".
        double target_order = to_double(target_element.metadata->get("order"));
        double derived_order = next_element ? (target_order + to_double(next_element->metadata->get("order"))) / 2.0
                                            : std::floor(target_order) + 1.0;
        // The derived element starts from a copy of all the target's metadata. The chain fields
        // and derivation fields are then overridden.
        Value metadata = target_element.metadata->dump();
        size_t dash = target_chunk_id.is_string() ? target_chunk_id.get_ref<const std::string&>().rfind('-')
                                                  : std::string::npos;
        // chunk_id must be a string containing a '-' that is not its first character. Everything
        // after the last '-' is replaced by the new order: "doc-b-3" keeps the base "doc-b".
        if (dash == std::string::npos || dash == 0)
            throw ValueError("chunk_id must end with an order suffix, got: " +
                             (target_chunk_id.is_string() ? quoted(target_chunk_id.get<std::string>())
                                                          : detail::text_form(target_chunk_id)));
        const std::string base = target_chunk_id.get_ref<const std::string&>().substr(0, dash);
        metadata["chunk_id"] = base + "-" + order_suffix(derived_order);
        // The derived element sits between its target and whatever the target's next chunk was.
        metadata["previous_chunk"] = target_chunk_id;
        metadata["next_chunk"] = target_element.metadata->get("next_chunk");
        metadata["order"] = derived_order;
        metadata[DERIVED_FROM_CHUNK_FIELD] = target_chunk_id;
        metadata[DERIVATION_KIND_FIELD] = derivation_kind;
        // The target's own list of derived chunks is not carried over to the derived element.
        metadata.erase(DERIVED_CHUNKS_FIELD);
        // The derived element is always uncategorized text, whatever the target's structure is.
        return Element(derived_text, model::UNCATEGORIZED_TEXT,
                       std::make_shared<ElementMetadata>(ElementMetadata::from_value(metadata)));
    } catch (const std::exception& e) {
        qavo::support::rethrow_if_out_of_memory();
        logger->warningf("Could not build the derived element for chunk '%s'. Skipping this element. Error: %s",
                         {detail::text_form(target_chunk_id), e.what()});
        return std::nullopt;
    }
}

std::vector<Element> LLMDerivedElementDataGenerator::_insert_derived_elements(
    const std::vector<Element>& elements, const std::vector<DerivedPair>& derived_elements) const {
    // Each chain index holds at most one derived element. If two pairs share an index, the later
    // pair wins.
    std::vector<const Element*> derived_at(elements.size(), nullptr);
    for (const auto& [index, derived] : derived_elements)
        if (index < elements.size()) derived_at[index] = &derived;
    std::vector<Element> output;
    output.reserve(elements.size() + derived_elements.size());
    for (size_t i = 0; i < elements.size(); ++i) {
        const Element& e = elements[i];
        if (derived_at[i] == nullptr) {
            output.push_back(e);
            continue;
        }
        Value derived_id = derived_at[i]->metadata->get("chunk_id");
        Value existing = meta_get(e, DERIVED_CHUNKS_FIELD);
        Value ids = Value::array();
        // An existing derived_chunks list is kept and the new id is appended once. A value that is
        // not a list is dropped, with a log.
        if (detail::truthy(existing)) {
            if (existing.is_array()) ids = existing;
            else
                logger->infof("derived_chunks on chunk '%s' is a %s, not a list. Dropping it and starting a new list.",
                              {detail::text_form(e.metadata->get("chunk_id")), qavo::support::pyfmt::type_name(existing)});
        }
        if (std::find(ids.begin(), ids.end(), derived_id) == ids.end()) ids.push_back(derived_id);
        Value target_metadata = e.metadata->dump();
        // The target now links forward to its derived element. The derived element links forward
        // to the target's old next chunk.
        target_metadata["next_chunk"] = derived_id;
        target_metadata[DERIVED_CHUNKS_FIELD] = std::move(ids);
        output.push_back(rebuilt(e, target_metadata));
        output.push_back(*derived_at[i]);
    }
    std::unordered_map<std::string, size_t> index_by_chunk_id;
    index_by_chunk_id.reserve(output.size());
    // Each index is looked up by dumped chunk_id across the whole output, derived elements
    // included.
    for (size_t i = 0; i < output.size(); ++i) index_by_chunk_id[output[i].metadata->get("chunk_id").dump()] = i;
    for (const auto& [index, derived] : derived_elements) {
        Value next_id = derived.metadata->get("next_chunk");
        // A derived element made from the last element has a null next chunk, so there is nothing
        // to relink.
        if (next_id.is_null()) continue;
        auto it = index_by_chunk_id.find(next_id.dump());
        if (it == index_by_chunk_id.end()) continue;
        // The rebuild starts from the output copy, not the input. If that neighbour was itself a
        // target, the next_chunk and derived_chunks set in the first pass are kept, and only
        // previous_chunk changes.
        Value next_metadata = output[it->second].metadata->dump();
        next_metadata["previous_chunk"] = derived.metadata->get("chunk_id");
        output[it->second] = rebuilt(output[it->second], next_metadata);
    }
    return output;
}

}  // namespace qavo_vodoziv::data_generator
