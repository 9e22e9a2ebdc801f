// Converters: the unoserver converter (open to Python subclasses through
// `_cleanup_temporary_output`), its DOCX variant and its service client.
#include <optional>
#include <string>

#include "base/stage_binding.hpp"
#include "qavo_vodoziv/converter/unoserver_doc_to_docx_converter.hpp"

namespace cv = qavo_vodoziv::converter;
namespace py = pybind11;
using qavo::binding::Hooked;
using qavo::binding::without_gil;

namespace {

// Public module path given to UnoClient and UnoserverConverter as their `__module__`.
// location_member also imports it at run time to reach the Python UnoserverHostLocation
// enumeration, so it must be importable whenever a location is converted.
constexpr const char* kModule = "qavo_vodoziv.converter.unoserver_converter";
constexpr const char* kDocxModule = "qavo_vodoziv.converter.unoserver_doc_to_docx_converter";

// Shared by both hooked converters: `_cleanup_temporary_output` goes to a Python subclass's method
// of that name when there is one, and to T's own otherwise. Index 0 is the position of that name
// in each derived struct's kHooks, so both lists keep it first.
template <class T, class D>
struct CleanupHooks : Hooked<T, D> {
    using Hooked<T, D>::Hooked;
    void _cleanup_temporary_output(const std::string& path) const override {
        // The fallback names T:: explicitly, because a plain virtual call would land back in this
        // override and recurse.
        this->hook(0, [&] { T::_cleanup_temporary_output(path); }, [&](py::object fn) { fn(path); });
    }
};
struct ConverterHooks final : CleanupHooks<cv::UnoserverConverter, ConverterHooks> {
    using CleanupHooks::CleanupHooks;
    static constexpr const char* kHooks[] = {"_cleanup_temporary_output"};
};
struct DocxHooks final : CleanupHooks<cv::UnoserverDocToDocxConverter, DocxHooks> {
    using CleanupHooks::CleanupHooks;
    static constexpr const char* kHooks[] = {"_cleanup_temporary_output"};
};

/// The `UnoserverHostLocation` member for a member or its value; the enumeration's own
/// ValueError else.
py::object location_member(py::handle value) {
    // Calling the enumeration class answers the member itself when given a member, and looks a
    // plain value up among the members. So both a member and its value are accepted, and anything
    // else raises the enumeration's ValueError before any C++ object is built or changed. The
    // module is imported on each call.
    return py::module_::import(kModule).attr("UnoserverHostLocation")(value);
}
cv::UnoserverHostLocation location_arg(py::handle value) {
    // The C++ enumeration is reached through the member's str() form, so host_location_from must
    // accept exactly what str() gives for each member.
    return cv::host_location_from(py::str(location_member(value)).cast<std::string>());
}

}  // namespace

