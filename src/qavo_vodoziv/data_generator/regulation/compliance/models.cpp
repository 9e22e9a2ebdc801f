// Validation, dumps and JSON schemas of the compliance answer records.
#include "qavo_vodoziv/data_generator/regulation/compliance/models.hpp"

#include "support/core/errors.hpp"
#include "support/text/text.hpp"

namespace qavo_vodoziv::data_generator::regulation::compliance {

namespace {

/// Every failed check of one validation, with its location ("concepts.0.name").
struct Issues {
    // Holds (location, message) pairs in the order the checks ran. A root-level issue has an empty
    // location.
    std::vector<std::pair<std::string, std::string>> items;
    void add(const std::string& loc, std::string message) { items.emplace_back(loc, std::move(message)); }
};

std::string at(const std::string& base, std::string_view key) {
    // at("", "concepts") gives "concepts", and at("concepts", "0") gives "concepts.0".
    return base.empty() ? std::string(key) : base + "." + std::string(key);
}

/// The value under the external name first, then under the field name.
const Value* lookup(const Value& obj, std::string_view alias, std::string_view name) {
    // The alias wins when both keys exist: for `ObligationItem`, "object" is read before
    // "target_object".
    auto it = obj.find(std::string(alias));
    if (it != obj.end()) return &*it;
    if (alias != name) {
        it = obj.find(std::string(name));
        if (it != obj.end()) return &*it;
    }
    return nullptr;
}

void read_string(const Value& obj, std::string_view alias, std::string_view name, bool required, std::string& out,
                 const std::string& loc, Issues& issues) {
    // A missing optional field leaves `out` at its default and records nothing. A wrong type
    // records an issue and also leaves `out` unchanged. Accepted text is stripped.
    const Value* v = lookup(obj, alias, name);
    if (v == nullptr) {
        if (required) issues.add(at(loc, alias), "Field required");
        return;
    }
    if (!v->is_string()) {
        issues.add(at(loc, alias), "Input should be a valid string");
        return;
    }
    out = qavo::support::text::strip(v->get_ref<const std::string&>());
}

void read_string_list(const Value& obj, std::string_view name, std::vector<std::string>& out, const std::string& loc,
                      Issues& issues) {
    // A missing list leaves `out` empty. Each non-text element records its own issue, such as
    // "obligations.0.domain_labels.2", and is left out, while later elements are still read.
    const Value* v = lookup(obj, name, name);
    if (v == nullptr) return;
    if (!v->is_array()) {
        issues.add(at(loc, name), "Input should be a valid list");
        return;
    }
    for (size_t i = 0; i < v->size(); ++i) {
        const Value& e = (*v)[i];
        if (!e.is_string())
            issues.add(at(at(loc, name), std::to_string(i)), "Input should be a valid string");
        else
            out.push_back(qavo::support::text::strip(e.get_ref<const std::string&>()));
    }
}

bool require_object(const Value& data, std::string_view type_name, const std::string& loc, Issues& issues) {
    if (data.is_object()) return true;
    issues.add(loc, "Input should be a valid dictionary or instance of " + std::string(type_name));
    return false;
}

template <class T, class Parse>
void read_record_list(const Value& obj, std::string_view name, std::vector<T>& out, const std::string& loc,
                      Issues& issues, Parse parse) {
    const Value* v = lookup(obj, name, name);
    if (v == nullptr) return;
    if (!v->is_array()) {
        issues.add(at(loc, name), "Input should be a valid list");
        return;
    }
    // Every element is parsed even after earlier ones fail, so one ValidationError reports all
    // issues.
    for (size_t i = 0; i < v->size(); ++i) out.push_back(parse((*v)[i], at(at(loc, name), std::to_string(i)), issues));
}

[[noreturn]] void raise(std::string_view type_name, const Issues& issues) {
    // Example message: "2 validation errors for X", then per issue its location (or "(root)") on
    // one line and the message indented on the next.
    std::string message = std::to_string(issues.items.size()) +
                          (issues.items.size() == 1 ? " validation error for " : " validation errors for ") +
                          std::string(type_name);
    for (const auto& [loc, text] : issues.items) message += "\n" + (loc.empty() ? std::string("(root)") : loc) + "\n  " + text;
    throw qavo::support::ValidationError(message);
}

ConceptItem parse_concept(const Value& d, const std::string& loc, Issues& issues) {
    ConceptItem r;
    if (!require_object(d, ConceptItem::kName, loc, issues)) return r;
    // Only "name" is required; "type" and "description" default to empty text.
    read_string(d, "name", "name", true, r.name, loc, issues);
    read_string(d, "type", "type", false, r.type, loc, issues);
    read_string(d, "description", "description", false, r.description, loc, issues);
    return r;
}

ConceptRelationship parse_relationship(const Value& d, const std::string& loc, Issues& issues) {
    ConceptRelationship r;
    if (!require_object(d, ConceptRelationship::kName, loc, issues)) return r;
    // All three fields are required, matching the schema's required list.
    read_string(d, "source", "source", true, r.source, loc, issues);
    read_string(d, "predicate", "predicate", true, r.predicate, loc, issues);
    read_string(d, "target", "target", true, r.target, loc, issues);
    return r;
}

ConceptExtractionOutput parse_concept_output(const Value& d, const std::string& loc, Issues& issues) {
    ConceptExtractionOutput r;
    if (!require_object(d, ConceptExtractionOutput::kName, loc, issues)) return r;
    read_record_list(d, "concepts", r.concepts, loc, issues, parse_concept);
    read_record_list(d, "concept_relationships", r.concept_relationships, loc, issues, parse_relationship);
    return r;
}

ObligationItem parse_obligation(const Value& d, const std::string& loc, Issues& issues) {
    ObligationItem r;
    if (!require_object(d, ObligationItem::kName, loc, issues)) return r;
    // Every obligation field is optional. The "object" key is read into `target_object`.
    read_string(d, "obligation_name", "obligation_name", false, r.obligation_name, loc, issues);
    read_string(d, "obligation_text", "obligation_text", false, r.obligation_text, loc, issues);
    read_string(d, "subject", "subject", false, r.subject, loc, issues);
    read_string(d, "action", "action", false, r.action, loc, issues);
    read_string(d, "object", "target_object", false, r.target_object, loc, issues);
    read_string(d, "condition", "condition", false, r.condition, loc, issues);
    read_string(d, "constraint", "constraint", false, r.constraint, loc, issues);
    read_string(d, "authority", "authority", false, r.authority, loc, issues);
    read_string_list(d, "domain_labels", r.domain_labels, loc, issues);
    read_string(d, "modality", "modality", false, r.modality, loc, issues);
    read_string(d, "sanction", "sanction", false, r.sanction, loc, issues);
    read_string(d, "source_text", "source_text", false, r.source_text, loc, issues);
    return r;
}

ObligationExtractionOutput parse_obligation_output(const Value& d, const std::string& loc, Issues& issues) {
    ObligationExtractionOutput r;
    if (!require_object(d, ObligationExtractionOutput::kName, loc, issues)) return r;
    read_record_list(d, "obligations", r.obligations, loc, issues, parse_obligation);
    return r;
}

template <class T, class Parse>
T validate(const Value& data, Parse parse) {
    // All issues are collected and thrown together at the end. The partly filled record is
    // discarded on error.
    Issues issues;
    T r = parse(data, std::string(), issues);
    if (!issues.items.empty()) raise(T::kName, issues);
    return r;
}

Value string_field(std::string_view title, bool with_default) {
    Value v = Value{{"type", "string"}, {"title", std::string(title)}};
    // Fields with a default get "default": "" and are left out of the required lists below.
    if (with_default) v["default"] = "";
    return v;
}

Value list_field(std::string_view title, Value items) {
    return Value{{"type", "array"}, {"items", std::move(items)}, {"title", std::string(title)}, {"default", Value::array()}};
}

Value object_schema(std::string_view name, std::string_view description, Value properties, Value required) {
    Value v = Value::object();
    v["title"] = std::string(name);
    v["description"] = std::string(description);
    v["type"] = "object";
    v["properties"] = std::move(properties);
    // "required" is omitted when empty, so the output records' schemas have no required key.
    if (!required.empty()) v["required"] = std::move(required);
    return v;
}

}  // namespace

ConceptItem ConceptItem::model_validate(const Value& data) { return validate<ConceptItem>(data, parse_concept); }
ConceptRelationship ConceptRelationship::model_validate(const Value& data) {
    return validate<ConceptRelationship>(data, parse_relationship);
}
ConceptExtractionOutput ConceptExtractionOutput::model_validate(const Value& data) {
    return validate<ConceptExtractionOutput>(data, parse_concept_output);
}
ObligationItem ObligationItem::model_validate(const Value& data) { return validate<ObligationItem>(data, parse_obligation); }
ObligationExtractionOutput ObligationExtractionOutput::model_validate(const Value& data) {
    return validate<ObligationExtractionOutput>(data, parse_obligation_output);
}

// `by_alias` is ignored because no concept field has an alias.
Value ConceptItem::model_dump(bool) const {
    return Value{{"name", name}, {"type", type}, {"description", description}};
}

Value ConceptRelationship::model_dump(bool) const {
    return Value{{"source", source}, {"predicate", predicate}, {"target", target}};
}

Value ConceptExtractionOutput::model_dump(bool by_alias) const {
    Value c = Value::array(), r = Value::array();
    for (const auto& x : concepts) c.push_back(x.model_dump(by_alias));
    for (const auto& x : concept_relationships) r.push_back(x.model_dump(by_alias));
    Value v = Value::object();
    v["concepts"] = std::move(c);
    v["concept_relationships"] = std::move(r);
    return v;
}

Value ObligationItem::model_dump(bool by_alias) const {
    Value v = Value::object();
    v["obligation_name"] = obligation_name;
    v["obligation_text"] = obligation_text;
    v["subject"] = subject;
    v["action"] = action;
    // The key choice follows `by_alias`: the compliance generator dumps with true, so chunks carry
    // "object".
    v[by_alias ? "object" : "target_object"] = target_object;
    v["condition"] = condition;
    v["constraint"] = constraint;
    v["authority"] = authority;
    v["domain_labels"] = domain_labels;
    v["modality"] = modality;
    v["sanction"] = sanction;
    v["source_text"] = source_text;
    return v;
}

Value ObligationExtractionOutput::model_dump(bool by_alias) const {
    Value o = Value::array();
    for (const auto& x : obligations) o.push_back(x.model_dump(by_alias));
    Value v = Value::object();
    v["obligations"] = std::move(o);
    return v;
}

Value ConceptItem::model_json_schema() {
    Value p = Value::object();
    p["name"] = string_field("Name", false);
    p["type"] = string_field("Type", true);
    p["description"] = string_field("Description", true);
    return object_schema(kName, kDescription, std::move(p), Value::array({"name"}));
}

Value ConceptRelationship::model_json_schema() {
    Value p = Value::object();
    p["source"] = string_field("Source", false);
    p["predicate"] = string_field("Predicate", false);
    p["target"] = string_field("Target", false);
    return object_schema(kName, kDescription, std::move(p), Value::array({"source", "predicate", "target"}));
}

Value ConceptExtractionOutput::model_json_schema() {
    Value p = Value::object();
    p["concepts"] = list_field("Concepts", ConceptItem::model_json_schema());
    p["concept_relationships"] = list_field("Concept Relationships", ConceptRelationship::model_json_schema());
    return object_schema(kName, kDescription, std::move(p), Value::array());
}

Value ObligationItem::model_json_schema() {
    Value p = Value::object();
    p["obligation_name"] = string_field("Obligation Name", true);
    p["obligation_text"] = string_field("Obligation Text", true);
    p["subject"] = string_field("Subject", true);
    p["action"] = string_field("Action", true);
    // The schema uses the alias "object", the same key `lookup` tries first when validating.
    p["object"] = string_field("Object", true);
    p["condition"] = string_field("Condition", true);
    p["constraint"] = string_field("Constraint", true);
    p["authority"] = string_field("Authority", true);
    p["domain_labels"] = list_field("Domain Labels", Value{{"type", "string"}});
    p["modality"] = string_field("Modality", true);
    p["sanction"] = string_field("Sanction", true);
    p["source_text"] = string_field("Source Text", true);
    return object_schema(kName, kDescription, std::move(p), Value::array());
}

Value ObligationExtractionOutput::model_json_schema() {
    Value p = Value::object();
    p["obligations"] = list_field("Obligations", ObligationItem::model_json_schema());
    return object_schema(kName, kDescription, std::move(p), Value::array());
}

}  // namespace qavo_vodoziv::data_generator::regulation::compliance
