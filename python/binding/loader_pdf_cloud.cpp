// Python binding of the PDF loaders on remote document-analysis services.

#include <pybind11/stl.h>

#include "base/stage_binding.hpp"
#include "platform/qavo_datastore/cache/hybrid_cache.hpp"
#include "qavo_vodoziv/loader/pdf/azure_ai_document_intelligence_loader.hpp"
#include "qavo_vodoziv/loader/pdf/vyrex_vision_ocr_loader.hpp"

namespace pdf = qavo_vodoziv::loader::pdf;
namespace ds = qavo::platform::qavo_datastore;
using qavo::binding::call_host;
using qavo::binding::from_value;
using qavo::binding::PyRef;
using qavo::binding::to_value;
namespace py = pybind11;

namespace {

// A raw-answer cache written in Python: `retrieve` and `store` may be plain or coroutines.
class PythonRawCache final : public ds::BaseHybridCache, public pdf::NamedRawCache {
public:
    explicit PythonRawCache(py::object obj) : obj_(std::make_shared<PyRef>(std::move(obj))) {}
    qavo::support::Value retrieve(const std::string& key) override {
        // Each call takes the GIL before touching the Python object. It runs `retrieve(key)`,
        // waits for the answer if it is a coroutine, and converts the result to a Value. Going
        // through call_host makes a Python exception reach the C++ caller as the host's error.
        qavo::binding::GilAcquire gil;
        return call([&] { return to_value(run(obj_->get().attr("retrieve")(key))); });
    }
    // The optional third argument is unnamed and is not passed on, so the Python `store` is called
    // with only the key and the value.
    void store(const std::string& key, const qavo::support::Value& value, std::optional<std::int64_t>) override {
        qavo::binding::GilAcquire gil;
        call([&] {
            // The answer of `store` is driven to completion so that a coroutine is actually
            // awaited, but its result is discarded.
            run(obj_->get().attr("store")(key, from_value(value)));
            // `call` must produce a Value, so the store path answers an empty one.
            return qavo::support::Value();
        });
    }

    // Lets raw_cache_object hand the caller's own Python object back, rather than this wrapper.
    py::object object() const { return obj_->get(); }

