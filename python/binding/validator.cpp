// File validators: the input and result records, the validator base (open to Python
// subclasses through `_validate`), the pipeline and the four concrete validators.
#include <optional>
#include <string>
#include <vector>

#include "stage_binding.hpp"
#include "qavo_vodoziv/validator/character_count_validator.hpp"
#include "qavo_vodoziv/validator/file_size_validator.hpp"
#include "qavo_vodoziv/validator/media_duration_validator.hpp"
#include "qavo_vodoziv/validator/page_count_validator.hpp"
#include "qavo_vodoziv/validator/pipeline_validator.hpp"

namespace qv = qavo_vodoziv::validator;
using qavo::binding::call_host;
using qavo::binding::py::handle;
using qavo::binding::python_class_name;
using qavo::binding::Value;
namespace py = pybind11;

namespace {

constexpr const char* kModelInput = "qavo_vodoziv.validator.model.validator_input";
constexpr const char* kModelResult = "qavo_vodoziv.validator.model.validator_result";

// A Python file object (any handle with read, seek, tell, name, closed, close) as a
// validator's byte handle. Validators run with the GIL released; each call takes it.
class PyFile final : public qv::model::ValidatorFile {
public:
    explicit PyFile(py::object obj) : obj_(std::move(obj)) {}
    ~PyFile() override {
        py::gil_scoped_acquire gil;
        obj_ = py::object();
    }
    std::string read(size_t n) override {
        py::gil_scoped_acquire gil;
        return call_host([&] { return py::bytes(obj_.attr("read")(static_cast<py::ssize_t>(n))).cast<std::string>(); });
    }
    std::string read_all() override {
        py::gil_scoped_acquire gil;
        return call_host([&] { return py::bytes(obj_.attr("read")()).cast<std::string>(); });
    }
    void seek(std::uint64_t position) override {
        py::gil_scoped_acquire gil;
        call_host([&] { return obj_.attr("seek")(position); });
    }
    std::uint64_t tell() override {
        py::gil_scoped_acquire gil;
        return call_host([&] { return obj_.attr("tell")().cast<std::uint64_t>(); });
    }
    std::string name() const override {
        py::gil_scoped_acquire gil;
        return call_host([&] { return py::str(obj_.attr("name")).cast<std::string>(); });
    }
    bool closed() const override {
        py::gil_scoped_acquire gil;
        return call_host([&] { return obj_.attr("closed").cast<bool>(); });
    }
    void close() override {
        py::gil_scoped_acquire gil;
        call_host([&] { return obj_.attr("close")(); });
    }
    const py::object& object() const { return obj_; }

private:
    py::object obj_;
};

std::optional<std::vector<std::string>> extensions_arg(const py::object& obj) {
    if (obj.is_none()) return std::nullopt;
    return obj.cast<std::vector<std::string>>();
}

py::object input_object(const qv::ValidatorInput& input) {
    return py::cast(const_cast<qv::ValidatorInput*>(&input), py::return_value_policy::reference);
}

qv::ValidatorResult result_of(const py::object& answer) { return answer.cast<qv::ValidatorResult>(); }

// Trampolines: a Python subclass that defines `_validate` (or a measuring step) is called back.
template <class T, class D>
struct ValidateHooks : qavo::binding::Hooked<T, D> {
    using qavo::binding::Hooked<T, D>::Hooked;
    qv::ValidatorResult _validate(const qv::ValidatorInput& in) const override {
        return this->hook(0, [&] { return T::_validate(in); },
                          [&](py::object fn) { return result_of(fn(input_object(in))); });
    }
};
struct BaseHooks final : ValidateHooks<qv::BaseValidator, BaseHooks> {
    using ValidateHooks::ValidateHooks;
    static constexpr const char* kHooks[] = {"_validate"};
};
struct FileSizeHooks final : ValidateHooks<qv::FileSizeValidator, FileSizeHooks> {
    using ValidateHooks::ValidateHooks;
    static constexpr const char* kHooks[] = {"_validate"};
};
struct PageCountHooks final : ValidateHooks<qv::PageCountValidator, PageCountHooks> {
    using ValidateHooks::ValidateHooks;
    static constexpr const char* kHooks[] = {"_validate"};
};
struct CharacterCountHooks final : ValidateHooks<qv::CharacterCountValidator, CharacterCountHooks> {
    using ValidateHooks::ValidateHooks;
    static constexpr const char* kHooks[] = {"_validate", "_count_characters"};
    std::pair<std::int64_t, bool> _count_characters(const qv::ValidatorInput& in) const override {
        return hook(1, [&] { return CharacterCountValidator::_count_characters(in); },
                    [&](py::object fn) { return fn(input_object(in)).cast<std::pair<std::int64_t, bool>>(); });
    }
};
struct MediaDurationHooks final : ValidateHooks<qv::MediaDurationValidator, MediaDurationHooks> {
    using ValidateHooks::ValidateHooks;
    static constexpr const char* kHooks[] = {"_validate", "_get_duration_seconds"};
    double _get_duration_seconds(const qv::ValidatorInput& in) const override {
        return hook(1, [&] { return MediaDurationValidator::_get_duration_seconds(in); },
                    [&](py::object fn) { return fn(input_object(in)).cast<double>(); });
    }
};

// `__init__` building trampoline X from the arguments, named after the Python class.
template <class X, class... Args, class Fn>
auto validator_init(Fn make) {
    return [make](py::detail::value_and_holder& v_h, Args... args) {
        std::shared_ptr<X> obj = make(python_class_name(v_h), args...);
        obj->qavo_bind_overrides(py::handle(reinterpret_cast<PyObject*>(v_h.inst)));
        if constexpr (std::is_same_v<X, BaseHooks>) {
            if (!obj->qavo_overridden(0))
                throw py::type_error("Can't instantiate abstract class " + python_class_name(v_h) +
                                     " with abstract method _validate");
        }
        using Base = typename X::qavo_base;
        std::shared_ptr<Base> holder = std::move(obj);
        v_h.value_ptr() = holder.get();
        v_h.type->init_instance(v_h.inst, &holder);
    };
}

}  // namespace

