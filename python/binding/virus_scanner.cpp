// Virus scanners: the ClamAV scanner (open to Python subclasses through `_scan_source`) and
// its daemon client.
#include <optional>
#include <string>

#include "base/stage_binding.hpp"
#include "qavo_vodoziv/virus_scanner/clamav_virus_scanner.hpp"

namespace vs = qavo_vodoziv::virus_scanner;
namespace py = pybind11;
using qavo::binding::from_value;
using qavo::binding::Hooked;
using qavo::binding::to_value;
using qavo::binding::without_gil;

namespace {

constexpr const char* kModule = "qavo_vodoziv.virus_scanner.clamav_virus_scanner";

struct ClamAVHooks final : Hooked<vs::ClamAVVirusScanner, ClamAVHooks> {
    using Hooked::Hooked;
    static constexpr const char* kHooks[] = {"_scan_source"};
    qavo::support::Value _scan_source(const std::string& source) const override {
        // Index 0 matches kHooks[0], "_scan_source": the first lambda runs the C++ implementation,
        // and the second calls a Python override fn with the source and turns its result into a
        // Value.
        return hook(0, [&] { return ClamAVVirusScanner::_scan_source(source); },
                    [&](py::object fn) { return to_value(fn(source)); });
    }
};

/// The `ClamAVMode` member for a member or its value; the enumeration's own ValueError else.
py::object mode_member(py::handle value) { return py::module_::import(kModule).attr("ClamAVMode")(value); }

// None maps to no bound (nullopt); any other object is cast to double, so a Python int 5 becomes
// 5.0 and a non-number raises pybind11's cast error.
std::optional<double> seconds_arg(const py::object& timeout) {
    if (timeout.is_none()) return std::nullopt;
    return timeout.cast<double>();
}

}  // namespace

