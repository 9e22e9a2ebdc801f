// Python binding of the general-purpose data generators (chunk relation, metadata enrichment,
// PII anonymisation) and of the privacy layer they use (analyzers, the anonymizer, language
// detection). Text offsets cross the boundary as Python counts them, in code points.
#include "base/stage_binding.hpp"
#include "platform_inference_adapters.hpp"

#include "platform/qavo_privacy/language_detection.hpp"
#include "platform/qavo_privacy/text_analyzer.hpp"
#include "platform/qavo_privacy/text_anonymizer.hpp"
#include "qavo_vodoziv/data_generator/chunk_relation_metadata_data_generator.hpp"
#include "qavo_vodoziv/data_generator/image_data_generator/multi_model_image_caption_data_generator.hpp"
#include "qavo_vodoziv/data_generator/llm_derived_element_data_generator/llm_derived_element_data_generator.hpp"
#include "qavo_vodoziv/data_generator/metadata_enrichment_data_generator.hpp"
#include "qavo_vodoziv/data_generator/pii_data_generator/pii_text_anonymization_data_generator.hpp"
#include "qavo_vodoziv/data_generator/text_rewrite_data_generator/llm_text_rewrite_data_generator.hpp"
#include "support/core/errors.hpp"
#include "support/text/text.hpp"

namespace dg = qavo_vodoziv::data_generator;
namespace pii = qavo_vodoziv::data_generator::pii_data_generator;
namespace pv = qavo::platform::qavo_privacy;
namespace py = pybind11;

namespace qavo::binding {

namespace {

constexpr const char* kChunkRelation = "qavo_vodoziv.data_generator.chunk_relation_metadata_data_generator";
constexpr const char* kMetadata = "qavo_vodoziv.data_generator.metadata_enrichment_data_generator";
constexpr const char* kPII = "qavo_vodoziv.data_generator.pii_data_generator.pii_text_anonymization_data_generator";
constexpr const char* kDerived = "qavo_vodoziv.data_generator.llm_derived_element_data_generator";
constexpr const char* kRewrite =
    "qavo_vodoziv.data_generator.text_rewrite_data_generator.llm_text_rewrite_data_generator";
// kImage and kCaptioner are distinct modules: ImageCaptionDataGenerator goes under kImage, while
// BaseImageToCaption and the caption context keys go under kCaptioner.
constexpr const char* kImage = "qavo_vodoziv.data_generator.image_data_generator.image_caption_data_generator";
constexpr const char* kMultiImage =
    "qavo_vodoziv.data_generator.image_data_generator.multi_model_image_caption_data_generator";
constexpr const char* kCaptioner = "qavo_vodoziv.data_generator.image_data_generator.image_to_caption";
// RecognizerResult, the analyzers, TextAnonymizer, detect_language and the entity names are all
// placed under this path.
constexpr const char* kPrivacy = "qavo_vodoziv.platform.qavo_privacy";

size_t code_points_before(const std::string& text, size_t byte) {
    return support::text::length(std::string_view(text).substr(0, byte));
}

/// A text analyzer written in Python: `analyze(text, language, entities)` answers a list of
/// `RecognizerResult` or (entity_type, start, end[, score]) tuples with code-point offsets.
class PyTextAnalyzer : public pv::BaseTextAnalyzer {
public:
    // The Python object sits in a shared PyRef, so copies of this analyzer share one reference to
    // it.
    explicit PyTextAnalyzer(py::object obj) : obj_(std::make_shared<PyRef>(std::move(obj))) {}
    // Reached from C++ that runs with the GIL released (TextAnonymizer.anonymize is entered
    // through without_gil), hence the GilAcquire before anything Python is touched. Offsets come
    // in as code points and leave as UTF-8 byte offsets into the same `text`.
    std::vector<pv::RecognizerResult> analyze(const std::string& text, const std::string& language,
                                              const std::optional<std::vector<std::string>>& entities) const override {
        qavo::binding::GilAcquire gil;
        // An absent entity list reaches Python as None.
        py::object ents = entities ? py::object(py::cast(*entities)) : py::object(py::none());
        py::object found = call_host([&] { return obj_->get().attr("analyze")(text, language, ents); });
        std::vector<pv::RecognizerResult> out;
        // Each finding may be a bound RecognizerResult, a tuple (entity_type, start, end[,
        // score]), or any object with entity_type, start and end attributes. The attribute form
        // and a three-item tuple keep RecognizerResult's default score.
        for (py::handle item : found) {
            pv::RecognizerResult r;
            long long start = 0, end = 0;
            if (py::isinstance<pv::RecognizerResult>(item)) {
                r = item.cast<pv::RecognizerResult>();
                start = static_cast<long long>(r.start);
                end = static_cast<long long>(r.end);
            } else if (py::isinstance<py::tuple>(item)) {
                auto t = item.cast<py::tuple>();
                r.entity_type = t[0].cast<std::string>();
                start = t[1].cast<long long>();
                end = t[2].cast<long long>();
                if (t.size() > 3) r.score = t[3].cast<double>();
            } else {
                r.entity_type = item.attr("entity_type").cast<std::string>();
                start = item.attr("start").cast<long long>();
                end = item.attr("end").cast<long long>();
            }
            // Spans are checked while still signed, so a negative or reversed span raises
            // ValueError before the cast to size_t could wrap it. An empty span (start == end)
            // passes.
            if (start < 0 || end < start) throw support::ValueError("an analyzer finding has a bad span");
            r.start = support::text::byte_offset(text, static_cast<size_t>(start));
            r.end = support::text::byte_offset(text, static_cast<size_t>(end));
            out.push_back(r);
        }
        return out;
    }

