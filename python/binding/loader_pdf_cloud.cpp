// Python binding of the PDF loaders on remote document-analysis services.

#include <pybind11/stl.h>

#include "common.hpp"
#include "platform/qavo_datastore/cache/hybrid_cache.hpp"
#include "qavo_vodoziv/loader/pdf/azure_ai_document_intelligence_loader.hpp"
#include "qavo_vodoziv/loader/pdf/vyrex_vision_ocr_loader.hpp"
#include "stage_binding.hpp"

namespace pdf = qavo_vodoziv::loader::pdf;
namespace ds = qavo::platform::qavo_datastore;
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
        py::gil_scoped_acquire gil;
        return call([&] { return to_value(run(obj_->get().attr("retrieve")(key))); });
    }
    void store(const std::string& key, const qavo::support::Value& value, std::optional<std::int64_t>) override {
        py::gil_scoped_acquire gil;
        call([&] {
            run(obj_->get().attr("store")(key, from_value(value)));
            return qavo::support::Value();
        });
    }

    std::string wrapped_class_name() const override {
        py::gil_scoped_acquire gil;
        return py::type::of(obj_->get()).attr("__name__").cast<std::string>();
    }

private:
    static py::object run(py::object answer) { return qavo::binding::drive_awaitable(std::move(answer)); }
    template <class Fn>
    static qavo::support::Value call(Fn fn) {
        try {
            return fn();
        } catch (py::error_already_set& e) {
            throw qavo::support::RuntimeError(py::str(e.value()).cast<std::string>());
        }
    }
    std::shared_ptr<PyRef> obj_;
};

pdf::RawCachePtr as_raw_cache(py::handle obj) {
    if (obj.is_none()) return nullptr;
    if (py::isinstance<ds::BaseHybridCache>(obj)) return obj.cast<ds::BaseHybridCachePtr>();
    return std::make_shared<PythonRawCache>(py::reinterpret_borrow<py::object>(obj));
}

// A cache class from Python: called with the load's "raw_cache_kwargs" on each service call.
pdf::RawCacheClassPtr as_cache_class(py::handle cls) {
    if (cls.is_none()) return nullptr;
    auto ref = std::make_shared<PyRef>(py::reinterpret_borrow<py::object>(cls));
    std::string name = py::hasattr(cls, "__name__") ? cls.attr("__name__").cast<std::string>() : "object";
    return std::make_shared<pdf::RawCacheClass>(pdf::RawCacheClass{name, [ref](const qavo::support::Value& kwargs) {
                                                   py::gil_scoped_acquire gil;
                                                   py::dict kw = from_value(kwargs);
                                                   return as_raw_cache(ref->get()(**kw));
                                               }});
}

std::optional<std::vector<std::string>> strings(py::handle seq) {
    if (seq.is_none()) return std::nullopt;
    std::vector<std::string> out;
    for (auto item : seq) out.push_back(item.cast<std::string>());
    return out;
}

std::optional<std::string> optional_text(py::handle v) {
    if (v.is_none()) return std::nullopt;
    return v.cast<std::string>();
}

// An enumeration member passes its value.
qavo::support::Value level_value(py::handle level) {
    py::object enum_type = py::module_::import("enum").attr("Enum");
    if (py::isinstance(level, enum_type)) return to_value(level.attr("value"));
    return to_value(level);
}

}  // namespace