void init_virus_scanner(py::module_& m) {
    using qavo::binding::bind_class;
    const qavo::support::Setting host{"host", "str", qavo::support::kRequired, "the daemon's host"};
    const qavo::support::Setting port{"port", "int", qavo::support::kRequired, "the daemon's port"};
    const qavo::support::Setting timeout{"timeout", "Optional[float]", nullptr, "seconds a call may take; None: no bound"};
    // These are static, so both settings lists are built on the first call only. kSettings repeats
    // the client's three settings and adds scan_mode and max_file_size with their defaults.
    static const qavo::support::Settings kClientSettings{host, port, timeout};
    static const qavo::support::Settings kSettings =
        qavo::support::Settings{host, port, timeout,
                                {"scan_mode", "str", vs::clamav_mode_value(vs::ClamAVMode::INSTREAM),
                                 "\"instream\": the file is streamed; \"scan\": its path is named"},
                                {"max_file_size", "Optional[int]", vs::DEFAULT_MAX_FILE_SIZE,
                                 "bytes a file streamed may have; None: no bound"}}
            .keyword_only(4);

    bind_class<vs::ClamdClient>(m, kModule, "ClamdClient")
        .def(py::init([](std::string host, int port, py::object timeout) {
                 return std::make_shared<vs::ClamdClient>(std::move(host), port, seconds_arg(timeout));
             }),
             qavo::binding::settings(kClientSettings))
        .def_property_readonly("host", &vs::ClamdClient::host)
        .def_property_readonly("port", &vs::ClamdClient::port)
        .def_property_readonly("timeout", [](const vs::ClamdClient& c) -> py::object {
            // An unset timeout comes back as None, the same value seconds_arg turns into "no
            // bound".
            return c.timeout() ? py::object(py::float_(*c.timeout())) : py::none();
        })
        .def("ping", &vs::ClamdClient::ping, py::call_guard<qavo::binding::GilRelease>())
        .def("instream", [](const vs::ClamdClient& c, const qavo::binding::FsPath& path) {
                 // The daemon round trip runs inside without_gil. The result becomes a Python
                 // object only afterwards, because building Python objects needs the GIL.
                 return from_value(without_gil([&] { return c.instream(path); }));
             }, py::arg("path"))
        .def("scan", [](const vs::ClamdClient& c, const qavo::binding::FsPath& path) {
                 return from_value(without_gil([&] { return c.scan(path); }));
             }, py::arg("path"));

    // Sets the module-level constant that Python code reads, which is also the default of the
    // max_file_size setting.
    qavo::binding::core_module(m, kModule).attr("DEFAULT_MAX_FILE_SIZE") = vs::DEFAULT_MAX_FILE_SIZE;
    auto cls = bind_class<vs::ClamAVVirusScanner, ClamAVHooks>(m, kModule, "ClamAVVirusScanner",
        "Asks a ClamAV daemon (`host`, `port`, `timeout`) whether a file is clean: `scan(source)` "
        "streams the file (`scan_mode` \"instream\") or names its path, and raises MaliciousSourceError "
        "for a finding and ScanFailedError whenever no clean verdict came.");
    cls.attr("_qavo_contract") = "BaseVirusScanner";
    cls.def("__init__",
            qavo::binding::hooked_init_named<ClamAVHooks, std::string, int, py::object, py::object, py::object>(
                [](std::string name, std::string host, int port, py::object timeout, py::object scan_mode,
                   py::object max_file_size) {
                    // The value first goes through the Python enumeration, so a member and its
                    // plain value both pass and anything else raises there. The member's text is
                    // then parsed by clamav_mode_from.
                    const auto mode = vs::clamav_mode_from(py::str(mode_member(scan_mode)).cast<std::string>());
                    std::optional<unsigned long long> limit;
                    // None leaves limit empty, meaning files of any size are streamed. Any other
                    // object is cast to an unsigned 64-bit count.
                    if (!max_file_size.is_none()) limit = max_file_size.cast<unsigned long long>();
                    // The object is always a ClamAVHooks, so a Python subclass that overrides
                    // _scan_source is reached from the C++ scan path.
                    return std::make_shared<ClamAVHooks>(std::move(host), port, seconds_arg(timeout), mode, name, limit);
                }),
            py::detail::is_new_style_constructor(), qavo::binding::settings(kSettings))
        .def("scan", [](vs::ClamAVVirusScanner& s, const qavo::binding::FsPath& source, py::kwargs kwargs) {
                 auto k = qavo::binding::to_kwargs(kwargs);
                 // Keyword names are checked against those declared for this object's class and
                 // "scan" only when some were passed, so a plain scan(source) skips the lookup.
                 if (!k.empty())
                     qavo::binding::check_keywords_of(py::cast(&s, py::return_value_policy::reference),
                                                      qavo_vodoziv::keywords::declared_keywords(s.class_name(), "scan"),
                                                      "scan", k);
                 // Findings and failures arrive as exceptions thrown by scan. They propagate out
                 // of without_gil, and Python gets None on a clean file.
                 without_gil([&] { s.scan(source, k); });
             }, py::arg("source"),
            "Has the ClamAV daemon scan the file `source` and answers its verdict; raises "
            "MaliciousSourceError for a finding and ScanFailedError whenever no clean verdict came.")
        .def("_scan_source", [](const vs::ClamAVVirusScanner& s, const std::string& source) {
                 // The qualified call skips virtual dispatch. A Python subclass calling
                 // super()._scan_source therefore runs the C++ scan, instead of reaching the hook
                 // and calling itself again without end.
                 return from_value(without_gil([&] { return s.vs::ClamAVVirusScanner::_scan_source(source); }));
             }, py::arg("source"))
        .def_property_readonly("clamd_client", [](const vs::ClamAVVirusScanner& s) {
            // The member points to const. The cast hands Python the same ClamdClient object,
            // sharing ownership, under the class bound above.
            return std::const_pointer_cast<vs::ClamdClient>(s.clamd_client);
        })
        .def_readonly("max_file_size", &vs::ClamAVVirusScanner::max_file_size)
        .def_property_readonly("scan_mode", [](const vs::ClamAVVirusScanner& s) {
            // The stored mode is turned into its value text and then into a ClamAVMode member, so
            // Python sees the same enumeration the constructor accepts.
            return mode_member(py::str(vs::clamav_mode_value(s.scan_mode)));
        })
        .def_typed_property("logger", [](const vs::ClamAVVirusScanner& s) {
            // Answers Python's standard logger of the same name as the C++ logger.
            return py::module_::import("logging").attr("getLogger")(s.logger->name());
        }, "logging.Logger");
}
