// The routing verdict for one regulation PDF: the loader to use, the reasons, the gate metrics.
#pragma once

#include <string>
#include <vector>

#include "qavo_vodoziv/utils/id_regulation/id_regulation_constants.hpp"
#include "support/core/value.hpp"

namespace qavo_vodoziv::orx_router::id_regulation {

using qavo::support::Value;

/// Why a document goes to the cloud PDF loader.
enum class RouteReason {
    NO_STRUCTURAL_SIGNAL,
    LEGISLATION_TYPE_UNKNOWN,
    IS_AMENDMENT,
    CORRUPTION_CORRUPTED_CHAPTERS,
    CORRUPTION_CHAPTER_GAPS,
    CORRUPTION_GLUED_PASAL_ROMAN,
    CORRUPTION_GLUED_PASAL_NUMERAL,
    CORRUPTION_KEYWORD_SCAN_ERROR,
    CORRUPTION_CORRUPT_TITLE_CHARS,
    ARTICLE_NUMBER_GAPS,
    ASSESSOR_ERROR,
};

}  // namespace qavo_vodoziv::orx_router::id_regulation

namespace qavo_vodoziv::utils::id_regulation {
QAVO_STR_ENUM_TRAITS(orx_router::id_regulation::RouteReason, 11,
                     {"NO_STRUCTURAL_SIGNAL", "no_structural_signal"},
                     {"LEGISLATION_TYPE_UNKNOWN", "legislation_type_unknown"}, {"IS_AMENDMENT", "is_amendment"},
                     {"CORRUPTION_CORRUPTED_CHAPTERS", "corruption_corrupted_chapters"},
                     {"CORRUPTION_CHAPTER_GAPS", "corruption_chapter_gaps"},
                     {"CORRUPTION_GLUED_PASAL_ROMAN", "corruption_glued_pasal_roman"},
                     {"CORRUPTION_GLUED_PASAL_NUMERAL", "corruption_glued_pasal_numeral"},
                     {"CORRUPTION_KEYWORD_SCAN_ERROR", "corruption_keyword_scan_error"},
                     {"CORRUPTION_CORRUPT_TITLE_CHARS", "corruption_corrupt_title_chars"},
                     {"ARTICLE_NUMBER_GAPS", "article_number_gaps"}, {"ASSESSOR_ERROR", "assessor_error"});
}  // namespace qavo_vodoziv::utils::id_regulation

namespace qavo_vodoziv::orx_router::id_regulation {

/// The verdict: `route` is the local or the cloud regulation PDF loader type; `reasons` is
/// empty for the local loader; `metrics` holds the gate figures.
struct RouteDecision {
    std::string route;
    std::vector<RouteReason> reasons;
    Value metrics = Value::object();

    bool operator==(const RouteDecision&) const = default;
    /// {"route", "reasons", "metrics"}: plain JSON, reasons as their string values.
    Value to_dict() const;
};

}  // namespace qavo_vodoziv::orx_router::id_regulation
