// The library's errors raised as the Python exceptions they name, and a host's Python errors
// carried through the library (see error_translator.hpp).
#include "error_translator.hpp"
#include "declared.hpp"

#include <cstddef>
#include <cstring>
#include <iterator>
#include <string>
#include <string_view>
#include <utility>

#include "gil.hpp"
#include "py_types.hpp"
#include "qavo_vodoziv/downloader/retryable_downloader.hpp"
#include "support/core/error_note.hpp"
#include "support/core/errors.hpp"
#include "support/system/interrupt.hpp"
#include "support/system/memory.hpp"

namespace qavo::binding {

namespace dl = qavo_vodoziv::downloader;

void memory_error_reading(const std::string& source) {
    // The block set aside for the unwinding was likely spent on the way here.
    support::keep_out_of_memory_reserve();
    throw support::MemoryError("Cannot load '" + source + "': out of memory");
}

namespace {

using support::ErrorKind;

/// The Python exception class of each kind of library error (`support::ErrorKind`), in the order
/// of the kinds: a builtin by its bare name, any other as "module:Class". Each is looked up once
/// (see `resolved_on_load` for when).
struct KindClass {
    ErrorKind kind;
    const char* python;
};

constexpr KindClass kErrorClasses[] = {
    // Builtins.
    {ErrorKind::Exception, "Exception"},
    {ErrorKind::RuntimeError, "RuntimeError"},
    {ErrorKind::ValueError, "ValueError"},
    {ErrorKind::TypeError, "TypeError"},
    {ErrorKind::AttributeError, "AttributeError"},
    {ErrorKind::NotImplementedError, "NotImplementedError"},
    {ErrorKind::ImportError, "ImportError"},
    {ErrorKind::OSError, "OSError"},
    {ErrorKind::FileNotFoundError, "FileNotFoundError"},
    {ErrorKind::PermissionError, "PermissionError"},
    {ErrorKind::TimeoutError, "TimeoutError"},
    {ErrorKind::ConnectionError, "ConnectionError"},
    {ErrorKind::IndexError, "IndexError"},
    {ErrorKind::OverflowError, "OverflowError"},
    {ErrorKind::IsADirectoryError, "IsADirectoryError"},
    {ErrorKind::RecursionError, "RecursionError"},
    {ErrorKind::MemoryError, "MemoryError"},
    {ErrorKind::KeyError, "KeyError"},
    {ErrorKind::LookupError, "LookupError"},
    {ErrorKind::UnicodeError, "UnicodeError"},
    {ErrorKind::UnicodeDecodeError, "UnicodeDecodeError"},
    {ErrorKind::KeyboardInterrupt, "KeyboardInterrupt"},
    // Python's own modules.
    {ErrorKind::CsvError, "_csv:Error"},
    {ErrorKind::JSONDecodeError, "json:JSONDecodeError"},
    {ErrorKind::PatternError, "re:error"},
    // The package's classes.
    {ErrorKind::ValidationError, "qavo_vodoziv._errors:ValidationError"},
    {ErrorKind::BrowserError, "qavo_vodoziv._errors:BrowserError"},
    {ErrorKind::BrowserTimeoutError, "qavo_vodoziv._errors:BrowserTimeoutError"},
    {ErrorKind::FirecrawlError, "qavo_vodoziv._errors:FirecrawlError"},
    {ErrorKind::PrivateAddressError, "qavo_vodoziv._errors:PrivateAddressError"},
    {ErrorKind::ConversionError, "qavo_vodoziv.converter.exceptions:ConversionError"},
    {ErrorKind::GoogleDriveDownloadError,
     "qavo_vodoziv.downloader.exception.google_drive_download_error:GoogleDriveDownloadError"},
    {ErrorKind::ItemScrapeFailedException,
     "qavo_vodoziv.downloader.html.exception.item_scrape_failed_exception:ItemScrapeFailedException"},
    {ErrorKind::ZyteApiKeyNotProvidedException,
     "qavo_vodoziv.downloader.html.exception.zyte_api_key_not_provided_exception:ZyteApiKeyNotProvidedException"},
    {ErrorKind::CrawlProcessDied, "qavo_vodoziv.downloader.html.scraper.web_scraper_executor:CrawlProcessDied"},
    {ErrorKind::ScraperConnectivityError,
     "qavo_vodoziv.downloader.html.scraper.web_scraper_executor:ScraperConnectivityError"},
    {ErrorKind::HTTPError, "qavo_vodoziv.downloader.http_error:HTTPError"},
    {ErrorKind::UnsupportedFileExtensionError,
     "qavo_vodoziv.loader.exception.unsupported_file_extension_error:UnsupportedFileExtensionError"},
    {ErrorKind::VideoConversionError, "qavo_vodoziv.loader.exception.video_conversion_error:VideoConversionError"},
    {ErrorKind::HtmlLoadException, "qavo_vodoziv.loader.html.exception.html_load_exception:HtmlLoadException"},
    {ErrorKind::UnidentifiedImageError, "qavo_vodoziv.utils.image_utils:UnidentifiedImageError"},
    {ErrorKind::MaliciousSourceError, "qavo_vodoziv.virus_scanner.exceptions:MaliciousSourceError"},
    {ErrorKind::ScanFailedError, "qavo_vodoziv.virus_scanner.exceptions:ScanFailedError"},
};

constexpr bool every_kind_in_order() {
    for (std::size_t i = 0; i < std::size(kErrorClasses); ++i)
        if (static_cast<std::size_t>(kErrorClasses[i].kind) != i) return false;
    return std::size(kErrorClasses) == support::kErrorKindCount;
}
static_assert(every_kind_in_order(), "every error kind has its Python class, in the order of the kinds");

const char* python_name(ErrorKind kind) { return kErrorClasses[static_cast<std::size_t>(kind)].python; }

/// The module and class a type name gives ("builtins" for a bare name).
std::pair<std::string, std::string> split_type_name(std::string_view name) {
    const auto colon = name.find(':');
    if (colon == std::string_view::npos) return {"builtins", std::string(name)};
    return {std::string(name.substr(0, colon)), std::string(name.substr(colon + 1))};
}

/// Whether the classes of `module` are looked up when this module loads: the builtins and the
/// package's leaf `qavo_vodoziv._errors`, which imports nothing. Any other module waits for the
/// first raise of one of its classes: the package's subpackages import this module themselves
/// (their `__init__` binds its classes), and loading this module imports no standard module
/// (json, re, _csv) that the caller's work may never need.
bool resolved_on_load(std::string_view module) {
    return module == "builtins" || module == "qavo_vodoziv._errors";
}

/// The class a type name names, imported now (a Python error when it does not resolve).
py::object import_error_class(std::string_view name) {
    auto [module, cls] = split_type_name(name);
    return py::module_::import(module.c_str()).attr(cls.c_str());
}

/// The Python classes of `kErrorClasses`, each looked up once and held for the life of the
/// process (never released: the translator may run until the interpreter ends).
class ErrorClasses {
public:
    /// Looks up the classes `resolved_on_load` names; a name that does not resolve raises
    /// ImportError naming it.
    void resolve_on_load() {
        for (const KindClass& entry : kErrorClasses)
            if (resolved_on_load(split_type_name(entry.python).first)) get(entry.kind);
    }