    // Reports the Python object's type name, not this class's name. Reading the type needs the
    // GIL, because the method may be reached from C++ without it.
    std::string wrapped_class_name() const override {
        qavo::binding::GilAcquire gil;
        return qavo::binding::type_name(obj_->get());
    }

private:
    // A coroutine answer is driven to completion here. A plain answer passes through, so
    // `retrieve` and `store` may be written either way.
    static py::object run(py::object answer) { return qavo::binding::drive_awaitable(std::move(answer)); }
    template <class Fn>
    static qavo::support::Value call(Fn fn) {
        // Routing through call_host keeps one path for Python errors in both methods.
        return call_host(fn);
    }
    // The Python object is held in a shared PyRef, and each method reaches it through `get()`
    // while holding the GIL.
    std::shared_ptr<PyRef> obj_;
};

/// The raw-answer cache a loader calls: a built-in one as it is; any other object, a Python
/// subclass of a built-in cache included, through its own `retrieve` and `store`.
pdf::RawCachePtr as_raw_cache(py::handle obj) {
    // None means no cache at all, so the loader calls the service on every load.
    if (obj.is_none()) return nullptr;
    // Only an instance of a bound built-in cache class is used natively. A Python subclass of
    // BaseHybridCache fails of_bound_class and falls through to the wrapper below. Its overridden
    // `retrieve`/`store` are then the ones called, instead of being bypassed by the C++ methods.
    if (py::isinstance<ds::BaseHybridCache>(obj) && qavo::binding::of_bound_class(obj))
        return obj.cast<ds::BaseHybridCachePtr>();
    // Borrowing adds a reference, so the wrapper keeps the caller's object alive as long as the
    // loader holds the cache.
    return std::make_shared<PythonRawCache>(py::reinterpret_borrow<py::object>(obj));
}

// A cache class from Python: called with the load's "raw_cache_kwargs" on each service call.
pdf::RawCacheClassPtr as_cache_class(py::handle cls) {
    // None means the structured loader builds no per-call cache.
    if (cls.is_none()) return nullptr;
    // One shared reference serves both the factory lambda and the `host` field, so
    // cache_class_object can return the very class the caller passed.
    auto ref = std::make_shared<PyRef>(py::reinterpret_borrow<py::object>(cls));
    // A callable without `__name__`, such as a functools.partial, is named "object" instead of
    // failing.
    std::string name = py::hasattr(cls, "__name__") ? cls.attr("__name__").cast<std::string>() : "object";
    return std::make_shared<pdf::RawCacheClass>(pdf::RawCacheClass{name,
                                                                   [ref](const qavo::support::Value& kwargs) {
                                                                       // The factory may run on a loader thread, so it
                                                                       // takes the GIL before building the dict and calling
                                                                       // the class.
                                                                       qavo::binding::GilAcquire gil;
                                                                       // The load's "raw_cache_kwargs" Value becomes a
                                                                       // dict, and each key is passed as a keyword argument
                                                                       // to the class.
                                                                       py::dict kw = from_value(kwargs);
                                                                       // The new instance goes through as_raw_cache. A
                                                                       // built-in class therefore yields a native cache,
                                                                       // while a Python class or subclass yields a
                                                                       // PythonRawCache.
                                                                       return as_raw_cache(call_host(
                                                                           [&] { return ref->get()(**kw); }));
                                                                   },
                                                                   ref});
}

/// The cache object a raw loader was given (the caller's own Python object), or None.
py::object raw_cache_object(const pdf::RawCachePtr& cache) {
    // No cache is shown to Python as None.
    if (!cache) return py::none();
    // A wrapped Python cache gives back the caller's original object, so `loader.cache is
    // my_cache` holds.
    if (const auto* own = dynamic_cast<const PythonRawCache*>(cache.get())) return own->object();
    // A native built-in cache is cast back to its bound Python type.
    return py::cast(cache);
}

/// The cache class a structured loader was given, or None.
py::object cache_class_object(const pdf::RawCacheClassPtr& cls) {
    // Either no class was given, or the class record carries no host reference; both read as None.
    if (!cls || !cls->host) return py::none();
    // `host` is set by as_cache_class to the PyRef of the Python class, which makes the cast to
    // PyRef valid for classes built there.
    return std::static_pointer_cast<const PyRef>(cls->host)->get();
}

// Converts an optional sequence of strings. None becomes nullopt, while an empty list becomes an
// empty vector, so the callee can tell "not given" from "given empty".
std::optional<std::vector<std::string>> strings(py::handle seq) {
    if (seq.is_none()) return std::nullopt;
    std::vector<std::string> out;
    // Any iterable is accepted, including a tuple or a generator. An item that is not a str raises
    // a cast error out of the constructor.
    for (auto item : seq) out.push_back(item.cast<std::string>());
    return out;
}

// None becomes nullopt. Any other value must be a str, or the cast throws.
std::optional<std::string> optional_text(py::handle v) {
    if (v.is_none()) return std::nullopt;
    return v.cast<std::string>();
}

// An enumeration member passes its value.
qavo::support::Value level_value(py::handle level) {
    // The enum module is imported on each call, which only looks it up once it is loaded.
    py::object enum_type = py::module_::import("enum").attr("Enum");
    // For example, an ExtractionLevel member whose value is "line" passes "line". A plain "line"
    // string passes through unchanged on the next line, so both spellings reach the loader alike.
    if (py::isinstance(level, enum_type)) return to_value(level.attr("value"));
    return to_value(level);
}

/// A waiting or clock operation written in Python, called with the GIL (its errors cross as the
/// caller's). Kept as a named type so that the Python callable can be handed back.
struct PySleeper {
    // Holding the callable in a named wrapper, rather than a bare lambda, lets pacing_callable
    // recover it from the std::function by type.
    std::shared_ptr<PyRef> fn;
    // The GIL is taken for each wait. The Python callable's return value is ignored.
    void operator()(double seconds) const {
        qavo::binding::GilAcquire gil;
        call_host([&] { fn->get()(seconds); });
    }
};
struct PyClock {
    std::shared_ptr<PyRef> fn;
    // The answer must be convertible to a float, or the cast throws through call_host.
    double operator()() const {
        qavo::binding::GilAcquire gil;
        return call_host([&] { return fn->get()().cast<double>(); });
    }
};

/// The Python callable behind a waiting or clock operation, or None for the system's own.
template <class Wrapper, class Fn>
py::object pacing_callable(const Fn& fn) {
    // `target<Wrapper>` succeeds only when the stored function is exactly that wrapper. The system
    // sleeper or clock therefore reads back as None, which matches what the setter accepts.
    if (const auto* w = fn.template target<Wrapper>()) return w->fn->get();
    return py::none();
}

// None restores the system sleeper. Anything else is stored as a PySleeper, with no check here
// that it is callable.
void set_sleeper(pdf::Pacing& p, py::object fn) {
    if (fn.is_none()) p.sleeper = qavo::support::http::system_sleeper();
    else p.sleeper = PySleeper{std::make_shared<PyRef>(std::move(fn))};
}
// Same rule for the clock: None means the system clock, and anything else is wrapped as a PyClock.
void set_clock(pdf::Pacing& p, py::object fn) {
    if (fn.is_none()) p.clock = qavo::support::http::system_clock();
    else p.clock = PyClock{std::make_shared<PyRef>(std::move(fn))};
}

}  // namespace