void init_validator(py::module_& m) {
    using qavo::binding::bind_class;
    using qv::model::ValidatorFile;
    using qv::model::ValidatorInput;
    using qv::model::ValidatorResult;

    bind_class<ValidatorFile>(m, kModelInput, "ValidatorFile")
        .def("read", [](ValidatorFile& f, py::ssize_t n) {
                 return py::bytes(n < 0 ? f.read_all() : f.read(static_cast<size_t>(n)));
             }, py::arg("size") = -1)
        .def("seek", [](ValidatorFile& f, std::uint64_t pos) { f.seek(pos); return f.tell(); }, py::arg("offset"))
        .def("tell", &ValidatorFile::tell)
        .def("close", &ValidatorFile::close)
        .def("readable", [](ValidatorFile&) { return true; })
        .def_property_readonly("closed", &ValidatorFile::closed)
        .def_property_readonly("name", &ValidatorFile::name)
        .def_property_readonly("mode", [](ValidatorFile&) { return "rb"; })
        .def("__enter__", [](py::object self) { return self; })
        .def("__exit__", [](ValidatorFile& f, py::args) { f.close(); return false; });
    bind_class<qv::model::LocalFile, ValidatorFile>(m, kModelInput, "LocalFile");

    bind_class<ValidatorInput>(m, kModelInput, "ValidatorInput")
        .def(py::init([](std::string name, std::string extension, std::int64_t size, py::object file,
                         std::optional<std::string> content_type) {
                 auto in = std::make_shared<ValidatorInput>();
                 in->name = std::move(name);
                 in->extension = std::move(extension);
                 in->size = size;
                 if (py::isinstance<ValidatorFile>(file))
                     in->file = file.cast<std::shared_ptr<ValidatorFile>>();
                 else
                     in->file = std::make_shared<PyFile>(std::move(file));
                 in->content_type = std::move(content_type);
                 return in;
             }),
             py::kw_only(), py::arg("name"), py::arg("extension"), py::arg("size"), py::arg("file"),
             py::arg("content_type") = py::none())
        .def_static("from_path", [](const std::string& path) {
                        return std::make_shared<ValidatorInput>(ValidatorInput::from_path(path));
                    }, py::arg("path"))
        .def_readwrite("name", &ValidatorInput::name)
        .def_readwrite("extension", &ValidatorInput::extension)
        .def_readwrite("size", &ValidatorInput::size)
        .def_readwrite("content_type", &ValidatorInput::content_type)
        .def_property_readonly("file", [](const ValidatorInput& in) -> py::object {
            if (auto p = std::dynamic_pointer_cast<PyFile>(in.file)) return p->object();
            return py::cast(in.file);
        })
        .def("close", [](ValidatorInput& in) {
            try {
                if (in.file && !in.file->closed()) in.file->close();
            } catch (py::error_already_set& e) {
                // Interrupts and exit requests go on; ordinary errors are swallowed.
                if (e.matches(PyExc_KeyboardInterrupt) || e.matches(PyExc_SystemExit)) throw;
            } catch (...) {
            }
        })
        .def("__enter__", [](py::object self) { return self; })
        .def("__exit__", [](py::object self, py::args) {
            self.attr("close")();
            return false;
        })
        .def("__repr__", [](const ValidatorInput& in) {
            return "ValidatorInput(name=" + py::repr(py::str(in.name)).cast<std::string>() +
                   ", extension=" + py::repr(py::str(in.extension)).cast<std::string>() +
                   ", size=" + std::to_string(in.size) + ")";
        });

    bind_class<ValidatorResult>(m, kModelResult, "ValidatorResult")
        .def(py::init([](bool is_valid, std::string source_validator, std::string message, py::object params) {
                 auto r = std::make_shared<ValidatorResult>();
                 r->is_valid = is_valid;
                 r->source_validator = std::move(source_validator);
                 r->message = std::move(message);
                 if (!params.is_none()) r->params = qavo::binding::to_value(params);
                 if (!r->params.is_object()) throw py::type_error("params must be a dict");
                 return r;
             }),
             py::kw_only(), py::arg("is_valid"), py::arg("source_validator"), py::arg("message") = "",
             py::arg("params") = py::none())
        .def_readwrite("is_valid", &ValidatorResult::is_valid)
        .def_readwrite("source_validator", &ValidatorResult::source_validator)
        .def_readwrite("message", &ValidatorResult::message)
        .def_property("params", [](const ValidatorResult& r) { return qavo::binding::from_value(r.params); },
                      [](ValidatorResult& r, py::object v) { r.params = qavo::binding::to_value(v); })
        .def("model_dump", [](const ValidatorResult& r) { return qavo::binding::from_value(r.model_dump()); })
        .def("__eq__", [](const ValidatorResult& a, const ValidatorResult& b) {
            return a.is_valid == b.is_valid && a.source_validator == b.source_validator && a.message == b.message &&
                   a.params == b.params;
        })
        .def("__repr__", [](const ValidatorResult& r) {
            return "ValidatorResult(is_valid=" + std::string(r.is_valid ? "True" : "False") +
                   ", source_validator=" + py::repr(py::str(r.source_validator)).cast<std::string>() +
                   ", message=" + py::repr(py::str(r.message)).cast<std::string>() +
                   ", params=" + py::repr(qavo::binding::from_value(r.params)).cast<std::string>() + ")";
        });

    auto base = bind_class<qv::BaseValidator, BaseHooks>(m, "qavo_vodoziv.validator.base_validator", "BaseValidator");
    base.def("__init__",
             validator_init<BaseHooks, bool, py::object>([](std::string cls, bool stop, py::object ext) {
                 if (cls == "BaseValidator") throw py::type_error("Can't instantiate abstract class BaseValidator");
                 return std::make_shared<BaseHooks>(stop, extensions_arg(ext), cls);
             }),
             py::detail::is_new_style_constructor(), py::arg("stop_on_failure") = false,
             py::arg("applicable_extensions") = py::none())
        .def("validate", &qv::BaseValidator::validate, py::arg("file_validation_input"), py::call_guard<py::gil_scoped_release>())
        .def("_validate", [](const qv::BaseValidator& v, const ValidatorInput& in) { return v.qv::BaseValidator::_validate(in); },
             py::arg("file_validation_input"), py::call_guard<py::gil_scoped_release>())
        .def_readwrite("stop_on_failure", &qv::BaseValidator::stop_on_failure)
        .def_property("applicable_extensions",
                      [](const qv::BaseValidator& v) { return v.applicable_extensions; },
                      [](qv::BaseValidator& v, py::object ext) {
                          auto list = extensions_arg(ext);
                          if (list)
                              for (auto& e : *list) e = qv::normalise_extension(e);
                          v.applicable_extensions = std::move(list);
                      })
        .def_property_readonly("logger", [](const qv::BaseValidator& v) {
            return py::module_::import("logging").attr("getLogger")(v.logger->name());
        });

    bind_class<qv::FileSizeValidator, FileSizeHooks, qv::BaseValidator>(
        m, "qavo_vodoziv.validator.file_size_validator", "FileSizeValidator")
        .def("__init__",
             validator_init<FileSizeHooks, std::int64_t, bool, py::object>(
                 [](std::string cls, std::int64_t max, bool stop, py::object ext) {
                     return std::make_shared<FileSizeHooks>(max, stop, extensions_arg(ext), cls);
                 }),
             py::detail::is_new_style_constructor(), py::arg("max_file_size") = 10485760,
             py::arg("stop_on_failure") = true, py::arg("applicable_extensions") = py::none())
        .def("_validate", [](const qv::FileSizeValidator& v, const ValidatorInput& in) { return v.qv::FileSizeValidator::_validate(in); },
             py::arg("file_validation_input"), py::call_guard<py::gil_scoped_release>())
        .def_static("_validate_input", &qv::FileSizeValidator::_validate_input, py::arg("max_file_size"))
        .def_readonly("max_file_size", &qv::FileSizeValidator::max_file_size);

    bind_class<qv::CharacterCountValidator, CharacterCountHooks, qv::BaseValidator>(
        m, "qavo_vodoziv.validator.character_count_validator", "CharacterCountValidator")
        .def("__init__",
             validator_init<CharacterCountHooks, std::int64_t, bool, py::object>(
                 [](std::string cls, std::int64_t max, bool stop, py::object ext) {
                     return std::make_shared<CharacterCountHooks>(max, stop, extensions_arg(ext), cls);
                 }),
             py::detail::is_new_style_constructor(), py::arg("max_character_length") = 500000,
             py::arg("stop_on_failure") = false, py::arg("applicable_extensions") = py::none())
        .def("_validate", [](const qv::CharacterCountValidator& v, const ValidatorInput& in) {
                 return v.qv::CharacterCountValidator::_validate(in);
             }, py::arg("file_validation_input"), py::call_guard<py::gil_scoped_release>())
        .def("_count_characters", [](const qv::CharacterCountValidator& v, const ValidatorInput& in) {
                 return v.qv::CharacterCountValidator::_count_characters(in);
             }, py::arg("file_validation_input"), py::call_guard<py::gil_scoped_release>())
        .def_static("_validate_input", &qv::CharacterCountValidator::_validate_input, py::arg("max_character_length"))
        .def_readonly("max_character_length", &qv::CharacterCountValidator::max_character_length)
        .def_readonly_static("CHUNK_SIZE_BYTES", &qv::CharacterCountValidator::CHUNK_SIZE_BYTES);

    bind_class<qv::PageCountValidator, PageCountHooks, qv::BaseValidator>(
        m, "qavo_vodoziv.validator.page_count_validator", "PageCountValidator")
        .def("__init__",
             validator_init<PageCountHooks, py::object, bool, py::object>(
                 [](std::string cls, py::object max, bool stop, py::object ext) {
                     return std::make_shared<PageCountHooks>(qavo::binding::to_value(max), stop, extensions_arg(ext), cls);
                 }),
             py::detail::is_new_style_constructor(), py::arg("max_pages") = 100,
             py::arg("stop_on_failure") = false, py::arg("applicable_extensions") = py::none())
        .def("_validate", [](const qv::PageCountValidator& v, const ValidatorInput& in) {
                 return v.qv::PageCountValidator::_validate(in);
             }, py::arg("file_validation_input"), py::call_guard<py::gil_scoped_release>())
        .def_static("_validate_input", [](py::object max) { qv::PageCountValidator::_validate_input(qavo::binding::to_value(max)); },
                    py::arg("max_pages"))
        .def_property_readonly("max_pages", [](const qv::PageCountValidator& v) { return qavo::binding::from_value(v.max_pages); });

    bind_class<qv::MediaDurationValidator, MediaDurationHooks, qv::BaseValidator>(
        m, "qavo_vodoziv.validator.media_duration_validator", "MediaDurationValidator")
        .def("__init__",
             validator_init<MediaDurationHooks, py::object, bool, py::object>(
                 [](std::string cls, py::object max, bool stop, py::object ext) {
                     return std::make_shared<MediaDurationHooks>(qavo::binding::to_value(max), stop, extensions_arg(ext), cls);
                 }),
             py::detail::is_new_style_constructor(), py::arg("max_duration_seconds") = 1800.0,
             py::arg("stop_on_failure") = true, py::arg("applicable_extensions") = py::none())
        .def("_validate", [](const qv::MediaDurationValidator& v, const ValidatorInput& in) {
                 return v.qv::MediaDurationValidator::_validate(in);
             }, py::arg("file_validation_input"), py::call_guard<py::gil_scoped_release>())
        .def("_get_duration_seconds", [](const qv::MediaDurationValidator& v, const ValidatorInput& in) {
                 return v.qv::MediaDurationValidator::_get_duration_seconds(in);
             }, py::arg("file_validation_input"), py::call_guard<py::gil_scoped_release>())
        .def_static("_validate_input", [](py::object max) {
                        qv::MediaDurationValidator::_validate_input(qavo::binding::to_value(max));
                    }, py::arg("max_duration_seconds"))
        .def_property_readonly("max_duration_seconds",
                               [](const qv::MediaDurationValidator& v) { return qavo::binding::from_value(v.max_duration_seconds); });

    bind_class<qv::PipelineValidator>(m, "qavo_vodoziv.validator.pipeline_validator", "PipelineValidator")
        .def(py::init([] { return std::make_shared<qv::PipelineValidator>(); }))
        .def("add_validator", [](py::object self, std::shared_ptr<qv::BaseValidator> v) {
                 self.cast<qv::PipelineValidator&>().add_validator(std::move(v));
                 return self;
             }, py::keep_alive<1, 2>(), py::arg("validator"))
        .def("validate", &qv::PipelineValidator::validate, py::arg("file_validation_input"), py::call_guard<py::gil_scoped_release>())
        .def_property_readonly("validators", [](const qv::PipelineValidator& p) {
            py::list out;
            for (const auto& v : p.validators) out.append(py::cast(std::const_pointer_cast<qv::BaseValidator>(v)));
            return out;
        });
}
