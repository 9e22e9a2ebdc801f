// Downloaders: the retry settings record, the network downloaders, and adapters that let a
// host's Keldo client and connectors client serve the C++ downloaders.
#include <pybind11/pybind11.h>
#include <pybind11/stl.h>

#include <chrono>
#include <thread>

#include "base/stage_binding.hpp"
#include "qavo_vodoziv/downloader/brasko_downloader.hpp"
#include "qavo_vodoziv/downloader/brasko_scrape_downloader.hpp"
#include "qavo_vodoziv/downloader/direct_file_url_downloader.hpp"
#include "qavo_vodoziv/downloader/google_drive_downloader.hpp"
#include "qavo_vodoziv/downloader/keldo_downloader.hpp"
#include "qavo_vodoziv/downloader/retryable_downloader.hpp"

namespace dl = qavo_vodoziv::downloader;
using qavo::platform::qavo_core::RetryConfig;

namespace qavo::binding {
namespace {

// Retry settings from None, a mapping or a RetryConfig.
dl::RetrySettings retry_settings(py::handle obj) {
    // An empty RetrySettings stands for None. A RetryConfig is checked before the dict case, so a
    // record goes into `record` untouched and only a plain dict ends up in `map`.
    dl::RetrySettings s;
    if (obj.is_none()) return s;
    if (py::isinstance<RetryConfig>(obj)) {
        s.record = obj.cast<RetryConfig>();
        return s;
    }
    if (py::isinstance<py::dict>(obj)) {
        // The map drops its `retry_on_exceptions` key before it is turned into a Value. Kinds
        // given in a dict therefore do not travel through this path; only a RetryConfig built by
        // retry_config_from carries them.
        py::dict copy;
        for (auto item : obj.cast<py::dict>())
            if (py::str(item.first).cast<std::string>() != "retry_on_exceptions") copy[item.first] = item.second;
        s.map = to_value(copy);
        return s;
    }
    throw py::type_error("retry_config must be a RetryConfig, a dict or None");
}

// Turns retry kinds into names: strings stay as they are, and any other item gives its `__name__`
// or, lacking one, its str. For example, (TimeoutError, "ConnectError") gives ["TimeoutError",
// "ConnectError"]. None gives an empty list.
std::vector<std::string> kind_names(py::handle kinds) {
    std::vector<std::string> out;
    if (kinds.is_none()) return out;
    for (auto k : kinds) {
        if (py::isinstance<py::str>(k)) out.push_back(k.cast<std::string>());
        else out.push_back(py::getattr(k, "__name__", py::str(k)).cast<std::string>());
    }
    return out;
}

// `retry_on_exceptions` is split off because its items may be Python classes. The remaining fields
// go through validate_retry_config, and the kinds are set as names afterwards.
RetryConfig retry_config_from(const py::dict& fields) {
    py::dict plain;
    py::object kinds = py::none();
    for (auto item : fields) {
        std::string key = py::str(item.first);
        if (key == "retry_on_exceptions") kinds = py::reinterpret_borrow<py::object>(item.second);
        else plain[item.first] = item.second;
    }
    RetryConfig c = dl::validate_retry_config(to_value(plain));
    // Only a given, non-None `retry_on_exceptions` replaces what validation produced. Leaving it
    // out or passing None keeps the validated value.
    if (!kinds.is_none()) c.retry_on_exceptions = kind_names(kinds);
    return c;
}

/// The Python exception behind a failed attempt (a host error, or a Python error raised by
/// Python code the attempt ran), or None for a library error. Call with the GIL held.
py::object python_error(const std::exception_ptr& error) {
    // An exception_ptr can only be inspected by rethrowing it. Every kind is caught again below,
    // so nothing escapes this function.
    try {
        std::rethrow_exception(error);
    } catch (const qavo::support::HostError& e) {
        return host_error_object(e.payload());
    } catch (py::error_already_set& e) {
        return e.value();
    } catch (...) {
    }
    return py::none();
}

// None becomes nullopt. Any other object must cast to str, or pybind11 raises a cast error.
std::optional<std::string> opt_text(py::handle obj) {
    if (obj.is_none()) return std::nullopt;
    return obj.cast<std::string>();
}

// A host's Keldo client (see qavo_vodoziv.downloader._keldo_client) behind the C++ interface.
class PyKeldoRequest : public dl::KeldoRequest {
public:
    // Holds the Python request object the client's `make_request` answered, so `fetch` can hand
    // that same object back to the client.
    explicit PyKeldoRequest(py::object obj) : ref(std::move(obj)) {}
    PyRef ref;
};

class PyKeldoService : public dl::KeldoService {
public:
    // Each call is forwarded to the host client's method of the same name. Each override takes the
    // GIL itself before touching Python objects.
    explicit PyKeldoService(py::object client) : client_(std::move(client)) {}
    std::shared_ptr<dl::KeldoRequest> make_request(const std::string& source, const Value& return_html,
                                                   const Value& schema) override {
        qavo::binding::GilAcquire gil;
        return std::make_shared<PyKeldoRequest>(call_host(
            [&] { return client_.get().attr("make_request")(source, from_value(return_html), from_value(schema)); }));
    }
    Value fetch(const std::string& base_url, const std::string& token, const dl::KeldoRequest& request,
                const std::optional<double>& timeout) override {
        qavo::binding::GilAcquire gil;
        // A missing timeout reaches the client as None, and a set one as a float.
        py::object t = timeout ? py::object(py::float_(*timeout)) : py::object(py::none());
        return call_host([&] {
            // This cast requires that every request passed to `fetch` came from this service's
            // `make_request`, since only those are PyKeldoRequest objects.
            return to_value(client_.get().attr("fetch")(base_url, token,
                                                        static_cast<const PyKeldoRequest&>(request).ref.get(), t));
        });
    }
    // A Python error is classified by the client's `classify`, which answers a 3-tuple: connect
    // error, timeout, and an HTTP status or None. A None status leaves `info.status` unset.
    ErrorInfo classify(const std::exception_ptr& error) const override {
        qavo::binding::GilAcquire gil;
        if (py::object value = python_error(error); !value.is_none()) {
            py::tuple kind = call_host([&] { return client_.get().attr("classify")(value); });
            ErrorInfo info;
            info.connect_error = kind[0].cast<bool>();
            info.timeout = kind[1].cast<bool>();
            if (!kind[2].is_none()) info.status = kind[2].cast<long>();
            return info;
        }
        // A library error has no Python object, so the base rule handles it. The GIL is let go
        // first, so that rule runs as it would outside Python.
        qavo::binding::GilRelease release;
        return KeldoService::classify(error);
    }

private:
    PyRef client_;
};

// A host's connectors client (see qavo_vodoziv.downloader._connectors_client).
class PyDriveConnector : public dl::DriveConnector {
public:
    // Wraps one connector object that the connectors client's `connect` answered, together with
    // the helper module used to recognise files in its answer.
    PyDriveConnector(py::object connector, py::object helpers) : connector_(std::move(connector)), helpers_(std::move(helpers)) {}
    std::vector<dl::ConnectorItem> download_file(const Value& parameters, const std::string& token) override {
        qavo::binding::GilAcquire gil;
        // items_of runs entirely inside call_host, so a Python error from any step of the request
        // or the item walk goes through the same path.
        return call_host([&] { return items_of(parameters, token); });
    }

private:
    std::vector<dl::ConnectorItem> items_of(const Value& parameters, const std::string& token) {
        // The request is built as a chain on the connector: `action("download_file")`, then
        // `params`, then `token`, then `run()`. Each step is called on what the previous one
        // answered.
        py::object response = connector_.get()
                                  .attr("action")("download_file")
                                  .attr("params")(from_value(parameters))
                                  .attr("token")(token)
                                  .attr("run")();
        std::vector<dl::ConnectorItem> items;
        py::object is_file = helpers_.get().attr("is_connector_file");
        // Only an item with a `get` attribute is read as a mapping. For any other item, `data`
        // stays None and `has_data` keeps its default, yet the item's text is still kept.
        for (auto item : response.attr("get_all_items")()) {
            dl::ConnectorItem out;
            out.text = py::str(item).cast<std::string>();
            py::object data = py::none();
            if (py::hasattr(item, "get")) {
                out.has_data = item.attr("__contains__")("data").cast<bool>();
                data = item.attr("get")("data");
            }
            // `data_repr` is filled for every item, including those whose data is None.
            out.data_repr = py::repr(data).cast<std::string>();
            // The helper's `is_connector_file` decides what counts as a file. A file's bytes come
            // from `bytes(data.file)`, and a missing `filename` leaves the C++ filename at its
            // default.
            if (is_file(data).cast<bool>()) {
                dl::ConnectorFile f;
                py::object name = py::getattr(data, "filename", py::none());
                if (!name.is_none()) f.filename = py::str(name).cast<std::string>();
                f.file = py::bytes(data.attr("file")).cast<std::string>();
                out.file = std::move(f);
            } else if (is_json_like(data)) {
                out.data = to_value(data);
            }
            items.push_back(std::move(out));
        }
        return items;
    }

