// Python binding of the JSON element and service-result loaders.

#include <pybind11/stl.h>

#include "base/records.hpp"
#include "base/stage_binding.hpp"
#include "qavo_vodoziv/loader/json/brasko_json_loader.hpp"
#include "qavo_vodoziv/loader/json/brasko_scrape_json_loader.hpp"
#include "qavo_vodoziv/loader/json/json_elements_loader.hpp"
#include "qavo_vodoziv/loader/json/keldo_json_loader.hpp"

namespace py = pybind11;
namespace json = qavo_vodoziv::loader::json;
using qavo::binding::from_value;
using qavo::binding::to_value;

namespace {

using qavo::support::Value;
using qavo_vodoziv::model::Element;
using Elements = std::vector<Element>;

// Each pointed-to row is converted to a Python value. The pointers must still refer to live values
// for the whole call.
py::list rows_to_py(const std::vector<const Value*>& rows) {
    py::list out;
    for (const Value* row : rows) out.append(from_value(*row));
    return out;
}

/// `_resolve_columns` and `_normalize_value` of the two Brasko loaders, open to Python subclasses.
template <class L>
struct ServiceRecordHooks final : qavo::binding::Hooked<L, ServiceRecordHooks<L>> {
    using qavo::binding::Hooked<L, ServiceRecordHooks<L>>::Hooked;
    // A hook's position in this array is the index passed to `hook` and `step` below: 0 is
    // `_resolve_columns` and 1 is `_normalize_value`.
    static constexpr const char* kHooks[] = {"_resolve_columns", "_normalize_value"};
    std::vector<std::string> _resolve_columns(const std::vector<const Value*>& rows, const Value* schema) const override {
        return this->hook(0, [&] { return L::_resolve_columns(rows, schema); }, [&](py::object fn) {
            // A Python override gets the rows as a list and the schema as a value, or None when
            // there is no schema. Its answer must cast to a list of str, or the cast fails.
            return fn(rows_to_py(rows), schema ? from_value(*schema) : py::none()).template cast<std::vector<std::string>>();
        });
    }
    std::string _normalize_value(const Value& value) const override {
        // `step` hands the value to a Python override, if there is one, and falls back to the C++
        // step otherwise.
        return this->step(1, [&] { return L::_normalize_value(value); }, value);
    }
};

// Both Brasko loaders are bound by this one template. It binds the class with the hooks subclass,
// its logger and a constructor that builds the hooks object, and it exposes the C++ steps by their
// Python names.
template <class L, class... Init>
qavo::binding::Class<L, ServiceRecordHooks<L>, qavo_vodoziv::loader::BaseLoader, std::shared_ptr<L>> bind_service_loader(
    py::module_& m, const char* path, const char* name, const char* help) {
    using Hooks = ServiceRecordHooks<L>;
    auto cls = qavo::binding::bind_loader<L, Hooks>(m, path, name, help);
    qavo::binding::def_class_logger(cls);
    // Construction builds the hooks subclass rather than `L` itself, so overrides written in a
    // Python subclass are found when the C++ loader calls its steps.
    cls.def("__init__", qavo::binding::hooked_init<Hooks>([] { return std::make_shared<Hooks>(); }),
            py::detail::is_new_style_constructor())
        .def(
            "_resolve_columns",
            [](const L& self, py::handle rows, py::handle schema) {
                // The rows are converted into one value and iterated as an array. The pointers in
                // `refs` point into `given`, which lives until this lambda returns.
                Value given = to_value(rows);
                std::vector<const Value*> refs;
                for (const Value& row : given) refs.push_back(&row);
                // A None schema becomes a null pointer. Otherwise the converted value's address is
                // passed, and that value lives until the call below returns.
                Value schema_value = schema.is_none() ? Value() : to_value(schema);
                // The qualified `L::` call bypasses virtual dispatch. A Python override that calls
                // this through `super()` therefore reaches the C++ step instead of re-entering its
                // own hook.
                return self.L::_resolve_columns(refs, schema.is_none() ? nullptr : &schema_value);
            },
            py::arg("rows"), py::arg("schema"));
    qavo::binding::def_step(cls, "_normalize_value", [](const L& self, const Value& value) { return self.L::_normalize_value(value); },
                            py::arg("value"));
    // The class is handed back so the caller may add more to it.
    return cls;
}

struct KeldoJSONLoaderHooks final : qavo::binding::Hooked<json::KeldoJSONLoader, KeldoJSONLoaderHooks> {
    using Hooked::Hooked;
    // Index 0 is `_build_table_element` and index 1 is `_normalize_value`, in this order.
    static constexpr const char* kHooks[] = {"_build_table_element", "_normalize_value"};
    Element _build_table_element(const Value& json_data, const Value& base_metadata_dict) const override {
        // Both values are handed to a Python override if one exists; otherwise the C++ step runs.
        return step(0, [&] { return KeldoJSONLoader::_build_table_element(json_data, base_metadata_dict); }, json_data,
                    base_metadata_dict);
    }
    std::string _normalize_value(const Value& value) const override {
        return step(1, [&] { return KeldoJSONLoader::_normalize_value(value); }, value);
    }
};

struct JSONElementsLoaderHooks final : qavo::binding::Hooked<json::JSONElementsLoader, JSONElementsLoaderHooks> {
    using Hooked::Hooked;
    static constexpr const char* kHooks[] = {"_update_elements_file_id"};
    Elements& _update_elements_file_id(Elements& elements, const std::string& new_file_id) const override {
        // The C++ step updates its argument in place and returns it. The Python path keeps that
        // contract by converting the override's answer, assigning it into the caller's vector and
        // returning that same vector.
        return hook(
            0, [&]() -> Elements& { return JSONElementsLoader::_update_elements_file_id(elements, new_file_id); },
            [&](py::object fn) -> Elements& {
                elements = qavo::binding::elements_from_py(fn(qavo::binding::elements_to_py(elements), new_file_id));
                return elements;
            });
    }
};

}  // namespace

