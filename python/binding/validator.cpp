// File validators: the input and result records, the validator base (open to Python
// subclasses through `_validate`), the pipeline and the four concrete validators.
#include <optional>
#include <string>
#include <vector>

#include "base/record_binding.hpp"
#include "base/stage_binding.hpp"
#include "qavo_vodoziv/validator/character_count_validator.hpp"
#include "qavo_vodoziv/validator/file_size_validator.hpp"
#include "qavo_vodoziv/validator/media_duration_validator.hpp"
#include "qavo_vodoziv/validator/page_count_validator.hpp"
#include "qavo_vodoziv/validator/pipeline_validator.hpp"
#include "support/system/interrupt.hpp"

namespace qv = qavo_vodoziv::validator;
using qavo::binding::bool_field;
using qavo::binding::call_host;
using qavo::binding::def_record;
using qavo::binding::text_field;
using qavo::binding::py::handle;
using qavo::binding::python_class_name;
using qavo::binding::Value;
namespace py = pybind11;

namespace {

// Public module paths the records are placed under; ValidatorFile, LocalFile and ValidatorInput
// all share kModelInput.
constexpr const char* kModelInput = "qavo_vodoziv.validator.model.validator_input";
constexpr const char* kModelResult = "qavo_vodoziv.validator.model.validator_result";

// A Python file object (any handle with read, seek, tell, name, closed, close) as a
// validator's byte handle. Validators run with the GIL released; each call takes it.
class PyFile final : public qv::model::ValidatorFile {
public:
    // Holds a strong reference to the Python file object, so the object lives as long as this
    // handle does.
    explicit PyFile(py::object obj) : obj_(std::move(obj)) {}
    ~PyFile() override {
        qavo::binding::GilAcquire gil;
        // Dropping the reference changes a Python reference count, which needs the GIL; the
        // destructor may run on a thread that does not hold it, since validators run with the GIL
        // released.
        obj_ = py::object();
    }
    std::string read(size_t n) override {
        qavo::binding::GilAcquire gil;
        // Python's read must answer bytes; the py::bytes conversion rejects other types, such as a
        // str from a text-mode file. `n` is passed to Python as a signed size.
        return call_host([&] { return py::bytes(obj_.attr("read")(static_cast<py::ssize_t>(n))).cast<std::string>(); });
    }
    std::string read_all() override {
        qavo::binding::GilAcquire gil;
        // With no size argument, Python's read reads to the end of the file.
        return call_host([&] { return py::bytes(obj_.attr("read")()).cast<std::string>(); });
    }
    void seek(std::uint64_t position) override {
        qavo::binding::GilAcquire gil;
        // The answer of Python's seek is dropped; callers learn the position through tell.
        call_host([&] { return obj_.attr("seek")(position); });
    }
    std::uint64_t tell() override {
        qavo::binding::GilAcquire gil;
        // tell must answer a non-negative int; a negative value or a non-integer fails the cast to
        // uint64.
        return call_host([&] { return obj_.attr("tell")().cast<std::uint64_t>(); });
    }
    std::string name() const override {
        qavo::binding::GilAcquire gil;
        // Any `name` is taken through str(), so a name that is not a string is answered as its
        // text form.
        return call_host([&] { return py::str(obj_.attr("name")).cast<std::string>(); });
    }
    bool closed() const override {
        qavo::binding::GilAcquire gil;
        // `closed` is read as an attribute, not called, as Python file objects expose it.
        return call_host([&] { return obj_.attr("closed").cast<bool>(); });
    }
    void close() override {
        qavo::binding::GilAcquire gil;
        call_host([&] { return obj_.attr("close")(); });
    }
    // Lets file_object give back the very Python object that was wrapped.
    const py::object& object() const { return obj_; }

private:
    py::object obj_;
};

// None means no extension limit; otherwise the value must cast to a list of strings, and
// pybind11's sequence cast refuses a bare str such as "pdf".
std::optional<std::vector<std::string>> extensions_arg(const py::object& obj) {
    if (obj.is_none()) return std::nullopt;
    return obj.cast<std::vector<std::string>>();
}

// Hands the input to Python by reference, with no copy and no ownership, so the Python object is
// usable only while the hook call runs. The const_cast is there only because py::cast takes a
// non-const pointer.
py::object input_object(const qv::ValidatorInput& input) {
    return py::cast(const_cast<qv::ValidatorInput*>(&input), py::return_value_policy::reference);
}

qv::ValidatorResult result_of(const py::object& answer) {
    // The answer of a Python `_validate` is turned into a C++ result through record_from_py.
    return qavo::binding::record_from_py<qv::ValidatorResult>(answer);
}

/// The handle behind a Python object: a bound one as it is, any other file object called back.
std::shared_ptr<qv::model::ValidatorFile> file_of(py::object file) {
    // A bound ValidatorFile, such as a LocalFile, is shared as it is; any other object is wrapped
    // in PyFile, and its methods are then called back on each read.
    if (py::isinstance<qv::model::ValidatorFile>(file)) return file.cast<std::shared_ptr<qv::model::ValidatorFile>>();
    return std::make_shared<PyFile>(std::move(file));
}

/// The Python object of a record's handle.
py::object file_object(const qv::ValidatorInput& in) {
    // An input with no file reads back as None.
    if (!in.file) return py::none();
    // A wrapped Python object is answered itself, so `input.file is f` holds for the `f` that was
    // given.
    if (auto p = std::dynamic_pointer_cast<PyFile>(in.file)) return p->object();
    // Any other handle, a bound C++ file, is cast back to its Python wrapper.
    return py::cast(in.file);
}

// Trampolines: a Python subclass that defines `_validate` (or a measuring step) is called back.
template <class T, class D>
struct ValidateHooks : qavo::binding::Hooked<T, D> {
    using qavo::binding::Hooked<T, D>::Hooked;
    qv::ValidatorResult _validate(const qv::ValidatorInput& in) const override {
        // Slot 0 names `_validate` in each kHooks table below; the first lambda is the C++ body,
        // and the second calls the Python function with the input and converts its answer.
        return this->hook(0, [&] { return T::_validate(in); },
                          [&](py::object fn) { return result_of(fn(input_object(in))); });
    }
};
struct BaseHooks final : ValidateHooks<qv::BaseValidator, BaseHooks> {
    using ValidateHooks::ValidateHooks;
    // Each trampoline's kHooks lists the Python method names it can call back; a name's index is
    // the slot passed to hook().
    static constexpr const char* kHooks[] = {"_validate"};
    // Only the base trampoline declares this count; the concrete trampolines below leave it out.
    static constexpr size_t kAbstractHooks = 1;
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
    // `_count_characters` sits at index 1, matching the hook(1, ...) call below.
    static constexpr const char* kHooks[] = {"_validate", "_count_characters"};
    std::pair<std::int64_t, bool> _count_characters(const qv::ValidatorInput& in) const override {
        return hook(1, [&] { return CharacterCountValidator::_count_characters(in); },
                    [&](py::object fn) { return fn(input_object(in)).cast<std::pair<std::int64_t, bool>>(); });
    }
};
struct MediaDurationHooks final : ValidateHooks<qv::MediaDurationValidator, MediaDurationHooks> {
    using ValidateHooks::ValidateHooks;
    // `_get_duration_seconds` sits at index 1, matching the hook(1, ...) call below.
    static constexpr const char* kHooks[] = {"_validate", "_get_duration_seconds"};
    double _get_duration_seconds(const qv::ValidatorInput& in) const override {
        return hook(1, [&] { return MediaDurationValidator::_get_duration_seconds(in); },
                    [&](py::object fn) { return fn(input_object(in)).cast<double>(); });
    }
};

// The settings every validator shares, after its own limit.
qavo::support::Setting stop_on_failure(bool default_value) {
    // Each validator builds this entry with its own default, so the concrete validators differ
    // here only in that value.
    return {"stop_on_failure", "bool", default_value, "a failure stops a PipelineValidator"};
}
// A nullptr default matches extensions_arg's None, which means no extension limit.
const qavo::support::Setting kApplicableExtensions{"applicable_extensions", "Optional[Sequence[str]]", nullptr,
                                                   "the extensions of the files judged; default: every file"};

// `__init__` building trampoline X from the arguments, named after the Python class.
template <class X, class... Args, class Fn>
auto validator_init(Fn make) {
    // Replaces pybind11's usual construction: the lambda receives the raw value_and_holder of the
    // instance being built (allowed by is_new_style_constructor) followed by the Python arguments.
    return [make](py::detail::value_and_holder& v_h, Args... args) {
        // The trampoline is given the Python class name read from v_h, so a subclass is built
        // under its own name.
        std::shared_ptr<X> obj = make(python_class_name(v_h), args...);
        // Ties the trampoline to the Python instance being built, before that instance receives
        // its holder.
        obj->qavo_bind_overrides(py::handle(reinterpret_cast<PyObject*>(v_h.inst)));
        using Base = typename X::qavo_base;
        // The object is held as a shared_ptr to X::qavo_base; init_instance builds the instance's
        // holder from &holder, so the local pointer may then go out of scope.
        std::shared_ptr<Base> holder = std::move(obj);
        // value_ptr must be set before init_instance, which builds the holder around the pointer
        // given.
        v_h.value_ptr() = holder.get();
        v_h.type->init_instance(v_h.inst, &holder);
    };
}

/// The binary file a validator input reads from.
void bind_validator_file(py::module_& m) {
    using qavo::binding::bind_class;
    using qv::model::ValidatorFile;

    bind_class<ValidatorFile>(m, kModelInput, "ValidatorFile")
        .def("read", [](ValidatorFile& f, py::ssize_t n) {
                 // A negative size, the default -1, reads everything, as Python's read does; the
                 // data is answered as bytes, not str.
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
}

/// A validator file opened from a local path.
void bind_local_file(py::module_& m) {
    using qavo::binding::bind_class;
    using qv::model::ValidatorFile;

    // LocalFile is registered with ValidatorFile as its base, so it gets the file methods, and
    // file_of passes it through without wrapping it.
    bind_class<qv::model::LocalFile, ValidatorFile>(m, kModelInput, "LocalFile");
}

/// The validator input record: the name, extension, size, type and file of what is checked.
void bind_validator_input(py::module_& m) {
    using qavo::binding::bind_class;
    using qv::model::ValidatorInput;

    // keyword_only: all five are passed by keyword; name, extension, size and file are required,
    // and content_type defaults to None.
    static const qavo::support::Settings kSettings = qavo::support::Settings{
        {"name", "str", qavo::support::kRequired},
        {"extension", "str", qavo::support::kRequired},
        {"size", "int", qavo::support::kRequired, "bytes"},
        {"file", "Any", qavo::support::kRequired, "a path or an open binary file"},
        {"content_type", "Optional[str]", nullptr}}.keyword_only();
    auto input = bind_class<ValidatorInput>(m, kModelInput, "ValidatorInput",
        "What a validator judges: the file's `name`, `extension`, `size` in bytes, the `file` itself (a "
        "path or an open binary file) and its `content_type`.");
    // The parameters follow kSettings in order; settings() gives the Python signature.
    input.def(py::init([](std::string name, std::string extension, std::int64_t size, py::object file,
                          std::optional<std::string> content_type) {
                  auto in = std::make_shared<ValidatorInput>();
                  in->name = std::move(name);
                  in->extension = std::move(extension);
                  in->size = size;
                  // The file goes through file_of: a bound file is kept as it is, and any other
                  // object is wrapped to be called back.
                  in->file = file_of(file);
                  in->content_type = std::move(content_type);
                  return in;
              }),
              qavo::binding::settings(kSettings))
        .def_static("from_path", [](const qavo::binding::FsPath& fs_path) {
                        // The path as a string is given to describe; io.open below receives the
                        // FsPath converted back to a Python object.
                        const std::string& path = fs_path;
                        // Name, size, extension and type first (a bad path raises before anything
                        // is opened), then the file opened by Python itself: a real binary file object.
                        auto in = std::make_shared<ValidatorInput>(ValidatorInput::describe(path));
                        // The PyFile holds the Python file object itself, so `input.file` answers
                        // exactly what io.open returned, and closing the input closes that real
                        // file.
                        in->file = std::make_shared<PyFile>(py::module_::import("io").attr("open")(py::cast(fs_path), "rb"));
                        return in;
                    }, py::arg("path"),
            "Builds an input from a file path: name, size, extension and type from the path, and the file "
            "opened for reading.")
        .def("close", [](ValidatorInput& in) {
            try {
                // A missing or already closed file is left alone, so close may run twice, once by
                // `with` and once by hand, without error.
                if (in.file && !in.file->closed()) in.file->close();
            } catch (const qavo::support::HostInterruption&) {
                throw;  // interrupts and exit requests go on; ordinary errors are swallowed
            } catch (...) {
            }
        },
            "Closes the input's file object.")
        .def("__enter__", [](py::object self) { return self; })
        .def("__exit__", [](py::object self, py::args) {
            // Goes through the Python attribute, so a subclass's own `close` runs too.
            self.attr("close")();
            // False lets an exception raised inside the with block propagate.
            return false;
        });
    def_record<ValidatorInput>(
        input, "ValidatorInput",
        {text_field("name", &ValidatorInput::name), text_field("extension", &ValidatorInput::extension),
         {"size", [](const ValidatorInput& in) -> py::object { return py::int_(in.size); },
          [](ValidatorInput& in, py::handle v) {
              // bool is refused even though Python's bool subclasses int, so True is not taken as
              // a size of 1.
              if (!PyLong_Check(v.ptr()) || PyBool_Check(v.ptr())) throw py::type_error("size must be an integer");
              // A value beyond the int64 range fails in the cast.
              in.size = v.cast<std::int64_t>();
          }},
         // The handle itself: the object given (or opened by `from_path`) is the one read back.
         {"file", [](const ValidatorInput& in) { return file_object(in); },
          [](ValidatorInput& in, py::handle v) { in.file = file_of(py::reinterpret_borrow<py::object>(v)); }, true},
         {"content_type",
          [](const ValidatorInput& in) -> py::object { return in.content_type ? py::object(py::str(*in.content_type)) : py::none(); },
          [](ValidatorInput& in, py::handle v) {
              // Only str or None are taken; other objects are refused rather than converted with
              // str().
              if (!v.is_none() && !PyUnicode_Check(v.ptr())) throw py::type_error("content_type must be a string or None");
              // None clears the type; a str is stored as given.
              in.content_type = v.is_none() ? std::nullopt : std::optional<std::string>(v.cast<std::string>());
          }}});
}

/// The validator result record.
void bind_validator_result(py::module_& m) {
    using qavo::binding::bind_class;
    using qv::model::ValidatorResult;

    // with_others: keywords beyond these four are accepted and then dropped by the init below;
    // params defaults to a new empty object for each record.
    static const qavo::support::Settings kSettings = qavo::support::Settings{
        {"is_valid", "bool", qavo::support::kRequired},
        {"source_validator", "str", qavo::support::kRequired},
        {"message", "str", ""},
        {"params", "Optional[Mapping[str, Any]]", qavo::support::Value::object(),
         "the values the verdict was given by; a new empty map for each record"}}.keyword_only().with_others();
    auto result = bind_class<ValidatorResult>(m, kModelResult, "ValidatorResult",
        "A validator's verdict: `is_valid`, the `source_validator` that gave it, a `message` saying why, "
        "and the `params` it judged by.");
    // A keyword that names no field is dropped, as the record's model drops it.
    result.def(py::init([](bool is_valid, std::string source_validator, std::string message, py::object params,
                           const py::kwargs&) {
                   auto r = std::make_shared<ValidatorResult>();
                   r->is_valid = is_valid;
                   r->source_validator = std::move(source_validator);
                   r->message = std::move(message);
                   // With None, params keeps whatever ValidatorResult starts with, and the next
                   // line still requires an object.
                   if (!params.is_none()) r->params = qavo::binding::to_value(params);
                   // Checked after conversion, so a list or a number given as params raises
                   // TypeError; only a value that converts to an object passes.
                   if (!r->params.is_object()) throw py::type_error("params must be a dict");
                   return r;
               }),
               qavo::binding::settings(kSettings));
    def_record<ValidatorResult>(result, "ValidatorResult",
                                {bool_field("is_valid", &ValidatorResult::is_valid),
                                 text_field("source_validator", &ValidatorResult::source_validator),
                                 text_field("message", &ValidatorResult::message),
                                 {"params", [](const ValidatorResult& r) { return qavo::binding::from_value(r.params); },
                                  [](ValidatorResult& r, py::handle v) {
                                      // The setter takes only a real dict (PyDict_Check), which is
                                      // stricter than the constructor's check after conversion.
                                      if (!PyDict_Check(v.ptr())) throw py::type_error("params must be a dict");
                                      r.params = qavo::binding::to_value(v);
                                  },
                                  true, "dict[str, Any]"}});
}

/// The validator base, open to Python subclasses through `_validate`.
void bind_base_validator(py::module_& m) {
    using qavo::binding::bind_class;
    using qv::model::ValidatorInput;

    // The base takes only the two shared settings, with its own stop_on_failure default.
    static const qavo::support::Settings kSettings{stop_on_failure(qv::BaseValidator::kDefaultStopOnFailure),
                                                   kApplicableExtensions};
    // BaseHooks is registered as the trampoline, so a Python subclass gets a C++ object whose
    // hooks can call back into it.
    auto base = bind_class<qv::BaseValidator, BaseHooks>(m, "qavo_vodoziv.validator.base_validator", "BaseValidator",
        "Contract of the validators: `validate(input)` judges a ValidatorInput and answers a "
        "ValidatorResult; `applicable_extensions` limits the files judged and `stop_on_failure` stops a "
        "pipeline at a failure.");
    // `__init__` builds a BaseHooks even for the plain class, named after the Python class being
    // built.
    base.def("__init__",
             validator_init<BaseHooks, bool, py::object>([](std::string cls, bool stop, py::object ext) {
                 return std::make_shared<BaseHooks>(stop, extensions_arg(ext), cls);
             }),
             py::detail::is_new_style_constructor(), qavo::binding::settings(kSettings))
        .def("validate", &qv::BaseValidator::validate, py::arg("file_validation_input"), py::call_guard<qavo::binding::GilRelease>(),
             "Checks one `ValidatorInput` and answers a `ValidatorResult` (passed or not, with a message and "
             "parameters).")
        .def("_validate", [](const qv::BaseValidator& v, const ValidatorInput& in) { return v.qv::BaseValidator::_validate(in); },
             py::arg("file_validation_input"), py::call_guard<qavo::binding::GilRelease>())
        .def_readwrite("stop_on_failure", &qv::BaseValidator::stop_on_failure)
        .def_property("applicable_extensions",
                      [](const qv::BaseValidator& v) { return v.applicable_extensions; },
                      [](qv::BaseValidator& v, py::object ext) {
                          // The getter answers the stored list as it is; the setter runs each
                          // extension through normalise_extension before storing it, and None
                          // removes the limit.
                          auto list = extensions_arg(ext);
                          if (list)
                              for (auto& e : *list) e = qv::normalise_extension(e);
                          v.applicable_extensions = std::move(list);
                      })
        .def_typed_property("logger", [](const qv::BaseValidator& v) {
            // A standard logging.Logger is looked up on each access under the C++ logger's name,
            // so Python logging settings for that name apply.
            return py::module_::import("logging").attr("getLogger")(v.logger->name());
        }, "logging.Logger");
}

/// The file size validator.
void bind_file_size_validator(py::module_& m) {
    using qavo::binding::bind_class;
    using qv::model::ValidatorInput;

    using qv::FileSizeValidator;
    // The validator's own limit comes first, then the two shared settings, in the order the init
    // lambda takes them.
    static const qavo::support::Settings kSettings{
        {"max_file_size", "int", FileSizeValidator::kDefaultMaxFileSize, "bytes a file may have"},
        stop_on_failure(FileSizeValidator::kDefaultStopOnFailure), kApplicableExtensions};
    // Registered with FileSizeHooks as its trampoline and BaseValidator as its Python base.
    bind_class<qv::FileSizeValidator, FileSizeHooks, qv::BaseValidator>(
        m, "qavo_vodoziv.validator.file_size_validator", "FileSizeValidator",
        "Judges a file by its size in bytes: `validate(input)` answers a ValidatorResult that fails past "
        "`max_file_size` (default 10 MB). `applicable_extensions` limits the files it judges; "
        "`stop_on_failure` stops a PipelineValidator at its failure.")
        .def("__init__",
             validator_init<FileSizeHooks, std::int64_t, bool, py::object>(
                 [](std::string cls, std::int64_t max, bool stop, py::object ext) {
                     // The Python arguments reach the C++ constructor in kSettings' order, with
                     // the class name last.
                     return std::make_shared<FileSizeHooks>(max, stop, extensions_arg(ext), cls);
                 }),
             py::detail::is_new_style_constructor(), qavo::binding::settings(kSettings))
        .def("_validate", [](const qv::FileSizeValidator& v, const ValidatorInput& in) { return v.qv::FileSizeValidator::_validate(in); },
             py::arg("file_validation_input"), py::call_guard<qavo::binding::GilRelease>())
        .def_static("_validate_input", &qv::FileSizeValidator::_validate_input, py::arg("max_file_size"))
        .def_readonly("max_file_size", &qv::FileSizeValidator::max_file_size);
}

/// The character count validator.
void bind_character_count_validator(py::module_& m) {
    using qavo::binding::bind_class;
    using qv::model::ValidatorInput;

    using qv::CharacterCountValidator;
    static const qavo::support::Settings kSettings{
        {"max_character_length", "int", CharacterCountValidator::kDefaultMaxCharacterLength,
         "characters a file's text may have"},
        stop_on_failure(CharacterCountValidator::kDefaultStopOnFailure), kApplicableExtensions};
    // Registered with CharacterCountHooks, so both `_validate` and `_count_characters` can be
    // overridden from Python.
    bind_class<qv::CharacterCountValidator, CharacterCountHooks, qv::BaseValidator>(
        m, "qavo_vodoziv.validator.character_count_validator", "CharacterCountValidator",
        "Judges a file by the characters of its text: `validate(input)` answers a ValidatorResult that "
        "fails past `max_character_length`. `applicable_extensions` limits the files it judges; "
        "`stop_on_failure` stops a PipelineValidator at its failure.")
        .def("__init__",
             validator_init<CharacterCountHooks, std::int64_t, bool, py::object>(
                 [](std::string cls, std::int64_t max, bool stop, py::object ext) {
                     return std::make_shared<CharacterCountHooks>(max, stop, extensions_arg(ext), cls);
                 }),
             py::detail::is_new_style_constructor(), qavo::binding::settings(kSettings))
        .def("_validate", [](const qv::CharacterCountValidator& v, const ValidatorInput& in) {
                 // The qualified call skips virtual dispatch, so super() from a Python override
                 // reaches the C++ body.
                 return v.qv::CharacterCountValidator::_validate(in);
             }, py::arg("file_validation_input"), py::call_guard<qavo::binding::GilRelease>())
        .def("_count_characters", [](const qv::CharacterCountValidator& v, const ValidatorInput& in) {
                 // Also non-virtual, so a Python `_count_characters` override can call the C++
                 // count through super().
                 return v.qv::CharacterCountValidator::_count_characters(in);
             }, py::arg("file_validation_input"), py::call_guard<qavo::binding::GilRelease>())
        .def_static("_validate_input", &qv::CharacterCountValidator::_validate_input, py::arg("max_character_length"))
        .def_readonly("max_character_length", &qv::CharacterCountValidator::max_character_length)
        .def_readonly_static("CHUNK_SIZE_BYTES", &qv::CharacterCountValidator::CHUNK_SIZE_BYTES);
}

/// The page count validator.
void bind_page_count_validator(py::module_& m) {
    using qavo::binding::bind_class;
    using qv::model::ValidatorInput;

    using qv::PageCountValidator;
    static const qavo::support::Settings kSettings{
        {"max_pages", "int", PageCountValidator::kDefaultMaxPages, "pages a document may have"},
        stop_on_failure(PageCountValidator::kDefaultStopOnFailure), kApplicableExtensions};
    bind_class<qv::PageCountValidator, PageCountHooks, qv::BaseValidator>(
        m, "qavo_vodoziv.validator.page_count_validator", "PageCountValidator",
        "Judges a document by its pages: `validate(input)` answers a ValidatorResult that fails past "
        "`max_pages`. `applicable_extensions` limits the files it judges; `stop_on_failure` stops a "
        "PipelineValidator at its failure.")
        .def("__init__",
             validator_init<PageCountHooks, py::object, bool, py::object>(
                 [](std::string cls, py::object max, bool stop, py::object ext) {
                     // max_pages is taken as any Python object and passed on as a Value, so its
                     // type is checked by the C++ side, not by pybind11's argument conversion.
                     return std::make_shared<PageCountHooks>(qavo::binding::to_value(max), stop, extensions_arg(ext), cls);
                 }),
             py::detail::is_new_style_constructor(), qavo::binding::settings(kSettings))
        .def("_validate", [](const qv::PageCountValidator& v, const ValidatorInput& in) {
                 return v.qv::PageCountValidator::_validate(in);
             }, py::arg("file_validation_input"), py::call_guard<qavo::binding::GilRelease>())
        .def_static("_validate_input", [](py::object max) { qv::PageCountValidator::_validate_input(qavo::binding::to_value(max)); },
                    py::arg("max_pages"))
        .def_property_readonly("max_pages", [](const qv::PageCountValidator& v) { return qavo::binding::from_value(v.max_pages); });
}

/// The media duration validator.
void bind_media_duration_validator(py::module_& m) {
    using qavo::binding::bind_class;
    using qv::model::ValidatorInput;

    using qv::MediaDurationValidator;
    static const qavo::support::Settings kSettings{
        {"max_duration_seconds", "float", MediaDurationValidator::kDefaultMaxDurationSeconds, "seconds a medium may play"},
        stop_on_failure(MediaDurationValidator::kDefaultStopOnFailure), kApplicableExtensions};
    bind_class<qv::MediaDurationValidator, MediaDurationHooks, qv::BaseValidator>(
        m, "qavo_vodoziv.validator.media_duration_validator", "MediaDurationValidator",
        "Judges an audio or video file by its play time: `validate(input)` answers a ValidatorResult "
        "that fails past `max_duration_seconds`. `applicable_extensions` limits the files it judges; "
        "`stop_on_failure` stops a PipelineValidator at its failure.")
        .def("__init__",
             validator_init<MediaDurationHooks, py::object, bool, py::object>(
                 [](std::string cls, py::object max, bool stop, py::object ext) {
                     // The limit crosses as a Value, so an int or a float may be given and the C++
                     // side checks it.
                     return std::make_shared<MediaDurationHooks>(qavo::binding::to_value(max), stop, extensions_arg(ext), cls);
                 }),
             py::detail::is_new_style_constructor(), qavo::binding::settings(kSettings))
        .def("_validate", [](const qv::MediaDurationValidator& v, const ValidatorInput& in) {
                 // Non-virtual, like the other `_validate` bindings, so super() from Python
                 // reaches the C++ body.
                 return v.qv::MediaDurationValidator::_validate(in);
             }, py::arg("file_validation_input"), py::call_guard<qavo::binding::GilRelease>())
        .def("_get_duration_seconds", [](const qv::MediaDurationValidator& v, const ValidatorInput& in) {
                 // Non-virtual, so a Python `_get_duration_seconds` override can call the C++
                 // measurement through super().
                 return v.qv::MediaDurationValidator::_get_duration_seconds(in);
             }, py::arg("file_validation_input"), py::call_guard<qavo::binding::GilRelease>())
        .def_static("_validate_input", [](py::object max) {
                        // Only checks the value, raising if the C++ side refuses it; it answers
                        // None.
                        qv::MediaDurationValidator::_validate_input(qavo::binding::to_value(max));
                    }, py::arg("max_duration_seconds"))
        .def_property_readonly("max_duration_seconds",
                               [](const qv::MediaDurationValidator& v) { return qavo::binding::from_value(v.max_duration_seconds); });
}

/// The pipeline validator, which runs the validators it holds in order.
void bind_pipeline_validator(py::module_& m) {
    using qavo::binding::bind_class;
    using qv::model::ValidatorInput;

    // The pipeline's `validators` is a list Python holds: `add_validator` appends to it, and what
    // it holds when `validate` runs is what runs.
    auto held = [](const std::shared_ptr<qv::PipelineValidator>& p) -> py::list {
        // The list is kept in the dict ensure_live answers for this pipeline and is built only
        // once, from the C++ validators, on first access.
        py::dict& live = qavo::binding::ensure_live(p);
        if (!live.contains("validators")) {
            py::list out;
            // Each C++ validator is cast to its Python object; const_pointer_cast is needed
            // because the pipeline holds them as const.
            for (const auto& v : p->validators) out.append(py::cast(std::const_pointer_cast<qv::BaseValidator>(v)));
            live["validators"] = out;
        }
        return live["validators"];
    };
    bind_class<qv::PipelineValidator>(m, "qavo_vodoziv.validator.pipeline_validator", "PipelineValidator",
                                      "Runs validators (`add_validator`) over one ValidatorInput in order and answers their "
                                      "ValidatorResults, stopping after a failure of a validator set to `stop_on_failure`.")
        .def(py::init([] { return std::make_shared<qv::PipelineValidator>(); }))
        .def("add_validator", [held](py::object self, py::object v) {
                 // Appends to the Python list only; the C++ vector is left as it is until validate
                 // runs.
                 held(self.cast<std::shared_ptr<qv::PipelineValidator>>()).append(v);
                 // Answers the pipeline itself, so calls chain:
                 // `p.add_validator(a).add_validator(b)`.
                 return self;
             }, py::arg("validator"),
            "Appends a validator (run in the order added) and answers the pipeline.")
        .def("validate", [held](const std::shared_ptr<qv::PipelineValidator>& p, const ValidatorInput& input) {
                 // The C++ vector is rebuilt from the Python list on every validate, so any change
                 // made to `validators` takes effect at the next run.
                 p->validators.clear();
                 // Each item must be a bound validator; any other object fails the cast before any
                 // validator runs.
                 for (py::handle v : held(p)) p->validators.push_back(v.cast<std::shared_ptr<qv::BaseValidator>>());
                 // The validators run with the GIL released; a PyFile input takes the GIL back for
                 // each call it makes.
                 return qavo::binding::without_gil([&] { return p->validate(input); });
             }, py::arg("file_validation_input"),
            "Runs every validator on the input in order and answers the first failing result, or a passing "
            "one when all pass.")
        .def_property("validators", held, [](const std::shared_ptr<qv::PipelineValidator>& p, py::list v) {
            // Replaces the list object itself; the C++ side reads it at the next validate.
            qavo::binding::ensure_live(p)["validators"] = v;
        });
}

}  // namespace

void init_validator(py::module_& m) {
    // pybind11 needs a base class registered before its subclasses, so ValidatorFile comes before
    // LocalFile and BaseValidator before the concrete validators.
    bind_validator_file(m);
    bind_local_file(m);
    bind_validator_input(m);
    bind_validator_result(m);
    bind_base_validator(m);
    bind_file_size_validator(m);
    bind_character_count_validator(m);
    bind_page_count_validator(m);
    bind_media_duration_validator(m);
    bind_pipeline_validator(m);
}