    // Answers the object exactly as the host gave it, so analyzer_object can hand it back
    // unchanged.
    py::object object() const { return obj_->get(); }

private:
    std::shared_ptr<PyRef> obj_;
};

// An instance of the bound BaseTextAnalyzer, or of a class derived from it, is used as the C++
// object it already is. Any other object needs only an `analyze` attribute and is wrapped so that
// it is called back through PyTextAnalyzer. Without that attribute a TypeError is raised at once
// rather than at the first analysis.
pv::BaseTextAnalyzerPtr as_analyzer(py::handle obj) {
    if (py::isinstance<pv::BaseTextAnalyzer>(obj)) return obj.cast<std::shared_ptr<pv::BaseTextAnalyzer>>();
    if (!py::hasattr(obj, "analyze")) throw py::type_error("a text analyzer needs an 'analyze' operation");
    return std::make_shared<PyTextAnalyzer>(py::reinterpret_borrow<py::object>(obj));
}

/// The Python object of an analyzer (the host's own object for one written in Python).
py::object analyzer_object(const pv::BaseTextAnalyzerPtr& analyzer) {
    // The inverse of as_analyzer: a wrapped host object comes back as itself rather than as a new
    // wrapper, so Python keeps identity across the round trip. Any other analyzer is cast to its
    // bound type.
    if (auto* p = dynamic_cast<const PyTextAnalyzer*>(analyzer.get())) return p->object();
    return py::cast(analyzer);
}

namespace pii_steps = qavo_vodoziv::data_generator::pii_data_generator;
using PII = pii_steps::PIITextAnonymizationDataGenerator;

/// The anonymisation's steps open to Python subclasses.
struct PIIHooks final : Hooked<PII, PIIHooks> {
    using Hooked::Hooked;
    // The position of each name here is the index the overrides below pass to hook and step, from
    // 0 for _resolve_text_analyzer to 4 for _detect_language.
    static constexpr const char* kHooks[] = {"_resolve_text_analyzer", "_anonymize_elements", "_anonymize_single_element",
                                             "_restore_pii", "_detect_language"};
    // An override may answer any object as_analyzer accepts, so a subclass can build a duck-typed
    // analyzer from the address, key and time-out, which reach it as Python values.
    pv::BaseTextAnalyzerPtr _resolve_text_analyzer(const Value& url, const Value& key, const Value& timeout) const override {
        return hook(0, [&] { return PII::_resolve_text_analyzer(url, key, timeout); }, [&](py::object fn) {
            return as_analyzer(fn(from_value(url), from_value(key), from_value(timeout)));
        });
    }
    std::vector<qavo_vodoziv::model::Element> _anonymize_elements(std::vector<qavo_vodoziv::model::Element> elements,
                                                                  const pv::BaseTextAnalyzerPtr& analyzer,
                                                                  long long limit) const override {
        // The fallback moves `elements` into the base step. The Python path converts them to
        // Python element objects and converts the override's answer back, so the override may
        // answer a new list or the one it was given.
        return hook(1, [&] { return PII::_anonymize_elements(std::move(elements), analyzer, limit); }, [&](py::object fn) {
            return elements_from_py(fn(elements_to_py(elements), analyzer_object(analyzer), limit));
        });
    }
    qavo_vodoziv::model::Element& _anonymize_single_element(size_t index, qavo_vodoziv::model::Element& element,
                                                            const pv::BaseTextAnalyzerPtr& analyzer) const override {
        // The base step answers a reference into the caller's element. For a Python override, the
        // element is copied into a new shared Element handed to Python. Whatever object the
        // override answers is converted and assigned over the caller's element, so the reference
        // returned is still the caller's own. Changes the override makes to the copy count only
        // through what it answers.
        return hook(2, [&]() -> qavo_vodoziv::model::Element& { return PII::_anonymize_single_element(index, element, analyzer); },
                    [&](py::object fn) -> qavo_vodoziv::model::Element& {
                        // The element as Python changed it (or the one it answers) is the element.
                        element = element_from_py(fn(index, py::cast(std::make_shared<qavo_vodoziv::model::Element>(element)),
                                                     analyzer_object(analyzer)));
                        return element;
                    });
    }
    std::string _restore_pii(size_t index, const std::string& text, const Value* mapping) const override {
        return hook(3, [&] { return PII::_restore_pii(index, text, mapping); }, [&](py::object fn) {
            // A null mapping reaches Python as None. The override must answer a str, or the cast
            // raises.
            return fn(index, text, mapping ? from_value(*mapping) : py::object(py::none())).cast<std::string>();
        });
    }
    std::string _detect_language(const std::string& text) const override {
        return step(4, [&] { return PII::_detect_language(text); }, text);
    }
};

namespace im = qavo_vodoziv::data_generator::image_data_generator;

/// A host's image-to-caption converter: `convert(image_source, media_id=..., **context)`,
/// awaited when it answers an awaitable; the answer has `result` and `metadata`.
class PyImageToCaption : public im::BaseImageToCaption {
public:
    explicit PyImageToCaption(py::object obj) : obj_(std::make_shared<PyRef>(std::move(obj))) {}
    // Reached from generation running with the GIL released, so the GIL is taken first. `media_id`
    // goes in as a keyword, and every entry of `context` becomes another keyword of the same name,
    // so a context entry called media_id replaces it.
    im::CaptionResult convert(const std::string& source, const Value& media_id, const Value& context) override {
        qavo::binding::GilAcquire gil;
        py::dict kwargs;
        kwargs["media_id"] = from_value(media_id);
        for (auto& [k, v] : context.items()) kwargs[py::str(k)] = from_value(v);
        // drive_awaitable lets `convert` be a coroutine function: an awaitable answer is run to
        // its result before `result` and `metadata` are read.
        py::object answer = call_host([&] { return drive_awaitable(obj_->get().attr("convert")(source, **kwargs)); });
        im::CaptionResult out;
        py::object text = answer.attr("result");
        // A None result becomes an empty caption. Any other result passes through str(), so a
        // non-string answer is kept as its text form.
        out.result = text.is_none() ? std::string() : py::str(text).cast<std::string>();
        py::object meta = py::getattr(answer, "metadata", py::none());
        // Metadata with a model_dump method, such as a pydantic model, is dumped to plain data
        // first. Missing or None metadata leaves out.metadata as default-constructed.
        if (!meta.is_none()) out.metadata = to_value(py::hasattr(meta, "model_dump") ? meta.attr("model_dump")() : meta);
        return out;
    }
    /// The host's converter. Call with the GIL held.
    py::object object() const { return obj_->get(); }

private:
    std::shared_ptr<PyRef> obj_;
};

/// The C++ captioner behind the converter a generator is given: one of the library's as it is,
/// any other object called back (its `convert` is looked up when a caption is asked for).
im::BaseImageToCaptionPtr as_captioner(py::handle obj) {
    // Unlike as_analyzer, nothing about the object is checked here. An object without a callable
    // `convert` fails only when the first caption is asked for, inside PyImageToCaption::convert.
    if (py::isinstance<im::BaseImageToCaption>(obj)) return obj.cast<std::shared_ptr<im::BaseImageToCaption>>();
    return std::make_shared<PyImageToCaption>(py::reinterpret_borrow<py::object>(obj));
}

/// The object a captioner was given as.
py::object captioner_object(const im::BaseImageToCaptionPtr& captioner) {
    // Hands back the host's own object for a wrapped captioner, so the image_to_caption property
    // answers exactly what the constructor was given.
    if (const auto* host = dynamic_cast<const PyImageToCaption*>(captioner.get())) return host->object();
    return py::cast(captioner);
}

/// Keyword arguments of a caption call, with a host's `image_format_func` made callable from C++.
Kwargs caption_kwargs(const py::kwargs& kwargs) {
    // Every keyword goes through to_kwargs first. image_format_func is then taken out and, when
    // not None, put back as a handle to a C++ function that calls the Python callable. Passing
    // image_format_func=None is therefore the same as not passing it.
    Kwargs k = to_kwargs(kwargs);
    if (kwargs.contains("image_format_func")) {
        py::object fn = kwargs["image_format_func"];
        k.erase("image_format_func");
        if (!fn.is_none()) {
            // The PyRef keeps the callable alive for as long as the C++ function is held, which
            // may be longer than this call and the kwargs dict.
            auto ref = std::make_shared<PyRef>(fn);
            k.set_handle("image_format_func", std::make_shared<im::ImageFormatFunc>(
                [ref](const std::string& text, const qavo_vodoziv::model::Element& element) {
                    // The formatter is called from generation, which runs with the GIL released,
                    // so the GIL is taken on each call. Its answer passes through str(), so any
                    // returned object is used as its text form.
                    qavo::binding::GilAcquire gil;
                    return call_host([&] { return py::str(ref->get()(text, py::cast(element))).cast<std::string>(); });
                }));
        }
    }
    return k;
}

/// The processor cache of one derived element generator, as a mapping from key to processor.
struct DerivedProcessorCache {
    // A live view rather than a copy: each mapping operation reads or writes the generator's
    // lm_request_processors(). The shared owner keeps the generator alive for as long as Python
    // holds the view.
    std::shared_ptr<dg::LLMDerivedElementDataGenerator> owner;
};

// None stands for no list (nullopt). Any other object must cast to a sequence of strings, or
// pybind11 raises.
std::optional<std::vector<std::string>> optional_strings(py::handle obj) {
    if (obj.is_none()) return std::nullopt;
    return obj.cast<std::vector<std::string>>();
}

}  // namespace

}  // namespace qavo::binding

