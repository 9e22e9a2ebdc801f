// Replaces the personally identifiable information in every element's text with placeholders
// and keeps what undoes it in the element's metadata: "pii_mapping" (placeholder to value),
// "entities" (the distinct values) and "unmasked_text" (the text before masking). Elements
// masked by an earlier run are restored first and masked afresh, so the placeholders in the
// text and the stored mapping always describe each other.
//
// These three keys hold the very PII that was masked: they are private to the pipeline and
// never stored. The indexers drop them before a write (see PRIVATE_METADATA_KEYS).
#pragma once

#include <functional>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include "platform/qavo_core/logger.hpp"
#include "platform/qavo_privacy/text_analyzer.hpp"
#include "qavo_vodoziv/data_generator/base_data_generator.hpp"
#include "qavo_vodoziv/model/element.hpp"

namespace qavo_vodoziv::data_generator::pii_data_generator {

using qavo::platform::qavo_privacy::BaseTextAnalyzerPtr;

/// Held around each language detection, across the whole process.
std::mutex& LANGDETECT_LOCK();
inline constexpr double DEFAULT_NER_API_TIMEOUT = 60.0;

/// Builds the analyzer of one call from (NER service address, key, time-out in seconds).
using TextAnalyzerFactory = std::function<BaseTextAnalyzerPtr(const std::string&, const std::string&, double)>;

class PIITextAnonymizationDataGenerator : public BaseDataGenerator {
public:
    /// Texts with fewer letters than this are anonymised in `default_language` without a
    /// detection: detection of a few words guesses (or fails on) every heading of a document.
    static constexpr size_t kMinLettersToDetect = 20;

    /// `element_processing_limit` below 1 means 5. ValueError without a factory.
    static constexpr const char* kDefaultLanguage = "id";
    static constexpr long long kDefaultElementProcessingLimit = 5;
    explicit PIITextAnonymizationDataGenerator(TextAnalyzerFactory text_analyzer_factory,
                                               std::optional<std::vector<std::string>> pii_entities = std::nullopt,
                                               std::string default_language = kDefaultLanguage,
                                               std::optional<std::vector<std::string>> supported_languages = std::nullopt,
                                               long long element_processing_limit = kDefaultElementProcessingLimit);

    /// Keyword arguments: `pii_enabled`, `ner_api_url`, `ner_api_key`, `ner_api_timeout_seconds`,
    /// `element_processing_limit`. The first error of any element ends the call.
    Value generate(Value elements, const Kwargs& kwargs) override;
    using BaseDataGenerator::generate;
    std::string class_name() const override { return "PIITextAnonymizationDataGenerator"; }

    virtual BaseTextAnalyzerPtr _resolve_text_analyzer(const Value& ner_api_url, const Value& ner_api_key,
                                               const Value& ner_api_timeout_seconds) const;
    virtual std::vector<model::Element> _anonymize_elements(std::vector<model::Element> elements,
                                                    const BaseTextAnalyzerPtr& analyzer, long long limit) const;
    virtual model::Element& _anonymize_single_element(size_t index, model::Element& element,
                                              const BaseTextAnalyzerPtr& analyzer) const;
    virtual std::string _restore_pii(size_t index, const std::string& text, const Value* mapping) const;
    virtual std::string _detect_language(const std::string& text) const;

    qavo::platform::qavo_core::LoggerPtr logger;
    std::optional<std::vector<std::string>> pii_entities;
    std::string default_language;
    std::vector<std::string> supported_languages;
    long long element_processing_limit;

private:
    TextAnalyzerFactory factory_;
};

}  // namespace qavo_vodoziv::data_generator::pii_data_generator