    PyRef connector_;
    PyRef helpers_;
};

// Adapts the host's connectors client. Every connector it hands out shares the same helper module.
class PyConnectorsClient : public dl::ConnectorsClient {
public:
    PyConnectorsClient(py::object client, py::object helpers) : client_(std::move(client)), helpers_(std::move(helpers)) {}
    std::string authenticate(const std::optional<std::string>& identifier, const std::optional<std::string>& secret) override {
        qavo::binding::GilAcquire gil;
        return call_host([&] {
            // The client's `authenticate` answers a user object, and only that user's `token`,
            // taken as str, is returned.
            py::object user = client_.get().attr("authenticate")(identifier, secret);
            return py::str(user.attr("token")).cast<std::string>();
        });
    }
    bool user_has_integration(const std::string& name, const std::string& token) override {
        qavo::binding::GilAcquire gil;
        return call_host([&] {
            py::object r = client_.get().attr("user_has_integration")(name, token);
            // Python truthiness applies, so any object the client answers counts. A result of -1
            // means the truth test itself raised, and that error is re-raised as
            // error_already_set.
            int truth = PyObject_IsTrue(r.ptr());
            if (truth < 0) throw py::error_already_set();
            return truth == 1;
        });
    }
    std::shared_ptr<dl::DriveConnector> connect(const std::string& name) override {
        qavo::binding::GilAcquire gil;
        return std::make_shared<PyDriveConnector>(call_host([&] { return client_.get().attr("connect")(name); }),
                                                  helpers_.get());
    }

private:
    PyRef client_;
    PyRef helpers_;
};

// A Python subclass of RetryableDownloader: its `download` and `_should_retry` are called back,
// and its NETWORK_RETRY_EXCEPTIONS (classes or names) are matched with isinstance.
class PyRetryable : public dl::RetryableDownloader {
public:
    // Stores the class name and the raw NETWORK_RETRY_EXCEPTIONS tuple. The names in `kinds` go to
    // the base class, while the tuple is kept for isinstance checks.
    PyRetryable(const std::string& module, const std::string& name, const dl::RetrySettings& settings,
                std::vector<std::string> kinds, py::object classes)
        : RetryableDownloader(module, settings, std::move(kinds)), name_(name), classes_(std::move(classes)) {
        // The first hook is the pause between attempts, and the second is left empty. A pause of
        // zero or fewer seconds returns at once.
        set_retry_hooks({[](double seconds) {
                             auto pause = [&] {
                                 if (seconds > 0) std::this_thread::sleep_for(std::chrono::duration<double>(seconds));
                             };
                             // When the calling thread holds the GIL, it is released for the pause
                             // so other Python threads can run. A thread without the GIL sleeps as
                             // it is, since it must not release what it does not hold.
                             if (PyGILState_Check()) {
                                 qavo::binding::GilRelease release;
                                 pause();
                             } else {
                                 pause();
                             }
                         },
                         {}});
    }
    std::vector<std::string> download(const std::string& source, const std::string& output,
                                      const Kwargs& kwargs) override {
        qavo::binding::GilAcquire gil;
        // get_override finds the Python object through the pointer of the registered class, so
        // `this` is cast to RetryableDownloader first. A class without its own `download` raises
        // NotImplementedError.
        py::function f = py::get_override(static_cast<const dl::RetryableDownloader*>(this), "download");
        if (!f) throw qavo::support::NotImplementedError(name_ + ".download is not implemented");
        py::object r = call_host([&] { return f(source, output, **from_kwargs(kwargs)); });
        std::vector<std::string> out;
        // A None result means no paths were written. Otherwise each item of the iterable is turned
        // into a string, so pathlib paths are accepted.
        if (!r.is_none())
            for (auto p : r) out.push_back(py::str(p).cast<std::string>());
        return out;
    }
    std::string class_name() const override { return name_; }
    // The names come from the retry settings' `retry_on_exceptions`, not from the class's
    // NETWORK_RETRY_EXCEPTIONS tuple.
    std::vector<std::string> network_retry_exceptions() const override { return retry_config().retry_on_exceptions; }