namespace {

/// Binds the privacy layer's RecognizerResult record.
void bind_recognizer_result(py::module_& m) {
    using namespace qavo::binding;
    // start and end here are byte offsets, unlike the code-point offsets
    // PatternTextAnalyzer.analyze answers in its tuples. The score default is that of a
    // default-constructed RecognizerResult.
    static const qavo::support::Settings kSettings{{"entity_type", "str", qavo::support::kRequired},
                                                   {"start", "int", qavo::support::kRequired, "the first byte"},
                                                   {"end", "int", qavo::support::kRequired, "the byte after the last"},
                                                   {"score", "float", pv::RecognizerResult{}.score}};
    auto rr = bind_class<pv::RecognizerResult>(m, kPrivacy, "RecognizerResult",
        "One finding: the entity kind and its UTF-8 byte span [start, end) in the analysed text.");
    // The fields are read-only from Python, so a finding with other values has to be built anew
    // through this constructor.
    rr.def(py::init([](std::string entity_type, size_t start, size_t end, double score) {
               return std::make_shared<pv::RecognizerResult>(pv::RecognizerResult{std::move(entity_type), start, end, score});
           }),
           settings(kSettings))
        .def_readonly("entity_type", &pv::RecognizerResult::entity_type)
        .def_readonly("start", &pv::RecognizerResult::start)
        .def_readonly("end", &pv::RecognizerResult::end)
        .def_readonly("score", &pv::RecognizerResult::score);
}

/// Binds BaseTextAnalyzer, the base of the privacy layer's analyzers, into `privacy`.
void bind_base_text_analyzer(py::module_& privacy) {
    using namespace qavo::binding;
    // Created in the privacy module object directly and then given its public `__module__`. The
    // shared_ptr holder lets as_analyzer cast instances of it and of its subclasses to
    // BaseTextAnalyzerPtr.
    qavo::binding::Class<pv::BaseTextAnalyzer, std::shared_ptr<pv::BaseTextAnalyzer>> base(privacy, "BaseTextAnalyzer",
        "Finds PII. Implementations must allow concurrent calls.");
    set_module(base, kPrivacy);
}

/// Binds PatternTextAnalyzer: its constructor and `analyze`.
void bind_pattern_text_analyzer(py::module_& m) {
    using namespace qavo::binding;
    static const qavo::support::Settings kSettings{
        {"person_names", "Sequence[str]", Value::array(), "the names found as persons", "[]"}};
    // Bound with BaseTextAnalyzer as its base, so as_analyzer takes a PatternTextAnalyzer directly
    // as C++ and no Python callback is made while it analyses.
    auto pattern = bind_class<pv::PatternTextAnalyzer, pv::BaseTextAnalyzer>(m, kPrivacy, "PatternTextAnalyzer",
        "Deterministic patterns: e-mail addresses, phone numbers (Indonesian mobile and \"+\" country "
        "forms), 16-digit identity numbers and 10- to 20-digit account-like numbers with separators, and "
        "person names from a given list (whole words, case-sensitive).");
    pattern
        .def(py::init([](std::vector<std::string> names) { return std::make_shared<pv::PatternTextAnalyzer>(std::move(names)); }),
             settings(kSettings))
        .def_property_readonly("person_names", &pv::PatternTextAnalyzer::person_names)
        .def("analyze", [](const pv::PatternTextAnalyzer& a, const std::string& text, const std::string& language,
                           py::object entities) {
            py::list out;
            for (const auto& r : a.analyze(text, language, optional_strings(entities)))
                out.append(py::make_tuple(r.entity_type, code_points_before(text, r.start),
                                          code_points_before(text, r.end), r.score));
            return out;
        }, py::arg("text"), py::arg("language") = "en", py::arg("entities") = py::none(),
            "Answers the personal data found in `text` (kind, span, score); only the kinds of `entities` "
            "when given.");
}

/// Binds TextAnonymizer: its constructor, anonymization and its reversal.
void bind_text_anonymizer(py::module_& m) {
    using namespace qavo::binding;
    static const qavo::support::Settings kSettings{{"text_analyzer", "Any", qavo::support::kRequired, "finds the entities"}};
    auto anonymizer = bind_class<pv::TextAnonymizer>(m, kPrivacy, "TextAnonymizer",
        "Replaces the PII that a text analyzer finds in a text with numbered placeholders (\"<PERSON_1>\") "
        "and keeps the mapping needed to undo it; the engine under PIITextAnonymizationDataGenerator. "
        "Takes the `text_analyzer` that finds entities.");
    // The analyzer goes through as_analyzer, so a bound analyzer or any object with `analyze` is
    // accepted. Any other object raises TypeError at construction.
    anonymizer
        .def(py::init([](py::object text_analyzer) { return std::make_shared<pv::TextAnonymizer>(as_analyzer(text_analyzer)); }),
             settings(kSettings))
        .def("anonymize", [](pv::TextAnonymizer& a, const std::string& text, const std::string& language,
                             py::object entities) {
            // The entity list is converted while the GIL is still held. anonymize then runs
            // without it, and a Python-written analyzer takes the GIL back inside
            // PyTextAnalyzer::analyze.
            auto ents = optional_strings(entities);
            return without_gil([&] { return a.anonymize(text, language, ents); });
        }, py::arg("text"), py::arg("language") = "en", py::arg("entities") = py::none(),
            "Answers the text with each finding of the analyzer replaced by a placeholder the anonymizer "
            "remembers.")
        .def("deanonymize", &pv::TextAnonymizer::deanonymize, py::arg("text"),
             "Answers the text with every placeholder of this anonymizer replaced by its value.")
        .def_property_readonly("deanonymizer_mapping", [](const pv::TextAnonymizer& a) { return from_value(a.deanonymizer_mapping()); });
}

/// Binds the privacy layer's language detection and entity names into `privacy`.
void bind_privacy_functions(qavo::binding::Module& privacy) {
    // Bound as it is, so detection runs with the GIL held.
    privacy.def("detect_language", &pv::detect_language, py::arg("text"));
    // Each entity name becomes a module attribute whose name is the name's own value.
    for (const auto* name : {&pv::EMAIL_ADDRESS, &pv::PHONE_NUMBER, &pv::ID_NUMBER, &pv::ACCOUNT_NUMBER, &pv::PERSON})
        privacy.attr(py::str(*name)) = *name;
}

/// Binds ChunkRelationMetadataDataGenerator.
void bind_chunk_relation_metadata_data_generator(py::module_& m) {
    using namespace qavo::binding;
    using Generator = dg::ChunkRelationMetadataDataGenerator;
    auto cls = bind_data_generator<Generator>(m, kChunkRelation, "ChunkRelationMetadataDataGenerator",
        "Links the chunks of an element list: `generate(elements, file_id=...)` answers them with "
        "file_id, chunk_id, previous_chunk, next_chunk, parent_chunk, children_chunk and order in their "
        "metadata.");
    // The settings dict is ignored; this generator takes nothing at construction.
    def_settings_init(cls, "ChunkRelationMetadataDataGenerator", Generator::settings(),
                      [](const py::dict&) { return std::make_shared<Generator>(); });
}

/// Binds the chunk relation generator module's field names.
void bind_chunk_relation_metadata_data_generator_constants(py::module_& m) {
    using namespace qavo::binding;
    // The C++ field list is copied into a vector and answered as a tuple, so Python code reading
    // it cannot change it.
    core_module(m, kChunkRelation).attr("_CHUNK_RELATION_FIELDS") =
        py::tuple(py::cast(std::vector<std::string>(dg::CHUNK_RELATION_FIELDS.begin(), dg::CHUNK_RELATION_FIELDS.end())));
}

/// Binds MetadataEnrichmentDataGenerator: its constructor and the keyword names it reads.
void bind_metadata_enrichment_data_generator(py::module_& m) {
    using namespace qavo::binding;
    auto meta = bind_data_generator<dg::MetadataEnrichmentDataGenerator>(m, kMetadata, "MetadataEnrichmentDataGenerator",
        "Adds the caller's metadata to every element: `generate(elements, **kwargs)` answers the "
        "elements with the keys set that the keywords named at construction carry.\n"
        "\n"
        "Settings (also read back as attributes): kwargs_to_unpack_into_metadata=None (names of "
        "`generate` keywords holding a map whose entries go into every element's metadata), "
        "kwargs_to_keep_as_metadata_value=None (names of `generate` keywords whose value goes into the "
        "metadata under the keyword's own name). Keywords `generate` reads: the names configured, any "
        "other being ignored without a word; for example MetadataEnrichmentDataGenerator([\"extra\"], "
        "[\"tenant\"]).generate(elements, extra={\"lang\": \"id\"}, tenant=\"t1\").");
    def_settings_init(meta, "MetadataEnrichmentDataGenerator", dg::MetadataEnrichmentDataGenerator::settings(),
                      [](const py::dict& arguments) {
                          // The validated settings reach the generator as Kwargs. The two name
                          // lists are read back below as tuples built from copies of the
                          // generator's own lists.
                          Kwargs k = to_kwargs(arguments);
                          return std::make_shared<dg::MetadataEnrichmentDataGenerator>(k);
                      });
    meta.def_property_readonly("kwargs_to_unpack_into_metadata", [](const dg::MetadataEnrichmentDataGenerator& g) {
            return py::tuple(py::cast(g.kwargs_to_unpack_into_metadata()));
        })
        .def_property_readonly("kwargs_to_keep_as_metadata_value", [](const dg::MetadataEnrichmentDataGenerator& g) {
            return py::tuple(py::cast(g.kwargs_to_keep_as_metadata_value()));
        });
}

/// Binds PIITextAnonymizationDataGenerator: its constructor, settings and the steps a subclass reaches.
void bind_pii_text_anonymization_data_generator(py::module_& m) {
    using namespace qavo::binding;
    // These settings are in the same order as the __init__ lambda's parameters below. `limit`
    // arrives there as a py::object so that None can stand for the default.
    static const qavo::support::Settings kSettings{
        {"text_analyzer_factory", "Callable[..., Any]", qavo::support::kRequired,
         "builds the analyzer from the service's address, key and time-out"},
        {"pii_entities", "Optional[Sequence[str]]", nullptr, "the kinds masked; default: every kind"},
        {"default_language", "str", PII::kDefaultLanguage, "the language of a text whose language is not told"},
        {"supported_languages", "Optional[Sequence[str]]", nullptr, "the languages masked; default: every language"},
        {"element_processing_limit", "int", PII::kDefaultElementProcessingLimit, "elements in progress at once"}};
    auto gen = bind_data_generator<pii::PIITextAnonymizationDataGenerator, PIIHooks>(m, kPII, "PIITextAnonymizationDataGenerator",
        "Replaces personal data in element text with reversible placeholders (\"<PERSON_1>\"), language by "
        "language (CLD2 detection; `default_language`, `supported_languages`), keeping \"pii_mapping\", "
        "\"entities\" and \"unmasked_text\" in the metadata; `generate(elements)` answers the masked "
        "elements. Settings: `text_analyzer_factory`, `pii_entities`, `element_processing_limit` "
        "(concurrent elements).");
    // hooked_init builds PIIHooks, so a Python subclass can override the five steps named in its
    // kHooks.
    gen.def("__init__", hooked_init<PIIHooks>([](py::object factory, py::object pii_entities, std::string default_language,
                        py::object supported_languages, py::object limit) {
                // The factory is only called later, during generation, so a non-callable is
                // refused here, where the error points at the caller.
                if (!PyCallable_Check(factory.ptr())) throw py::type_error("text_analyzer_factory must be callable");
                long long lim = PII::kDefaultElementProcessingLimit;
                if (!limit.is_none()) {
                    // None keeps kDefaultElementProcessingLimit. Anything that is not a Python int
                    // raises TypeError rather than being coerced, so 2.0 is refused.
                    if (!py::isinstance<py::int_>(limit)) throw py::type_error("element_processing_limit must be an integer");
                    lim = limit.cast<long long>();
                }
                auto ref = std::make_shared<PyRef>(factory);
                // The C++ factory takes the GIL itself because it may be called from C++ running
                // without it. The Python factory's answer goes through as_analyzer, so it may
                // answer any object with `analyze`.
                pii::TextAnalyzerFactory fn = [ref](const std::string& url, const std::string& key, double timeout) {
                    qavo::binding::GilAcquire gil;
                    return as_analyzer(call_host([&] { return ref->get()(url, key, timeout); }));
                };
                return std::make_shared<PIIHooks>(
                    fn, optional_strings(pii_entities), std::move(default_language), optional_strings(supported_languages), lim);
            }),
            py::detail::is_new_style_constructor(), settings(kSettings))
        .def_readonly("pii_entities", &pii::PIITextAnonymizationDataGenerator::pii_entities)
        .def_readonly("default_language", &pii::PIITextAnonymizationDataGenerator::default_language)
        .def_readonly("supported_languages", &pii::PIITextAnonymizationDataGenerator::supported_languages)
        .def_readonly("element_processing_limit", &pii::PIITextAnonymizationDataGenerator::element_processing_limit)
        .def("_resolve_text_analyzer", [](const PII& self, py::object url, py::object key, py::object timeout) {
            // The three arguments become Values while the GIL is held. The base step is called by
            // its qualified name, so a subclass calling super() reaches the C++ implementation
            // instead of its own override. The analyzer comes back as the host's own object when
            // it was written in Python.
            Value u = to_value(url), k = to_value(key), t = to_value(timeout);
            return analyzer_object(without_gil([&] { return self.PII::_resolve_text_analyzer(u, k, t); }));
        }, py::arg("ner_api_url"), py::arg("ner_api_key"), py::arg("ner_api_timeout_seconds"))
        .def("_anonymize_elements", [](const PII& self, py::handle elements, py::handle analyzer, long long limit) {
            // Elements and analyzer are converted before the GIL is released. The answer is
            // converted back into new Python element objects.
            auto records = elements_from_py(elements);
            auto a = as_analyzer(analyzer);
            return elements_to_py(without_gil([&] { return self.PII::_anonymize_elements(std::move(records), a, limit); }));
        }, py::arg("elements"), py::arg("analyzer"), py::arg("limit"))
        .def("_anonymize_single_element", [](const PII& self, size_t index, py::handle element, py::handle analyzer) {
            // Changed in place: the caller's record is the one answered.
            auto& record = element.cast<qavo_vodoziv::model::Element&>();
            sync_element(record);
            auto a = as_analyzer(analyzer);
            // The Python object's record is changed in place without the GIL, so the same Python
            // object is answered, as on the override path in PIIHooks.
            without_gil([&] { self.PII::_anonymize_single_element(index, record, a); });
            return py::reinterpret_borrow<py::object>(element);
        }, py::arg("index"), py::arg("element"), py::arg("analyzer"))
        .def("_restore_pii", [](const PII& self, size_t index, const std::string& text, py::object mapping) {
            std::optional<Value> m;
            if (!mapping.is_none()) m = to_value(mapping);
            // Runs with the GIL held. The pointer handed to the base step points into the local
            // optional, which outlives the call.
            return self.PII::_restore_pii(index, text, m ? &*m : nullptr);
        }, py::arg("index"), py::arg("text"), py::arg("mapping"))
        .def("_detect_language", [](const PII& self, const std::string& text) {
            return without_gil([&] { return self.PII::_detect_language(text); });
        }, py::arg("text"));
}

/// Binds the PII generator module's default NER timeout.
void bind_pii_text_anonymization_data_generator_constants(py::module_& m) {
    using namespace qavo::binding;
    core_module(m, kPII).attr("_DEFAULT_NER_API_TIMEOUT") = pii::DEFAULT_NER_API_TIMEOUT;
}

/// Binds `_ProcessorCache`, the derived element generator's processor cache as a mapping.
void bind_derived_processor_cache(py::module_& m) {
    using namespace qavo::binding;
    // `_ProcessorCache` offers len, `in`, item reading, item writing and keys() over the live map.
    // Reading a missing key raises KeyError.
    bind_class<DerivedProcessorCache>(m, kDerived, "_ProcessorCache")
        .def("__len__", [](const DerivedProcessorCache& c) { return c.owner->lm_request_processors().size(); })
        .def("__contains__", [](const DerivedProcessorCache& c, const std::string& key) {
            return c.owner->lm_request_processors().count(key) != 0;
        })
        .def("__getitem__", [](const DerivedProcessorCache& c, const std::string& key) {
            auto& map = c.owner->lm_request_processors();
            auto it = map.find(key);
            if (it == map.end()) throw py::key_error(key);
            return host_object_of(it->second);
        })
        .def("__setitem__", [](const DerivedProcessorCache& c, const std::string& key, py::object processor) {
            // as_lm_request_processor converts the Python processor to the type the map holds.
            // operator[] creates the entry for a new key and replaces the processor under an
            // existing one.
            c.owner->lm_request_processors()[key] = as_lm_request_processor(processor);
        })
        .def("keys", [](const DerivedProcessorCache& c) {
            // keys() answers a list built now, so later changes to the map do not show in it.
            py::list out;
            for (const auto& [k, v] : c.owner->lm_request_processors()) out.append(k);
            return out;
        });
}

/// Binds LLMDerivedElementDataGenerator: its constructor, processor cache and defaults.
void bind_llm_derived_element_data_generator(py::module_& m) {
    using namespace qavo::binding;
    using Derived = dg::LLMDerivedElementDataGenerator;
    auto derived = bind_data_generator<Derived>(m, kDerived, "LLMDerivedElementDataGenerator",
        "Asks a language model about each chunk and inserts the answers as new elements into the chunk "
        "chain (relation keys kept consistent); `generate(elements)` answers the longer list. Takes the "
        "model and prompt settings as keyword arguments.\n"
        "\n"
        "The constructor's keywords read back as default_<name>; derivation_kind, system_prompt and "
        "user_prompt are required when enabled, the user prompt holding \"{text}\"; target_structures None "
        "is every structure. Each may be given to `generate` for one call (a keyword given as None "
        "counts).");
    def_settings_init(derived, "LLMDerivedElementDataGenerator", Derived::settings(), [](const py::dict& arguments) {
        // Settings become Kwargs while the GIL is held; the constructor then runs without it.
        Kwargs k = to_kwargs(arguments);
        return without_gil([&] { return std::make_shared<Derived>(k); });
    });
    // Each read of the property answers a new view over the same generator, kept alive through the
    // shared_ptr self.
    derived.def_property_readonly("_lm_request_processors",
                               [](std::shared_ptr<Derived> self) { return DerivedProcessorCache{std::move(self)}; })
        .def_static("_create_processor_key", [](py::object model_id, py::object credentials, py::object config,
                                                py::object system_prompt, py::object user_prompt) {
            // model_id passes through str() before conversion, so an id given as a non-str object
            // produces the same key as its text form.
            return Derived::_create_processor_key(to_value(py::str(model_id)), to_value(credentials), to_value(config),
                                                  to_value(system_prompt), to_value(user_prompt));
        }, py::arg("model_id"), py::arg("credentials"), py::arg("config"), py::arg("system_prompt"), py::arg("user_prompt"));
    for (const char* name : {"enabled", "target_structures", "derivation_kind", "system_prompt", "user_prompt",
                             "model_id", "credentials", "config", "max_concurrent_requests"}) {
        std::string key = name;
        // Each listed setting gets a read-only property default_<name> that answers the
        // generator's current default for that key.
        derived.def_property_readonly(("default_" + key).c_str(),
                                      [key](const Derived& g) { return from_value(g.defaults[key]); });
    }
}

/// Binds LLMTextRewriteDataGenerator: its constructor, processors and defaults.
void bind_llm_text_rewrite_data_generator(py::module_& m) {
    using namespace qavo::binding;
    namespace tr = qavo_vodoziv::data_generator::text_rewrite_data_generator;
    auto rewrite = bind_data_generator<tr::LLMTextRewriteDataGenerator>(m, kRewrite, "LLMTextRewriteDataGenerator",
        "Rewrites (cleans) each element's text through a language model, with the element's pictures as "
        "context; `generate(elements)` answers the elements with the rewritten text. Takes the model and "
        "prompt settings as keyword arguments; requests run concurrently under a limit.\n"
        "\n"
        "The constructor's keywords read back as attributes of the same name (max_concurrent_requests as "
        "default_max_concurrent_requests); default_structures_to_rewrite None is every structure.");
    def_settings_init(rewrite, "LLMTextRewriteDataGenerator", tr::LLMTextRewriteDataGenerator::settings(),
                      [](const py::dict& arguments) {
                          Kwargs k = to_kwargs(arguments);
                          return without_gil([&] { return std::make_shared<tr::LLMTextRewriteDataGenerator>(k); });
                      });
    rewrite.def_static("_create_processor_key", [](const std::string& model_id, const std::string& system_prompt,
                                                const std::string& user_prompt, py::object retry_config,
                                                py::object default_hyperparameters, py::object api_key) {
            return tr::LLMTextRewriteDataGenerator::_create_processor_key(
                model_id, system_prompt, user_prompt, to_value(retry_config), to_value(default_hyperparameters),
                to_value(api_key));
        }, py::arg("model_id"), py::arg("system_prompt"), py::arg("user_prompt"), py::arg("retry_config"),
           py::arg("default_hyperparameters"), py::arg("api_key"))
        .def("_set_lm_request_processor", [](tr::LLMTextRewriteDataGenerator& g, const std::string& key, py::object processor) {
            // Inserts or replaces the processor under `processor_key`, converting it the same way
            // the derived generator's cache does.
            g.lm_request_processors()[key] = as_lm_request_processor(processor);
        }, py::arg("processor_key"), py::arg("processor"))
        .def_property_readonly("_lm_request_processor_keys", [](tr::LLMTextRewriteDataGenerator& g) {
            py::list out;
            for (const auto& [k, v] : g.lm_request_processors()) out.append(k);
            return out;
        });
    // These names already carry the default_ prefix and serve both as the attribute name and as
    // the key into defaults. max_concurrent_requests is stored without the prefix and is exposed
    // separately below.
    for (const char* name : {"default_model_id", "default_system_prompt", "default_user_prompt",
                             "default_text_rewrite_enabled", "default_structures_to_rewrite", "default_hyperparameters",
                             "default_retry_config", "default_include_media_images_as_context"}) {
        std::string key = name;
        rewrite.def_property_readonly(name, [key](const tr::LLMTextRewriteDataGenerator& g) { return from_value(g.defaults[key]); });
    }
    rewrite.def_property_readonly("default_max_concurrent_requests", [](const tr::LLMTextRewriteDataGenerator& g) {
        return from_value(g.defaults["max_concurrent_requests"]);
    });
}

/// Binds the text rewrite generator module's defaults.
void bind_llm_text_rewrite_data_generator_constants(py::module_& m) {
    using namespace qavo::binding;
    namespace tr = qavo_vodoziv::data_generator::text_rewrite_data_generator;
    auto rm = core_module(m, kRewrite);
    rm.attr("DEFAULT_MODEL_ID") = tr::DEFAULT_MODEL_ID;
    rm.attr("DEFAULT_SYSTEM_PROMPT") = tr::DEFAULT_SYSTEM_PROMPT;
    rm.attr("DEFAULT_USER_PROMPT") = tr::DEFAULT_USER_PROMPT;
    rm.attr("DEFAULT_MAX_CONCURRENT_REQUESTS") = tr::DEFAULT_MAX_CONCURRENT_REQUESTS;
}

/// Binds BaseImageToCaption, the base of the image captioners.
void bind_base_image_to_caption(py::module_& m) {
    using namespace qavo::binding;
    // Created directly in the captioner module with a shared_ptr holder, so as_captioner can cast
    // instances of it and of its subclasses to BaseImageToCaptionPtr.
    qavo::binding::Class<im::BaseImageToCaption, std::shared_ptr<im::BaseImageToCaption>> captioner_base(
        core_module(m, kCaptioner), "BaseImageToCaption");
    set_module(captioner_base, kCaptioner);
}

/// Binds the captioner module's context keys and defaults.
void bind_image_to_caption_constants(py::module_& m) {
    using namespace qavo::binding;
    auto cm = core_module(m, kCaptioner);
    // CAPTION_CONTEXT_KEYS maps each context key string to itself.
    py::dict constants;
    for (const auto* name : {&im::CaptionConstants::TEXT_ONE_LINER, &im::CaptionConstants::TEXT_CONTEXT,
                             &im::CaptionConstants::DOMAIN_KNOWLEDGE, &im::CaptionConstants::NUMBER_OF_CAPTIONS,
                             &im::CaptionConstants::MULTIMODAL_CONTEXT})
        constants[py::str(*name)] = *name;
    cm.attr("CAPTION_CONTEXT_KEYS") = constants;
    cm.attr("NOT_GIVEN") = im::CaptionConstants::NOT_GIVEN;
    cm.attr("DEFAULT_NUMBER_OF_CAPTIONS") = im::CaptionConstants::DEFAULT_NUMBER_OF_CAPTIONS;
    cm.attr("DEFAULT_SYSTEM_PROMPT") = im::DEFAULT_SYSTEM_PROMPT;
    cm.attr("DEFAULT_USER_PROMPT") = im::DEFAULT_USER_PROMPT;
}

/// Binds ImageCaptionDataGenerator: its processing limit, constructor and `generate`.
void bind_image_caption_data_generator(py::module_& m) {
    using namespace qavo::binding;
    static const qavo::support::Settings kSettings{{"image_to_caption", "Any", qavo::support::kRequired, "the captioning model"}};
    auto caption = bind_data_generator<im::ImageCaptionDataGenerator>(m, kImage, "ImageCaptionDataGenerator",
        "Captions the pictures of element maps through a model (`image_to_caption`), with the page text "
        "around each picture as context; `generate(elements)` answers the elements with the captions in "
        "their text.");
    caption.attr("DEFAULT_ELEMENT_PROCESSING_LIMIT") = im::ImageCaptionDataGenerator::DEFAULT_ELEMENT_PROCESSING_LIMIT;
    // The converter goes through as_captioner, so a bound captioner is used as C++ and any other
    // object is called back through its `convert`.
    caption
        .def(py::init([](py::object converter) { return std::make_shared<im::ImageCaptionDataGenerator>(as_captioner(converter)); }),
             settings(kSettings))
        .def_typed_property("image_to_caption", [](const im::ImageCaptionDataGenerator& self) {
            return captioner_object(self.image_to_caption);
        }, "Any", "The captioning model, as it was given.")
        .def("generate", [](im::ImageCaptionDataGenerator& self, py::handle elements, py::kwargs kwargs) {
            // The elements are converted and the keywords checked while the GIL is held.
            // Generation then runs without it, and a host captioner or image_format_func takes the
            // GIL back for each call.
            Value v = element_list_arg(elements, "generate", "elements", true);
            Kwargs k = caption_kwargs(kwargs);
            check_stage_keywords(self, "generate", k);
            return from_value(without_gil([&] { return self.generate(std::move(v), k); }));
        }, py::arg("elements"));
}

/// Binds the image caption generator module's caption keys.
void bind_image_caption_data_generator_constants(py::module_& m) {
    using namespace qavo::binding;
    auto imod = core_module(m, kImage);
    imod.attr("IMAGE_ONE_LINER") = im::IMAGE_ONE_LINER;
    imod.attr("IMAGE_DESCRIPTION") = im::IMAGE_DESCRIPTION;
    imod.attr("DOMAIN_KNOWLEDGE") = im::DOMAIN_KNOWLEDGE;
    imod.attr("NUMBER_OF_CAPTIONS") = im::NUMBER_OF_CAPTIONS;
    imod.attr("PAGE_NUMBER") = im::PAGE_NUMBER;
}

/// Binds MultiModelImageCaptionDataGenerator: `generate` and its per-model generators.
void bind_multi_model_image_caption_data_generator(py::module_& m) {
    using namespace qavo::binding;
    auto multi = bind_data_generator<im::MultiModelImageCaptionDataGenerator>(m, kMultiImage,
                                                                             "MultiModelImageCaptionDataGenerator",
        "Captions pictures through several models at once (pictures sent as image parts) and keeps the "
        "answers per model; `generate(elements)` answers the captioned elements. Takes the model "
        "settings as keyword arguments.");
    def_settings_init(multi, "MultiModelImageCaptionDataGenerator", im::MultiModelImageCaptionDataGenerator::settings(),
                      [](const py::dict&) { return std::make_shared<im::MultiModelImageCaptionDataGenerator>(); });
    // The same argument handling as ImageCaptionDataGenerator.generate: caption keywords, a
    // keyword check, then generation without the GIL.
    multi.def("generate", [](im::MultiModelImageCaptionDataGenerator& self, py::handle elements, py::kwargs kwargs) {
             Value v = element_list_arg(elements, "generate", "elements", true);
             Kwargs k = caption_kwargs(kwargs);
             check_stage_keywords(self, "generate", k);
             return from_value(without_gil([&] { return self.generate(std::move(v), k); }));
         }, py::arg("elements"))
        .def_static("_create_generator_key", [](const std::string& model_id, const std::string& system_prompt,
                                                const std::string& user_prompt, py::object retry_config,
                                                py::object default_hyperparameters, py::object api_key) {
            return im::MultiModelImageCaptionDataGenerator::_create_generator_key(
                model_id, system_prompt, user_prompt, to_value(retry_config), to_value(default_hyperparameters),
                to_value(api_key));
        }, py::arg("model_id"), py::arg("system_prompt"), py::arg("user_prompt"), py::arg("retry_config"),
           py::arg("default_hyperparameters"), py::arg("api_key"))
        .def("_set_image_caption_data_generator", [](im::MultiModelImageCaptionDataGenerator& g, const std::string& key,
                                                     std::shared_ptr<im::ImageCaptionDataGenerator> gen) {
            // Inserts or replaces the per-model generator under `generator_key`. The map keeps a
            // shared reference, so later changes to the Python object show in the multi-model
            // generator.
            g.image_caption_data_generators()[key] = std::move(gen);
        }, py::arg("generator_key"), py::arg("generator"));
}

/// Binds the multi-model caption generator module's defaults.
void bind_multi_model_image_caption_data_generator_constants(py::module_& m) {
    using namespace qavo::binding;
    auto mm = core_module(m, kMultiImage);
    // The same im:: prompt constants are also set on the captioner module above.
    mm.attr("DEFAULT_MODEL_ID") = im::DEFAULT_MODEL_ID;
    mm.attr("DEFAULT_SYSTEM_PROMPT") = im::DEFAULT_SYSTEM_PROMPT;
    mm.attr("DEFAULT_USER_PROMPT") = im::DEFAULT_USER_PROMPT;
}

/// Binds the derived element generator module's defaults and field names.
void bind_llm_derived_element_data_generator_constants(py::module_& m) {
    using namespace qavo::binding;
    auto dm = core_module(m, kDerived);
    dm.attr("DEFAULT_MODEL_ID") = dg::DEFAULT_MODEL_ID;
    dm.attr("DEFAULT_MAX_CONCURRENT_REQUESTS") = dg::DEFAULT_MAX_CONCURRENT_REQUESTS;
    dm.attr("TEXT_PLACEHOLDER") = dg::TEXT_PLACEHOLDER;
    dm.attr("DERIVED_FROM_CHUNK_FIELD") = dg::DERIVED_FROM_CHUNK_FIELD;
    dm.attr("DERIVATION_KIND_FIELD") = dg::DERIVATION_KIND_FIELD;
    dm.attr("DERIVED_CHUNKS_FIELD") = dg::DERIVED_CHUNKS_FIELD;
    // Copied into a tuple, like the chunk relation fields.
    dm.attr("_REQUIRED_METADATA_FIELDS") =
        py::tuple(py::cast(std::vector<std::string>(dg::REQUIRED_METADATA_FIELDS.begin(), dg::REQUIRED_METADATA_FIELDS.end())));
}

}  // namespace

