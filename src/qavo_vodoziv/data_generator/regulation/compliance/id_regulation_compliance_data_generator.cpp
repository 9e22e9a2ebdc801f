// The compliance data generator: eligibility, bounded concurrent model calls, fallbacks and
// the `extractions` map.
#include "qavo_vodoziv/data_generator/regulation/compliance/id_regulation_compliance_data_generator.hpp"

#include <algorithm>

#include "qavo_vodoziv/data_generator/regulation/compliance/prompts.hpp"
#include "support/core/errors.hpp"
#include "support/ids/ids.hpp"
#include "support/json/pyfmt.hpp"
#include "support/json/pyjson.hpp"
#include "support/system/ordered_pool.hpp"
#include "support/text/text.hpp"

namespace qavo_vodoziv::data_generator::regulation::compliance {

namespace support = qavo::support;
using qavo::platform::qavo_core::LoggerManager;

namespace {

// Logger name used only by `log_module_warning`, so validation failures found in the static
// `_extract_structured_payload` are logged under this module name rather than under the class name
// that `logger()` uses.
constexpr const char* kModuleLogger =
    "qavo_vodoziv.data_generator.regulation.compliance.id_regulation_compliance_data_generator";

/// A text value; null and absent read as "", other values as Python's str.
std::string text_of(const Value* v) {
    if (v == nullptr || v->is_null()) return {};
    // Non-text scalars become their text form: an article number given as the integer 7 becomes
    // "7". This lets `_call_obligation` send any scalar as text.
    return support::pyfmt::str(*v);
}

// Returns a pointer into `map`, so it is valid only while `map` lives unchanged. A non-map gives
// nullptr, which lets callers chain `member(member(...))` on any input shape.
const Value* member(const Value& map, const char* key) {
    if (!map.is_object()) return nullptr;
    auto it = map.find(key);
    return it == map.end() ? nullptr : &*it;
}

/// The chunk's metadata map, or an empty map when absent, null, empty or not a map.
Value metadata_of(const Value& chunk) {
    const Value* m = member(chunk, "metadata");
    // Returns a copy, so `_merge_extractions_into_chunk` can add a key without touching the input
    // chunk. Metadata that is not a map, such as a string, is replaced by an empty map and its
    // value is lost.
    return (m != nullptr && m->is_object()) ? *m : Value::object();
}

/// What the log line records of an error: a host's traceback, else the error's type and text.
std::string traceback_of(const std::exception& e) {
    // A host error's traceback is checked first and wins; other errors fall back to kind plus
    // message, and unknown exceptions to `what()`.
    if (const auto* host = dynamic_cast<const inference::HostModelError*>(&e)) return host->traceback();
    if (const auto* error = dynamic_cast<const support::Error*>(&e)) return std::string(error->kind_name()) + ": " + error->message();
    return e.what();
}

// Fallback payloads are dumps of default records, so their keys match a successful answer.
// Concepts are dumped by field name and obligations by alias (key "object"), the same flags the
// calls use on success.
Value empty_concepts() { return ConceptExtractionOutput{}.model_dump(false); }
Value empty_obligations() { return ObligationExtractionOutput{}.model_dump(true); }

// `generate` runs this over every element before any processor is built or any model call is made.
// One non-map element fails the whole call and names its index.
void check_chunk(const Value& chunk, size_t index) {
    if (!chunk.is_object())
        throw support::TypeError("element " + std::to_string(index) + " must be a map, got " +
                                 qavo::support::pyfmt::type_name(chunk));
}

}  // namespace

// A function-local static, built once on first use. It applies only when `skip_section_types` is
// absent or null; an explicit empty list skips no section.
const std::set<std::string>& DEFAULT_SKIP_SECTION_TYPES() {
    static const std::set<std::string> types{"front_matter", "closing"};
    return types;
}

const support::Settings& IDRegulationComplianceDataGenerator::settings() {
    // The constructor rejects any keyword not named here. A new setting must therefore be added
    // both here and in the constructor.
    static const support::Settings spec{
        {"model_id", "str", support::kRequired},
        {"credentials", "Any", nullptr},
        {"concept_system_prompt", "Optional[str]", std::string(DEFAULT_CONCEPT_SYSTEM_PROMPT), {}, "DEFAULT_CONCEPT_SYSTEM_PROMPT"},
        {"concept_user_prompt", "Optional[str]", std::string(DEFAULT_CONCEPT_USER_PROMPT), {}, "DEFAULT_CONCEPT_USER_PROMPT"},
        {"obligation_system_prompt", "Optional[str]", std::string(DEFAULT_OBLIGATION_SYSTEM_PROMPT), {},
         "DEFAULT_OBLIGATION_SYSTEM_PROMPT"},
        {"obligation_user_prompt", "Optional[str]", std::string(DEFAULT_OBLIGATION_USER_PROMPT), {},
         "DEFAULT_OBLIGATION_USER_PROMPT"},
        {"concept_extraction_enabled", "bool", true},
        {"obligation_extraction_enabled", "bool", true},
        {"skip_section_types", "Optional[Iterable[str]]", nullptr},
        {"min_text_length", "int", DEFAULT_MIN_TEXT_LENGTH},
        {"hyperparameters", "Optional[Mapping[str, Any]]", nullptr},
        {"retry_config", "Optional[Mapping[str, Any]]", nullptr},
        {"max_concurrent_requests", "int", DEFAULT_MAX_CONCURRENT_REQUESTS},
    };
    return spec;
}

IDRegulationComplianceDataGenerator::IDRegulationComplianceDataGenerator(const Kwargs& kwargs) {
    // Unknown names are rejected before any value is read, so a misspelt keyword is reported even
    // when other arguments are also wrong.
    for (const auto& name : kwargs.names())
        if (settings().find(name) == nullptr)
            throw support::TypeError("IDRegulationComplianceDataGenerator() got an unexpected keyword argument '" +
                                     name + "'");
    // Concurrency is checked before `model_id`, so a value of 0 or below raises ValueError even
    // when `model_id` is missing.
    max_concurrent_requests_ = kwargs.get_or<int>("max_concurrent_requests", DEFAULT_MAX_CONCURRENT_REQUESTS);
    if (max_concurrent_requests_ < 1)
        throw support::ValueError("max_concurrent_requests must be >= 1, got " + std::to_string(max_concurrent_requests_) +
                                  ". This parameter controls the maximum number of concurrent LLM API requests.");
    const Value* model = kwargs.find("model_id");
    if (model == nullptr)
        throw support::TypeError("IDRegulationComplianceDataGenerator() missing required argument: 'model_id'");
    if (!model->is_string()) throw support::TypeError("model_id must be a string");
    model_id_ = model->get<std::string>();
    // `credentials` is stored exactly as given, null included. When absent, the member keeps its
    // default Value.
    if (const Value* c = kwargs.find("credentials")) credentials_ = *c;
    // Absent or null gives the default prompt, so passing None restores it; any non-text value
    // raises TypeError.
    auto text = [&](const char* name, std::string_view fallback) {
        const Value* v = kwargs.find(name);
        if (v == nullptr || v->is_null()) return std::string(fallback);
        if (!v->is_string()) throw support::TypeError(std::string(name) + " must be a string");
        return v->get<std::string>();
    };
    concept_system_prompt_ = text("concept_system_prompt", DEFAULT_CONCEPT_SYSTEM_PROMPT);
    concept_user_prompt_ = text("concept_user_prompt", DEFAULT_CONCEPT_USER_PROMPT);
    obligation_system_prompt_ = text("obligation_system_prompt", DEFAULT_OBLIGATION_SYSTEM_PROMPT);
    obligation_user_prompt_ = text("obligation_user_prompt", DEFAULT_OBLIGATION_USER_PROMPT);
    concept_extraction_enabled_ = kwargs.get_or<bool>("concept_extraction_enabled", true);
    obligation_extraction_enabled_ = kwargs.get_or<bool>("obligation_extraction_enabled", true);
    const Value* skip = kwargs.find("skip_section_types");
    // An explicit collection replaces the defaults entirely rather than adding to them. Duplicate
    // names collapse in the set.
    if (skip == nullptr || skip->is_null()) {
        skip_section_types_ = DEFAULT_SKIP_SECTION_TYPES();
    } else {
        if (!skip->is_array()) throw support::TypeError("skip_section_types must be a collection of texts");
        for (const auto& s : *skip) {
            if (!s.is_string()) throw support::TypeError("skip_section_types must hold texts");
            skip_section_types_.insert(s.get<std::string>());
        }
    }
    // Compared later with the stripped text length. With 0 or below, every chunk whose section is
    // not skipped is eligible, even one with empty text.
    min_text_length_ = kwargs.get_or<long long>("min_text_length", DEFAULT_MIN_TEXT_LENGTH);
    // Absent or null becomes an empty map, and `_ensure_processor` treats an empty map as "not
    // set" and leaves the invoker defaults.
    auto map_setting = [&](const char* name) {
        const Value* v = kwargs.find(name);
        if (v == nullptr || v->is_null()) return Value::object();
        if (!v->is_object()) throw support::TypeError(std::string(name) + " must be a map");
        return *v;
    };
    hyperparameters_ = map_setting("hyperparameters");
    retry_config_ = map_setting("retry_config");
}

qavo::platform::qavo_core::LoggerPtr IDRegulationComplianceDataGenerator::logger() const {
    // The logger is looked up by class name on each call rather than stored.
    return LoggerManager().get_logger(class_name());
}

void IDRegulationComplianceDataGenerator::log_module_warning(const std::string& message, const std::string& traceback) {
    LoggerManager().get_logger(kModuleLogger)->log(qavo::platform::qavo_core::LogLevel::Warning, message, traceback);
}

Value IDRegulationComplianceDataGenerator::generate(Value elements, const Kwargs& kwargs) {
    if (!kwargs.empty())
        throw support::TypeError("generate() got an unexpected keyword argument '" + kwargs.names().front() + "'");
    if (!elements.is_array()) throw support::TypeError("elements must be a list of element maps");
    // An empty list is returned as is, before any logging, element check or processor building.
    if (elements.empty()) return elements;
    auto log = logger();
    // With both extractors off, chunks come back without an `extractions` key at all, unlike
    // ineligible chunks, which get "skipped" statuses. Elements are not type-checked on this path.
    if (!concept_extraction_enabled_ && !obligation_extraction_enabled_) {
        log->warning("All compliance sub-extractors disabled. Returning input unchanged.");
        return elements;
    }
    for (size_t i = 0; i < elements.size(); ++i) check_chunk(elements[i], i);
    // A disabled extractor's pointer stays null. `_process_all_chunks` then schedules no calls for
    // it, and `_build_extractions_section` reports it as skipped.
    inference::LMRequestProcessorPtr concept_processor, obligation_processor;
    if (concept_extraction_enabled_)
        concept_processor = _ensure_processor("concept", concept_system_prompt_, concept_user_prompt_,
                                              response_schema_of<ConceptExtractionOutput>());
    if (obligation_extraction_enabled_)
        obligation_processor = _ensure_processor("obligation", obligation_system_prompt_, obligation_user_prompt_,
                                                 response_schema_of<ObligationExtractionOutput>());
    // Eligibility is decided once here and indexed by chunk position in `_process_all_chunks`.
    std::vector<bool> eligibility;
    eligibility.reserve(elements.size());
    long long eligible = 0;
    for (const auto& chunk : elements) {
        eligibility.push_back(_is_eligible(chunk));
        eligible += eligibility.back() ? 1 : 0;
    }
    log->infof("Compliance extraction: %d eligible / %d total chunks (concept=%s, obligation=%s, model=%s)",
               {eligible, static_cast<long long>(elements.size()), concept_extraction_enabled_ ? "enabled" : "disabled",
                obligation_extraction_enabled_ ? "enabled" : "disabled", model_id_});
    return _process_all_chunks(elements, eligibility, concept_processor, obligation_processor);
}

Value IDRegulationComplianceDataGenerator::_process_all_chunks(const Value& elements, const std::vector<bool>& eligibility,
                                                               const inference::LMRequestProcessorPtr& concept_processor,
                                                               const inference::LMRequestProcessorPtr& obligation_processor) {
    // One job per sub-extractor call, in chunk order and the concept call first, so that calls
    // take their turn in the order they ask for it and the cap applies to calls, not chunks.
    struct Call {
        size_t chunk;
        bool is_concept;
    };
    // Example: three chunks, chunk 1 ineligible, both extractors on, gives calls
    // [(0,concept),(0,obligation),(2,concept),(2,obligation)]. The merge loop below walks this
    // list with `k`.
    std::vector<Call> calls;
    for (size_t i = 0; i < elements.size(); ++i) {
        if (!eligibility.at(i)) continue;
        if (concept_processor) calls.push_back({i, true});
        if (obligation_processor) calls.push_back({i, false});
    }
    // The merge loop reads `results[k]` as the answer to `calls[k]`, so it relies on `map_ordered`
    // returning one result per call, in call order.
    auto results = support::ordered_pool::map_ordered(
        calls.size(), static_cast<size_t>(max_concurrent_requests_), [&](size_t k) -> Result {
            // The lambda captures by reference; `elements` and `calls` outlive the pool call.
            const Value& chunk = elements[calls[k].chunk];
            std::string text = text_of(member(chunk, "text"));
            if (calls[k].is_concept) return _call_concept(*concept_processor, text);
            // Only obligation calls need metadata. The article value is passed raw: a missing one
            // becomes a null Value, which `text_of` turns into "".
            Value meta = metadata_of(chunk);
            std::string regulation_id = text_of(member(meta, "regulation_id"));
            const Value* article = member(meta, "article");
            return _call_obligation(*obligation_processor, text, regulation_id, article ? *article : Value());
        });

    Value out = Value::array();
    size_t k = 0;
    for (size_t i = 0; i < elements.size(); ++i) {
        if (!eligibility.at(i)) {
            out.push_back(_build_chunk_with_skipped_extractions(elements[i]));
            continue;
        }
        std::map<std::string, Result> by_label;
        // Calls are grouped by ascending chunk index, so one forward cursor collects each eligible
        // chunk's one or two results. The label decides which status slot each result fills.
        while (k < calls.size() && calls[k].chunk == i) {
            by_label[calls[k].is_concept ? "concept" : "obligation"] = std::move(results[k]);
            ++k;
        }
        // The enabled flags are passed separately from `by_label`, so a disabled extractor reports
        // "skipped" rather than depending on a missing label.
        Value extractions = _build_extractions_section(by_label, concept_processor != nullptr, obligation_processor != nullptr);
        out.push_back(_merge_extractions_into_chunk(elements[i], extractions));
    }
    return out;
}

IDRegulationComplianceDataGenerator::Result IDRegulationComplianceDataGenerator::_call_concept(
    inference::BaseLMRequestProcessor& processor, const std::string& article_text) {
    inference::LMOutput output;
    // Out-of-memory is rethrown; every other failure is logged and becomes a "fallback" result.
    // One failed call therefore never fails the batch or the other calls.
    try {
        output = processor.process(Value{{"article_text", article_text}});
    } catch (const std::exception& e) {
        qavo::support::rethrow_if_out_of_memory();
        logger()->log(qavo::platform::qavo_core::LogLevel::Warning,
                      support::pyfmt::format("Concept extractor LLM call failed: %s", {std::string(e.what())}),
                      traceback_of(e));
        return {std::string(STATUS_FALLBACK), empty_concepts()};
    }
    // `false` dumps concepts by field name, matching `empty_concepts()`.
    auto payload = _extract_structured_payload<ConceptExtractionOutput>(output, false);
    if (!payload) {
        logger()->warning("Concept extractor returned no structured output; using fallback.");
        return {std::string(STATUS_FALLBACK), empty_concepts()};
    }
    return {std::string(STATUS_SUCCESS), std::move(*payload)};
}

IDRegulationComplianceDataGenerator::Result IDRegulationComplianceDataGenerator::_call_obligation(
    inference::BaseLMRequestProcessor& processor, const std::string& article_text, const std::string& regulation_id,
    const Value& article_number) {
    Value payload_map = Value::object();
    payload_map["regulation_id"] = regulation_id;
    payload_map["article_number"] = text_of(&article_number);
    payload_map["article_text"] = article_text;
    support::pyjson::DumpOptions options;
    options.ensure_ascii = false;
    std::string payload_text = support::pyjson::dumps(payload_map, options);

    inference::LMOutput output;
    try {
        output = processor.process(Value{{"payload", payload_text}});
    } catch (const std::exception& e) {
        qavo::support::rethrow_if_out_of_memory();
        logger()->log(qavo::platform::qavo_core::LogLevel::Warning,
                      support::pyfmt::format("Obligation extractor LLM call failed (regulation_id=%s): %s",
                                             {regulation_id, std::string(e.what())}),
                      traceback_of(e));
        return {std::string(STATUS_FALLBACK), empty_obligations()};
    }
    // `true` dumps by alias, so each obligation carries "object" rather than "target_object".
    auto payload = _extract_structured_payload<ObligationExtractionOutput>(output, true);
    if (!payload) {
        logger()->warning("Obligation extractor returned no structured output; using fallback.");
        return {std::string(STATUS_FALLBACK), empty_obligations()};
    }
    // Each modality is stripped and uppercased (" x " becomes "X") and kept only if it is in
    // MODALITIES. The stored value is replaced by the normalised form, and unmatched items are
    // logged and dropped. The "obligations" key is then always set to the kept list, and the
    // status stays "success" even if every item was dropped.
    Value kept = Value::array();
    const Value* items = member(*payload, "obligations");
    if (items != nullptr && items->is_array()) {
        for (const auto& item : *items) {
            const Value* modality = member(item, "modality");
            std::string normalised = support::text::upper(support::text::strip(text_of(modality)));
            if (std::find(MODALITIES.begin(), MODALITIES.end(), normalised) == MODALITIES.end()) {
                const Value* name = member(item, "obligation_name");
                logger()->warningf("Dropping obligation with unrecognised modality %r (obligation_name=%r)",
                                   {modality ? *modality : Value(), name ? *name : Value()});
                continue;
            }
            Value copy = item;
            copy["modality"] = normalised;
            kept.push_back(std::move(copy));
        }
    }
    (*payload)["obligations"] = std::move(kept);
    return {std::string(STATUS_SUCCESS), std::move(*payload)};
}

bool IDRegulationComplianceDataGenerator::_is_eligible(const Value& chunk) const {
    // The section check comes first: a skipped section type is ineligible whatever its text. A
    // `section_type` that is not text never causes a skip.
    Value meta = metadata_of(chunk);
    const Value* section = member(meta, "section_type");
    if (section != nullptr && section->is_string() && skip_section_types_.count(section->get<std::string>()) != 0)
        return false;
    std::string text = text_of(member(chunk, "text"));
    // Surrounding whitespace does not count. With the default of 50, text with 49 characters after
    // stripping is ineligible and 50 is eligible.
    return static_cast<long long>(support::text::length(support::text::strip(text))) >= min_text_length_;
}

Value IDRegulationComplianceDataGenerator::_build_chunk_with_skipped_extractions(const Value& chunk) {
    // Both statuses are "skipped" and, unlike `_build_extractions_section`, no "model_id" is
    // added.
    Value extractions = Value::object();
    extractions["concepts"] = Value::array();
    extractions["concept_relationships"] = Value::array();
    extractions["obligations"] = Value::array();
    extractions["extraction_meta"] = Value{{"concept_status", STATUS_SKIPPED}, {"obligation_status", STATUS_SKIPPED}};
    return _merge_extractions_into_chunk(chunk, extractions);
}

Value IDRegulationComplianceDataGenerator::_build_extractions_section(const std::map<std::string, Result>& results_by_label,
                                                                     bool concept_enabled, bool obligation_enabled) const {
    // Everything starts empty and "skipped". A label is used only if its extractor is enabled and
    // present, and `list_of` turns a missing or non-list entry into an empty list.
    Value concepts = Value::array(), relationships = Value::array(), obligations = Value::array();
    std::string concept_status(STATUS_SKIPPED), obligation_status(STATUS_SKIPPED);
    auto list_of = [](const Value& payload, const char* key) {
        const Value* v = member(payload, key);
        return (v != nullptr && v->is_array()) ? *v : Value::array();
    };
    if (auto it = results_by_label.find("concept"); concept_enabled && it != results_by_label.end()) {
        concept_status = it->second.first;
        concepts = list_of(it->second.second, "concepts");
        relationships = list_of(it->second.second, "concept_relationships");
    }
    if (auto it = results_by_label.find("obligation"); obligation_enabled && it != results_by_label.end()) {
        obligation_status = it->second.first;
        obligations = list_of(it->second.second, "obligations");
    }
    Value meta = Value::object();
    meta["concept_status"] = concept_status;
    meta["obligation_status"] = obligation_status;
    // Inside `generate` this always holds, because the both-disabled case returns early.
    if (concept_enabled || obligation_enabled) meta["model_id"] = model_id_;
    Value extractions = Value::object();
    extractions["concepts"] = std::move(concepts);
    extractions["concept_relationships"] = std::move(relationships);
    extractions["obligations"] = std::move(obligations);
    extractions["extraction_meta"] = std::move(meta);
    return extractions;
}

Value IDRegulationComplianceDataGenerator::_merge_extractions_into_chunk(const Value& chunk, const Value& extractions) {
    // The result is a copy of the chunk whose metadata is a copy with "extractions" set. Any
    // existing "extractions" is overwritten; other metadata keys are kept.
    Value out = chunk;
    Value meta = metadata_of(chunk);
    meta["extractions"] = extractions;
    out["metadata"] = std::move(meta);
    return out;
}

std::string IDRegulationComplianceDataGenerator::_make_processor_key(const std::string& extractor_type,
                                                                     const std::string& system_prompt,
                                                                     const std::string& user_prompt) {
    // The key is the sha256 of a compact JSON array of the three texts. Array encoding keeps
    // ("a","bc") distinct from ("ab","c"). The same type and prompts share one processor across
    // `generate` calls.
    return support::ids::sha256_hex(
        support::pyjson::dumps_compact(Value::array({extractor_type, system_prompt, user_prompt})));
}

inference::LMRequestProcessorPtr IDRegulationComplianceDataGenerator::_ensure_processor(
    const std::string& extractor_type, const std::string& system_prompt, const std::string& user_prompt,
    const inference::ResponseSchema& response_schema) {
    std::string key = _make_processor_key(extractor_type, system_prompt, user_prompt);
    // The lock is held through building, so concurrent `generate` calls with the same key build
    // only one processor.
    std::lock_guard hold(processors_mutex_);
    // A cached processor, including one a host placed via `lm_request_processors()`, is reused as
    // is. Its schema and settings are not compared with this call's.
    if (auto it = processors_.find(key); it != processors_.end()) return it->second;
    logger()->infof("Initialising LMRequestProcessor for '%s' extractor (model=%s, key=%s)",
                    {extractor_type, model_id_, key.substr(0, 12)});
    inference::LMInvokerConfig config;
    config.response_schema = response_schema;
    // Empty maps leave the config's own defaults.
    if (!retry_config_.empty()) config.retry_config = inference::retry_config_from_value(retry_config_);
    if (!hyperparameters_.empty()) config.default_hyperparameters = hyperparameters_;
    auto invoker = inference::build_lm_invoker(model_id_, credentials_, config);
    auto builder = std::make_shared<inference::PromptBuilder>(system_prompt, user_prompt);
    auto processor = std::make_shared<inference::LMRequestProcessor>(builder, invoker);
    processors_[key] = processor;
    return processor;
}

}  // namespace qavo_vodoziv::data_generator::regulation::compliance
