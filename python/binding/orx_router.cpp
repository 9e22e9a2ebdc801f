// Python binding of the stage routers.
#include <pybind11/stl.h>

#include "base/stage_binding.hpp"
#include "qavo_vodoziv/orx_router/converter_router.hpp"
#include "qavo_vodoziv/orx_router/downloader_router.hpp"
#include "qavo_vodoziv/orx_router/loader_router.hpp"
#include "qavo_vodoziv/orx_router/parser_router.hpp"

namespace py = pybind11;
namespace orx = qavo_vodoziv::orx_router;
using qavo::binding::from_value;
using qavo::binding::to_kwargs;
using qavo::binding::to_value;
using qavo::binding::without_gil;

namespace {

/// The router result with its value as the member of the Python type enumeration.
py::dict result_with_member(const qavo::support::Value& answer, const char* enum_module, const char* enum_name) {
    // The enumeration is imported on every call, so the member type is whatever the Python module
    // currently defines.
    py::object enumeration = py::module_::import(enum_module).attr(enum_name);
    py::dict out;
    // Each value must be a string, and each key maps to the enumeration called with that string.
    // For example, {"loader_type": "pdf_loader"} becomes {"loader_type":
    // LoaderType("pdf_loader")}; a string that is not a member raises in Python.
    for (const auto& [key, value] : answer.items()) out[py::str(key)] = enumeration(value.get<std::string>());
    return out;
}

/// Defines a router's `route`, whose help `help` names the key of the router's own answer.
template <class Router>
void def_route(qavo::binding::Class<Router, orx::BaseORXRouter, std::shared_ptr<Router>>& cls, const char* enum_module,
               const char* enum_name, const char* source_type, const char* help) {
    // Extra positional arguments are accepted and ignored; only source and keyword arguments reach
    // the router.
    cls.def(
        "route",
        [enum_module, enum_name](Router& self, py::object source, py::args, py::kwargs kwargs) {
            // path_or_record_value lets path objects and element records be turned into values
            // along with plain JSON data.
            qavo::support::Value value = to_value(source, &qavo::binding::path_or_record_value);
            qavo::support::Kwargs k = to_kwargs(kwargs);
            // Keywords are checked while the GIL is still held, before the routing call.
            qavo::binding::check_stage_keywords(self, "route", k);
            // Routing runs with the GIL released; the answer is turned back into Python objects
            // only after the GIL is held again.
            qavo::support::Value answer = without_gil([&] { return self.route(value, k); });
            return result_with_member(answer, enum_module, enum_name);
        },
        py::arg("source"), qavo::binding::Typed{{"source", source_type}, {"return", qavo::binding::types::kResult}}, help);
}

/// The contract base every router derives from, as `_CoreORXRouter`.
void bind_router_contract(py::module_& m) {
    // Binds the contract base of the routers; every router class below names BaseORXRouter as its
    // base, so it must already be registered.
    auto base_module = qavo::binding::core_module(m, "qavo_vodoziv.orx_router.base_orx_router");
    qavo::binding::Class<orx::BaseORXRouter, std::shared_ptr<orx::BaseORXRouter>> base(base_module, "_CoreORXRouter");
    // Marks the bound class with the contract name it stands for.
    base.attr("_qavo_contract") = "BaseORXRouter";
}

/// Gives a router class the `logger` class attribute: Python's logger named after the class.
void set_class_logger(py::handle cls) {
    // The logger is stored on the class and named after that class's __name__; a Python subclass
    // finds the same attribute through inheritance unless it sets its own.
    cls.attr("logger") = py::module_::import("logging").attr("getLogger")(cls.attr("__name__"));
}

/// Binds LoaderRouter: its constructor (a Python subclass logs under its own class name), its
/// loader names, its steps and the module's `_YOUTUBE_PATTERN`.
void bind_loader_router(py::module_& m) {
    using namespace qavo::binding;
    // LoaderRouter is bound with BaseORXRouter as its base, which requires bind_router_contract to
    // have run first.
    auto loader = bind_class<orx::LoaderRouter, orx::BaseORXRouter>(m, "qavo_vodoziv.orx_router.loader_router",
                                                                    "LoaderRouter",
        "Says which loader fits a file: `route(source)` reads the file's extension and content and "
        "answers {\"loader_type\": ...} (\"pdf_loader\", \"docx_loader\", \"html_loader\", ... or "
        "\"uncategorized\").");
    // A Python subclass logs under its own class name.
    loader.def("__init__", [](py::detail::value_and_holder& v_h) {
              // The name read from v_h is the class actually being instantiated, so a Python
              // subclass passes its own name to the router.
              const std::string name = python_class_name(v_h);
              // Named only forwards the name to the LoaderRouter constructor, so an instance can
              // be built through make_shared.
              struct Named : orx::LoaderRouter {
                  explicit Named(const std::string& n) : LoaderRouter(n) {}
              };
              // Construction runs with the GIL released.
              std::shared_ptr<orx::LoaderRouter> router = without_gil([&] { return std::make_shared<Named>(name); });
              // The value pointer is set before init_instance, and init_instance receives the
              // shared_ptr holder, so the Python instance shares ownership of the router.
              v_h.value_ptr() = router.get();
              v_h.type->init_instance(v_h.inst, &router);
          }, py::detail::is_new_style_constructor())
        .def_property_readonly("txt_loader", [](const orx::LoaderRouter& r) { return r.txt_loader; })
        .def_property_readonly("image_loader", [](const orx::LoaderRouter& r) { return r.image_loader; })
        .def("_is_youtube_url", &orx::LoaderRouter::_is_youtube_url, py::arg("source"))
        .def("_determine_loader_type",
             [](const orx::LoaderRouter& r, const std::string& source) {
                 // Loader type detection runs with the GIL released.
                 return without_gil([&] { return r._determine_loader_type(source); });
             },
             py::arg("source"))
        .def("_determine_json_loader_type",
             [](const orx::LoaderRouter& r, const std::string& source) {
                 // JSON loader type detection also runs with the GIL released.
                 return without_gil([&] { return r._determine_json_loader_type(source); });
             },
             py::arg("source"))
        .def_static("_is_brasko_scrape_json", [](py::object d) { return orx::LoaderRouter::_is_brasko_scrape_json(to_value(d)); }, py::arg("data"))
        .def_static("_is_brasko_json", [](py::object d) { return orx::LoaderRouter::_is_brasko_json(to_value(d)); }, py::arg("data"))
        .def_static("_is_keldo_json", [](py::object d) { return orx::LoaderRouter::_is_keldo_json(to_value(d)); }, py::arg("data"))
        .def_static("_is_google_docs_json", [](py::object d) { return orx::LoaderRouter::_is_google_docs_json(to_value(d)); }, py::arg("data"))
        .def_static("_is_json_elements", [](py::object d) { return orx::LoaderRouter::_is_json_elements(to_value(d)); }, py::arg("elements"));
    // LoaderRouter's route answers its value as a LoaderType member.
    def_route(loader, "qavo_vodoziv.model.loader_type", "LoaderType", qavo::binding::types::kSource,
              "Reads the file or address `source` and answers a new map {\"loader_type\": ...} naming the loader "
              "that fits it; nothing is fetched and no stage is run.");
    // Exposes the C++ pattern under the module name that Python code imports.
    core_module(m, "qavo_vodoziv.orx_router.loader_router").attr("_YOUTUBE_PATTERN") = orx::YOUTUBE_PATTERN;
    def_class_logger(loader);
}

/// Binds ConverterRouter.
void bind_converter_router(py::module_& m) {
    using namespace qavo::binding;
    auto converter = bind_class<orx::ConverterRouter, orx::BaseORXRouter>(
        m, "qavo_vodoziv.orx_router.converter_router", "ConverterRouter",
        "Says which converter a file needs before loading: `route(source)` answers {\"converter_type\": "
        "...} (a DOC to DOCX conversion, ... or \"uncategorized\").");
    // A default constructor, plus the static extension helper.
    converter.def(py::init<>()).def_static("_get_extension", &orx::ConverterRouter::_get_extension, py::arg("source"));
    // ConverterRouter's route answers its value as a ConverterType member.
    def_route(converter, "qavo_vodoziv.model.converter_type", "ConverterType", qavo::binding::types::kSource,
              "Reads the extension of the file name `source` and answers a new map {\"converter_type\": ...} "
              "naming the converter the file needs; the file is not opened and no stage is run.");
    // Gives ConverterRouter its class-named logger.
    set_class_logger(converter);
}

/// Binds DownloaderRouter, its steps and the module's request constants.
void bind_downloader_router(py::module_& m) {
    using namespace qavo::binding;
    // One keyword-only setting, allow_private_addresses, whose default comes from the C++ class
    // constant.
    static const qavo::support::Settings kSettings =
        qavo::support::Settings{{"allow_private_addresses", "bool", orx::DownloaderRouter::kDefaultAllowPrivateAddresses,
                                 "loopback and private network addresses looked at"}}
            .keyword_only();
    auto downloader = bind_class<orx::DownloaderRouter, orx::BaseORXRouter>(
        m, "qavo_vodoziv.orx_router.downloader_router", "DownloaderRouter",
        "Says which downloader fits an address: `route(source)` answers {\"downloader_type\": ...} (a "
        "direct file, a Google Drive file, a web page, ...).");
    // The single bool constructor argument is exposed through kSettings, so it is given by
    // keyword.
    downloader.def(py::init<bool>(), settings(kSettings))
        .def_property_readonly("allow_private_addresses", &orx::DownloaderRouter::allow_private_addresses)
        .def("_is_youtube_url", &orx::DownloaderRouter::_is_youtube_url, py::arg("source"))
        .def("_is_google_drive_url", &orx::DownloaderRouter::_is_google_drive_url, py::arg("source"))
        .def("_is_direct_file_url",
             [](const orx::DownloaderRouter& r, const std::string& source, std::optional<std::string> ca) {
                 // The CA certificate path is optional and defaults to None, which reaches C++ as
                 // an empty optional; the check runs with the GIL released.
                 return without_gil([&] { return r._is_direct_file_url(source, ca); });
             },
             py::arg("source"), py::arg("ca_certs_path") = py::none());
    // The source of this router is typed as a plain string, unlike the other routers.
    def_route(downloader, "qavo_vodoziv.model.downloader_type", "DownloaderType", "str",
              "Reads the address `source` and answers a new map {\"downloader_type\": ...} naming the downloader "
              "that fits it; at most a HEAD request asks what the address serves, nothing is downloaded and no "
              "stage is run.");
    auto dmod = core_module(m, "qavo_vodoziv.orx_router.downloader_router");
    // Exported as a plain integer module attribute, alongside the C++ pattern below.
    dmod.attr("_HEAD_REQUEST_TIMEOUT") = 5;
    dmod.attr("_CONTENT_DISPOSITION_FILENAME_PATTERN") = orx::CONTENT_DISPOSITION_FILENAME_PATTERN;
    // Gives DownloaderRouter its class-named logger.
    set_class_logger(downloader);
}

/// Binds ParserRouter and its map of source types to parser types.
void bind_parser_router(py::module_& m) {
    using namespace qavo::binding;
    // ParserRouter is bound on the same contract base as the other routers.
    auto parser = bind_class<orx::ParserRouter, orx::BaseORXRouter>(m, "qavo_vodoziv.orx_router.parser_router",
                                                                    "ParserRouter",
        "Says which parser fits loaded elements: `route(elements)` reads the source type of the first "
        "element and answers {\"parser_type\": ...} (\"pdf_parser\", \"html_parser\", ... or \"uncategorized\").");
    // Each read builds a new dict, so changing the returned dict does not change the router's map.
    parser.def(py::init<>()).def_property_readonly("source_type_to_parser_type", [](const orx::ParserRouter& r) {
        py::object enumeration = py::module_::import("qavo_vodoziv.model.parser_type").attr("ParserType");
        py::dict out;
        // Each value becomes a ParserType member; a value that is not a member raises when the
        // property is read.
        for (const auto& [k, v] : r.source_type_to_parser_type) out[py::str(k)] = enumeration(v);
        return out;
    });
    // ParserRouter's route answers its value as a ParserType member.
    def_route(parser, "qavo_vodoziv.model.parser_type", "ParserType", qavo::binding::types::kElements,
              "Reads the loaded elements `source` (an element list, or the path of a JSON file holding one) and "
              "answers a new map {\"parser_type\": ...} naming the parser that fits their source type; no stage "
              "is run.");
    // Gives ParserRouter its class-named logger.
    set_class_logger(parser);
}

}  // namespace

void init_orx_router(py::module_& m) {
    // The contract base is bound first because each router below names BaseORXRouter as its base
    // class.
    bind_router_contract(m);
    bind_loader_router(m);
    bind_converter_router(m);
    bind_downloader_router(m);
    bind_parser_router(m);
}