    /// The base rule for a Python error: an instance of one of the class's kinds.
    bool python_matches(py::handle exc) const {
        // Name strings in the tuple are skipped here, and only class entries are tested. An
        // isinstance result counts only when it is exactly 1, so a check that raised counts as no
        // match.
        py::object classes = classes_.get();
        for (auto k : classes)
            if (!py::isinstance<py::str>(k) && PyObject_IsInstance(exc.ptr(), k.ptr()) == 1) return true;
        return false;
    }
    // For a Python error, a `_should_retry` written in a Python subclass decides. Without one, the
    // class's own exception classes decide. The GIL block ends before the library rule, so that
    // rule runs without it.
    bool _should_retry(const std::exception_ptr& error) const override {
        {
            qavo::binding::GilAcquire gil;
            if (py::object value = python_error(error); !value.is_none()) {
                py::function f = py::get_override(static_cast<const dl::RetryableDownloader*>(this), "_should_retry");
                if (f) return call_host([&] { return f(value).cast<bool>(); });
                return python_matches(value);
            }
        }
        // A library error (attempts run from Python raise Python errors): the base rule.
        return RetryableDownloader::_should_retry(error);
    }

private:
    std::string name_;
    // The NETWORK_RETRY_EXCEPTIONS tuple as the class gave it, which may mix names and classes.
    PyRef classes_;
};

/// The retrying downloaders' step open to subclasses: `_should_retry(exc)` receives the attempt's
/// error as Python sees it.
template <class T>
struct RetryHooks final : Hooked<T, RetryHooks<T>> {
    using Hooked<T, RetryHooks<T>>::Hooked;
    // Hook index 0 refers to this name. `_should_retry` below passes 0 to reach it.
    static constexpr const char* kHooks[] = {"_should_retry"};
    // Without a Python override, T's own rule decides. With one, the override receives the error
    // as a Python object and must answer something castable to bool.
    bool _should_retry(const std::exception_ptr& error) const override {
        return this->hook(0, [&] { return T::_should_retry(error); },
                          [&](py::object fn) { return fn(python_error_of(error)).template cast<bool>(); });
    }
};

/// The built-in `_should_retry` of T for an error as Python sees it: an error status by the
/// class's own rule, any other error by its kind (its class or a base named in the retry
/// settings' `retry_on_exceptions`).
template <class T>
bool builtin_should_retry(const T& self, py::handle exc) {
    // An HTTPError that carries a response is rebuilt as the library's HTTPError from its status
    // code and URL. T's own status rule then decides, run without the GIL. For example, a 503 from
    // some URL becomes HTTPError(503, that URL).
    py::object http = py::module_::import("qavo_vodoziv.downloader.http_error").attr("HTTPError");
    // An HTTPError without a response falls through to the kind check below, like any other error.
    if (py::isinstance(exc, http) && !exc.attr("response").is_none()) {
        py::object response = exc.attr("response");
        std::exception_ptr error = std::make_exception_ptr(
            dl::HTTPError(response.attr("status_code").cast<long>(), py::str(response.attr("url")).cast<std::string>(), {}));
        return without_gil([&] { return self.T::_should_retry(error); });
    }
    // Every class in the error's MRO is compared by bare `__name__`, module ignored. For example,
    // with "TimeoutError" listed, a subclass of TimeoutError matches through its base.
    const auto& wanted = self.retry_config().retry_on_exceptions;
    for (py::handle cls : exc.get_type().attr("__mro__")) {
        std::string name = py::str(cls.attr("__name__"));
        if (std::find(wanted.begin(), wanted.end(), name) != wanted.end()) return true;
    }
    return false;
}

// Imports `module` and calls `function` with no arguments, which happens at the moment a default
// is needed.
py::object default_from(const char* module, const char* function) {
    return py::module_::import(module).attr(function)();
}

}  // namespace
}  // namespace qavo::binding