// The DOCX class is bound last because it names cv::UnoserverConverter as its base, and pybind11
// needs a base registered before a class derived from it.
void init_converter(py::module_& m) {
    using qavo::binding::bind_class;
    using qavo::binding::hooked_init_named;
    using Filter = std::optional<std::string>;

    bind_class<cv::UnoClient>(m, kModule, "UnoClient")
        .def_property_readonly("server", &cv::UnoClient::server)
        .def_property_readonly("port", &cv::UnoClient::port)
        .def_property_readonly("remote", &cv::UnoClient::remote)
        .def_property_readonly("timeout", &cv::UnoClient::timeout)
        .def("info", [](const cv::UnoClient& c) { return qavo::binding::from_value(without_gil([&] { return c.info(); })); })
        .def("convert",
             [](const cv::UnoClient& c, const qavo::binding::FsPath& inpath, const qavo::binding::FsPath& outpath,
                const std::string& convert_to, std::optional<std::string> infiltername) {
                 // Whatever c.convert answers is dropped. The comma expression makes the lambda
                 // answer 0, so without_gil has a value to hand back, and Python receives None.
                 without_gil([&] { return c.convert(inpath, outpath, convert_to, infiltername), 0; });
             },
             py::arg("inpath"), py::arg("outpath"), py::arg("convert_to"), py::arg("infiltername") = py::none());

    const qavo::support::Setting host{"host", "str", qavo::support::kRequired, "the service's host"};
    const qavo::support::Setting port{"port", "int", qavo::support::kRequired, "the service's port"};
    // The default is the REMOTE member's value rather than the member; location_arg turns either
    // form into the C++ enumeration.
    const qavo::support::Setting location{"host_location", "str", cv::host_location_value(cv::UnoserverHostLocation::REMOTE),
                                          "\"remote\" or \"local\": where the service reads and writes files"};
    const qavo::support::Setting timeout{"timeout", "float", cv::kDefaultConversionTimeout, "seconds a conversion may take"};
    const qavo::support::Setting input_filter{"input_filter", "Optional[str]", nullptr, "LibreOffice's import filter"};
    // Static, so the list is built on the first call only. In both lists the count given to
    // keyword_only equals the index of `timeout` (4 here, 3 below, where `convert_to` is absent).
    // The two constructors therefore split positional and keyword-only settings at the same place.
    static const qavo::support::Settings kConverterSettings =
        qavo::support::Settings{host, port, {"convert_to", "str", qavo::support::kRequired, "the extension exported to"},
                                location, timeout, input_filter}
            .keyword_only(4);
    static const qavo::support::Settings kDocxSettings =
        qavo::support::Settings{host, port, location, timeout, input_filter}.keyword_only(3);
    auto base = bind_class<cv::UnoserverConverter, ConverterHooks>(m, kModule, "UnoserverConverter",
        "Converts an office file to another format (`convert_to`, such as \"pdf\" or \"docx\") through a "
        "unoserver service (LibreOffice) at `host`:`port`, over XML-RPC with a time-out (`timeout`, "
        "seconds). `convert(source, output)` answers the written path; the result is moved into place "
        "only when complete and never over its own source. `input_filter` names LibreOffice's import "
        "filter (\"writer_pdf_import\" to read a PDF back).");
    base.attr("_qavo_contract") = "BaseConverter";
    // The lambda's first parameter `name` is not in kConverterSettings, so hooked_init_named
    // supplies it. The type list after ConverterHooks follows the remaining six parameters.
    // `location` stays a py::object so that location_arg can take a member or a value.
    base.def("__init__",
             hooked_init_named<ConverterHooks, std::string, int, std::string, py::object, double, Filter>(
                 [](std::string name, std::string host, int port, std::string convert_to, py::object location,
                    double timeout, Filter input_filter) {
                     // The name the lambda received first goes last here, after the input filter.
                     return std::make_shared<ConverterHooks>(std::move(host), port, std::move(convert_to),
                                                             location_arg(location), timeout, std::move(input_filter),
                                                             name);
                 }),
             py::detail::is_new_style_constructor(), qavo::binding::settings(kConverterSettings))
        .def("convert", [](cv::UnoserverConverter& c, const qavo::binding::FsPath& source,
                           const qavo::binding::FsPath& output, py::kwargs kwargs) {
                 auto k = qavo::binding::to_kwargs(kwargs);
                 // Keywords are checked only when some were given. They are checked against those
                 // declared for the object's own class_name(), so a subclass's declared keywords
                 // apply. The reference policy leaves ownership of `c` where it is.
                 if (!k.empty())
                     qavo::binding::check_keywords_of(py::cast(&c, py::return_value_policy::reference),
                                                      qavo_vodoziv::keywords::declared_keywords(c.class_name(), "convert"),
                                                      "convert", k);
                 // The conversion runs with the GIL released; the keywords were converted and
                 // checked above while it was still held.
                 return without_gil([&] { return c.convert(source, output, k); });
             }, py::arg("source"), py::arg("output"),
            "Converts the office file `source` through the LibreOffice service into the folder `output` and "
            "answers the path of the new file; raises when the service fails, is unreachable or leaves no "
            "file.")
        .def("_cleanup_temporary_output", [](const cv::UnoserverConverter& c, const std::string& path) {
                 // Called by its qualified name so that a Python subclass calling the base method
                 // reaches the C++ cleanup rather than coming back to its own override through the
                 // hook.
                 without_gil([&] { c.cv::UnoserverConverter::_cleanup_temporary_output(path); });
             }, py::arg("temporary_output_path"))
        .def_readwrite("host", &cv::UnoserverConverter::host)
        .def_readwrite("port", &cv::UnoserverConverter::port)
        .def_readwrite("convert_to", &cv::UnoserverConverter::convert_to)
        .def_readwrite("input_filter", &cv::UnoserverConverter::input_filter)
        .def_readonly("timeout", &cv::UnoserverConverter::timeout)
        .def_property("host_location",
                      [](const cv::UnoserverConverter& c) { return location_member(py::str(cv::host_location_value(c.host_location))); },
                      [](cv::UnoserverConverter& c, py::object v) { c.host_location = location_arg(v); })
        .def_property_readonly("_uno_client", [](const cv::UnoserverConverter& c) {
            // _uno_client points to const, and pybind11 casts only non-const shared_ptr holders.
            // The constness is cast away, and Python shares the converter's own client.
            return std::const_pointer_cast<cv::UnoClient>(c._uno_client);
        })
        .def_typed_property("logger", [](const cv::UnoserverConverter& c) {
            // logging.getLogger answers the one logger registered under a name, so Python handlers
            // set for the C++ logger's name apply to what this property answers.
            return py::module_::import("logging").attr("getLogger")(c.logger->name());
        }, "logging.Logger");

    bind_class<cv::UnoserverDocToDocxConverter, DocxHooks, cv::UnoserverConverter>(m, kDocxModule,
                                                                                  "UnoserverDocToDocxConverter",
        "UnoserverConverter fixed to DOCX: turns DOC, RTF, ODT (or, with "
        "`input_filter=\"writer_pdf_import\"`, PDF) files into DOCX through the unoserver service at "
        "`host`:`port`.")
        .def("__init__",
             hooked_init_named<DocxHooks, std::string, int, py::object, double, Filter>(
                 [](std::string name, std::string host, int port, py::object location, double timeout, Filter input_filter) {
                     return std::make_shared<DocxHooks>(std::move(host), port, location_arg(location), timeout,
                                                        std::move(input_filter), name);
                 }),
             py::detail::is_new_style_constructor(), qavo::binding::settings(kDocxSettings));
}
