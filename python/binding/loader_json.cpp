// Python binding of the JSON element and service-result loaders.

#include <pybind11/stl.h>

#include "common.hpp"
#include "qavo_vodoziv/loader/json/brasko_json_loader.hpp"
#include "qavo_vodoziv/loader/json/brasko_scrape_json_loader.hpp"
#include "qavo_vodoziv/loader/json/json_elements_loader.hpp"
#include "qavo_vodoziv/loader/json/keldo_json_loader.hpp"
#include "stage_binding.hpp"

namespace py = pybind11;
namespace json = qavo_vodoziv::loader::json;
using qavo::binding::from_value;
using qavo::binding::to_value;

void init_loader_json(py::module_& m) {
    qavo::binding::core_module(m, "qavo_vodoziv.loader.json.json_elements_loader").attr("JSON") = json::JSON;
    qavo::binding::bind_loader<json::JSONElementsLoader>(m, "qavo_vodoziv.loader.json.json_elements_loader",
                                                         "JSONElementsLoader")
        .def(py::init<>());
    qavo::binding::bind_loader<json::BraskoJSONLoader>(m, "qavo_vodoziv.loader.json.brasko_json_loader", "BraskoJSONLoader")
        .def(py::init<>())
        .def_static("_normalize_value", [](py::handle v) { return json::BraskoJSONLoader::_normalize_value(to_value(v)); },
                    py::arg("value"));
    qavo::binding::core_module(m, "qavo_vodoziv.loader.json.brasko_scrape_json_loader").attr("BRASKO_SCRAPE_RESULT_KEY") =
        json::BRASKO_SCRAPE_RESULT_KEY;
    qavo::binding::bind_loader<json::BraskoScrapeJSONLoader>(m, "qavo_vodoziv.loader.json.brasko_scrape_json_loader",
                                                             "BraskoScrapeJSONLoader")
        .def(py::init<>())
        .def_static("_normalize_value",
                    [](py::handle v) { return json::BraskoScrapeJSONLoader::_normalize_value(to_value(v)); }, py::arg("value"));
    qavo::binding::bind_loader<json::KeldoJSONLoader>(m, "qavo_vodoziv.loader.json.keldo_json_loader", "KeldoJSONLoader")
        .def(py::init<bool, bool>(), py::arg("include_json") = true, py::arg("include_markdown") = true)
        .def_readwrite("include_json", &json::KeldoJSONLoader::include_json)
        .def_readwrite("include_markdown", &json::KeldoJSONLoader::include_markdown)
        .def_static("_normalize_value", [](py::handle v) { return json::KeldoJSONLoader::_normalize_value(to_value(v)); },
                    py::arg("value"));
}
