// The knowledge-graph schema validator: shape faults, emptiness and the allowed-type checks.
#include <gtest/gtest.h>

#include "qavo_vodoziv/indexer/graph/utils/schema_validator.hpp"
#include "support/core/errors.hpp"

namespace {

using qavo::support::Value;
using qavo_vodoziv::indexer::graph::utils::KgSchema;
using qavo_vodoziv::indexer::graph::utils::validate_kg_schema;
using Names = std::optional<std::vector<std::string>>;

Names some(std::initializer_list<std::string> names) { return std::vector<std::string>(names); }

struct Case {
    const char* name;
    Value schema;
    Names entities;
    Names relations;
    const char* error_type;  // "" for a valid schema
    const char* message;
};

std::string fault(const KgSchema& schema, const Names& entities, const Names& relations, std::string& type) {
    try {
        validate_kg_schema(schema, entities, relations);
    } catch (const qavo::support::TypeError& e) {
        type = "TypeError";
        return e.what();
    } catch (const qavo::support::ValueError& e) {
        type = "ValueError";
        return e.what();
    }
    type = "";
    return "";
}

TEST(SchemaValidator, ReportsTheFirstFaultInOrder) {
    const std::vector<Case> cases = {
        {"list", Value::array({"PERSON"}), {}, {}, "TypeError", "kg_validation_schema must be a dictionary"},
        {"string", "PERSON", {}, {}, "TypeError", "kg_validation_schema must be a dictionary"},
        {"null", Value(), {}, {}, "TypeError", "kg_validation_schema must be a dictionary"},
        {"empty", Value::object(), {}, {}, "ValueError", "kg_validation_schema cannot be empty"},
        {"value not a list", {{"PERSON", "WORKS_AT"}}, {}, {}, "TypeError",
         "Relationship values must be lists, got str for entity 'PERSON'"},
        {"item not a string", {{"PERSON", {"WORKS_AT", 3}}}, {}, {}, "TypeError",
         "Relationship types must be strings, got int in entity 'PERSON'"},
        {"empty relation lists", {{"PERSON", Value::array()}}, some({"PERSON"}), some({}), "", ""},
        {"empty allowed entities", {{"B", Value::array()}, {"A", Value::array()}}, some({}), {},
         "ValueError", "kg_validation_schema contains entity types not in allowed_entity_types: ['A', 'B']"},
        {"entities before relations", {{"X", {"R"}}}, some({"Y"}), some({"S"}), "ValueError",
         "kg_validation_schema contains entity types not in allowed_entity_types: ['X']"},
        {"relations sorted once", {{"A", {"Z", "M"}}, {"B", {"M"}}}, some({"A", "B"}), some({"Q"}), "ValueError",
         "kg_validation_schema contains relation types not in allowed_relation_types: ['M', 'Z']"},
        {"case matters", {{"person", Value::array()}}, some({"PERSON"}), {}, "ValueError",
         "kg_validation_schema contains entity types not in allowed_entity_types: ['person']"},
        {"no lists, shape only", {{"ANY", {"THING"}}}, {}, {}, "", ""},
    };
    for (const auto& c : cases) {
        std::string type;
        std::string message = fault(KgSchema::from_value(c.schema), c.entities, c.relations, type);
        EXPECT_EQ(type, c.error_type) << c.name;
        EXPECT_EQ(message, c.message) << c.name;
    }
}

TEST(SchemaValidator, NonStringKeyIsReportedBeforeLaterEntries) {
    // A host map may have a key that is not a string; the first fault in insertion order wins.
    KgSchema schema;
    schema.is_map = true;
    schema.entries.push_back({false, "", true, "", {}});
    schema.entries.push_back({true, "B", false, "tuple", {}});
    std::string type;
    EXPECT_EQ(fault(schema, {}, {}, type), "Entity type keys must be strings");
    EXPECT_EQ(type, "TypeError");
}

}  // namespace