namespace {

using AzureLoader = qavo_vodoziv::loader::pdf::AzureAIDocumentIntelligenceLoader;
using VyrexLoader = qavo_vodoziv::loader::pdf::VYREXVisionOCRLoader;
using qavo_vodoziv::model::ElementMetadata;

/// The structured Azure loader's steps open to Python subclasses: the text elements at the
/// asked level (paragraphs or lines) and the tables, from the plain answer.
struct AzureLoaderHooks final : qavo::binding::Hooked<AzureLoader, AzureLoaderHooks> {
    using Hooked::Hooked;
    // Each override below passes its position in this array to `step`. Indices 0–3 must stay
    // aligned with these names, so reordering the array requires renumbering the calls.
    static constexpr const char* kHooks[] = {"_extract_texts", "_extract_paragraphs", "_extract_lines", "_extract_tables"};
    using Spans = qavo_vodoziv::loader::pdf::ScoredWordSpans;
    qavo_vodoziv::model::ElementList _extract_texts(const qavo::support::Value& raw_output, const ElementMetadata& md,
                                                    const Spans& spans, const std::string& level) const override {
        // The fallback calls the base class explicitly. When no Python override exists, the C++
        // step runs without dispatching back into this override.
        return step(0, [&] { return AzureLoader::_extract_texts(raw_output, md, spans, level); }, raw_output, md, spans, level);
    }
    qavo_vodoziv::model::ElementList _extract_paragraphs(const qavo::support::Value& raw_output, const ElementMetadata& md,
                                                         const Spans& spans) const override {
        // Index 1 is "_extract_paragraphs"; the fallback is again the base class's own step.
        return step(1, [&] { return AzureLoader::_extract_paragraphs(raw_output, md, spans); }, raw_output, md, spans);
    }
    qavo_vodoziv::model::ElementList _extract_lines(const qavo::support::Value& raw_output, const ElementMetadata& md,
                                                    const Spans& spans) const override {
        // Index 2 is "_extract_lines".
        return step(2, [&] { return AzureLoader::_extract_lines(raw_output, md, spans); }, raw_output, md, spans);
    }
    qavo_vodoziv::model::ElementList _extract_tables(const qavo::support::Value& raw_output, const ElementMetadata& md,
                                                     const Spans& spans) const override {
        // Index 3 is "_extract_tables".
        return step(3, [&] { return AzureLoader::_extract_tables(raw_output, md, spans); }, raw_output, md, spans);
    }
};

/// The VYREX loader's steps open to Python subclasses, from the answer's plain "read" map.
struct VyrexLoaderHooks final : qavo::binding::Hooked<VyrexLoader, VyrexLoaderHooks> {
    using Hooked::Hooked;
    // Index 0 is the text step and index 1 the table step, matching the two `step` calls below.
    static constexpr const char* kHooks[] = {"_extract_text", "_extract_tables"};
    qavo_vodoziv::model::ElementList _extract_text(const qavo::support::Value& read, const ElementMetadata& md) const override {
        // A qualified base-class call serves as the fallback, which avoids recursion into this
        // override.
        return step(0, [&] { return VyrexLoader::_extract_text(read, md); }, read, md);
    }
    qavo_vodoziv::model::ElementList _extract_tables(const qavo::support::Value& read, const ElementMetadata& md) const override {
        // The table step uses index 1 and the same fallback pattern.
        return step(1, [&] { return VyrexLoader::_extract_tables(read, md); }, read, md);
    }
};

}  // namespace

