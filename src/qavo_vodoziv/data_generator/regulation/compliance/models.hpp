// The validated records of the compliance sub-extractors' answers, and their vocabularies.
// Validation is tolerant of harmless drift (unknown keys dropped, strings stripped, absent
// optional fields defaulted) and all-or-nothing: one ValidationError lists every bad location.
#pragma once

#include <array>
#include <string>
#include <string_view>
#include <vector>

#include "platform/qavo_inference/lm_invoker.hpp"
#include "support/core/value.hpp"

namespace qavo_vodoziv::data_generator::regulation::compliance {

using qavo::support::Value;

/// The kinds of concept the concept prompt offers (never enforced).
inline constexpr std::array<std::string_view, 8> CONCEPT_TYPES = {
    "entity", "concept", "process", "role", "organization", "requirement", "constraint", "condition"};
/// The obligation modalities kept by the extractor (after trimming and upper-casing).
inline constexpr std::array<std::string_view, 6> MODALITIES = {
    "OBLIGATION", "PROHIBITION", "REQUIREMENT", "PROCEDURE", "DEFINITION", "SANCTION"};

/// A single concept extracted from a regulation article.
struct ConceptItem {
    static constexpr std::string_view kName = "ConceptItem";
    static constexpr std::string_view kDescription = "A single concept extracted from a regulation article.";
    std::string name;
    std::string type;
    std::string description;

    static ConceptItem model_validate(const Value& data);
    Value model_dump(bool by_alias = false) const;
    static Value model_json_schema();
};

/// An LLM-extracted concept-to-concept relationship.
struct ConceptRelationship {
    static constexpr std::string_view kName = "ConceptRelationship";
    static constexpr std::string_view kDescription = "An LLM-extracted concept-to-concept relationship.";
    std::string source;
    std::string predicate;
    std::string target;

    static ConceptRelationship model_validate(const Value& data);
    Value model_dump(bool by_alias = false) const;
    static Value model_json_schema();
};

/// Output schema for the concept sub-extractor LLM call.
struct ConceptExtractionOutput {
    static constexpr std::string_view kName = "ConceptExtractionOutput";
    static constexpr std::string_view kDescription = "Output schema for the concept sub-extractor LLM call.";
    std::vector<ConceptItem> concepts;
    std::vector<ConceptRelationship> concept_relationships;

    static ConceptExtractionOutput model_validate(const Value& data);
    Value model_dump(bool by_alias = false) const;
    static Value model_json_schema();
};

/// A single compliance-testable normative requirement. `target_object` is "object" outside.
struct ObligationItem {
    static constexpr std::string_view kName = "ObligationItem";
    static constexpr std::string_view kDescription = "A single compliance-testable normative requirement.";
    std::string obligation_name;
    std::string obligation_text;
    std::string subject;
    std::string action;
    std::string target_object;
    std::string condition;
    std::string constraint;
    std::string authority;
    std::vector<std::string> domain_labels;
    std::string modality;
    std::string sanction;
    std::string source_text;

    static ObligationItem model_validate(const Value& data);
    Value model_dump(bool by_alias = false) const;
    static Value model_json_schema();
};

/// Output schema for the obligation sub-extractor LLM call.
struct ObligationExtractionOutput {
    static constexpr std::string_view kName = "ObligationExtractionOutput";
    static constexpr std::string_view kDescription = "Output schema for the obligation sub-extractor LLM call.";
    std::vector<ObligationItem> obligations;

    static ObligationExtractionOutput model_validate(const Value& data);
    Value model_dump(bool by_alias = false) const;
    static Value model_json_schema();
};

/// The response schema handed to the invoker for a record type.
template <class Model>
qavo::platform::qavo_inference::ResponseSchema response_schema_of() {
    return {std::string(Model::kName), Model::model_json_schema()};
}

}  // namespace qavo_vodoziv::data_generator::regulation::compliance
