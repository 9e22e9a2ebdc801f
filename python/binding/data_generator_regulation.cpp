// Python binding of the regulation data generators: the compliance answer records, the default
// prompts, the compliance generator (with its processor cache open to a host's processors) and
// the graph data generator.
#include "base/record_binding.hpp"
#include "base/stage_binding.hpp"
#include "platform_inference_adapters.hpp"

#include "qavo_vodoziv/data_generator/regulation/compliance/id_regulation_compliance_data_generator.hpp"
#include "qavo_vodoziv/data_generator/regulation/compliance/models.hpp"
#include "qavo_vodoziv/data_generator/regulation/compliance/prompts.hpp"
#include "qavo_vodoziv/data_generator/regulation/id_regulation_graph_data_generator.hpp"
#include "support/core/errors.hpp"

namespace cmp = qavo_vodoziv::data_generator::regulation::compliance;
namespace reg = qavo_vodoziv::data_generator::regulation;
namespace inf = qavo::platform::qavo_inference;
namespace py = pybind11;

namespace qavo::binding {

namespace {

constexpr const char* kModels = "qavo_vodoziv.data_generator.regulation.compliance.models";
constexpr const char* kPrompts = "qavo_vodoziv.data_generator.regulation.compliance.prompts";
constexpr const char* kCompliance =
    "qavo_vodoziv.data_generator.regulation.compliance.id_regulation_compliance_data_generator";
constexpr const char* kGraph = "qavo_vodoziv.data_generator.regulation.id_regulation_graph_data_generator";

/// Binds one answer record: validated construction from keywords, `model_validate`,
/// `model_dump(by_alias=False)` and `model_json_schema` (the record's own validation and dump),
/// and its fields, readable and settable, through the common record binding.
/// `settings` are its fields as a constructor shows them (keywords not among them are dropped).
template <class T>
qavo::binding::Class<T, std::shared_ptr<T>> bind_record(py::module_& m, const char* name, const support::Settings& settings,
                                                        std::vector<RecordField<T>> fields) {
    // Registers T as a class under the models module path, with the record's own kDescription as
    // its docstring.
    auto cls = bind_class<T>(m, kModels, name, T::kDescription.data());
    // The constructor takes only keywords. It turns them into one value and runs
    // T::model_validate, so a bad keyword raises the record's validation error. The settings give
    // the keyword-only signature that Python shows.
    cls.def(py::init([](py::kwargs kwargs) { return std::make_shared<T>(T::model_validate(to_value(kwargs))); }),
            qavo::binding::settings(settings))
        .def_static("model_validate", [](py::object data) -> py::object {
            // An instance of T is returned as the same object, without validating it again.
            if (py::isinstance<T>(data)) return data;
            // Only a dict or a JSON-like value gets through. For anything else, the error text
            // follows the "1 validation error for <name>" form, with a "(root)" location line.
            if (!py::isinstance<py::dict>(data) && !is_json_like(data))
                throw support::ValidationError(std::string("1 validation error for ") + std::string(T::kName) +
                                               "\n(root)\n  Input should be a valid dictionary");
            // The input is converted with record_value passed to to_value, then validated into a
            // new record that is returned inside a shared_ptr.
            return py::cast(std::make_shared<T>(T::model_validate(to_value(data, &record_value))));
        }, py::arg("obj"))
        .def("model_dump", [](const T& r, bool by_alias) {
            // sync_record runs before model_dump. Keep this order so the dump is taken from the
            // synced record.
            sync_record(r);
            // by_alias is keyword-only and defaults to False. The dumped value is converted back
            // into Python objects.
            return from_value(r.model_dump(by_alias));
        }, py::kw_only(), py::arg("by_alias") = false)
        .def_static("model_json_schema", [] { return from_value(T::model_json_schema()); });
    // The field properties are added after the validation methods, so every record class has the
    // same three methods and its own field accessors.
    def_record<T>(cls, name, std::move(fields));
    return cls;
}

/// The settings of the compliance generator as it reads them: sets of section types turned into
/// lists, a retry record into its map.
Kwargs compliance_kwargs(const py::dict& all) {
    // Each keyword ends in exactly one branch, tested in order. Sets are checked first, then
    // record objects for retry_config, and every other value must be JSON-like.
    Kwargs out;
    for (auto kv : all) {
        std::string key = py::str(kv.first).cast<std::string>();
        py::handle v = kv.second;
        if (key == "skip_section_types" && (py::isinstance<py::set>(v) || py::isinstance<py::frozenset>(v))) {
            // A set has no fixed order, so it is sorted into a list. For example, {"b", "a"}
            // becomes ["a", "b"], and the generator always sees the same list. A set given under
            // any other key reaches the JSON-like check instead.
            py::list sorted = py::module_::import("builtins").attr("sorted")(v);
            out.set(key, to_value(sorted));
        } else if (key == "retry_config" && !v.is_none() && !py::isinstance<py::dict>(v) && py::hasattr(v, "model_dump")) {
            out.set(key, to_value(v.attr("model_dump")()));
        } else if (!is_json_like(v)) {
            // A value that cannot be converted raises TypeError naming the keyword, before any
            // generator is built.
            throw py::type_error("IDRegulationComplianceDataGenerator() argument '" + key + "' has an unsupported type");
        } else {
            out.set(key, to_value(v));
        }
    }
    return out;
}

/// The processor cache of one compliance generator, as a mapping from key to processor.
struct ProcessorCache {
    // The cache keeps no map of its own. Every mapping call reads or writes
    // owner->lm_request_processors() live, and the shared_ptr keeps the generator alive as long as
    // a cache object exists.
    std::shared_ptr<cmp::IDRegulationComplianceDataGenerator> owner;
};

}  // namespace

}  // namespace qavo::binding