/// `Pacing`: how the remote loaders wait between polls and retries, and read the time (a host may give its own).
static void bind_pacing(py::module_& m) {
    // Both settings default to None, which the constructor turns into the system's own sleeper and
    // clock.
    static const qavo::support::Settings kSettings{
        {"sleeper", "Optional[Callable[[float], Any]]", nullptr, "waits a number of seconds"},
        {"clock", "Optional[Callable[[], float]]", nullptr, "answers the time in seconds"}};
    // Pacing is registered under the Azure raw loader's module path, and the VYREX raw loader
    // reuses it.
    qavo::binding::bind_class<pdf::Pacing>(m, "qavo_vodoziv.loader.pdf.azure_ai_document_intelligence_raw_loader",
                                           "Pacing",
        "How a remote loader waits between polls and retries (`sleeper(seconds)`) and reads the time (`clock()`, "
        "seconds): the system's own where None.")
        .def(py::init([](py::object sleeper, py::object clock) {
                 // The object is built first and then filled through the same setters the
                 // properties use, so None is handled identically in both places.
                 auto p = std::make_shared<pdf::Pacing>();
                 set_sleeper(*p, std::move(sleeper));
                 set_clock(*p, std::move(clock));
                 return p;
             }),
             qavo::binding::settings(kSettings))
        .def_property(
            "sleeper", [](const pdf::Pacing& p) { return pacing_callable<PySleeper>(p.sleeper); }, &set_sleeper)
        .def_property(
            "clock", [](const pdf::Pacing& p) { return pacing_callable<PyClock>(p.clock); }, &set_clock);
}