// Order matters where pybind11 needs a type registered first: BaseTextAnalyzer is bound into
// `privacy` before PatternTextAnalyzer, which derives from it.
void init_data_generator_general(py::module_& m) {
    using namespace qavo::binding;
    ensure_contracts(m);
    // Privacy layer.
    auto privacy = core_module(m, kPrivacy);
    bind_recognizer_result(m);
    bind_base_text_analyzer(privacy);
    bind_pattern_text_analyzer(m);
    bind_text_anonymizer(m);
    bind_privacy_functions(privacy);

    // Generators.
    bind_chunk_relation_metadata_data_generator(m);
    bind_chunk_relation_metadata_data_generator_constants(m);
    bind_metadata_enrichment_data_generator(m);
    bind_pii_text_anonymization_data_generator(m);
    bind_pii_text_anonymization_data_generator_constants(m);
    bind_derived_processor_cache(m);
    bind_llm_derived_element_data_generator(m);
    bind_llm_text_rewrite_data_generator(m);
    bind_llm_text_rewrite_data_generator_constants(m);
    bind_base_image_to_caption(m);
    bind_image_to_caption_constants(m);
    bind_image_caption_data_generator(m);
    bind_image_caption_data_generator_constants(m);
    bind_multi_model_image_caption_data_generator(m);
    bind_multi_model_image_caption_data_generator_constants(m);
    bind_llm_derived_element_data_generator_constants(m);
}
