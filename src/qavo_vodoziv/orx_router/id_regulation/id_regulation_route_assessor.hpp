// Decides whether a regulation PDF can be read locally or needs the cloud PDF loader: a trial
// load with PyMuPDFLoader and a trial parse with RAZovivadidaVadadu, then five quality gates.
#pragma once

#include <memory>
#include <vector>

#include "qavo_vodoziv/loader/base_loader.hpp"
#include "qavo_vodoziv/loader/pipeline_loader.hpp"
#include "qavo_vodoziv/orx_router/id_regulation/route_decision.hpp"
#include "qavo_vodoziv/parser/id_regulation/id_regulation_parser.hpp"

namespace qavo_vodoziv::orx_router::id_regulation {

/// Thresholds of the article-number gate.
struct RouteAssessorConfig {
    long long max_article_step = 5;
    long long min_trusted_run_length = 2;
    long long min_trusted_set_size = 3;
};

/// The decision and the parse it was computed from.
struct RouteAssessment {
    RouteDecision decision;
    Value parsed_elements;
};

/// At most this many missing article numbers are listed; "article_number_gap_count" holds the
/// whole count.
inline constexpr size_t MAX_LISTED_ARTICLE_GAPS = 100;

class IDRegulationRouteAssessor {
public:
    explicit IDRegulationRouteAssessor(loader::BaseLoaderPtr pymupdf_loader = nullptr,
                                       RouteAssessorConfig config = {});
    virtual ~IDRegulationRouteAssessor() = default;

    virtual RouteAssessment assess(const std::string& source);
    /// The five gates over parsed element maps.
    RouteDecision _evaluate(const Value& parsed) const;
    /// Gates 4 and 5 and the local verdict, given what the first three gates found.
    RouteDecision _evaluate_corruption_checks(const Value& parsed, const Value& first_resolved_element,
                                              long long structural_signal_count, const Value& legislation_type,
                                              bool is_amendment) const;
    static const Value& _get_first_resolved_element_metadata(const Value& parsed);
    /// The missing interior article numbers, ascending (at most MAX_LISTED_ARTICLE_GAPS of
    /// them), and how many there are in all.
    std::pair<std::vector<long long>, long long> _get_article_number_gaps(const Value& parsed) const;

    const RouteAssessorConfig& config() const { return config_; }

private:
    loader::BaseLoaderPtr pymupdf_loader_;
    std::shared_ptr<loader::PipelineLoader> pipeline_loader_;
    std::shared_ptr<parser::id_regulation::RAZovivadidaVadadu> parser_;
    RouteAssessorConfig config_;
};

using IDRegulationRouteAssessorPtr = std::shared_ptr<IDRegulationRouteAssessor>;

}  // namespace qavo_vodoziv::orx_router::id_regulation