/// `AzureAIDocumentIntelligenceRawLoader`, the cached raw analysis answer.
static void bind_azure_ai_document_intelligence_raw_loader(py::module_& m) {
    using Raw = pdf::AzureAIDocumentIntelligenceRawLoader;
    // "endpoint" and "key" are required, while "cache" may be None.
    static const qavo::support::Settings kSettings{
        {"endpoint", "str", qavo::support::kRequired, "the Azure AI Document Intelligence resource's address"},
        {"key", "str", qavo::support::kRequired, "the resource's access key"},
        {"cache", "Any", nullptr, "a BaseHybridCache of raw answers; None: every call reaches the service"}};
    qavo::binding::bind_loader<Raw>(m, "qavo_vodoziv.loader.pdf.azure_ai_document_intelligence_raw_loader",
                                    "AzureAIDocumentIntelligenceRawLoader",
                                    "Sends one PDF to the analyze operation and answers the service's analysis result as a plain map "
                                    "under its camel-case names. The analysis is a long-running operation: the submission answers "
                                    "202 with an \"Operation-Location\" that is polled, honouring \"Retry-After\", until the status is "
                                    "\"succeeded\" (the \"analyzeResult\" is the answer), \"failed\" or \"canceled\" (an HttpResponseError), "
                                    "or `poll_timeout` seconds have passed (a TimeoutError). Nothing is tried again: a refused, "
                                    "throttled or broken request fails the call as the service answered it, unless `max_retries` "
                                    "is set (then throttling, server errors and broken transfers are tried again that many times "
                                    "per request, after \"Retry-After\" seconds or a doubling pause). `model_id` and `features` "
                                    "given as None are sent as None.")
        .def(py::init([](std::string endpoint, std::string key, py::object cache) {
                 // The cache is normalised by as_raw_cache. A built-in cache is used natively, and
                 // any other object is wrapped so its own methods are called.
                 return std::make_shared<Raw>(std::move(endpoint), std::move(key), as_raw_cache(cache));
             }),
             qavo::binding::settings(kSettings))
        .def_readonly("endpoint", &Raw::endpoint)
        .def_readonly("key", &Raw::key)
        .def_property_readonly("cache", [](const Raw& r) { return raw_cache_object(r.cache); })
        .def_readwrite("poll_timeout", &Raw::poll_timeout)
        .def_readwrite("max_retries", &Raw::max_retries)
        .def_readwrite("pacing", &Raw::pacing)
        .def_static("_build_cache_key_prefix", [](py::object model_id, py::object features) {
            // `model_id` is converted as given, so None stays None. `features` given as None
            // becomes an empty list, so None and [] produce the same prefix.
            return Raw::_build_cache_key_prefix(to_value(model_id), strings(features).value_or(std::vector<std::string>{}));
        });
}

