// Python binding of the regulation routers, the route assessor and the corruption checks.
#include <pybind11/stl.h>

#include "base/records.hpp"
#include "base/stage_binding.hpp"
#include "qavo_vodoziv/orx_router/id_regulation/id_regulation_chunker_router.hpp"
#include "qavo_vodoziv/orx_router/id_regulation/id_regulation_corruption_checker.hpp"
#include "qavo_vodoziv/orx_router/id_regulation/id_regulation_loader_router.hpp"
#include "support/system/interrupt.hpp"

namespace py = pybind11;
namespace orx = qavo_vodoziv::orx_router;
namespace rt = qavo_vodoziv::orx_router::id_regulation;
using qavo::support::Value;

namespace {

using namespace qavo::binding;

// The Python module holding RouteDecision and RouteReason, imported at each conversion.
constexpr const char* kDecisionModule = "qavo_vodoziv.orx_router.id_regulation.route_decision";
// The Python module holding RouteAssessment, and also where the assessor class is bound.
constexpr const char* kAssessorModule = "qavo_vodoziv.orx_router.id_regulation.id_regulation_route_assessor";

/// The Python `RouteDecision` of a C++ decision.
py::object decision_to_python(const rt::RouteDecision& d) {
    // Imports happen on every call, so the decision is built from the module's current classes.
    py::module_ decisions = py::module_::import(kDecisionModule);
    py::object reason = decisions.attr("RouteReason");
    py::list reasons;
    for (rt::RouteReason r : d.reasons)
        reasons.append(reason(std::string(qavo_vodoziv::utils::id_regulation::enum_value(r))));
    // The route string becomes a LoaderType member; a route that is not a member raises in Python.
    py::object route = py::module_::import("qavo_vodoziv.model.loader_type").attr("LoaderType")(d.route);
    return decisions.attr("RouteDecision")(py::arg("route") = route, py::arg("reasons") = reasons,
                                           py::arg("metrics") = from_value(d.metrics));
}

/// A C++ decision from any object with `route`, `reasons` and `metrics`.
rt::RouteDecision decision_from_python(py::handle d) {
    rt::RouteDecision out;
    // The route is read as the str() of the object's route attribute.
    out.route = py::str(d.attr("route")).cast<std::string>();
    for (py::handle r : d.attr("reasons")) {
        std::string value = py::str(r).cast<std::string>();
        // Each reason is matched through its str() form; an unknown value raises ValueError naming
        // it.
        auto member = qavo_vodoziv::utils::id_regulation::enum_from_value<rt::RouteReason>(value);
        if (!member) throw py::value_error("'" + value + "' is not a valid RouteReason");
        out.reasons.push_back(*member);
    }
    // A missing metrics attribute and a None value both give an empty object.
    py::object metrics = py::getattr(d, "metrics", py::none());
    out.metrics = metrics.is_none() ? Value::object() : to_value(metrics);
    return out;
}

/// Thresholds from a `RouteAssessorConfig` (or any object with its three fields); None gives the defaults.
rt::RouteAssessorConfig config_from_python(py::handle c) {
    rt::RouteAssessorConfig out;
    // None gives the default-constructed thresholds.
    if (c.is_none()) return out;
    // Otherwise each of the three attributes is required and cast to long long; a missing one
    // raises AttributeError.
    out.max_article_step = c.attr("max_article_step").cast<long long>();
    out.min_trusted_run_length = c.attr("min_trusted_run_length").cast<long long>();
    out.min_trusted_set_size = c.attr("min_trusted_set_size").cast<long long>();
    return out;
}

/// The host's exception as the library's, with the host's traceback for the router's warning;
/// a request to stop (KeyboardInterrupt, SystemExit) passes the router and reaches the caller
/// as it was raised.
[[noreturn]] void rethrow_assessor_error(py::error_already_set& e) {
    // Only errors derived from Exception are converted; KeyboardInterrupt and SystemExit, which do
    // not derive from Exception, are rethrown as host errors unchanged.
    if (!e.matches(PyExc_Exception)) rethrow_host_error(e);
    std::string type = py::str(e.type().attr("__name__")).cast<std::string>();
    std::string message = py::str(e.value()).cast<std::string>();
    std::string traceback = host_traceback(e);
    // An empty message falls back to the type name: ValueError() with no text gives "ValueError".
    throw rt::HostAssessorError(message.empty() ? type : message, traceback);
}

/// An assessor written in Python (any object with `assess(source)`): the router reads the
/// decision of what it answers.
class PythonAssessor : public rt::IDRegulationRouteAssessor {
public:
    // Holds the Python object; every use and release happens under the GIL.
    explicit PythonAssessor(py::object obj) : obj_(std::move(obj)) {}
    ~PythonAssessor() override {
        // The GIL is taken before the reference is dropped, because the last owner may release it
        // on a thread that runs without the GIL.
        qavo::binding::GilAcquire gil;
        obj_ = py::object();
    }
    rt::RouteAssessment assess(const std::string& source) override {
        // assess is called from the router, which runs with the GIL released, so the GIL is taken
        // here.
        qavo::binding::GilAcquire gil;
        try {
            py::object answer = obj_.attr("assess")(source);
            // Only the decision attribute of the answer is read; the parsed elements are always
            // answered as an empty array.
            return {decision_from_python(answer.attr("decision")), Value::array()};
        } catch (py::error_already_set& e) {
            // rethrow_assessor_error never returns, so no return statement is needed after the
            // catch.
            rethrow_assessor_error(e);
        }
    }

private:
    py::object obj_;
};

rt::IDRegulationRouteAssessorPtr as_assessor(py::handle obj) {
    // None, or any object whose truth value is false, gives no assessor.
    if (obj.is_none() || !PyObject_IsTrue(obj.ptr())) return nullptr;
    if (py::isinstance<rt::IDRegulationRouteAssessor>(obj)) {
        // A Python subclass of the bound assessor may replace `assess`: go through Python then.
        py::object bound = py::type::of<rt::IDRegulationRouteAssessor>();
        // A bound assessor is used directly only when its class's assess is the bound one. For
        // example, IDRegulationRouteAssessor() is used as is, while a subclass overriding assess
        // is wrapped so that its Python method runs.
        if (py::type::of(obj).attr("assess").is(bound.attr("assess")))
            return obj.cast<rt::IDRegulationRouteAssessorPtr>();
    }
    // Any other object with an assess method is wrapped and called through Python.
    return std::make_shared<PythonAssessor>(py::reinterpret_borrow<py::object>(obj));
}

/// The regulation loader router.
void bind_id_regulation_loader_router(py::module_& m) {
    using namespace qavo::binding;

    // Both settings default to None.
    static const qavo::support::Settings kSettings{
        {"assessor", "Any", nullptr, "the trial parse; default: IDRegulationRouteAssessor()"},
        {"config", "Any", nullptr, "a RouteAssessorConfig of the gates' thresholds; default: RouteAssessorConfig()"}};
    auto loader = bind_class<rt::IDRegulationLoaderRouter, orx::LoaderRouter>(
        m, "qavo_vodoziv.orx_router.id_regulation.id_regulation_loader_router", "IDRegulationLoaderRouter",
        "Decides whether a regulation PDF's text layer can be read locally or needs the cloud PDF "
        "loader: `route(source)` runs a trial parse through the `assessor` (five gates: no structure, "
        "unknown legislation type, an amendment, a damaged text layer, holes in the article numbers) and "
        "answers {\"loader_type\": ..., \"route_decision\": {route, reasons, metrics}}. `config` sets the "
        "gates' thresholds.");
    loader.def(py::init([](py::object assessor, py::object config) {
                   rt::IDRegulationRouteAssessorPtr a = as_assessor(assessor);
                   std::optional<rt::RouteAssessorConfig> c;
                   // When config is None the router receives an empty optional rather than a
                   // default config.
                   if (!config.is_none()) c = config_from_python(config);
                   // The router is built with the GIL released.
                   return without_gil([&] { return std::make_shared<rt::IDRegulationLoaderRouter>(a, c); });
               }),
               settings(kSettings))
        .def(
            "route",
            [](rt::IDRegulationLoaderRouter& self, py::object source, py::args, py::kwargs kwargs) {
                // The source is converted the same way as in the generic routers.
                Value value = to_value(source, &qavo::binding::path_or_record_value);
                qavo::support::Kwargs k = to_kwargs(kwargs);
                qavo::binding::check_stage_keywords(self, "route", k);
                Value answer = without_gil([&] { return self.route(value, k); });
                py::dict out = from_value(answer);
                py::object loader_type = py::module_::import("qavo_vodoziv.model.loader_type").attr("LoaderType");
                // The loader type string becomes a LoaderType member.
                out["loader_type"] = loader_type(out["loader_type"]);
                if (out.contains(rt::ROUTE_DECISION_KEY)) {
                    // The decision's map carries the enumeration members, as its record would.
                    py::dict decision = out[rt::ROUTE_DECISION_KEY.c_str()];
                    // The decision's route is set to the same LoaderType member as the top-level
                    // loader_type.
                    decision["route"] = out["loader_type"];
                    py::object reason = py::module_::import(kDecisionModule).attr("RouteReason");
                    py::list reasons;
                    // Each reason string becomes a RouteReason member.
                    for (py::handle r : decision["reasons"]) reasons.append(reason(r));
                    decision["reasons"] = reasons;
                }
                return out;
            },
            py::arg("source"), Typed{{"source", types::kSource}, {"return", types::kResult}},
            "Runs the trial parse of the regulation PDF `source` and answers a new map {\"loader_type\": ..., "
            "\"route_decision\": {route, reasons, metrics}} naming the loader that fits it.");
}

/// The key the loader router's decision travels under.
void bind_id_regulation_loader_router_constants(py::module_& m) {
    using namespace qavo::binding;

    // Exposes the C++ key on the Python module.
    core_module(m, "qavo_vodoziv.orx_router.id_regulation.id_regulation_loader_router").attr("ROUTE_DECISION_KEY") =
        rt::ROUTE_DECISION_KEY;
}

/// The regulation chunker router.
void bind_id_regulation_chunker_router(py::module_& m) {
    using namespace qavo::binding;

    auto chunker = bind_class<rt::IDRegulationChunkerRouter, orx::BaseORXRouter>(
        m, "qavo_vodoziv.orx_router.id_regulation.id_regulation_chunker_router", "IDRegulationChunkerRouter",
        "Says whether parsed elements go to the regulation chunker: `route(elements)` answers "
        "{\"chunker_type\": \"id_regulation_chunker\"} for elements the regulation parser tagged, else "
        "\"uncategorized\".");
    // A default constructor only; route is defined here rather than through def_route because the
    // source needs special handling.
    chunker.def(py::init<>())
        .def(
            "route",
            [](rt::IDRegulationChunkerRouter& self, py::object source, py::args, py::kwargs kwargs) {
                // A value that is no JSON (a path object) is no element list: the router warns.
                // Element records stand for their maps.
                const bool json = is_json_like(source, &qavo::binding::record_value);
                qavo::support::Kwargs k = to_kwargs(kwargs);
                qavo::binding::check_stage_keywords(self, "route", k);
                Value answer;
                // This branch calls route_each with the GIL held, because its callback reads
                // Python list items.
                if (json && py::isinstance<py::list>(source)) {
                    // A list is read one element at a time: it is never copied whole.
                    py::list items = py::reinterpret_borrow<py::list>(source);
                    size_t next = 0;
                    answer = self.route_each([&](Value& item) {
                        // Returning false ends the walk; an empty list ends it on the first call.
                        if (next >= items.size()) return false;
                        // Each item is converted only when it is reached, with records read
                        // through record_value.
                        item = to_value(items[next++], &qavo::binding::record_value);
                        return true;
                    });
                } else {
                    // A source that is not JSON-like reaches the router as an empty Value.
                    Value value = json ? to_value(source, &qavo::binding::record_value) : Value();
                    answer = without_gil([&] { return self.route(value, k); });
                }
                py::dict out = from_value(answer);
                out["chunker_type"] =
                    py::module_::import("qavo_vodoziv.model.chunker_type").attr("ChunkerType")(out["chunker_type"]);
                return out;
            },
            py::arg("source"), Typed{{"source", types::kElements}, {"return", types::kResult}},
            "Reads the parsed elements `source` and answers a new map {\"chunker_type\": ...} naming the chunker "
            "that fits them; no stage is run.");
}

/// The route assessor, which the loader router consults.
void bind_id_regulation_route_assessor(py::module_& m) {
    using namespace qavo::binding;

    // Both settings default to None.
    static const qavo::support::Settings kSettings{
        {"pymupdf_loader", "Any", nullptr, "the loader of the trial load; default: PyMuPDFLoader()"},
        {"config", "Any", nullptr, "a RouteAssessorConfig of the gates' thresholds; default: RouteAssessorConfig()"}};
    auto assessor = bind_class<rt::IDRegulationRouteAssessor>(m, kAssessorModule, "IDRegulationRouteAssessor",
        "The trial parse behind IDRegulationLoaderRouter: loads a regulation PDF with `pymupdf_loader`, "
        "tags it with the regulation parser and answers the RouteDecision of the gates set by `config`.");
    assessor
        .def(py::init([](py::object pymupdf_loader, py::object config) {
                 qavo_vodoziv::loader::BaseLoaderPtr loader;
                 // A None or falsy loader leaves the loader pointer null.
                 if (!pymupdf_loader.is_none() && py::bool_(pymupdf_loader)) loader = as_loader(pymupdf_loader);
                 // config_from_python turns None into the default thresholds.
                 rt::RouteAssessorConfig c = config_from_python(config);
                 return without_gil([&] { return std::make_shared<rt::IDRegulationRouteAssessor>(loader, c); });
             }),
             settings(kSettings))
        .def(
            "assess",
            [](rt::IDRegulationRouteAssessor& self, const qavo::binding::FsPath& source) {
                // The trial parse runs with the GIL released, and the result is converted once the
                // GIL is held again.
                rt::RouteAssessment a = without_gil([&] { return self.assess(source); });
                // Builds the Python RouteAssessment from the converted decision and parsed
                // elements.
                return py::module_::import(kAssessorModule)
                    .attr("RouteAssessment")(py::arg("decision") = decision_to_python(a.decision),
                                             py::arg("parsed_elements") = from_value(a.parsed_elements));
            },
            py::arg("source"),
            "Reads a regulation PDF with the local loader, parses it and answers the routing decision (local "
            "or cloud loader, with its reasons) together with the parsed elements.")
        .def(
            "_evaluate",
            [](const rt::IDRegulationRouteAssessor& self, py::object parsed) {
                Value v = to_value(parsed);
                // The evaluation runs with the GIL released on a converted copy of parsed.
                return decision_to_python(without_gil([&] { return self._evaluate(v); }));
            },
            py::arg("parsed"))
        .def(
            "_evaluate_corruption_checks",
            [](const rt::IDRegulationRouteAssessor& self, py::object parsed, py::object first_resolved_element,
               long long structural_signal_count, py::object legislation_type, py::object is_amendment) {
                Value v = to_value(parsed), first = to_value(first_resolved_element), type = to_value(legislation_type);
                // is_amendment is read by its Python truth value.
                bool amendment = py::bool_(is_amendment);
                return decision_to_python(without_gil([&] {
                    return self._evaluate_corruption_checks(v, first, structural_signal_count, type, amendment);
                }));
            },
            py::arg("parsed"), py::arg("first_resolved_element"), py::arg("structural_signal_count"),
            py::arg("legislation_type"), py::arg("is_amendment"))
        .def(
            "_get_first_resolved_element_metadata",
            [](const rt::IDRegulationRouteAssessor&, py::list parsed) -> py::object {
                // The caller's own metadata map, not a copy.
                Value v = to_value(parsed);
                // The C++ function answers a reference into v; its address is compared against
                // each element's metadata to find the position. For example, if it is v[2]'s
                // metadata, parsed[2]["metadata"] is returned, so edits reach the caller's list.
                const Value& found = rt::IDRegulationRouteAssessor::_get_first_resolved_element_metadata(v);
                for (size_t i = 0; i < v.size(); ++i)
                    if (&v[i].at("metadata") == &found) return parsed[i]["metadata"];
                // When no element matches, a new empty dict is returned.
                return py::dict();
            },
            py::arg("parsed"))
        .def(
            "_get_article_number_gaps",
            [](const rt::IDRegulationRouteAssessor& self, py::object parsed) {
                Value v = to_value(parsed);
                // Only the first member of the answered pair is returned to Python.
                return without_gil([&] { return self._get_article_number_gaps(v).first; });
            },
            py::arg("parsed"));
}

/// The functions of the corruption checker.
void bind_id_regulation_corruption_checker_functions(py::module_& m) {
    using namespace qavo::binding;

    auto checks = core_module(m, "qavo_vodoziv.orx_router.id_regulation.id_regulation_corruption_checker");
    checks.def(
        "find_corruption",
        [](py::object elements, std::optional<std::string> title, std::optional<std::string> about) {
            Value v = to_value(elements);
            // The elements are converted to a Value, and the result is converted back to Python
            // objects.
            return from_value(rt::find_corruption(v, title, about));
        },
        py::arg("elements"), py::arg("title"), py::arg("about"));
    // The C++ functions are bound directly; pybind11 converts the string argument and the result.
    checks.def("classify_glued_pasal", &rt::classify_glued_pasal, py::arg("text"));
    checks.def("match_scan_error_keyword", &rt::match_scan_error_keyword, py::arg("word"));
}

}  // namespace

void init_orx_router_id_regulation(py::module_& m) {
    // The loader router is bound with LoaderRouter as its base, so that class must already be
    // registered in this module.
    bind_id_regulation_loader_router(m);
    bind_id_regulation_loader_router_constants(m);
    bind_id_regulation_chunker_router(m);
    bind_id_regulation_route_assessor(m);
    bind_id_regulation_corruption_checker_functions(m);
}