namespace {

/// Binds the ConceptItem answer record.
void bind_concept_item(py::module_& m) {
    using namespace qavo::binding;
    using cmp::ConceptItem;
    // The static settings are built once, on the first bind. Only name is required; type and
    // description default to empty strings.
    static const qavo::support::Settings kFields = qavo::support::Settings{
        {"name", "str", qavo::support::kRequired, "the concept's name"},
        {"type", "str", "", "the kind of concept, one of CONCEPT_TYPES"},
        {"description", "str", "", "a short description"}}.keyword_only();
    // Each text_field ties a Python attribute to the member of the same name, so the attribute
    // names must match the keys in kFields.
    bind_record<ConceptItem>(m, "ConceptItem", kFields,
                             {text_field("name", &ConceptItem::name), text_field("type", &ConceptItem::type),
                              text_field("description", &ConceptItem::description)});
}

/// Binds the ConceptRelationship answer record.
void bind_concept_relationship(py::module_& m) {
    using namespace qavo::binding;
    using cmp::ConceptRelationship;
    // All three fields are required, so a relationship without a source, predicate or target fails
    // validation.
    static const qavo::support::Settings kFields = qavo::support::Settings{
        {"source", "str", qavo::support::kRequired, "the source concept's name"},
        {"predicate", "str", qavo::support::kRequired, "the relationship, in upper snake case"},
        {"target", "str", qavo::support::kRequired, "the target concept's name"}}.keyword_only();
    bind_record<ConceptRelationship>(m, "ConceptRelationship", kFields,
                                     {text_field("source", &ConceptRelationship::source),
                                      text_field("predicate", &ConceptRelationship::predicate),
                                      text_field("target", &ConceptRelationship::target)});
}

/// Binds the ConceptExtractionOutput answer record.
void bind_concept_extraction_output(py::module_& m) {
    using namespace qavo::binding;
    using cmp::ConceptExtractionOutput;
    // Both lists default to an empty array value and hold nested records, so they are bound with
    // records_field rather than text_field.
    static const qavo::support::Settings kFields = qavo::support::Settings{
        {"concepts", "List[ConceptItem]", qavo::support::Value::array(), "a new empty list for each record"},
        {"concept_relationships", "List[ConceptRelationship]", qavo::support::Value::array(),
         "a new empty list for each record"}}.keyword_only();
    bind_record<ConceptExtractionOutput>(
        m, "ConceptExtractionOutput", kFields,
        {records_field("concepts", &ConceptExtractionOutput::concepts),
         records_field("concept_relationships", &ConceptExtractionOutput::concept_relationships)});
}

/// Binds the ObligationItem answer record.
void bind_obligation_item(py::module_& m) {
    using namespace qavo::binding;
    using cmp::ObligationItem;
    // Every field has a default, so ObligationItem() with no keywords validates. domain_labels is
    // the only list field.
    static const qavo::support::Settings kFields = qavo::support::Settings{
        {"obligation_name", "str", ""},
        {"obligation_text", "str", ""},
        {"subject", "str", ""},
        {"action", "str", ""},
        {"target_object", "str", "", "the object of the action; its external name \"object\" is taken too"},
        {"condition", "str", ""},
        {"constraint", "str", ""},
        {"authority", "str", ""},
        {"domain_labels", "List[str]", qavo::support::Value::array(), "a new empty list for each record"},
        {"modality", "str", "", "one of MODALITIES"},
        {"sanction", "str", ""},
        {"source_text", "str", ""}}.keyword_only();
    // domain_labels uses strings_field because it holds plain strings. All other fields are text.
    bind_record<ObligationItem>(
        m, "ObligationItem", kFields,
        {text_field("obligation_name", &ObligationItem::obligation_name),
         text_field("obligation_text", &ObligationItem::obligation_text), text_field("subject", &ObligationItem::subject),
         text_field("action", &ObligationItem::action), text_field("target_object", &ObligationItem::target_object),
         text_field("condition", &ObligationItem::condition), text_field("constraint", &ObligationItem::constraint),
         text_field("authority", &ObligationItem::authority), strings_field("domain_labels", &ObligationItem::domain_labels),
         text_field("modality", &ObligationItem::modality), text_field("sanction", &ObligationItem::sanction),
         text_field("source_text", &ObligationItem::source_text)});
}

/// Binds the ObligationExtractionOutput answer record.
void bind_obligation_extraction_output(py::module_& m) {
    using namespace qavo::binding;
    using cmp::ObligationExtractionOutput;
    // The single list defaults to empty, so an output with no obligations validates.
    static const qavo::support::Settings kFields = qavo::support::Settings{
        {"obligations", "List[ObligationItem]", qavo::support::Value::array(), "a new empty list for each record"}}
                                                     .keyword_only();
    bind_record<ObligationExtractionOutput>(m, "ObligationExtractionOutput", kFields,
                                            {records_field("obligations", &ObligationExtractionOutput::obligations)});
}

/// Binds the models module's concept types and modalities.
void bind_models_constants(py::module_& m) {
    using namespace qavo::binding;
    // The constants are attached to the models module object that core_module returns for that
    // path.
    auto models = core_module(m, kModels);
    // Tuples are sized from the C++ arrays and filled by index, which gives Python immutable
    // sequences in the same order.
    py::tuple concept_types(cmp::CONCEPT_TYPES.size()), modalities(cmp::MODALITIES.size());
    for (size_t i = 0; i < cmp::CONCEPT_TYPES.size(); ++i) concept_types[i] = py::str(std::string(cmp::CONCEPT_TYPES[i]));
    for (size_t i = 0; i < cmp::MODALITIES.size(); ++i) modalities[i] = py::str(std::string(cmp::MODALITIES[i]));
    models.attr("CONCEPT_TYPES") = concept_types;
    models.attr("MODALITIES") = modalities;
}

/// Binds the default extraction prompts.
void bind_prompts_constants(py::module_& m) {
    using namespace qavo::binding;
    auto prompts = core_module(m, kPrompts);
    // Each prompt is copied into a std::string so that Python receives an ordinary str.
    prompts.attr("DEFAULT_CONCEPT_SYSTEM_PROMPT") = std::string(cmp::DEFAULT_CONCEPT_SYSTEM_PROMPT);
    prompts.attr("DEFAULT_CONCEPT_USER_PROMPT") = std::string(cmp::DEFAULT_CONCEPT_USER_PROMPT);
    prompts.attr("DEFAULT_OBLIGATION_SYSTEM_PROMPT") = std::string(cmp::DEFAULT_OBLIGATION_SYSTEM_PROMPT);
    prompts.attr("DEFAULT_OBLIGATION_USER_PROMPT") = std::string(cmp::DEFAULT_OBLIGATION_USER_PROMPT);
}

/// Binds `_ProcessorCache`, the compliance generator's processor cache as a mapping.
void bind_processor_cache(py::module_& m) {
    using namespace qavo::binding;
    // _ProcessorCache implements the mapping protocol on top of the owner's map. Every change
    // writes straight through to the generator.
    bind_class<ProcessorCache>(m, kCompliance, "_ProcessorCache")
        .def("__len__", [](const ProcessorCache& c) { return c.owner->lm_request_processors().size(); })
        .def("__contains__", [](const ProcessorCache& c, const std::string& key) {
            // count is 0 or 1 on a keyed map, so this answers membership without raising.
            return c.owner->lm_request_processors().count(key) != 0;
        })
        .def("__getitem__", [](const ProcessorCache& c, const std::string& key) {
            auto& map = c.owner->lm_request_processors();
            auto it = map.find(key);
            // A missing key raises KeyError, as a dict does.
            if (it == map.end()) throw py::key_error(key);
            // The stored processor is handed back as its host-side object through host_object_of.
            return host_object_of(it->second);
        })
        .def("__setitem__", [](const ProcessorCache& c, const std::string& key, py::object processor) {
            // The Python object is converted by as_lm_request_processor. The subscript inserts a
            // new entry or replaces an existing one.
            c.owner->lm_request_processors()[key] = as_lm_request_processor(processor);
        })
        .def("__delitem__", [](const ProcessorCache& c, const std::string& key) {
            // erase returns the number removed, so 0 means the key was absent and raises KeyError.
            if (c.owner->lm_request_processors().erase(key) == 0) throw py::key_error(key);
        })
        .def("keys", [](const ProcessorCache& c) {
            py::list out;
            // keys returns a new list copied in the map's iteration order, not a live view.
            for (const auto& [k, v] : c.owner->lm_request_processors()) out.append(k);
            return out;
        })
        .def("__iter__", [](const ProcessorCache& c) {
            py::list out;
            for (const auto& [k, v] : c.owner->lm_request_processors()) out.append(k);
            // Iteration runs over a copied list, so changing the cache inside a loop does not
            // disturb that loop.
            return py::iter(out);
        })
        .def("clear", [](const ProcessorCache& c) { c.owner->lm_request_processors().clear(); });
}

/// Binds IDRegulationComplianceDataGenerator: its constructor, settings and processor cache.
void bind_id_regulation_compliance_data_generator(py::module_& m) {
    using namespace qavo::binding;
    using Compliance = cmp::IDRegulationComplianceDataGenerator;
    // The class is registered with BaseDataGenerator as its base, so Python code that takes the
    // base class accepts it.
    auto cls = bind_class<Compliance, qavo_vodoziv::data_generator::BaseDataGenerator>(
        m, kCompliance, "IDRegulationComplianceDataGenerator",
        "Runs the concept and the obligation sub-extractor over every eligible chunk, at most "
        "`max_concurrent_requests` model calls at a time, and answers the chunks in input order, each "
        "carrying its `extractions`. A failed or unusable answer gives that sub-extractor the status "
        "\"fallback\" with empty lists; the chunk still gains its `extractions`.");
    // compliance_kwargs reads Python objects, so it runs here while the GIL is held. Only the
    // construction afterwards releases the GIL.
    def_settings_init(cls, "IDRegulationComplianceDataGenerator", Compliance::settings(), [](const py::dict& arguments) {
        Kwargs k = compliance_kwargs(arguments);
        // k is captured by reference, which is sound because without_gil is called directly and k
        // outlives the call.
        return without_gil([&] { return std::make_shared<Compliance>(k); });
    });
    cls.def_property_readonly("model_id", &Compliance::model_id)
        .def_property_readonly("credentials", [](const Compliance& g) { return from_value(g.credentials()); })
        .def_property_readonly("concept_system_prompt", &Compliance::concept_system_prompt)
        .def_property_readonly("concept_user_prompt", &Compliance::concept_user_prompt)
        .def_property_readonly("obligation_system_prompt", &Compliance::obligation_system_prompt)
        .def_property_readonly("obligation_user_prompt", &Compliance::obligation_user_prompt)
        .def_property_readonly("concept_extraction_enabled", &Compliance::concept_extraction_enabled)
        .def_property_readonly("obligation_extraction_enabled", &Compliance::obligation_extraction_enabled)
        .def_property_readonly("skip_section_types", [](const Compliance& g) {
            // skip_section_types is returned as a new set on each read, although the constructor
            // passes it to the generator as a sorted list.
            py::set out;
            for (const auto& s : g.skip_section_types()) out.add(py::str(s));
            return out;
        })
        .def_property_readonly("min_text_length", &Compliance::min_text_length)
        .def_property_readonly("hyperparameters", [](const Compliance& g) { return from_value(g.hyperparameters()); })
        .def_property_readonly("retry_config", [](const Compliance& g) { return from_value(g.retry_config()); })
        .def_property_readonly("max_concurrent_requests", &Compliance::max_concurrent_requests)
        .def_property_readonly("_lm_request_processors",
                               [](std::shared_ptr<Compliance> g) { return std::make_shared<ProcessorCache>(ProcessorCache{g}); })
        .def_static("_make_processor_key", &Compliance::_make_processor_key, py::arg("extractor_type"),
                    py::arg("system_prompt"), py::arg("user_prompt"))
        .def("_is_eligible", [](const Compliance& g, py::object chunk) { return g._is_eligible(to_value(chunk)); },
             py::arg("chunk"));
}

/// Binds the compliance generator module's defaults and status names.
void bind_id_regulation_compliance_data_generator_constants(py::module_& m) {
    using namespace qavo::binding;
    // The defaults and status names are attached to the compliance module, next to the generator
    // class.
    auto compliance = core_module(m, kCompliance);
    compliance.attr("DEFAULT_MAX_CONCURRENT_REQUESTS") = cmp::DEFAULT_MAX_CONCURRENT_REQUESTS;
    compliance.attr("DEFAULT_MIN_TEXT_LENGTH") = cmp::DEFAULT_MIN_TEXT_LENGTH;
    py::set skip;
    for (const auto& s : cmp::DEFAULT_SKIP_SECTION_TYPES()) skip.add(py::str(s));
    // The default skip types become a frozenset, so the shared default cannot be changed from
    // Python.
    compliance.attr("DEFAULT_SKIP_SECTION_TYPES") = py::module_::import("builtins").attr("frozenset")(skip);
    // The three status strings are exposed under underscore names and copied as str.
    compliance.attr("_STATUS_SUCCESS") = std::string(cmp::STATUS_SUCCESS);
    compliance.attr("_STATUS_FALLBACK") = std::string(cmp::STATUS_FALLBACK);
    compliance.attr("_STATUS_SKIPPED") = std::string(cmp::STATUS_SKIPPED);
}

/// Binds IDRegulationGraphDataGenerator.
void bind_id_regulation_graph_data_generator(py::module_& m) {
    using namespace qavo::binding;
    // The graph generator is bound through bind_data_generator, with its behaviour described in
    // the docstring.
    auto cls = bind_data_generator<reg::IDRegulationGraphDataGenerator>(m, kGraph, "IDRegulationGraphDataGenerator",
        "Builds the knowledge graph of a regulation from the chunks IDRegulationChunker answers: "
        "`generate(chunks)` answers them with \"nodes\" and \"edges\" in each chunk's metadata (the "
        "regulation, chapters, articles and their versions, clauses, citations, amendments), which "
        "GraphIndexer writes. Chunks without a regulation identity get no graph.");
    // Every setting passed to the constructor is ignored here, and the generator is built with no
    // arguments.
    def_settings_init(cls, "IDRegulationGraphDataGenerator", reg::IDRegulationGraphDataGenerator::settings(),
                      [](const py::dict&) { return std::make_shared<reg::IDRegulationGraphDataGenerator>(); });
}

}  // namespace

void init_data_generator_regulation(py::module_& m) {
    using namespace qavo::binding;
    // ensure_contracts runs before any class is bound. After it, the records come first, then
    // their constants, the cache and the two generators.
    ensure_contracts(m);
    bind_concept_item(m);
    bind_concept_relationship(m);
    bind_concept_extraction_output(m);
    bind_obligation_item(m);
    bind_obligation_extraction_output(m);
    bind_models_constants(m);
    bind_prompts_constants(m);
    bind_processor_cache(m);
    bind_id_regulation_compliance_data_generator(m);
    bind_id_regulation_compliance_data_generator_constants(m);
    bind_id_regulation_graph_data_generator(m);
}
