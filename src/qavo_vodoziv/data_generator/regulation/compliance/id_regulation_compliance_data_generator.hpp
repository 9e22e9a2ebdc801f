// The compliance data generator: asks a language model for the legal concepts, concept
// relationships and obligations of each eligible regulation chunk and keeps the validated
// answers in the chunk's metadata under "extractions".
#pragma once

#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <set>
#include <string>
#include <utility>
#include <vector>

#include "platform/qavo_core/logger.hpp"
#include "platform/qavo_inference/lm_request_processor.hpp"
#include "qavo_vodoziv/data_generator/base_data_generator.hpp"
#include "qavo_vodoziv/data_generator/regulation/compliance/models.hpp"
#include "support/core/errors.hpp"
#include "support/kwargs/keywords.hpp"
#include "support/kwargs/settings.hpp"

namespace qavo_vodoziv::data_generator::regulation::compliance {

namespace inference = qavo::platform::qavo_inference;

inline constexpr int DEFAULT_MAX_CONCURRENT_REQUESTS = 10;
inline constexpr int DEFAULT_MIN_TEXT_LENGTH = 50;
/// Section types never sent to the model unless the caller chooses another set.
const std::set<std::string>& DEFAULT_SKIP_SECTION_TYPES();
inline constexpr std::string_view STATUS_SUCCESS = "success";
inline constexpr std::string_view STATUS_FALLBACK = "fallback";
inline constexpr std::string_view STATUS_SKIPPED = "skipped";

/// Runs the concept and the obligation sub-extractor over every eligible chunk, at most
/// `max_concurrent_requests` model calls at a time, and answers the chunks in input order, each
/// carrying its `extractions`. A failed or unusable answer gives that sub-extractor the status
/// "fallback" with empty lists; the chunk still gains its `extractions`.
class IDRegulationComplianceDataGenerator : public BaseDataGenerator {
public:
    /// A sub-extractor's status and payload map.
    using Result = std::pair<std::string, Value>;

    /// Settings by name: model_id (required), credentials, concept_system_prompt,
    /// concept_user_prompt, obligation_system_prompt, obligation_user_prompt,
    /// concept_extraction_enabled, obligation_extraction_enabled, skip_section_types,
    /// min_text_length, hyperparameters, retry_config, max_concurrent_requests.
    explicit IDRegulationComplianceDataGenerator(const Kwargs& kwargs);
    /// The settings above in the order a caller may give them by position, typed, with their
    /// defaults as Python writes them (`model_id` has none).
    static const qavo::support::Settings& settings();

    /// Takes no per-call options: TypeError for any keyword argument.
    Value generate(Value elements, const Kwargs& kwargs) override;
    using BaseDataGenerator::generate;
    std::string class_name() const override { return "IDRegulationComplianceDataGenerator"; }

    // Settings, fixed after construction.
    const std::string& model_id() const { return model_id_; }
    const Value& credentials() const { return credentials_; }
    const std::string& concept_system_prompt() const { return concept_system_prompt_; }
    const std::string& concept_user_prompt() const { return concept_user_prompt_; }
    const std::string& obligation_system_prompt() const { return obligation_system_prompt_; }
    const std::string& obligation_user_prompt() const { return obligation_user_prompt_; }
    bool concept_extraction_enabled() const { return concept_extraction_enabled_; }
    bool obligation_extraction_enabled() const { return obligation_extraction_enabled_; }
    const std::set<std::string>& skip_section_types() const { return skip_section_types_; }
    long long min_text_length() const { return min_text_length_; }
    const Value& hyperparameters() const { return hyperparameters_; }
    const Value& retry_config() const { return retry_config_; }
    int max_concurrent_requests() const { return max_concurrent_requests_; }

    /// The processor cache, keyed by `_make_processor_key`. A host may place its own processors
    /// here; `generate` uses a cached processor instead of building one.
    std::map<std::string, inference::LMRequestProcessorPtr>& lm_request_processors() { return processors_; }

    // Steps of `generate`, open for tests and hosts.
    Value _process_all_chunks(const Value& elements, const std::vector<bool>& eligibility,
                              const inference::LMRequestProcessorPtr& concept_processor,
                              const inference::LMRequestProcessorPtr& obligation_processor);
    Result _call_concept(inference::BaseLMRequestProcessor& processor, const std::string& article_text);
    Result _call_obligation(inference::BaseLMRequestProcessor& processor, const std::string& article_text,
                            const std::string& regulation_id, const Value& article_number);
    /// The structured answer as a payload map: a host's record as dumped, a map validated
    /// against `Model`; nothing for anything else or an invalid map.
    template <class Model>
    static std::optional<Value> _extract_structured_payload(const inference::LMOutput& output, bool by_alias = false);
    bool _is_eligible(const Value& chunk) const;
    static Value _build_chunk_with_skipped_extractions(const Value& chunk);
    Value _build_extractions_section(const std::map<std::string, Result>& results_by_label, bool concept_enabled,
                                     bool obligation_enabled) const;
    static Value _merge_extractions_into_chunk(const Value& chunk, const Value& extractions);
    inference::LMRequestProcessorPtr _ensure_processor(const std::string& extractor_type,
                                                       const std::string& system_prompt,
                                                       const std::string& user_prompt,
                                                       const inference::ResponseSchema& response_schema);
    static std::string _make_processor_key(const std::string& extractor_type, const std::string& system_prompt,
                                           const std::string& user_prompt);

    qavo::platform::qavo_core::LoggerPtr logger() const;

private:
    static void log_module_warning(const std::string& message, const std::string& traceback);

    std::map<std::string, inference::LMRequestProcessorPtr> processors_;
    std::mutex processors_mutex_;  // two `generate` calls on one instance may build at once
    std::string model_id_;
    Value credentials_;
    std::string concept_system_prompt_, concept_user_prompt_, obligation_system_prompt_, obligation_user_prompt_;
    bool concept_extraction_enabled_ = true;
    bool obligation_extraction_enabled_ = true;
    std::set<std::string> skip_section_types_;
    long long min_text_length_ = DEFAULT_MIN_TEXT_LENGTH;
    Value hyperparameters_ = Value::object();
    Value retry_config_ = Value::object();
    int max_concurrent_requests_ = DEFAULT_MAX_CONCURRENT_REQUESTS;
};

template <class Model>
std::optional<Value> IDRegulationComplianceDataGenerator::_extract_structured_payload(
    const inference::LMOutput& output, bool by_alias) {
    const Value& so = output.structured_output;
    if (so.is_null()) return std::nullopt;
    if (output.structured_is_record) return so;
    if (!so.is_object()) return std::nullopt;
    try {
        return Model::model_validate(so).model_dump(by_alias);
    } catch (const std::exception& e) {
        qavo::support::rethrow_if_out_of_memory();
        log_module_warning(qavo::support::pyfmt::format("Structured payload validation failed for model=%s: %s",
                                                        {std::string(Model::kName), std::string(e.what())}),
                           std::string("ValidationError: ") + e.what());
        return std::nullopt;
    }
}

}  // namespace qavo_vodoziv::data_generator::regulation::compliance