void init_loader_json(py::module_& m) {
    using qavo::binding::def_step;
    using qavo::binding::hooked_init;
    constexpr auto new_style = py::detail::is_new_style_constructor();
    // The constant is set on the module object that `core_module` answers for this module path.
    qavo::binding::core_module(m, "qavo_vodoziv.loader.json.json_elements_loader").attr("JSON") = json::JSON;
    auto elements_loader = qavo::binding::bind_loader<json::JSONElementsLoader, JSONElementsLoaderHooks>(
        m, "qavo_vodoziv.loader.json.json_elements_loader", "JSONElementsLoader",
        "Reads a saved element list (a JSON file of element maps, as `save_to_json` writes it) back: "
        "`load(source)` answers the element maps.");
    qavo::binding::def_class_logger(elements_loader);
    // Construction builds the hooks subclass, so Python subclasses' overrides of
    // `_update_elements_file_id` are seen by the C++ loader.
    elements_loader.def("__init__", hooked_init<JSONElementsLoaderHooks>([] { return std::make_shared<JSONElementsLoaderHooks>(); }),
                        new_style);
    elements_loader.def(
        "_update_elements_file_id",
        [](const json::JSONElementsLoader& self, py::handle elements, const std::string& new_file_id) {
            // The Python-facing step converts the element maps into records and updates them
            // through the qualified C++ step, which cannot re-enter a Python override. It answers
            // the records converted back.
            Elements records = qavo::binding::elements_from_py(elements);
            self.JSONElementsLoader::_update_elements_file_id(records, new_file_id);
            return qavo::binding::elements_to_py(records);
        },
        py::arg("elements"), py::arg("new_file_id"));
    bind_service_loader<json::BraskoJSONLoader>(m, "qavo_vodoziv.loader.json.brasko_json_loader", "BraskoJSONLoader",
        "Reads the JSON result of a Brasko crawl: `load(source)` answers one element per crawled page "
        "with its URL and title in the metadata.");
    // The result key constant is placed on its module before the loader class is bound.
    qavo::binding::core_module(m, "qavo_vodoziv.loader.json.brasko_scrape_json_loader").attr("BRASKO_SCRAPE_RESULT_KEY") =
        json::BRASKO_SCRAPE_RESULT_KEY;
    bind_service_loader<json::BraskoScrapeJSONLoader>(m, "qavo_vodoziv.loader.json.brasko_scrape_json_loader",
                                                      "BraskoScrapeJSONLoader",
        "Reads the JSON result of a Brasko scrape: `load(source)` answers the page's content as element "
        "maps with its URL in the metadata.");
    // Each entry gives a keyword's name, type text, default and description. They are listed in
    // the order of the constructor lambda's parameters, `include_json` then `include_markdown`.
    static const qavo::support::Settings kKeldoSettings{
        {"include_json", "bool", json::KeldoJSONLoader::kDefaultIncludeJson, "each result's raw JSON in its metadata"},
        {"include_markdown", "bool", json::KeldoJSONLoader::kDefaultIncludeMarkdown, "each result also as Markdown"}};
    auto keldo = qavo::binding::bind_loader<json::KeldoJSONLoader, KeldoJSONLoaderHooks>(
        m, "qavo_vodoziv.loader.json.keldo_json_loader", "KeldoJSONLoader",
        "Reads the JSON answer of the Keldo search service: `load(source)` answers its results as "
        "element maps, with the raw JSON (`include_json`) and a Markdown rendering (`include_markdown`).");
    qavo::binding::def_class_logger(keldo);
    // Both flags go to the hooks object's constructor. Afterwards they stay readable and writable
    // through the two fields bound below.
    keldo.def("__init__", hooked_init<KeldoJSONLoaderHooks>([](bool include_json, bool include_markdown) {
                  return std::make_shared<KeldoJSONLoaderHooks>(include_json, include_markdown);
              }),
              new_style, qavo::binding::settings(kKeldoSettings))
        .def_readwrite("include_json", &json::KeldoJSONLoader::include_json)
        .def_readwrite("include_markdown", &json::KeldoJSONLoader::include_markdown);
    def_step(keldo, "_build_table_element",
             [](const json::KeldoJSONLoader& self, const Value& json_data, const Value& base_metadata_dict) {
                 // The qualified call reaches the C++ step even when `self` is a Python subclass
                 // that overrides it.
                 return self.KeldoJSONLoader::_build_table_element(json_data, base_metadata_dict);
             },
             py::arg("json_data"), py::arg("base_metadata_dict"));
    // The C++ step is exposed under its Python name for direct calls and for `super()` from an
    // override.
    def_step(keldo, "_normalize_value",
             [](const json::KeldoJSONLoader& self, const Value& value) { return self.KeldoJSONLoader::_normalize_value(value); },
             py::arg("value"));
}