/// `AzureAIDocumentIntelligenceLoader` with its settings and text and table steps.
static void bind_azure_ai_document_intelligence_loader(py::module_& m) {
    using Azure = pdf::AzureAIDocumentIntelligenceLoader;
    // Unlike the raw loader, endpoint and key are optional here. If they are not given at
    // construction, both must come with each call.
    static const qavo::support::Settings kSettings{
        {"endpoint", "Optional[str]", nullptr, "the service's address; given with `key`, or both at each call"},
        {"key", "Optional[str]", nullptr, "the service's key"},
        {"raw_cache_class", "Any", nullptr, "a BaseHybridCache class; a new one caches each service call"},
        {"model_id", "str", pdf::DEFAULT_MODEL_ID, "the service's model"},
        {"features", "Optional[Sequence[str]]", nullptr, "the service's add-on features"},
        {"extraction_level", "str", pdf::DEFAULT_EXTRACTION_LEVEL, "an ExtractionLevel: \"paragraph\" or \"line\""}};
    // Binding with AzureLoaderHooks lets a Python subclass override any step named in its kHooks.
    auto azure = qavo::binding::bind_loader<Azure, AzureLoaderHooks>(
        m, "qavo_vodoziv.loader.pdf.azure_ai_document_intelligence_loader", "AzureAIDocumentIntelligenceLoader",
        "Turns an Azure analysis (from the service, or handed in as \"raw_output\") into element maps: "
        "texts with roles, positions and word confidences, tables merged into the texts by position, and "
        "figures cropped from the PDF placed in reading order.");
    // hooked_init with a new-style constructor makes a Python subclass's `__init__` create the
    // hook-aware object. Without it, overridden steps would not be seen by C++.
    azure.def("__init__", qavo::binding::hooked_init<AzureLoaderHooks>([](py::object endpoint, py::object key, py::object raw_cache_class,
                                                                          std::string model_id, py::object features,
                                                                          py::object extraction_level) {
                 // Each argument is normalised: text becomes an optional, the class becomes a
                 // cache factory, features become an optional list, and an enum level becomes its
                 // value.
                 return std::make_shared<AzureLoaderHooks>(optional_text(endpoint), optional_text(key),
                                                           as_cache_class(raw_cache_class), std::move(model_id),
                                                           strings(features), level_value(extraction_level));
             }),
             py::detail::is_new_style_constructor(), qavo::binding::settings(kSettings))
        .def_readonly("default_endpoint", &Azure::default_endpoint)
        .def_readonly("default_key", &Azure::default_key)
        .def_readonly("default_model_id", &Azure::default_model_id)
        .def_readonly("default_features", &Azure::default_features)
        .def_readonly("default_extraction_level", &Azure::default_extraction_level)
        .def_readonly_static("INCH_TO_POINT", &Azure::INCH_TO_POINT)
        .def_static("_polygon_to_coordinates", [](py::object polygon) { return Azure::_polygon_to_coordinates(to_value(polygon)); })
        .def_static("_build_scored_word_spans", [](py::object raw) { return Azure::_build_scored_word_spans(to_value(raw)); })
        // Settings of the analysis each load runs: the longest wait for the result, and how often a
        // throttled or failed request is tried again (never, unless a host sets it).
        .def_readwrite("poll_timeout", &Azure::poll_timeout)
        .def_readwrite("max_retries", &Azure::max_retries)
        .def_readwrite("pacing", &Azure::pacing)
        .def_property_readonly("_raw_cache_class", [](const Azure& a) { return cache_class_object(a._raw_cache_class); })
        .def_property_readonly("raw_cache_class", [](const Azure& a) { return cache_class_object(a._raw_cache_class); });
    using Spans = pdf::ScoredWordSpans;
    using qavo_vodoziv::model::ElementMetadata;
    using qavo::support::Value;
    // The bound step calls the base implementation with a qualified name, which bypasses virtual
    // dispatch. A subclass calling `super()._extract_texts` therefore reaches the C++ default
    // instead of looping back through its own hook.
    qavo::binding::def_step(azure, "_extract_texts",
                            [](const Azure& self, const Value& raw, const ElementMetadata& md, const Spans& spans,
                               const std::string& level) { return self.Azure::_extract_texts(raw, md, spans, level); },
                            py::arg("raw_output"), py::arg("element_metadata"), py::arg("scored_word_spans"),
                            py::arg("extraction_level"));
    // The paragraph step takes no level argument, unlike `_extract_texts`.
    qavo::binding::def_step(azure, "_extract_paragraphs",
                            [](const Azure& self, const Value& raw, const ElementMetadata& md, const Spans& spans) {
                                return self.Azure::_extract_paragraphs(raw, md, spans);
                            },
                            py::arg("raw_output"), py::arg("element_metadata"), py::arg("scored_word_spans"));
    // The line step follows the same pattern and argument names.
    qavo::binding::def_step(azure, "_extract_lines",
                            [](const Azure& self, const Value& raw, const ElementMetadata& md, const Spans& spans) {
                                return self.Azure::_extract_lines(raw, md, spans);
                            },
                            py::arg("raw_output"), py::arg("element_metadata"), py::arg("scored_word_spans"));
    // The table step also receives the scored word spans, like the text steps.
    qavo::binding::def_step(azure, "_extract_tables",
                            [](const Azure& self, const Value& raw, const ElementMetadata& md, const Spans& spans) {
                                return self.Azure::_extract_tables(raw, md, spans);
                            },
                            py::arg("raw_output"), py::arg("element_metadata"), py::arg("scored_word_spans"));
}

