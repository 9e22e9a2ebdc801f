// PDF loading through Azure AI Document Intelligence: the raw loader that sends the file to
// the service's analyze operation and waits for the result, and the structured loader that
// turns the analysis into paragraph or line elements, tables and cropped figures.
#pragma once

#include <optional>
#include <string>
#include <tuple>
#include <utility>
#include <vector>

#include "qavo_vodoziv/loader/base_loader.hpp"
#include "qavo_vodoziv/loader/pdf/cloud_loader_utils.hpp"
#include "qavo_vodoziv/model/element.hpp"

namespace qavo_vodoziv::loader::pdf {

using model::Element;
using model::ElementList;
using model::ElementMetadata;

/// Sends one PDF to the analyze operation and answers the service's analysis result as a plain
/// map under its camel-case names. The analysis is a long-running operation: the submission
/// answers 202 with an "Operation-Location" that is polled, honouring "Retry-After", until the
/// status is "succeeded" (the "analyzeResult" is the answer), "failed" or "canceled" (an
/// HttpResponseError), or `poll_timeout` seconds have passed (a TimeoutError). The loader tries
/// nothing again: a refused, throttled or broken request fails the call as the service answered
/// it, unless a host sets `max_retries` (then throttling, server errors and broken transfers are
/// tried again that many times per request, after "Retry-After" seconds or a doubling pause).
class AzureAIDocumentIntelligenceRawLoader : public BaseLoader {
public:
    static inline const std::string API_VERSION = "2024-11-30";

    std::string endpoint;
    std::string key;
    RawCachePtr cache;
    qavo::platform::qavo_core::LoggerPtr logger;
    Pacing pacing;
    double poll_timeout = 1800.0;
    int max_retries = 0;

    AzureAIDocumentIntelligenceRawLoader(std::string endpoint, std::string key, RawCachePtr cache = nullptr);

    using BaseLoader::load;
    /// Keywords: "model_id" (default "prebuilt-layout"), "features" (list, default empty); a
    /// keyword given as None is used as None.
    Value load(const std::string& source, Value loaded_elements, const Kwargs& kwargs) override;
    std::string class_name() const override { return "AzureAIDocumentIntelligenceRawLoader"; }

    /// Compact, key-sorted JSON of the model id and the sorted features.
    static std::string _build_cache_key_prefix(const Value& model_id, std::vector<std::string> features);
    /// A stored answer worth returning: a non-empty map whose "pages" is a list.
    static bool is_valid_raw_answer(const Value& answer);

    /// The service call alone, as the service's client library makes it: analyze `bytes`,
    /// answer the analysis result. A model id that is None cannot name the operation: ValueError
    /// "No value for given attribute", before anything is sent.
    Value analyze(const std::string& bytes, const Value& model_id, const std::vector<std::string>& features,
                  const std::string& source) const;
};

/// Granularity of the text elements.
namespace ExtractionLevel {
inline const std::string PARAGRAPH = "paragraph";
inline const std::string LINE = "line";
/// The level for a member value; ValueError "'x' is not a valid ExtractionLevel" otherwise.
std::string parse(const Value& value);
}  // namespace ExtractionLevel

inline const std::string DEFAULT_MODEL_ID = "prebuilt-layout";
inline const std::string DEFAULT_EXTRACTION_LEVEL = ExtractionLevel::PARAGRAPH;

/// (start offset, end offset, confidence) of every word of the answer, in answer order.
using ScoredWordSpans = std::vector<std::tuple<long long, long long, double>>;

/// Turns an Azure analysis (from the service, or handed in as "raw_output") into element maps:
/// texts with roles, positions and word confidences, tables merged into the texts by position,
/// and figures cropped from the PDF placed in reading order.
class AzureAIDocumentIntelligenceLoader : public BaseLoader {
public:
    static constexpr int INCH_TO_POINT = 72;

    std::optional<std::string> default_endpoint;
    std::optional<std::string> default_key;
    RawCacheClassPtr _raw_cache_class;
    std::string default_model_id;
    std::vector<std::string> default_features;
    std::string default_extraction_level;
    qavo::platform::qavo_core::LoggerPtr logger;
    /// Handed to the raw loader built for each call.
    Pacing pacing;
    double poll_timeout = 1800.0;
    int max_retries = 0;

    AzureAIDocumentIntelligenceLoader(std::optional<std::string> endpoint = std::nullopt,
                                      std::optional<std::string> key = std::nullopt,
                                      RawCacheClassPtr raw_cache_class = nullptr,
                                      std::string model_id = DEFAULT_MODEL_ID,
                                      std::optional<std::vector<std::string>> features = std::nullopt,
                                      const Value& extraction_level = Value(DEFAULT_EXTRACTION_LEVEL));

    using BaseLoader::load;
    Value load(const std::string& source, Value loaded_elements, const Kwargs& kwargs) override;
    std::string class_name() const override { return "AzureAIDocumentIntelligenceLoader"; }

    std::pair<std::string, std::string> _resolve_credentials(const std::optional<std::string>& runtime_endpoint,
                                                             const std::optional<std::string>& runtime_key) const;

    virtual ElementList _extract_texts(const Value& raw_output, const ElementMetadata& element_metadata,
                               const ScoredWordSpans& scored_word_spans, const std::string& extraction_level) const;
    virtual ElementList _extract_paragraphs(const Value& raw_output, const ElementMetadata& element_metadata,
                                    const ScoredWordSpans& scored_word_spans) const;
    virtual ElementList _extract_lines(const Value& raw_output, const ElementMetadata& element_metadata,
                               const ScoredWordSpans& scored_word_spans) const;
    virtual ElementList _extract_tables(const Value& raw_output, const ElementMetadata& element_metadata,
                                const ScoredWordSpans& scored_word_spans) const;
    /// Figures without regions, or whose entry cannot be read (a short polygon, a page past
    /// the document's end, a bad paragraph reference), are skipped with a warning.
    ElementList _extract_figures(const std::string& source, const Value& raw_output,
                                 const ElementMetadata& element_metadata) const;

    static ScoredWordSpans _build_scored_word_spans(const Value& raw_output);
    static std::pair<std::vector<double>, std::optional<double>> _resolve_span_confidence(
        const Value& element_spans, const ScoredWordSpans& scored_word_spans);
    Value _build_position_metadata(const Value& item, const std::string& item_description) const;
    static std::vector<long long> _polygon_to_coordinates(const Value& polygon);
    /// (x0, y0, x1, y1) in points, unrounded.
    static std::vector<double> _polygon_to_rect(const Value& polygon);
    static bool _is_figure_before_textual_element(const Element& figure, const Element& textual_element);
    static ElementList _merge_figures_with_textual_elements(const ElementList& textual_elements,
                                                            const ElementList& figures);
};

}  // namespace qavo_vodoziv::loader::pdf