namespace {

/// The retry settings record, unless another module has bound it already.
void bind_retry_config(pybind11::module_& m) {
    using namespace qavo::binding;
    namespace py = pybind11;

    // pybind11 refuses to register one C++ type twice, so the class is bound only if no other
    // module has bound it yet.
    if (!py::detail::get_type_info(typeid(RetryConfig))) {
        auto rc = bind_class<RetryConfig>(m, "qavo_vodoziv.downloader.retryable_downloader", "RetryConfig",
            "Retry settings of downloaders and model clients.");
        // The constructor, `model_validate` and `model_copy` all build through retry_config_from.
        // Every record is therefore validated the same way, and its kinds are stored as names.
        rc.def(py::init([](py::kwargs kwargs) { return std::make_shared<RetryConfig>(retry_config_from(kwargs)); }))
            .def_readonly("max_retries", &RetryConfig::max_retries)
            .def_readonly("base_delay", &RetryConfig::base_delay)
            .def_readonly("max_delay", &RetryConfig::max_delay)
            .def_readonly("jitter", &RetryConfig::jitter)
            .def_readonly("timeout", &RetryConfig::timeout)
            .def_property_readonly("retry_on_exceptions",
                                   [](const RetryConfig& c) { return py::tuple(py::cast(c.retry_on_exceptions)); })
            .def_static("model_validate",
                        [](py::dict map) { return std::make_shared<RetryConfig>(retry_config_from(map)); })
            .def("model_copy",
                 [](const RetryConfig& c, py::object update) {
                     // A copy dumps the record, lays the `update` mapping over the dumped fields,
                     // and validates the result afresh. An update that is not a dict fails its
                     // cast.
                     py::dict fields = from_value(c.dump());
                     if (!update.is_none())
                         for (auto item : update.cast<py::dict>()) fields[item.first] = item.second;
                     return std::make_shared<RetryConfig>(retry_config_from(fields));
                 },
                 py::kw_only(), py::arg("update") = py::none())
            .def("model_dump", [](const RetryConfig& c) { return from_value(c.dump()); })
            .def("__repr__", [](const RetryConfig& c) {
                // The repr shows the dumped fields, the same ones `model_dump` answers.
                return "RetryConfig(" + qavo::support::pyfmt::str(c.dump()) + ")";
            });
    }
}

/// The retrying downloaders' defaults.
void bind_retryable_downloader_constants(pybind11::module_& base_mod) {
    using namespace qavo::binding;
    namespace py = pybind11;

    // No default timeout is set, so DEFAULT_TIMEOUT reads as None.
    base_mod.attr("DEFAULT_MAX_RETRIES") = dl::DEFAULT_MAX_RETRIES;
    base_mod.attr("DEFAULT_TIMEOUT") = py::none();
}

/// How a retrying downloader retries, a setting of each of them.
const qavo::support::Setting kRetryConfig{"retry_config", "Any", nullptr, "a RetryConfig or its map"};
/// A service key a downloader sends.
const qavo::support::Setting kApiKey{"api_key", "Optional[str]", nullptr, "the service's key"};

/// The retrying downloader base, open to Python subclasses that supply `download`.
void bind_retryable_downloader(pybind11::module_& base_mod) {
    using namespace qavo::binding;
    namespace py = pybind11;

    using RetryableClass =
        qavo::binding::Class<dl::RetryableDownloader, PyRetryable, dl::BaseDownloader, std::shared_ptr<dl::RetryableDownloader>>;
    // Built once and static, since the constructor's settings refer to it each time the class is
    // used.
    static const qavo::support::Settings kSettings{kRetryConfig};
    RetryableClass retryable(base_mod, "RetryableDownloader",
                             "Base of the retrying downloaders.");
    retryable.def(
        "__init__",
        [](py::detail::value_and_holder& v_h, py::object retry_config) {
            // The instance's actual class is read, so name, module and NETWORK_RETRY_EXCEPTIONS
            // come from the subclass being built.
            py::handle self(reinterpret_cast<PyObject*>(v_h.inst));
            py::handle type = py::type::handle_of(self);
            py::object base = py::module_::import("qavo_vodoziv._core.downloader.retryable_downloader")
                                  .attr("RetryableDownloader");
            std::string name = py::str(type.attr("__name__"));
            // The class is refused as abstract if it is the base itself, or if its `download`
            // resolves to the base's `download`, meaning no subclass supplied one.
            if (type.is(base) || py::getattr(type, "download").is(py::getattr(base, "download")))
                throw py::type_error("Can't instantiate abstract class " + name + " with abstract method download");
            // A class without NETWORK_RETRY_EXCEPTIONS gets an empty tuple. The same tuple yields
            // the names for the C++ side and the classes for python_matches.
            py::object classes = py::getattr(type, "NETWORK_RETRY_EXCEPTIONS", py::tuple());
            std::string module = py::str(type.attr("__module__"));
            auto d = std::make_shared<PyRetryable>(module, name, retry_settings(retry_config), kind_names(classes),
                                                   py::tuple(classes));
            // The new PyRetryable is placed into the Python instance as its shared_ptr holder.
            py::detail::initimpl::construct<RetryableClass>(
                v_h, std::shared_ptr<dl::RetryableDownloader>(std::move(d)), true);
        },
        py::detail::is_new_style_constructor(), settings(kSettings));
    retryable.def(
        "_retry_executor",
        [](const dl::RetryableDownloader& self, py::function fn, py::args args, py::kwargs kwargs) {
            py::object result;
            self._retry_executor([&] { result = fn(*args, **kwargs); });
            return result;
        });
    // Only a Python subclass (PyRetryable) has classes to match. Any other RetryableDownloader
    // answers False here.
    retryable.def("_should_retry", [](const dl::RetryableDownloader& self, py::object exc) {
        if (auto* p = dynamic_cast<const PyRetryable*>(&self)) return p->python_matches(exc);
        return false;
    });
    retryable.def_typed_property("logger", [](py::object self) {
        auto& d = self.cast<const dl::RetryableDownloader&>();
        // The Python logger shares its name with the C++ downloader's logger.
        return py::module_::import("logging").attr("getLogger")(d.logger()->name());
    }, "logging.Logger");
    set_module(retryable, "qavo_vodoziv.downloader.retryable_downloader");
    retryable.attr("RETRYABLE_HTTP_STATUS_CODES") = py::make_tuple(429, 500, 502, 503, 504);
    // The base class retries on no exception kinds by default. Subclasses override this tuple.
    retryable.attr("NETWORK_RETRY_EXCEPTIONS") = py::tuple();
    retryable.def_property_readonly("retry_config", [](const dl::RetryableDownloader& d) { return d.retry_config(); })
        .def("_cleanup_file_on_error", &dl::RetryableDownloader::_cleanup_file_on_error);
}

/// The direct file address downloader.
void bind_direct_file_url_downloader(pybind11::module_& direct_mod, const pybind11::tuple& network) {
    using namespace qavo::binding;
    namespace py = pybind11;

    using Direct = dl::DirectFileURLDownloader;
    // Defaults are read from a default-built Options. The max_file_size dereference needs that
    // default to hold a size.
    const Direct::Options defaults;
    static const qavo::support::Settings kSettings =
        qavo::support::Settings{
            {"stream_buffer_size", "int", defaults.stream_buffer_size, "bytes read at a time"},
            {"retry_config", "Any", nullptr, "a RetryConfig or its map"},
            {"max_file_size", "Optional[int]", *defaults.max_file_size, "bytes a file may have; None: no bound"},
            {"max_inflation_ratio", "float", defaults.max_inflation_ratio,
             "times a content-coded answer may inflate; 0: no bound"},
            {"allow_private_addresses", "bool", defaults.allow_private_addresses,
             "loopback and private network addresses allowed"}}
            .keyword_only(3);
    qavo::binding::Class<Direct, RetryHooks<Direct>, dl::RetryableDownloader, std::shared_ptr<Direct>> direct(
        direct_mod, "DirectFileURLDownloader",
        "Downloads a file from a direct URL, streamed (`stream_buffer_size`), resumed safely after a "
        "broken transfer, refused past `max_file_size`; `download(source, output)` answers the written "
        "path. Retries follow `retry_config`.");
    set_module(direct, "qavo_vodoziv.downloader.direct_file_url_downloader");
    direct.def("__init__",
               hooked_init<RetryHooks<Direct>>([](size_t stream_buffer_size, py::object retry_config, py::object max_file_size,
                                                  double max_inflation_ratio, bool allow_private_addresses) {
                   // Each setting overrides its default in the Options. A None max_file_size
                   // resets the bound, so any size is accepted.
                   Direct::Options o;
                   o.stream_buffer_size = stream_buffer_size;
                   o.retry_config = retry_settings(retry_config);
                   if (max_file_size.is_none()) o.max_file_size.reset();
                   else o.max_file_size = max_file_size.cast<unsigned long long>();
                   o.max_inflation_ratio = max_inflation_ratio;
                   o.allow_private_addresses = allow_private_addresses;
                   return std::make_shared<RetryHooks<Direct>>(o);
               }),
               py::detail::is_new_style_constructor(), settings(kSettings))
        .def("_should_retry", &builtin_should_retry<Direct>, py::arg("exc"))
        .def_property_readonly("stream_buffer_size", &dl::DirectFileURLDownloader::stream_buffer_size)
        .def_property_readonly("allow_private_addresses", &dl::DirectFileURLDownloader::allow_private_addresses)
        .def_property_readonly("max_file_size", &dl::DirectFileURLDownloader::max_file_size)
        .def_property_readonly("max_inflation_ratio", &dl::DirectFileURLDownloader::max_inflation_ratio);
    // NETWORK_RETRY_EXCEPTIONS holds the names shared with the Brasko downloaders, set in
    // init_downloader.
    direct.attr("NETWORK_RETRY_EXCEPTIONS") = network;
}

/// The direct file address downloader's extensions and size limit.
void bind_direct_file_url_downloader_constants(pybind11::module_& direct_mod) {
    using namespace qavo::binding;
    namespace py = pybind11;

    direct_mod.attr("TMP_EXTENSION") = dl::TMP_EXTENSION;
    direct_mod.attr("UNKNOWN_EXTENSION") = dl::UNKNOWN_EXTENSION;
    direct_mod.attr("FALLBACK_EXTENSION") = dl::FALLBACK_EXTENSION;
    // The MIME map is converted to a Python dict once at import. Changing the Python copy does not
    // reach the C++ map.
    direct_mod.attr("MIME_TYPE_TO_EXTENSION_MAP") = py::cast(dl::MIME_TYPE_TO_EXTENSION_MAP);
    direct_mod.attr("DEFAULT_MAX_FILE_SIZE") = dl::DEFAULT_MAX_FILE_SIZE;
}

/// The Brasko downloader.
void bind_brasko_downloader(pybind11::module_& m, const pybind11::tuple& network) {
    using namespace qavo::binding;
    namespace py = pybind11;

    auto brasko_mod = core_module(m, "qavo_vodoziv.downloader.brasko_downloader");
    using Brasko = dl::BraskoDownloader;
    static const qavo::support::Settings kSettings{
        {"endpoint_url", "str", qavo::support::kRequired, "the service's address"}, kRetryConfig, kApiKey};
    qavo::binding::Class<Brasko, RetryHooks<Brasko>, dl::RetryableDownloader, std::shared_ptr<Brasko>> brasko(brasko_mod,
                                                                                                    "BraskoDownloader",
        "Downloads the crawl result of the Brasko service at `endpoint_url` into a JSON file that "
        "BraskoJSONLoader reads; `download(source, output)` answers the written paths. Settings: "
        "`api_key`, `retry_config`.");
    set_module(brasko, "qavo_vodoziv.downloader.brasko_downloader");
    brasko.def("__init__",
               hooked_init<RetryHooks<Brasko>>([](std::string endpoint_url, py::object retry_config, py::object api_key) {
                   // A None api_key becomes nullopt through opt_text, and any other value must be
                   // a str.
                   return std::make_shared<RetryHooks<Brasko>>(std::move(endpoint_url), retry_settings(retry_config),
                                                               opt_text(api_key));
               }),
               py::detail::is_new_style_constructor(), settings(kSettings))
        .def("_should_retry", &builtin_should_retry<Brasko>, py::arg("exc"))
        .def_property_readonly("endpoint_url", &dl::BraskoDownloader::endpoint_url)
        .def_property_readonly("api_key", &dl::BraskoDownloader::api_key);
    brasko.attr("NETWORK_RETRY_EXCEPTIONS") = network;
    // The optional query parameters are converted once into a Python object on the class.
    brasko.attr("OPTIONAL_QUERY_PARAMS") = py::cast(dl::BraskoDownloader::OPTIONAL_QUERY_PARAMS);
}

/// The Brasko scrape downloader.
void bind_brasko_scrape_downloader(pybind11::module_& scrape_mod, const pybind11::tuple& network) {
    using namespace qavo::binding;
    namespace py = pybind11;

    using Scrape = dl::BraskoScrapeDownloader;
    static const qavo::support::Settings kSettings{
        {"scrape_endpoint_url", "str", qavo::support::kRequired, "the address of the domains' own scrapers"},
        {"general_scrape_endpoint_url", "str", qavo::support::kRequired, "the address of the general scraper"},
        kRetryConfig, kApiKey};
    qavo::binding::Class<Scrape, RetryHooks<Scrape>, dl::RetryableDownloader, std::shared_ptr<Scrape>> scrape(
        scrape_mod, "BraskoScrapeDownloader",
        "Downloads the result of the Brasko scrape service for a URL (`scrape_endpoint_url`, or "
        "`general_scrape_endpoint_url` for any page) into a JSON file that BraskoScrapeJSONLoader reads; "
        "`download(source, output)` answers the written paths. Settings: `api_key`, `retry_config`.");
    set_module(scrape, "qavo_vodoziv.downloader.brasko_scrape_downloader");
    scrape.def("__init__",
               hooked_init<RetryHooks<Scrape>>(
                   [](std::string scrape_url, std::string general_url, py::object retry_config, py::object api_key) {
                       return std::make_shared<RetryHooks<Scrape>>(std::move(scrape_url), std::move(general_url),
                                                                   retry_settings(retry_config), opt_text(api_key));
                   }),
               py::detail::is_new_style_constructor(), settings(kSettings))
        .def("_should_retry", &builtin_should_retry<Scrape>, py::arg("exc"))
        .def_property_readonly("scrape_endpoint_url", &dl::BraskoScrapeDownloader::scrape_endpoint_url)
        .def_property_readonly("general_scrape_endpoint_url", &dl::BraskoScrapeDownloader::general_scrape_endpoint_url)
        .def_property_readonly("api_key", &dl::BraskoScrapeDownloader::api_key)
        .def_static("_fields_to_schema",
                    [](py::handle fields) { return from_value(dl::BraskoScrapeDownloader::_fields_to_schema(to_value(fields))); });
    scrape.attr("NETWORK_RETRY_EXCEPTIONS") = network;
    scrape.attr("GENERAL_SCRAPE_BODY_PARAMS") = py::cast(dl::BraskoScrapeDownloader::GENERAL_SCRAPE_BODY_PARAMS);
}

/// The key the Brasko scrape result is read under.
void bind_brasko_scrape_downloader_constants(pybind11::module_& scrape_mod) {
    using namespace qavo::binding;
    namespace py = pybind11;

    scrape_mod.attr("BRASKO_SCRAPE_RESULT_KEY") = dl::BRASKO_SCRAPE_RESULT_KEY;
}

/// The Keldo downloader, which fetches through a host's Keldo client.
void bind_keldo_downloader(pybind11::module_& m) {
    using namespace qavo::binding;
    namespace py = pybind11;

    auto keldo_mod = core_module(m, "qavo_vodoziv.downloader.keldo_downloader");
    using Keldo = dl::KeldoDownloader;
    static const qavo::support::Settings kSettings =
        qavo::support::Settings{{"base_url", "str", qavo::support::kRequired, "the service's address"},
                                {"token", "str", qavo::support::kRequired, "the service's token"},
                                kRetryConfig,
                                {"client", "Any", nullptr, "the host's Keldo client; default: the SDK's"}}
            .keyword_only(3);
    qavo::binding::Class<Keldo, RetryHooks<Keldo>, dl::RetryableDownloader, std::shared_ptr<Keldo>> keldo(keldo_mod,
                                                                                                "KeldoDownloader",
        "Downloads the answer of the Keldo search service (`base_url`, `token`) for a request into a "
        "JSON file that KeldoJSONLoader reads, through the host's `client`; `download(source, output)` "
        "answers the written paths.");
    set_module(keldo, "qavo_vodoziv.downloader.keldo_downloader");
    keldo.def("__init__",
              hooked_init<RetryHooks<Keldo>>([](std::string base_url, std::string token, py::object retry_config,
                                                py::object client) {
                  // Without a client, the SDK's Keldo client is built here, at construction, by
                  // importing the helper module.
                  if (client.is_none()) client = default_from("qavo_vodoziv.downloader._keldo_client", "sdk_client");
                  auto service = std::make_shared<PyKeldoService>(client);
                  return std::make_shared<RetryHooks<Keldo>>(std::move(base_url), std::move(token), service,
                                                             retry_settings(retry_config));
              }),
              py::detail::is_new_style_constructor(), settings(kSettings))
        .def("_should_retry", &builtin_should_retry<Keldo>, py::arg("exc"))
        .def_property_readonly("base_url", &dl::KeldoDownloader::base_url)
        .def_property_readonly("token", &dl::KeldoDownloader::token)
        .def_static("_fields_to_json_schema",
                    [](py::handle fields) { return from_value(dl::KeldoDownloader::_fields_to_json_schema(to_value(fields))); });
    // Keldo retries on its own kind names, not the shared network tuple the other network
    // downloaders get.
    keldo.attr("NETWORK_RETRY_EXCEPTIONS") = py::make_tuple("TimeoutException", "ConnectError");
}

/// The Google Drive downloader, which fetches through a host's connectors client.
void bind_google_drive_downloader(pybind11::module_& m) {
    using namespace qavo::binding;
    namespace py = pybind11;

    auto drive_mod = core_module(m, "qavo_vodoziv.downloader.google_drive_downloader");
    static const qavo::support::Settings kSettings =
        qavo::support::Settings{{"api_base_url", "Optional[str]", nullptr, "the connectors service's address"},
                                kApiKey,
                                {"identifier", "Optional[str]", nullptr, "the connector's identifier"},
                                {"secret", "Optional[str]", nullptr, "the connector's secret"},
                                {"client_factory", "Optional[Callable[..., Any]]", nullptr,
                                 "builds the host's client from api_key and api_base_url"}}
            .keyword_only(4);
    qavo::binding::Class<dl::GoogleDriveDownloader, dl::BaseDownloader, std::shared_ptr<dl::GoogleDriveDownloader>> drive(
        drive_mod, "GoogleDriveDownloader",
        "Downloads a Google Drive file (Google documents exported to office formats) into a folder; "
        "`download(source, output)` answers the written paths. Needs the host's client through "
        "`client_factory`, with `identifier` and `secret` (or `api_key`, `api_base_url`).");
    set_module(drive, "qavo_vodoziv.downloader.google_drive_downloader");
    drive.def(py::init([](py::object api_base_url, py::object api_key, py::object identifier, py::object secret,
                          py::object client_factory) {
                  // The helper module is imported when the downloader is built, even when a
                  // factory is given.
                  py::object helpers = py::module_::import("qavo_vodoziv.downloader._connectors_client");
                  // Without a factory of the host's, the connectors SDK is imported by the first
                  // download that needs its client, not when the downloader is built.
                  auto factory_ref = std::make_shared<PyRef>(client_factory);
                  auto helpers_ref = std::make_shared<PyRef>(helpers);
                  // The factory runs under the GIL each time the downloader needs a client. It
                  // calls the host factory, or the helper's `sdk_client_factory()` result, with
                  // `api_key` and `api_base_url` by keyword.
                  dl::ConnectorsClientFactory factory = [factory_ref, helpers_ref](const std::optional<std::string>& key,
                                                                                   const std::optional<std::string>& url) {
                      qavo::binding::GilAcquire gil;
                      py::object client = call_host([&] {
                          py::object make = factory_ref->get();
                          if (make.is_none()) make = helpers_ref->get().attr("sdk_client_factory")();
                          return make(py::arg("api_key") = key, py::arg("api_base_url") = url);
                      });
                      // Each client it builds shares the helper module, which its connectors use
                      // to recognise files.
                      return std::static_pointer_cast<dl::ConnectorsClient>(
                          std::make_shared<PyConnectorsClient>(client, helpers_ref->get()));
                  };
                  return std::make_shared<dl::GoogleDriveDownloader>(factory, opt_text(api_base_url), opt_text(api_key),
                                                                     opt_text(identifier), opt_text(secret));
              }),
              settings(kSettings))
        .def("_extract_file_id_from_source", &dl::GoogleDriveDownloader::_extract_file_id_from_source)
        .def_property_readonly("default_api_base_url", [](const dl::GoogleDriveDownloader& d) { return d.defaults().api_base_url; })
        .def_property_readonly("default_api_key", [](const dl::GoogleDriveDownloader& d) { return d.defaults().api_key; })
        .def_property_readonly("default_identifier", [](const dl::GoogleDriveDownloader& d) { return d.defaults().identifier; })
        .def_property_readonly("default_secret", [](const dl::GoogleDriveDownloader& d) { return d.defaults().secret; });
}

}  // namespace