/// `VYREXVisionOCRRawLoader`, the cached raw OCR answer.
static void bind_vyrex_vision_ocr_raw_loader(py::module_& m) {
    using VRaw = pdf::VYREXVisionOCRRawLoader;
    // Every credential may be None here. "endpoint" and "timeout" fall back to the loader's own
    // defaults.
    static const qavo::support::Settings kSettings{
        {"username", "Optional[str]", nullptr, "the service's user"},
        {"password", "Optional[str]", nullptr, "the service's password"},
        {"api_key", "Optional[str]", nullptr, "the service's key"},
        {"endpoint", "str", pdf::VYREX_DEFAULT_ENDPOINT, "the service's address"},
        {"timeout", "float", pdf::VYREX_DEFAULT_TIMEOUT_SECONDS, "seconds a job may take"},
        {"cache", "Any", nullptr, "a BaseHybridCache of raw answers"}};
    // The module path differs from Pacing's, but the `pacing` property below exposes the same
    // bound type.
    qavo::binding::bind_loader<VRaw>(m, "qavo_vodoziv.loader.pdf.vyrex_vision_ocr_raw_loader", "VYREXVisionOCRRawLoader",
                                     "Submits one PDF (multipart \"image\", \"table\", \"callback_url\") with Basic authorization, an "
                                     "\"x-api-key\" and a fresh \"x-request-id\", and answers the finished result: the submission answer "
                                     "when it is already \"SUCCESS\", else the job's `data` once a poll finds it successful. Polls back "
                                     "off from 2 to 30 seconds until `timeout` has passed; network errors, 429 and 5xx answers of a "
                                     "poll are tried again, anything else ends the call with a ValueError.")
        .def(py::init([](py::object username, py::object password, py::object api_key, std::string endpoint,
                         py::object timeout, py::object cache) {
                 // `timeout` stays a Value, so None or any number reaches the loader as given.
                 // `default_timeout` converts it back unchanged.
                 return std::make_shared<VRaw>(optional_text(username), optional_text(password), optional_text(api_key),
                                               std::move(endpoint), to_value(timeout), as_raw_cache(cache));
             }),
             qavo::binding::settings(kSettings))
        .def_readonly("default_username", &VRaw::default_username)
        .def_readonly("default_password", &VRaw::default_password)
        .def_readonly("default_api_key", &VRaw::default_api_key)
        .def_readonly("default_endpoint", &VRaw::default_endpoint)
        .def_property_readonly("default_timeout", [](const VRaw& r) { return from_value(r.default_timeout); })
        .def_property_readonly("cache", [](const VRaw& r) { return raw_cache_object(r.cache); })
        .def_readwrite("pacing", &VRaw::pacing)
        .def_static("_build_cache_key_prefix", &VRaw::_build_cache_key_prefix);
}

/// The settings of the structured VYREX loaders: the raw loader they call and the cache class of
/// its answers.
const qavo::support::Settings kVyrexSettings{
    {"raw_loader", "VYREXVisionOCRRawLoader", qavo::support::kRequired, "the raw loader that asks the service"},
    {"raw_cache_class", "Any", nullptr, "a BaseHybridCache class; a new one caches each service call"}};