void init_loader_pdf_cloud(py::module_& m) {
    pdf::set_raw_cache_adapter([](const qavo::support::Handle& handle) -> pdf::RawCachePtr {
        py::gil_scoped_acquire gil;
        py::object obj = qavo::binding::handle_object(handle);
        if (obj.is_none()) return nullptr;
        return as_raw_cache(obj);
    });
    using Raw = pdf::AzureAIDocumentIntelligenceRawLoader;
    qavo::binding::bind_loader<Raw>(m, "qavo_vodoziv.loader.pdf.azure_ai_document_intelligence_raw_loader",
                                    "AzureAIDocumentIntelligenceRawLoader")
        .def(py::init([](std::string endpoint, std::string key, py::object cache) {
                 return std::make_shared<Raw>(std::move(endpoint), std::move(key), as_raw_cache(cache));
             }),
             py::arg("endpoint"), py::arg("key"), py::arg("cache") = py::none())
        .def_readonly("endpoint", &Raw::endpoint)
        .def_readonly("key", &Raw::key)
        .def_static("_build_cache_key_prefix", [](py::object model_id, py::object features) {
            return Raw::_build_cache_key_prefix(to_value(model_id), strings(features).value_or(std::vector<std::string>{}));
        });

    using Azure = pdf::AzureAIDocumentIntelligenceLoader;
    qavo::binding::bind_loader<Azure>(m, "qavo_vodoziv.loader.pdf.azure_ai_document_intelligence_loader",
                                      "AzureAIDocumentIntelligenceLoader")
        .def(py::init([](py::object endpoint, py::object key, py::object raw_cache_class, std::string model_id,
                         py::object features, py::object extraction_level) {
                 return std::make_shared<Azure>(optional_text(endpoint), optional_text(key),
                                                as_cache_class(raw_cache_class), std::move(model_id), strings(features),
                                                level_value(extraction_level));
             }),
             py::arg("endpoint") = py::none(), py::arg("key") = py::none(), py::arg("raw_cache_class") = py::none(),
             py::arg("model_id") = pdf::DEFAULT_MODEL_ID, py::arg("features") = py::none(),
             py::arg("extraction_level") = pdf::DEFAULT_EXTRACTION_LEVEL)
        .def_readonly("default_endpoint", &Azure::default_endpoint)
        .def_readonly("default_key", &Azure::default_key)
        .def_readonly("default_model_id", &Azure::default_model_id)
        .def_readonly("default_features", &Azure::default_features)
        .def_readonly("default_extraction_level", &Azure::default_extraction_level)
        .def_readonly_static("INCH_TO_POINT", &Azure::INCH_TO_POINT)
        .def_static("_polygon_to_coordinates", [](py::object polygon) { return Azure::_polygon_to_coordinates(to_value(polygon)); })
        .def_static("_build_scored_word_spans", [](py::object raw) { return Azure::_build_scored_word_spans(to_value(raw)); });

    using VRaw = pdf::VYREXVisionOCRRawLoader;
    qavo::binding::bind_loader<VRaw>(m, "qavo_vodoziv.loader.pdf.vyrex_vision_ocr_raw_loader", "VYREXVisionOCRRawLoader")
        .def(py::init([](py::object username, py::object password, py::object api_key, std::string endpoint,
                         py::object timeout, py::object cache) {
                 return std::make_shared<VRaw>(optional_text(username), optional_text(password), optional_text(api_key),
                                               std::move(endpoint), to_value(timeout), as_raw_cache(cache));
             }),
             py::arg("username") = py::none(), py::arg("password") = py::none(), py::arg("api_key") = py::none(),
             py::arg("endpoint") = pdf::VYREX_DEFAULT_ENDPOINT, py::arg("timeout") = pdf::VYREX_DEFAULT_TIMEOUT_SECONDS,
             py::arg("cache") = py::none())
        .def_readonly("default_username", &VRaw::default_username)
        .def_readonly("default_password", &VRaw::default_password)
        .def_readonly("default_api_key", &VRaw::default_api_key)
        .def_readonly("default_endpoint", &VRaw::default_endpoint)
        .def_property_readonly("default_timeout", [](const VRaw& r) { return from_value(r.default_timeout); })
        .def_static("_build_cache_key_prefix", &VRaw::_build_cache_key_prefix);

    using VOcr = pdf::VYREXVisionOCRLoader;
    qavo::binding::bind_loader<VOcr>(m, "qavo_vodoziv.loader.pdf.vyrex_vision_ocr_loader", "VYREXVisionOCRLoader")
        .def(py::init([](std::shared_ptr<VRaw> raw_loader, py::object raw_cache_class) {
                 return std::make_shared<VOcr>(std::move(raw_loader), as_cache_class(raw_cache_class));
             }),
             py::arg("raw_loader"), py::arg("raw_cache_class") = py::none())
        .def_readonly("raw_loader", &VOcr::raw_loader);

    using VLayout = pdf::VYREXVisionOCRLayoutLoader;
    qavo::binding::bind_loader<VLayout>(m, "qavo_vodoziv.loader.pdf.vyrex_vision_ocr_layout_loader",
                                        "VYREXVisionOCRLayoutLoader")
        .def(py::init([](std::shared_ptr<VRaw> raw_loader, py::object raw_cache_class) {
                 return std::make_shared<VLayout>(std::move(raw_loader), as_cache_class(raw_cache_class));
             }),
             py::arg("raw_loader"), py::arg("raw_cache_class") = py::none())
        .def_readonly("raw_loader", &VLayout::raw_loader);
}