void init_downloader(pybind11::module_& m) {
    using namespace qavo::binding;
    namespace py = pybind11;

    // RetryConfig is bound first, so the `retry_config` properties below can return it as a Python
    // object.
    bind_retry_config(m);
    auto base_mod = core_module(m, "qavo_vodoziv.downloader.retryable_downloader");
    bind_retryable_downloader_constants(base_mod);
    ensure_contracts(m);
    // The base class is bound before the downloaders declared on it, since pybind11 needs a base
    // registered before a class that names it.
    bind_retryable_downloader(base_mod);

    // These names are the network errors the direct and both Brasko downloaders retry on. They are
    // matched against class names in an error's MRO.
    auto network = py::make_tuple("ChunkedEncodingError", "ConnectionError", "ProtocolError");

    auto direct_mod = core_module(m, "qavo_vodoziv.downloader.direct_file_url_downloader");
    bind_direct_file_url_downloader(direct_mod, network);
    bind_direct_file_url_downloader_constants(direct_mod);
    bind_brasko_downloader(m, network);
    auto scrape_mod = core_module(m, "qavo_vodoziv.downloader.brasko_scrape_downloader");
    bind_brasko_scrape_downloader(scrape_mod, network);
    bind_brasko_scrape_downloader_constants(scrape_mod);
    bind_keldo_downloader(m);
    bind_google_drive_downloader(m);
}
