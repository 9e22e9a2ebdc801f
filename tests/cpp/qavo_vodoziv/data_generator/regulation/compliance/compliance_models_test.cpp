// The compliance answer records: tolerant, all-or-nothing validation, dumps, schemas, prompts.
#include <gtest/gtest.h>

#include "platform/qavo_inference/prompt_builder.hpp"
#include "qavo_vodoziv/data_generator/regulation/compliance/models.hpp"
#include "qavo_vodoziv/data_generator/regulation/compliance/prompts.hpp"
#include "support/core/errors.hpp"

namespace c = qavo_vodoziv::data_generator::regulation::compliance;
using qavo::support::Value;

// An empty map validates to empty lists, and an empty obligation item gets all twelve fields,
// empty strings and an empty domain_labels list; model_dump(true) writes the external name object.
TEST(ComplianceModels, EmptyInputsGiveEmptyOutputs) {
    EXPECT_EQ(c::ConceptExtractionOutput::model_validate(Value::object()).model_dump(),
              Value::parse(R"({"concepts": [], "concept_relationships": []})"));
    EXPECT_EQ(c::ObligationExtractionOutput::model_validate(Value::object()).model_dump(true),
              Value::parse(R"({"obligations": []})"));
    Value one = c::ObligationExtractionOutput::model_validate(Value::parse(R"({"obligations": [{}]})")).model_dump(true);
    EXPECT_EQ(one["obligations"][0],
              Value::parse(R"({"obligation_name": "", "obligation_text": "", "subject": "", "action": "", "object": "",
                               "condition": "", "constraint": "", "authority": "", "domain_labels": [], "modality": "",
                               "sanction": "", "source_text": ""})"));
}

// Validation trims strings, list entries included, drops undefined keys at every level, and keeps
// any type value and an empty name.
TEST(ComplianceModels, StripsStringsDropsUnknownKeysAndReadsEitherObjectName) {
    auto out = c::ConceptExtractionOutput::model_validate(Value::parse(
        R"({"concepts": [{"name": "  Bank ", "type": "weird", "extra": 1}, {"name": ""}],
            "concept_relationships": [{"source": "Bank", "predicate": "WAJIB_MELAKUKAN", "target": " OJK"}], "x": 2})"));
    EXPECT_EQ(out.model_dump(),
              Value::parse(R"({"concepts": [{"name": "Bank", "type": "weird", "description": ""},
                                            {"name": "", "type": "", "description": ""}],
                               "concept_relationships": [{"source": "Bank", "predicate": "WAJIB_MELAKUKAN", "target": "OJK"}]})"));
    auto only_field_name = c::ObligationItem::model_validate(
        Value::parse(R"({"target_object": "laporan", "domain_labels": [" pelaporan "], "modality": " prohibition "})"));
    EXPECT_EQ(only_field_name.target_object, "laporan");
    EXPECT_EQ(only_field_name.domain_labels, std::vector<std::string>{"pelaporan"});
    // Modality is only trimmed here; upper-casing and the check against known modalities happen in
    // the generator.
    EXPECT_EQ(only_field_name.modality, "prohibition");
    auto both = c::ObligationItem::model_validate(Value::parse(R"({"target_object": "b", "object": "a"})"));
    // When both names are given the value under object wins.
    EXPECT_EQ(both.target_object, "a");
    // model_dump(false) writes the field name and model_dump(true) the external name, never both.
    EXPECT_EQ(both.model_dump(false)["target_object"], "a");
    EXPECT_FALSE(both.model_dump(false).contains("object"));
    EXPECT_EQ(both.model_dump(true)["object"], "a");
}

