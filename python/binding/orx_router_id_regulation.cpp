// Python binding of the regulation routers, the route assessor and the corruption checks.
#include <pybind11/stl.h>

#include "common.hpp"
#include "qavo_vodoziv/orx_router/id_regulation/id_regulation_chunker_router.hpp"
#include "qavo_vodoziv/orx_router/id_regulation/id_regulation_corruption_checker.hpp"
#include "qavo_vodoziv/orx_router/id_regulation/id_regulation_loader_router.hpp"
#include "stage_binding.hpp"

namespace py = pybind11;
namespace orx = qavo_vodoziv::orx_router;
namespace rt = qavo_vodoziv::orx_router::id_regulation;
using qavo::support::Value;

void init_orx_router_id_regulation(py::module_& m) {
    using namespace qavo::binding;
    auto loader = bind_class<rt::IDRegulationLoaderRouter, orx::LoaderRouter>(
        m, "qavo_vodoziv.orx_router.id_regulation.id_regulation_loader_router", "IDRegulationLoaderRouter");
    loader.def(py::init([](std::optional<std::tuple<long long, long long, long long>> config) {
                   std::optional<rt::RouteAssessorConfig> c;
                   if (config) c = rt::RouteAssessorConfig{std::get<0>(*config), std::get<1>(*config), std::get<2>(*config)};
                   return without_gil([&] { return std::make_shared<rt::IDRegulationLoaderRouter>(nullptr, c); });
               }),
               py::arg("config") = py::none())
        .def(
            "route",
            [](rt::IDRegulationLoaderRouter& self, py::object source, py::args, py::kwargs kwargs) {
                Value value = to_value(source);
                qavo::support::Kwargs k = to_kwargs(kwargs);
                Value answer = without_gil([&] { return self.route(value, k); });
                py::dict out = from_value(answer);
                out["loader_type"] =
                    py::module_::import("qavo_vodoziv.model.loader_type").attr("LoaderType")(out["loader_type"]);
                return out;
            },
            py::arg("source"));
    core_module(m, "qavo_vodoziv.orx_router.id_regulation.id_regulation_loader_router").attr("ROUTE_DECISION_KEY") =
        rt::ROUTE_DECISION_KEY;

    auto chunker = bind_class<rt::IDRegulationChunkerRouter, orx::BaseORXRouter>(
        m, "qavo_vodoziv.orx_router.id_regulation.id_regulation_chunker_router", "IDRegulationChunkerRouter");
    chunker.def(py::init<>())
        .def(
            "route",
            [](rt::IDRegulationChunkerRouter& self, py::object source, py::args, py::kwargs kwargs) {
                // A value that is no JSON (a path object) is no element list: the router warns.
                Value value = is_json_like(source) ? to_value(source) : Value();
                qavo::support::Kwargs k = to_kwargs(kwargs);
                Value answer = without_gil([&] { return self.route(value, k); });
                py::dict out = from_value(answer);
                out["chunker_type"] =
                    py::module_::import("qavo_vodoziv.model.chunker_type").attr("ChunkerType")(out["chunker_type"]);
                return out;
            },
            py::arg("source"));

    py::module_ checks = core_module(m, "qavo_vodoziv.orx_router.id_regulation.id_regulation_corruption_checker");
    checks.def(
        "find_corruption",
        [](py::object elements, std::optional<std::string> title, std::optional<std::string> about) {
            Value v = to_value(elements);
            return from_value(rt::find_corruption(v, title, about));
        },
        py::arg("elements"), py::arg("title"), py::arg("about"));
    checks.def("classify_glued_pasal", &rt::classify_glued_pasal, py::arg("text"));
    checks.def("match_scan_error_keyword", &rt::match_scan_error_keyword, py::arg("word"));
}