    /// The class of `kind`: held, or looked up now and held from then on.
    py::object get(ErrorKind kind) {
        PyObject*& held = classes_[static_cast<std::size_t>(kind)];
        if (held == nullptr) held = checked(python_name(kind)).release().ptr();
        return py::reinterpret_borrow<py::object>(held);
    }

    /// Every Python class name with its class (looking up those still waiting).
    py::list all() {
        py::list out;
        for (const KindClass& entry : kErrorClasses) out.append(py::make_tuple(entry.python, get(entry.kind)));
        return out;
    }

private:
    /// The class of `name`, which must be an exception class; a Python ImportError otherwise.
    static py::object checked(std::string_view name) {
        py::object cls;
        try {
            cls = import_error_class(name);
        } catch (py::error_already_set& e) {
            raise_import_error("cannot resolve the error class '" + std::string(name) + "': " +
                               py::str(e.value()).cast<std::string>());
        }
        if (!PyType_Check(cls.ptr()) || !PyType_IsSubtype(reinterpret_cast<PyTypeObject*>(cls.ptr()),
                                                          reinterpret_cast<PyTypeObject*>(PyExc_BaseException)))
            raise_import_error("the error class '" + std::string(name) + "' is no exception class");
        return cls;
    }

    /// Raises ImportError as a Python error, which every caller of the translator passes on as
    /// it passes on the errors of building an exception.
    [[noreturn]] static void raise_import_error(const std::string& text) {
        PyErr_SetString(PyExc_ImportError, text.c_str());
        throw py::error_already_set();
    }