// Any shape error fails the whole answer with a ValidationError: a missing required field, a null
// or non-string value, a map or list of strings where a list of records belongs, or null for the
// list itself.
TEST(ComplianceModels, ShapeErrorsRejectTheWholeAnswerListingEveryLocation) {
    const char* bad_concepts[] = {
        R"({"concepts": [{"name": "ok"}, {"type": "entity"}]})",
        R"({"concept_relationships": [{"source": "a", "target": "b"}]})",
        R"({"concepts": [{"name": null}]})",
        R"({"concepts": [{"name": 3}]})",
        R"({"concepts": {"name": "a"}})",
        R"({"concepts": ["a"]})",
    };
    for (const char* text : bad_concepts)
        EXPECT_THROW(c::ConceptExtractionOutput::model_validate(Value::parse(text)), qavo::support::ValidationError) << text;
    const char* bad_obligations[] = {
        R"({"obligations": [{"subject": true}]})",
        R"({"obligations": [{"domain_labels": "pelaporan"}]})",
        R"({"obligations": [{"modality": ["OBLIGATION"]}]})",
        R"({"obligations": [{"domain_labels": [1]}]})",
        R"({"obligations": null})",
    };
    for (const char* text : bad_obligations)
        EXPECT_THROW(c::ObligationExtractionOutput::model_validate(Value::parse(text)), qavo::support::ValidationError) << text;
    try {
        // Four problems in one answer make one error whose message counts all four and names each
        // location as list, index and field joined by dots.
        c::ConceptExtractionOutput::model_validate(
            Value::parse(R"({"concepts": [{"type": 1}], "concept_relationships": [{"source": "a"}]})"));
        FAIL();
    } catch (const qavo::support::ValidationError& e) {
        std::string m = e.what();
        EXPECT_EQ(m.rfind("4 validation errors for ConceptExtractionOutput", 0), 0u) << m;
        for (const char* loc : {"concepts.0.name", "concepts.0.type", "concept_relationships.0.predicate",
                                "concept_relationships.0.target"})
            EXPECT_NE(m.find(loc), std::string::npos) << loc;
    }
}

// Required keys are per item: name for a concept, all three for a relationship, none at the top
// level or for an obligation item, whose properties use object rather than target_object.
TEST(ComplianceModels, JsonSchemaNamesExternalFieldsAndRequiredOnes) {
    Value concept_schema = c::ConceptExtractionOutput::model_json_schema();
    EXPECT_EQ(concept_schema["properties"]["concepts"]["items"]["required"], Value::array({"name"}));
    EXPECT_EQ(concept_schema["properties"]["concept_relationships"]["items"]["required"],
              Value::array({"source", "predicate", "target"}));
    EXPECT_FALSE(concept_schema.contains("required"));
    Value item = c::ObligationExtractionOutput::model_json_schema()["properties"]["obligations"]["items"];
    EXPECT_TRUE(item["properties"].contains("object"));
    EXPECT_FALSE(item["properties"].contains("target_object"));
    EXPECT_FALSE(item.contains("required"));
    EXPECT_EQ(c::response_schema_of<c::ObligationExtractionOutput>().name, "ObligationExtractionOutput");
}

// format_template turns the system prompts' doubled braces into single ones and leaves braces
// inside substituted values untouched; the obligation user prompt is the payload alone.
TEST(CompliancePrompts, TemplatesFillToSingleBracesAndKeepArticleTextVerbatim) {
    using qavo::platform::qavo_inference::format_template;
    std::string system = format_template(c::DEFAULT_CONCEPT_SYSTEM_PROMPT, Value::object());
    EXPECT_NE(system.find("OUTPUT (STRICT JSON):\n{\n  \"concepts\": [],"), std::string::npos);
    EXPECT_EQ(system.back(), '\n');
    EXPECT_EQ(system.find("{{"), std::string::npos);
    std::string obligation = format_template(c::DEFAULT_OBLIGATION_SYSTEM_PROMPT, Value::object());
    EXPECT_NE(obligation.find("return {\"obligations\": []}."), std::string::npos);
    // The closing sentence with its newline is 84 characters, so this puts it at the very end of
    // the prompt.
    EXPECT_EQ(obligation.rfind("Now extract obligations from the provided article text and return STRICT JSON only.\n"),
              obligation.size() - 84);
    EXPECT_EQ(format_template(c::DEFAULT_CONCEPT_USER_PROMPT, Value{{"article_text", "Pasal {x} }"}}),
              "Extract concepts and relationships from this article:\n\nPasal {x} }");
    EXPECT_EQ(format_template(c::DEFAULT_OBLIGATION_USER_PROMPT, Value{{"payload", "{\"a\": 1}"}}), "{\"a\": 1}");
    EXPECT_EQ(c::CONCEPT_TYPES.size(), 8u);
    EXPECT_EQ(c::MODALITIES.front(), "OBLIGATION");
}