/// `VYREXVisionOCRLoader` with its text and table steps.
static void bind_vyrex_vision_ocr_loader(py::module_& m) {
    using VRaw = pdf::VYREXVisionOCRRawLoader;
    using qavo::support::Value;
    using VOcr = pdf::VYREXVisionOCRLoader;
    // Binding with VyrexLoaderHooks exposes "_extract_text" and "_extract_tables" to Python
    // overrides.
    auto vyrex = qavo::binding::bind_loader<VOcr, VyrexLoaderHooks>(m, "qavo_vodoziv.loader.pdf.vyrex_vision_ocr_loader",
                                                                    "VYREXVisionOCRLoader",
        "Texts (\"read.all_texts\") and tables (\"read.tables\") of the general-document service; the tables "
        "take the place of the texts they cover.");
    // The raw loader must be a bound VYREXVisionOCRRawLoader, since pybind11 rejects any other
    // type. The cache class goes through the same factory as the Azure loader's.
    vyrex.def("__init__", qavo::binding::hooked_init<VyrexLoaderHooks>([](std::shared_ptr<VRaw> raw_loader, py::object raw_cache_class) {
                 return std::make_shared<VyrexLoaderHooks>(std::move(raw_loader), as_cache_class(raw_cache_class));
             }),
             py::detail::is_new_style_constructor(), qavo::binding::settings(kVyrexSettings))
        .def_readonly("raw_loader", &VOcr::raw_loader)
        .def_property_readonly("_raw_cache_class", [](const VOcr& l) { return cache_class_object(l._raw_cache_class); });
    // The Python name of the first argument is "raw_output", although the step reads the answer's
    // "read" map.
    qavo::binding::def_step(vyrex, "_extract_text",
                            [](const VOcr& self, const Value& read, const ElementMetadata& md) { return self.VOcr::_extract_text(read, md); },
                            py::arg("raw_output"), py::arg("element_metadata"));
    // The table step has the same shape and argument names.
    qavo::binding::def_step(vyrex, "_extract_tables",
                            [](const VOcr& self, const Value& read, const ElementMetadata& md) { return self.VOcr::_extract_tables(read, md); },
                            py::arg("raw_output"), py::arg("element_metadata"));
}

/// `VYREXVisionOCRLayoutLoader`.
static void bind_vyrex_vision_ocr_layout_loader(py::module_& m) {
    using VRaw = pdf::VYREXVisionOCRRawLoader;
    using VLayout = pdf::VYREXVisionOCRLayoutLoader;
    // This loader is bound without hooks, so a Python subclass cannot replace its steps from C++'s
    // side.
    qavo::binding::bind_loader<VLayout>(m, "qavo_vodoziv.loader.pdf.vyrex_vision_ocr_layout_loader",
                                        "VYREXVisionOCRLayoutLoader",
                                        "Regions of the general-document-layout service (\"read.elements\"): texts keep their class name "
                                        "and word confidences, figures carry the service's image, tables their cell grids.")
        .def(py::init([](std::shared_ptr<VRaw> raw_loader, py::object raw_cache_class) {
                 // This constructor takes the same arguments as VYREXVisionOCRLoader's but uses a
                 // plain init, not hooked_init.
                 return std::make_shared<VLayout>(std::move(raw_loader), as_cache_class(raw_cache_class));
             }),
             qavo::binding::settings(kVyrexSettings))
        .def_readonly("raw_loader", &VLayout::raw_loader)
        .def_property_readonly("_raw_cache_class",
                               [](const VLayout& l) { return cache_class_object(l._raw_cache_class); });
}

// Registers the module's cache adapter, then binds every class.
void init_loader_pdf_cloud(py::module_& m) {
    // The adapter lets C++ code turn a host handle into a raw cache. It runs outside Python, so it
    // takes the GIL first.
    pdf::set_raw_cache_adapter([](const qavo::support::Handle& handle) -> pdf::RawCachePtr {
        qavo::binding::GilAcquire gil;
        py::object obj = qavo::binding::handle_object(handle);
        // A handle that resolves to None means no cache.
        if (obj.is_none()) return nullptr;
        // Any other object follows the same native-or-wrapped rule as the constructors.
        return as_raw_cache(obj);
    });
    // Pacing is bound before the loaders whose `pacing` properties expose it, and each raw loader
    // is bound before the structured loaders that take it. This lets the later signatures name
    // those types.
    bind_pacing(m);
    bind_azure_ai_document_intelligence_raw_loader(m);
    bind_azure_ai_document_intelligence_loader(m);
    bind_vyrex_vision_ocr_raw_loader(m);
    bind_vyrex_vision_ocr_loader(m);
    bind_vyrex_vision_ocr_layout_loader(m);
}