    PyObject* classes_[support::kErrorKindCount] = {};
};

ErrorClasses& error_classes() {
    static auto* classes = new ErrorClasses;  // never destroyed (see ErrorClasses)
    return *classes;
}

/// A Python error kept beyond the `catch` that met it: its type, value and traceback, released
/// under the GIL.
struct HostErrorState {
    PyObject* type;
    PyObject* value;
    PyObject* trace;
};

const HostErrorState* host_state(const std::shared_ptr<const void>& payload) {
    return payload ? static_cast<const HostErrorState*>(payload.get()) : nullptr;
}

std::shared_ptr<const void> keep_host_error(py::error_already_set& e) {
    auto* state = new HostErrorState{e.type().inc_ref().ptr(), e.value().inc_ref().ptr(),
                                     e.trace() ? e.trace().inc_ref().ptr() : nullptr};
    // The deleter is this function's own, which marks the payload as a kept Python error.
    return std::shared_ptr<const void>(state, [](const void* p) {
        auto* s = static_cast<HostErrorState*>(const_cast<void*>(p));
        if (Py_IsInitialized()) {
            qavo::binding::GilAcquire gil;
            Py_XDECREF(s->type);
            Py_XDECREF(s->value);
            Py_XDECREF(s->trace);
        }
        delete s;
    });
}

/// Makes the kept error the current Python error again.
void restore_host_error(const std::shared_ptr<const void>& payload) {
    const HostErrorState* s = host_state(payload);
    if (s == nullptr) {
        PyErr_SetString(PyExc_RuntimeError, "host error");
        return;
    }
    Py_XINCREF(s->type);
    Py_XINCREF(s->value);
    Py_XINCREF(s->trace);
    PyErr_Restore(s->type, s->value, s->trace);
}

// Raises the Python exception named by a library error, with its text and cause.
void raise_library_error(const support::Error& e) {
    const ErrorKind kind = e.kind();
    py::object cls = error_classes().get(kind);
    py::object exc;
    const auto* decode = dynamic_cast<const support::UnicodeDecodeError*>(&e);
    if (kind == ErrorKind::KeyError) {
        exc = cls(e.message());
    } else if (decode != nullptr && decode->has_arguments()) {
        exc = cls(decode->encoding(), py::bytes(decode->object()), decode->start(), decode->end(), decode->reason());
        if (!decode->file().empty() && py::hasattr(exc, "add_note")) exc.attr("add_note")("while reading '" + decode->file() + "'");
    } else {
        // Library exception classes take their own constructor arguments: build the instance
        // without them, then give it the text and `message`.
        exc = cls.attr("__new__")(cls);
        py::handle(reinterpret_cast<PyObject*>(PyExc_BaseException)).attr("__init__")(exc, e.message());
        try {
            exc.attr("message") = e.message();
        } catch (py::error_already_set&) {
        }
        if (kind == ErrorKind::JSONDecodeError) {
            exc.attr("msg") = e.message();
            exc.attr("doc") = "";
            exc.attr("pos") = 0;
            exc.attr("lineno") = 1;
            exc.attr("colno") = 1;
        }
    }
    if (const auto* noted = dynamic_cast<const support::ErrorNote*>(&e); noted && py::hasattr(exc, "add_note"))
        exc.attr("add_note")(noted->note());
    if (e.cause()) {
        try {
            std::rethrow_exception(e.cause());
        } catch (const support::HostError& inner) {
            // A Python error raised by the host's code that a stage reported: chain the original.
            exc.attr("__cause__") = host_error_object(inner.payload());
        } catch (const support::Error& inner) {
            try {
                raise_library_error(inner);
            } catch (py::error_already_set& pe) {
                exc.attr("__cause__") = pe.value();
            }
        } catch (const support::HostInterruption& inner) {
            exc.attr("__cause__") = host_error_object(inner.payload());
        } catch (py::error_already_set& inner) {
            // A Python error raised by a Python override that C++ wrapped: chain the original.
            exc.attr("__cause__") = inner.value();
        } catch (const std::exception& inner) {
            exc.attr("__cause__") = py::module_::import("builtins").attr("RuntimeError")(inner.what());
        }
    }
    PyErr_SetObject(cls.ptr(), exc.ptr());
    throw py::error_already_set();
}

/// The JSON library's text of an error without its "[json.exception.type_error.302] " tag, and
/// with its type words in Python's ("type must be string, but is null" reads "... but is None").
std::string json_error_text(const nlohmann::json::exception& e) {
    std::string text = e.what();
    if (auto close = text.find("] "); text.rfind("[json.exception.", 0) == 0 && close != std::string::npos)
        text = text.substr(close + 2);
    for (auto [theirs, ours] : {std::pair{"is null", "is None"}, {"is object", "is dict"}, {"is array", "is list"},
                                {"is string", "is str"}, {"is boolean", "is bool"}, {"is number", "is a number"}}) {
        if (auto at = text.find(theirs); at != std::string::npos) text.replace(at, std::strlen(theirs), ours);
    }
    return text;
}

/// A library error of any kind, for the test that raises each kind in turn.
class KindError : public support::Error {
public:
    KindError(ErrorKind kind, std::string message) : Error(std::move(message)), kind_(kind) {}
    ErrorKind kind() const noexcept override { return kind_; }

private:
    ErrorKind kind_;
};

/// An HTTP error status, raised with the answer as `response`.
void raise_http_error(const dl::HTTPError& e) {
    py::object cls = error_classes().get(ErrorKind::HTTPError);
    py::dict headers;
    for (const auto& [k, v] : e.headers()) headers[py::str(k)] = v;
    py::object exc = cls(e.message(), py::arg("status_code") = e.status_code(), py::arg("url") = e.url(),
                         py::arg("headers") = headers, py::arg("text") = e.body());
    PyErr_SetObject(cls.ptr(), exc.ptr());
}

}  // namespace

void rethrow_host_error(py::error_already_set& e) {
    qavo::binding::GilAcquire gil;  // a call made under pybind11's own override macros has let it go
    if (!e.matches(PyExc_Exception)) throw support::HostInterruption(keep_host_error(e));
    std::string text;
    try {
        text = py::str(e.value()).cast<std::string>();
    } catch (py::error_already_set&) {
        text = py::str(e.type().attr("__name__")).cast<std::string>();
    }
    throw support::HostError(std::move(text), keep_host_error(e));
}

py::object python_error_of(const std::exception_ptr& error) {
    try {
        std::rethrow_exception(error);
    } catch (py::error_already_set& e) {
        return e.value();
    } catch (...) {
        // The translators raise the error's Python form; it is taken back at once.
        if (py::detail::apply_exception_translators(py::detail::get_local_internals().registered_exception_translators) ||
            py::detail::apply_exception_translators(py::detail::get_internals().registered_exception_translators)) {
            py::error_already_set raised;
            return raised.value();
        }
    }
    return py::none();
}

std::string host_traceback(py::error_already_set& e) {
    std::string traceback;
    try {
        py::list lines = py::module_::import("traceback").attr("format_exception")(e.type(), e.value(), e.trace());
        for (py::handle line : lines) traceback += line.cast<std::string>();
        while (!traceback.empty() && traceback.back() == '\n') traceback.pop_back();
    } catch (py::error_already_set&) {
        traceback = py::str(e.type().attr("__name__")).cast<std::string>() + ": " + py::str(e.value()).cast<std::string>();
    }
    return traceback;
}

py::object host_error_object(const std::shared_ptr<const void>& payload) {
    const HostErrorState* s = host_state(payload);
    if (s == nullptr || s->value == nullptr) return py::none();
    return py::reinterpret_borrow<py::object>(s->value);
}

py::object python_error_class(ErrorKind kind) { return error_classes().get(kind); }

void init_error_translator(py::module_& m) {
    error_classes().resolve_on_load();
    // The one translator of the module: every error the library lets reach Python is raised
    // here, the more particular forms caught before the general ones.
    py::register_exception_translator([](std::exception_ptr p) {
        if (!p) return;
        try {
            std::rethrow_exception(p);
        } catch (const support::HostInterruption& i) {
            // The host's own request to stop, as it raised it.
            restore_host_error(i.payload());
        } catch (const support::HostError& e) {
            // The host's own error, passed through unchanged.
            restore_host_error(e.payload());
        } catch (const support::Interrupted&) {
            raise_interruption();
        } catch (const dl::HTTPError& e) {
            try {
                raise_http_error(e);
            } catch (py::error_already_set& pe) {
                pe.restore();
            }
        } catch (const support::Error& e) {
            try {
                raise_library_error(e);
            } catch (py::error_already_set& pe) {
                pe.restore();
            }
        } catch (const nlohmann::json::out_of_range& e) {
            // A missing key or index of a map or list read as Python reads it.
            std::string text = json_error_text(e);
            const std::string prefix = "key '";
            if (e.id == 403 && text.rfind(prefix, 0) == 0 && text.size() > prefix.size() + 11) {
                std::string key = text.substr(prefix.size(), text.size() - prefix.size() - 11);  // "' not found"
                PyErr_SetObject(PyExc_KeyError, py::str(key).ptr());
            } else if (e.id == 401) {
                PyErr_SetString(PyExc_IndexError, "list index out of range");
            } else {
                PyErr_SetString(PyExc_ValueError, text.c_str());
            }
        } catch (const nlohmann::json::exception& e) {
            PyErr_SetString(PyExc_TypeError, json_error_text(e).c_str());
        } catch (const std::bad_alloc& e) {
            // The reserve was likely spent on the way here: set it aside again for the next failure.
            support::keep_out_of_memory_reserve();
            PyErr_SetString(PyExc_MemoryError, e.what());
        }
    });
    support::keep_out_of_memory_reserve();

    // For the test of the error types: every kind's Python class name with its class, and a
    // library error of the kind of any of them raised through the translator.
    qavo::binding::Module(m).def("_error_types", [] { return error_classes().all(); });
    qavo::binding::Module(m).def("_raise_library_error", [](const std::string& type, std::string message) {
        for (const KindClass& entry : kErrorClasses)
            if (type == entry.python) throw KindError(entry.kind, std::move(message));
        throw support::ValueError("no error kind has the Python class '" + type + "'");
    });
}

}  // namespace qavo::binding
