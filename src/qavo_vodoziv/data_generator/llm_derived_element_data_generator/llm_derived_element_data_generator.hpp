// Runs a caller's prompt over eligible chunks with a language model and inserts each answer as
// a new element directly after its chunk: the derived element takes an order midway to the
// next chunk (no chunk is renumbered), a chunk id made of the target's id base and that order,
// and the chain links are rewired around it.
#pragma once

#include <array>
#include <map>
#include <mutex>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "platform/qavo_core/logger.hpp"
#include "platform/qavo_inference/lm_request_processor.hpp"
#include "qavo_vodoziv/data_generator/base_data_generator.hpp"
#include "support/kwargs/keywords.hpp"
#include "support/kwargs/settings.hpp"
#include "qavo_vodoziv/model/element.hpp"

namespace qavo_vodoziv::data_generator {

inline const std::string DEFAULT_MODEL_ID = "google/gemini-2.5-flash";
inline constexpr long long DEFAULT_MAX_CONCURRENT_REQUESTS = 25;
inline const std::string TEXT_PLACEHOLDER = "{text}";
inline const std::string DERIVED_FROM_CHUNK_FIELD = "derived_from_chunk";
inline const std::string DERIVATION_KIND_FIELD = "derivation_kind";
inline const std::string DERIVED_CHUNKS_FIELD = "derived_chunks";
inline const std::array<std::string, 4> REQUIRED_METADATA_FIELDS = {"chunk_id", "previous_chunk", "next_chunk",
                                                                     "order"};

/// (position in the record list, record).
using TargetPair = std::pair<size_t, model::Element>;
using DerivedPair = std::pair<size_t, model::Element>;

class LLMDerivedElementDataGenerator : public BaseDataGenerator {
public:
    /// Settings (all optional, also per `generate` call): enabled, target_structures,
    /// derivation_kind, system_prompt, user_prompt, model_id, credentials, config,
    /// max_concurrent_requests. Stored unchecked. TypeError for an unknown name.
    explicit LLMDerivedElementDataGenerator(const Kwargs& settings = Kwargs());
    /// The settings in the order a caller may give them by position, typed, with their defaults
    /// as Python writes them.
    static const qavo::support::Settings& settings();

    Value generate(Value elements, const Kwargs& kwargs) override;
    using BaseDataGenerator::generate;
    std::string class_name() const override { return "LLMDerivedElementDataGenerator"; }

    void _validate_settings(const Value& derivation_kind, const Value& system_prompt, const Value& user_prompt,
                            const Value& max_concurrent_requests) const;
    qavo::platform::qavo_inference::LMRequestProcessorPtr _get_lm_request_processor(
        const Value& model_id, const Value& credentials, const Value& config, const Value& system_prompt,
        const Value& user_prompt);
    static std::string _create_processor_key(const Value& model_id, const Value& credentials, const Value& config,
                                             const Value& system_prompt, const Value& user_prompt);

    bool _required_metadata_present(const std::vector<model::Element>& elements) const;
    bool _is_chain_complete(const std::vector<model::Element>& elements) const;
    std::vector<TargetPair> _select_target_elements(const std::vector<model::Element>& elements,
                                                    const std::optional<std::vector<std::string>>& target_structures,
                                                    const std::string& derivation_kind) const;
    std::vector<std::optional<std::string>> _derive_texts(const std::vector<model::Element>& target_elements,
                                                          qavo::platform::qavo_inference::BaseLMRequestProcessor& processor,
                                                          long long max_concurrent_requests) const;
    std::optional<std::string> _derive_text_for_element(const model::Element& element,
                                                        qavo::platform::qavo_inference::BaseLMRequestProcessor& processor) const;
    /// Targets whose derived chunk id is already held by another element (or by an earlier
    /// derived element of this call) are skipped with a warning.
    std::vector<DerivedPair> _build_derived_elements(const std::vector<TargetPair>& target_elements,
                                                     const std::vector<std::optional<std::string>>& derived_texts,
                                                     const std::vector<model::Element>& elements_in_chain_order,
                                                     const std::string& derivation_kind) const;
    std::optional<model::Element> _build_derived_element(const model::Element& target_element,
                                                         const model::Element* next_element,
                                                         const std::string& derivation_kind,
                                                         const std::string& derived_text) const;
    std::vector<model::Element> _insert_derived_elements(const std::vector<model::Element>& elements,
                                                         const std::vector<DerivedPair>& derived_elements) const;

    /// The processor cache by processor key; a host may place its own processors here.
    std::map<std::string, qavo::platform::qavo_inference::LMRequestProcessorPtr>& lm_request_processors() {
        return processors_;
    }

    qavo::platform::qavo_core::LoggerPtr logger;
    Value defaults;  // the nine settings, by name

private:
    std::map<std::string, qavo::platform::qavo_inference::LMRequestProcessorPtr> processors_;
    std::mutex processors_mutex_;
};

}  // namespace qavo_vodoziv::data_generator
