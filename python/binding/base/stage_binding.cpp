// The bound contract bases and the adapters that run Python objects as C++ stages.
#include "stage_binding.hpp"

#include <algorithm>
#include <vector>

#include "left_out_warnings.hpp"
#include "loader_identifier.hpp"
#include "records.hpp"

namespace qavo::binding {

namespace loader = qavo_vodoziv::loader;
namespace parser = qavo_vodoziv::parser;
namespace chunker = qavo_vodoziv::chunker;
namespace data_generator = qavo_vodoziv::data_generator;
namespace downloader = qavo_vodoziv::downloader;
namespace indexer = qavo_vodoziv::indexer;

// Maps a public path onto nested submodules of `core`, reusing existing ones and creating the
// rest. Created submodules are entered in sys.modules so imports find them. For example,
// "qavo_vodoziv._contracts" yields the part "_contracts", registered as
// "qavo_vodoziv._core._contracts".
Module core_module(py::module_& core, std::string_view public_module) {
    constexpr std::string_view kRoot = "qavo_vodoziv";
    if (public_module.substr(0, kRoot.size()) != kRoot)
        throw std::invalid_argument("module path outside qavo_vodoziv: " + std::string(public_module));
    std::string_view rest = public_module.substr(kRoot.size());
    py::module_ current = core;
    std::string full = "qavo_vodoziv._core";
    py::dict modules = py::module_::import("sys").attr("modules");
    while (!rest.empty()) {
        // Each remaining segment starts with the dot left in place by the previous split.
        rest.remove_prefix(1);  // the "."
        auto dot = rest.find('.');
        std::string part(rest.substr(0, dot));
        // The dot is kept at the front of `rest` for the next pass. npos means this was the last
        // part.
        rest = dot == std::string_view::npos ? std::string_view() : rest.substr(dot);
        full += "." + part;
        // An existing attribute is reused, and the cast raises if it is not a module.
        if (py::hasattr(current, part.c_str())) {
            current = current.attr(part.c_str()).cast<py::module_>();
        } else {
            current = current.def_submodule(part.c_str());
            modules[py::str(full)] = current;
        }
    }
    return Module(current);
}

// Bit i is set when self's class gives names[i] a different object than `base` does, so at most 64
// names fit. An inherited method is the same object as the base's and sets no bit. For example,
// with names {"load", "cache_identifier"} and a subclass that defines only load, the answer is
// 0b01.
std::uint64_t find_overrides(py::handle self, py::handle base, const char* const* names, size_t count) {
    py::handle cls = py::handle(reinterpret_cast<PyObject*>(Py_TYPE(self.ptr())));
    if (cls.is(base)) return 0;  // the bound class itself: nothing to look up
    std::uint64_t bits = 0;
    for (size_t i = 0; i < count; ++i) {
        py::object mine = py::getattr(cls, names[i], py::none());
        py::object bound = py::getattr(base, names[i], py::none());
        if (!mine.is_none() && !mine.is(bound)) bits |= std::uint64_t{1} << i;
    }
    return bits;
}

// The first `abstract` names must all have their bits set. The missing ones are sorted and listed
// in Python's own abstract-class message: one name gives "method parse", two give "methods a, b".
void refuse_abstract(py::handle self, std::uint64_t overrides, const char* const* names, size_t abstract) {
    std::vector<std::string> missing;
    for (size_t i = 0; i < abstract; ++i)
        if (!((overrides >> i) & 1u)) missing.emplace_back(names[i]);
    if (missing.empty()) return;
    std::sort(missing.begin(), missing.end());
    std::string listed;
    for (const auto& name : missing) listed += (listed.empty() ? "" : ", ") + name;
    throw py::type_error("Can't instantiate abstract class " + type_name(self) + " with abstract method" +
                         (missing.size() > 1 ? "s " : " ") + listed);
}

// Gives each positional argument the name of the setting at the same position, then merges the
// keywords. Errors use Python's wording, so counts include self.
py::dict settings_arguments(const std::string& class_name, const support::Settings& settings, const py::args& args,
                            const py::kwargs& kwargs) {
    const auto& params = settings.items();
    const std::string callable = class_name + ".__init__()";
    size_t required = 0;
    for (const auto& p : params) required += p.required();
    // For example, with 3 settings of which 1 is required, 4 positional arguments give "takes from
    // 2 to 4 positional arguments but 5 were given". With all 3 required, the message says "takes
    // 4".
    if (args.size() > params.size()) {
        const std::string taken = required == params.size() ? std::to_string(params.size() + 1)
                                                            : "from " + std::to_string(required + 1) + " to " +
                                                                  std::to_string(params.size() + 1);
        throw qavo::support::TypeError(callable + " takes " + taken + " positional argument" + (taken == "1" ? "" : "s") +
                                       " but " + std::to_string(args.size() + 1) + " were given");
    }
    py::dict out;
    for (size_t i = 0; i < args.size(); ++i) out[py::str(params[i].name)] = args[i];
    // Duplicates are reported before keyword names are checked against the spec.
    for (auto kv : kwargs) {
        if (out.contains(kv.first))
            throw qavo::support::TypeError(callable + " got multiple values for argument '" +
                                           py::str(kv.first).cast<std::string>() + "'");
    }
    qavo::support::check_keywords(to_kwargs(kwargs), settings.spec(), class_name);
    for (auto kv : kwargs) out[kv.first] = kv.second;
    // The required settings are checked only after positional and keyword values are merged, so
    // either way of giving a setting counts.
    for (const auto& p : params)
        if (p.required() && !out.contains(py::str(p.name)))
            throw qavo::support::TypeError(callable + " missing 1 required positional argument: '" + p.name + "'");
    return out;
}

// Comparing the registered type with the object's own type tells an instance of a bound class
// apart from an instance of a Python subclass of one.
bool of_bound_class(py::handle obj) {
    PyTypeObject* type = Py_TYPE(obj.ptr());
    const py::detail::type_info* bound = py::detail::get_type_info(type);
    return bound != nullptr && bound->type == type;
}

namespace {

/// A stage given from Python, as the library calls it: the object kept alive, its operation
/// called with the GIL held. It reads any keyword, as its class decides. `builtin_` is the
/// built-in stage that a Python subclass extends (none for any other object).
template <class Contract>
class PyStage : public Contract {
public:
    // The Python object is held by a strong reference shared among copies of the adapter. Its
    // class name is read once, here.
    PyStage(py::handle obj, std::shared_ptr<Contract> builtin)
        : obj_(std::make_shared<PyRef>(py::reinterpret_borrow<py::object>(obj))),
          builtin_(std::move(builtin)),
          class_name_(type_name(obj)) {}
    std::string class_name() const override { return class_name_; }
    // Any keyword passes the library's checks. The Python object's own method decides what it
    // accepts.
    qavo::support::KeywordSpec keywords(std::string_view) const override { return qavo::support::KeywordSpec::any(); }

protected:
    /// `obj.<op>(**named, **kwargs)`, called with the GIL held: `fill` writes the named
    /// arguments; a keyword that repeats one of them is the duplicate-keyword TypeError Python
    /// itself raises.
    template <class Fill>
    py::object call(const char* op, const Kwargs& kwargs, Fill fill) const {
        // The named arguments are written first, so a repeated keyword is found against them. The
        // caller must hold the GIL.
        py::dict named;
        fill(named);
        for (auto kv : from_kwargs(kwargs)) {
            if (named.contains(kv.first))
                throw py::type_error(class_name_ + "." + op + "() got multiple values for keyword argument '" +
                                     py::str(kv.first).cast<std::string>() + "'");
            named[kv.first] = kv.second;
        }
        return call_host([&] { return obj_->get().attr(op)(**named); });
    }
    /// `call`, its answer as a value (element records as their maps).
    template <class Fill>
    Value call_value(const char* op, const Kwargs& kwargs, Fill fill) const {
        // Stage operations are called with the GIL released, so it is taken here. Records in the
        // answer become maps through record_value.
        qavo::binding::GilAcquire gil;
        return to_value(call(op, kwargs, fill), &record_value);
    }

    std::shared_ptr<PyRef> obj_;
    std::shared_ptr<Contract> builtin_;
    std::string class_name_;
};

class PyLoader final : public PyStage<loader::BaseLoader> {
public:
    using PyStage::PyStage;
    Value load(const std::string& source, Value loaded_elements, const Kwargs& kwargs) override {
        return call_value("load", kwargs, [&](py::dict& d) {
            d["source"] = source;
            d["loaded_elements"] = from_value(loaded_elements);
        });
    }
    // Takes the GIL to ask the Python object. `builtin_` is null unless the object subclasses a
    // built-in loader.
    std::optional<std::string> cache_identifier() const override {
        qavo::binding::GilAcquire gil;
        return python_loader_identifier(obj_->get(), builtin_.get());
    }
};

class PyParser final : public PyStage<parser::BaseParser> {
public:
    using PyStage::PyStage;
    Value parse(Value loaded_elements, const Kwargs& kwargs) override {
        return call_value("parse", kwargs, [&](py::dict& d) { d["loaded_elements"] = from_value(loaded_elements); });
    }
};

class PyChunker final : public PyStage<chunker::BaseChunker> {
public:
    using PyStage::PyStage;
    Value chunk(Value elements, const Kwargs& kwargs) override {
        return call_value("chunk", kwargs, [&](py::dict& d) { d["elements"] = from_value(elements); });
    }
};

class PyDataGenerator final : public PyStage<data_generator::BaseDataGenerator> {
public:
    using PyStage::PyStage;
    Value generate(Value elements, const Kwargs& kwargs) override {
        return call_value("generate", kwargs, [&](py::dict& d) { d["elements"] = from_value(elements); });
    }
};

class PyDownloader final : public PyStage<downloader::BaseDownloader> {
public:
    using PyStage::PyStage;
    // The GIL is taken here because call does not take it.
    std::vector<std::string> download(const std::string& source, const std::string& output,
                                      const Kwargs& kwargs) override {
        qavo::binding::GilAcquire gil;
        py::object r = call("download", kwargs, [&](py::dict& d) {
            d["source"] = source;
            d["output"] = output;
        });
        // A None answer means no paths. Anything else must cast to a list of str or raise.
        if (r.is_none()) return {};
        return r.cast<std::vector<std::string>>();
    }
};

// Each operation forwards its arguments under the Python parameter names the bound contract uses.
class PyIndexer final : public PyStage<indexer::BaseIndexer> {
public:
    using PyStage::PyStage;
    Value index_file_chunks(const Value& elements, const std::string& file_id, const Kwargs& kw) override {
        return call_value("index_file_chunks", kw, [&](py::dict& d) {
            d["elements"] = from_value(elements);
            d["file_id"] = file_id;
        });
    }
    Value get_file_chunks(const std::string& file_id, int page, int size, const Kwargs& kw) override {
        return call_value("get_file_chunks", kw, [&](py::dict& d) {
            d["file_id"] = file_id;
            d["page"] = page;
            d["size"] = size;
        });
    }
    Value delete_file_chunks(const std::string& file_id, const Kwargs& kw) override {
        return call_value("delete_file_chunks", kw, [&](py::dict& d) { d["file_id"] = file_id; });
    }
    Value index_chunks(const Value& elements, const Kwargs& kw) override {
        return call_value("index_chunks", kw, [&](py::dict& d) { d["elements"] = from_value(elements); });
    }
    Value index_chunk(const Value& element, const Kwargs& kw) override {
        return call_value("index_chunk", kw, [&](py::dict& d) { d["element"] = from_value(element); });
    }
    Value get_chunk(const std::string& chunk_id, const std::string& file_id, const Kwargs& kw) override {
        return call_value("get_chunk", kw, [&](py::dict& d) {
            d["chunk_id"] = chunk_id;
            d["file_id"] = file_id;
        });
    }
    Value update_chunk(const Value& element, const Kwargs& kw) override {
        return call_value("update_chunk", kw, [&](py::dict& d) { d["element"] = from_value(element); });
    }
    Value update_chunk_metadata(const std::string& chunk_id, const std::string& file_id, const Value& metadata,
                                const Kwargs& kw) override {
        return call_value("update_chunk_metadata", kw, [&](py::dict& d) {
            d["chunk_id"] = chunk_id;
            d["file_id"] = file_id;
            d["metadata"] = from_value(metadata);
        });
    }
    Value delete_chunk(const std::string& chunk_id, const std::string& file_id, const Kwargs& kw) override {
        return call_value("delete_chunk", kw, [&](py::dict& d) {
            d["chunk_id"] = chunk_id;
            d["file_id"] = file_id;
        });
    }
};

/// The stage behind `obj`: a bound built-in stage itself; an adapter for anything else, a Python
/// subclass of a built-in stage included, so that its own operation and the keywords it reads
/// take part.
template <class Contract, class Adapter>
std::shared_ptr<Contract> as_stage(py::handle obj, const char* op) {
    // `op` only names the expected method in the error. Whether the method exists is found when it
    // is called.
    if (obj.is_none()) throw py::type_error(std::string("expected an object with ") + op + "(), got None");
    std::shared_ptr<Contract> builtin;
    // An instance of the exact bound class is used directly. A Python subclass keeps its built-in
    // part for the adapter, and any other object gets an adapter with no built-in part.
    if (py::isinstance<Contract>(obj)) {
        builtin = obj.cast<std::shared_ptr<Contract>>();
        if (of_bound_class(obj)) return builtin;
    }
    return std::make_shared<Adapter>(obj, std::move(builtin));
}

// Set once contracts are bound, so that ensure_contracts binds them only one time.
bool g_contracts_bound = false;

}  // namespace

loader::BaseLoaderPtr as_loader(py::handle obj) { return as_stage<loader::BaseLoader, PyLoader>(obj, "load"); }
parser::BaseParserPtr as_parser(py::handle obj) { return as_stage<parser::BaseParser, PyParser>(obj, "parse"); }
chunker::BaseChunkerPtr as_chunker(py::handle obj) {
    return as_stage<chunker::BaseChunker, PyChunker>(obj, "chunk");
}
data_generator::BaseDataGeneratorPtr as_data_generator(py::handle obj) {
    return as_stage<data_generator::BaseDataGenerator, PyDataGenerator>(obj, "generate");
}
downloader::BaseDownloaderPtr as_downloader(py::handle obj) {
    return as_stage<downloader::BaseDownloader, PyDownloader>(obj, "download");
}
indexer::BaseIndexerPtr as_indexer(py::handle obj) {
    // "index_chunks" is used only in the None error message.
    return as_stage<indexer::BaseIndexer, PyIndexer>(obj, "index_chunks");
}

namespace {
// This thread's flag for whether a caller has already checked the keywords, so that
// check_keywords_of skips its own checks.
thread_local bool g_keywords_checked_by_caller = false;

/// The warning class a keyword that no stage reads is told with (qavo_vodoziv.UnusedKeywordWarning).
PyObject* unused_keyword_warning() {
    // Held for the life of the process, as the module that defines it is.
    static PyObject* category =
        py::object(py::module_::import("qavo_vodoziv").attr("UnusedKeywordWarning")).release().ptr();
    // The reference is released from its owner and never dropped, so the pointer stays valid for
    // every later warning.
    return category;
}
}  // namespace

// Sets this thread's flag to true through `checked_`.
KeywordsCheckedByCaller::KeywordsCheckedByCaller() : checked_(g_keywords_checked_by_caller, true) {}

void warn_unread_keywords(const qavo::support::KeywordSpec& spec, const std::string& callable, const Kwargs& kwargs,
                          bool of_stages) {
    // Each keyword that the spec does not read gets its own warning.
    for (const auto& name : qavo::support::unread_keywords(kwargs, spec)) {
        const std::string message = qavo::support::unread_keyword_message(callable, name, spec, of_stages);
        // Told at the caller's line; a filter that makes it an error raises it from here.
        if (PyErr_WarnEx(unused_keyword_warning(), message.c_str(), 1) != 0) throw py::error_already_set();
    }
}

void check_keywords_of(py::handle self, const qavo::support::KeywordSpec& spec, const char* op, const Kwargs& kwargs) {
    // Checks are skipped when the spec is open, when a caller already checked, or when self is a
    // Python subclass, whose own method reads keywords.
    if (spec.open() || g_keywords_checked_by_caller || !of_bound_class(self)) return;
    // A spec that refuses other keywords raises for an unknown one before any warning is given.
    if (spec.refuses_others()) qavo::support::check_keywords(kwargs, spec, type_name(self) + "." + op);
    warn_unread_keywords(spec, type_name(self) + "." + op, kwargs);
}

// Only load and parse of an exact bound stage report their own spec. Everything else answers one
// that accepts any keyword.
qavo::support::KeywordSpec keywords_of(py::handle stage, const char* op) {
    if (!of_bound_class(stage)) return qavo::support::KeywordSpec::any();
    const std::string name = op;
    if (name == "load" && py::isinstance<loader::BaseLoader>(stage)) return stage.cast<loader::BaseLoader&>().keywords(name);
    if (name == "parse" && py::isinstance<parser::BaseParser>(stage)) return stage.cast<parser::BaseParser&>().keywords(name);
    return qavo::support::KeywordSpec::any();
}

// Runs the load with the GIL released, taking it back for each batch. Batches are appended in
// place to the first batch's list, and no batch at all answers an empty list.
py::object contract_load(loader::BaseLoader& self, const FsPath& source, py::handle loaded_elements,
                         py::kwargs kwargs) {
    Value elements = elements_arg(loaded_elements);
    Kwargs k = to_kwargs(kwargs);
    check_stage_keywords(self, "load", k);
    // Each part becomes Python objects as soon as the loader hands it over, so that a load of
    // many small elements never holds its whole answer in both forms.
    py::object out;
    naming_memory_errors(source, [&] {
        without_gil([&] {
            self.load_in_batches(source, std::move(elements), k, [&](Value&& batch) {
                qavo::binding::GilAcquire gil;
                py::object part = from_value(std::move(batch));
                if (!out) {
                    out = std::move(part);
                } else {
                    py::list list = py::reinterpret_borrow<py::list>(out);
                    // A slice from the end to the end is list[len:len] = part, which extends the
                    // list in place.
                    if (PyList_SetSlice(list.ptr(), PY_SSIZE_T_MAX, PY_SSIZE_T_MAX, part.ptr()) != 0)
                        throw py::error_already_set();
                }
            });
        });
    });
    return out ? out : py::object(py::list());
}

// Adds a catch-all overload after the typed load, so that a source that does not convert to a path
// raises TypeError naming its type instead of pybind11's overload error. A missing source raises
// KeyError("source").
void guard_load_source(py::handle cls) {
    py::object own = py::reinterpret_borrow<py::object>(cls).attr("__dict__");
    py::object sibling = own.contains("load") ? py::object(own["load"]) : py::object(py::none());
    py::object scope = py::reinterpret_borrow<py::object>(cls);
    // A class whose own __dict__ has no load first gets the contract load, which becomes the
    // overload tried first.
    if (sibling.is_none()) {
        sibling = make_function(&contract_load, py::name("load"), py::is_method(scope), py::arg("source"),
                                py::arg("loaded_elements") = py::none());
        scope.attr("load") = sibling;
    }
    py::cpp_function missing = make_function(
        [](py::handle, py::args args, py::kwargs kwargs) -> py::object {
            if (py::len(args) == 0 && !kwargs.contains("source")) throw py::key_error("source");
            py::object source = py::len(args) ? py::object(args[0]) : py::object(kwargs["source"]);
            throw py::type_error("load(): source must be str, bytes or os.PathLike, not " + type_name(source));
        },
        py::name("load"), py::is_method(scope), py::sibling(sibling));
    scope.attr("load") = missing;
}

namespace {

/// `BaseLoader`: `load`.
void bind_loader_contract(py::module_& m) {
    Class<loader::BaseLoader, std::shared_ptr<loader::BaseLoader>> l(m, "BaseLoader");
    // The class-level `_qavo_contract` attribute holds the contract's name.
    l.attr("_qavo_contract") = "BaseLoader";
    l.def("load", &contract_load, py::arg("source"), py::arg("loaded_elements") = py::none(),
          Typed{{"source", types::kSource}, {"loaded_elements", types::kOptionalElements}, {"return", types::kElementMaps}});
}

/// `BaseParser`: `parse`.
void bind_parser_contract(py::module_& m) {
    Class<parser::BaseParser, std::shared_ptr<parser::BaseParser>> p(m, "BaseParser");
    p.attr("_qavo_contract") = "BaseParser";
    p.def(
        "parse",
        [](parser::BaseParser& self, py::handle loaded_elements, py::kwargs kwargs) {
            // Keywords are checked while the GIL is held, and only the parse itself runs with it
            // released.
            Value elements = element_list_arg(loaded_elements, "parse", "loaded_elements");
            Kwargs k = to_kwargs(kwargs);
            check_stage_keywords(self, "parse", k);
            return from_value(without_gil([&] { return self.parse(std::move(elements), k); }));
        },
        py::arg("loaded_elements"), Typed{{"loaded_elements", types::kElements}, {"return", types::kElementMaps}});
}

/// `BaseChunker`: `chunk`.
void bind_chunker_contract(py::module_& m) {
    Class<chunker::BaseChunker, std::shared_ptr<chunker::BaseChunker>> c(m, "BaseChunker");
    c.attr("_qavo_contract") = "BaseChunker";
    c.def(
        "chunk",
        [](chunker::BaseChunker& self, py::handle elements, py::kwargs kwargs) {
            Value v = element_list_arg(elements, "chunk", "elements");
            Kwargs k = to_kwargs(kwargs);
            check_stage_keywords(self, "chunk", k);
            return from_value(without_gil([&] { return self.chunk(std::move(v), k); }));
        },
        py::arg("elements"), Typed{{"elements", types::kElements}, {"return", types::kElementMaps}});
}

/// `BaseDataGenerator`: `generate`, answering the caller's own list when nothing changed.
void bind_data_generator_contract(py::module_& m) {
    Class<data_generator::BaseDataGenerator, std::shared_ptr<data_generator::BaseDataGenerator>> g(
        m, "BaseDataGenerator");
    g.attr("_qavo_contract") = "BaseDataGenerator";
    g.def(
        "generate",
        [](data_generator::BaseDataGenerator& self, py::handle elements, py::kwargs kwargs) {
            // None passes to the generator, which answers it as an empty list where its rules say so.
            Value v = element_list_arg(elements, "generate", "elements", true);
            Kwargs k = to_kwargs(kwargs);
            check_stage_keywords(self, "generate", k);
            // The input is copied before it is moved, so that the answer can be compared with it
            // afterwards.
            const bool given_list = holds_only_maps(elements);
            Value given = given_list ? v : Value();
            Value out = without_gil([&] { return self.generate(std::move(v), k); });
            // A generator with nothing to do answers the caller's own list, unchanged.
            if (given_list && out == given) return py::reinterpret_borrow<py::object>(elements);
            return from_value(std::move(out));
        },
        py::arg("elements"), Typed{{"elements", types::kOptionalElements}, {"return", types::kElementMaps}});
}

/// `BaseDownloader`: `download`.
void bind_downloader_contract(py::module_& m) {
    Class<downloader::BaseDownloader, std::shared_ptr<downloader::BaseDownloader>> d(m, "BaseDownloader");
    d.attr("_qavo_contract") = "BaseDownloader";
    d.def(
        "download",
        [](downloader::BaseDownloader& self, const std::string& source, const FsPath& output, py::kwargs kwargs) {
            Kwargs k = to_kwargs(kwargs);
            check_stage_keywords(self, "download", k);
            // The answered paths become a Python list of str through pybind11's stl conversion.
            return without_gil([&] { return self.download(source, output, k); });
        },
        py::arg("source"), py::arg("output"),
        Typed{{"source", "str"}, {"output", types::kSource}, {"return", "list[str]"}});
}

/// `BaseIndexer`: its chunk and file operations.
void bind_indexer_contract(py::module_& m) {
    using indexer::BaseIndexer;
    Class<BaseIndexer, std::shared_ptr<BaseIndexer>> i(m, "BaseIndexer");
    using types::kElement;
    using types::kElements;
    using types::kResult;
    i.attr("_qavo_contract") = "BaseIndexer";
    i.def(
         "index_file_chunks",
         [](BaseIndexer& self, py::handle elements, const std::string& file_id, py::kwargs kw) {
             // record_value lets records, as well as maps, be passed as chunks.
             Value v = to_value(elements, &record_value);
             Kwargs k = to_kwargs(kw);
             check_stage_keywords(self, "index_file_chunks", k);
             return from_value(without_gil([&] { return self.index_file_chunks(v, file_id, k); }));
         },
         py::arg("elements"), py::arg("file_id"),
         Typed{{"elements", kElements}, {"file_id", "str"}, {"return", kResult}})
        .def(
            "get_file_chunks",
            [](BaseIndexer& self, const std::string& file_id, int page, int size, py::kwargs kw) {
                Kwargs k = to_kwargs(kw);
                check_stage_keywords(self, "get_file_chunks", k);
                return from_value(reading_records([&] { return self.get_file_chunks(file_id, page, size, k); }));
            },
            py::arg("file_id"), py::arg("page") = 0, py::arg("size") = 20,
            Typed{{"file_id", "str"}, {"page", "int"}, {"size", "int"}, {"return", kResult}})
        .def(
            "delete_file_chunks",
            [](BaseIndexer& self, const std::string& file_id, py::kwargs kw) {
                Kwargs k = to_kwargs(kw);
                check_stage_keywords(self, "delete_file_chunks", k);
                return from_value(without_gil([&] { return self.delete_file_chunks(file_id, k); }));
            },
            py::arg("file_id"), Typed{{"file_id", "str"}, {"return", kResult}})
        .def(
            "index_chunks",
            [](BaseIndexer& self, py::handle elements, py::kwargs kw) {
                Value v = to_value(elements, &record_value);
                Kwargs k = to_kwargs(kw);
                check_stage_keywords(self, "index_chunks", k);
                return from_value(without_gil([&] { return self.index_chunks(v, k); }));
            },
            py::arg("elements"), Typed{{"elements", kElements}, {"return", kResult}})
        .def(
            "index_chunk",
            [](BaseIndexer& self, py::handle element, py::kwargs kw) {
                Value v = to_value(element, &record_value);
                Kwargs k = to_kwargs(kw);
                check_stage_keywords(self, "index_chunk", k);
                return from_value(without_gil([&] { return self.index_chunk(v, k); }));
            },
            py::arg("element"), Typed{{"element", kElement}, {"return", kResult}})
        .def(
            "get_chunk",
            [](BaseIndexer& self, const std::string& chunk_id, const std::string& file_id, py::kwargs kw) {
                Kwargs k = to_kwargs(kw);
                check_stage_keywords(self, "get_chunk", k);
                return from_value(reading_records([&] { return self.get_chunk(chunk_id, file_id, k); }));
            },
            py::arg("chunk_id"), py::arg("file_id"),
            Typed{{"chunk_id", "str"}, {"file_id", "str"}, {"return", "Optional[dict[str, Any]]"}})
        .def(
            "update_chunk",
            [](BaseIndexer& self, py::handle element, py::kwargs kw) {
                Value v = to_value(element, &record_value);
                Kwargs k = to_kwargs(kw);
                check_stage_keywords(self, "update_chunk", k);
                return from_value(without_gil([&] { return self.update_chunk(v, k); }));
            },
            py::arg("element"), Typed{{"element", kElement}, {"return", kResult}})
        .def(
            "update_chunk_metadata",
            [](BaseIndexer& self, const std::string& chunk_id, const std::string& file_id, py::handle metadata,
               py::kwargs kw) {
                // Metadata is converted without the record fallback, unlike the element arguments
                // above.
                Value v = to_value(metadata);
                Kwargs k = to_kwargs(kw);
                check_stage_keywords(self, "update_chunk_metadata", k);
                return from_value(
                    without_gil([&] { return self.update_chunk_metadata(chunk_id, file_id, v, k); }));
            },
            py::arg("chunk_id"), py::arg("file_id"), py::arg("metadata"),
            Typed{{"chunk_id", "str"}, {"file_id", "str"}, {"metadata", "Mapping[str, Any]"}, {"return", kResult}})
        .def(
            "delete_chunk",
            [](BaseIndexer& self, const std::string& chunk_id, const std::string& file_id, py::kwargs kw) {
                Kwargs k = to_kwargs(kw);
                check_stage_keywords(self, "delete_chunk", k);
                return from_value(without_gil([&] { return self.delete_chunk(chunk_id, file_id, k); }));
            },
            py::arg("chunk_id"), py::arg("file_id"),
            Typed{{"chunk_id", "str"}, {"file_id", "str"}, {"return", kResult}});
}


/// The help each contract operation's family shares, registered before any class is bound.
[[maybe_unused]] const bool kContractHelp = [] {
    // The lambda runs during static initialisation, so every operation's help is registered before
    // ensure_contracts binds any class.
    share_help("chunk",
               "Reads parsed element maps and answers chunk element maps with relation metadata (file_id, "
               "chunk_id, previous_chunk, next_chunk, parent_chunk, children_chunk, order); `file_id` names the "
               "file the chunks belong to.");
    share_help("delete_chunk",
               "Deletes one stored chunk; answers {\"success\", \"error_message\"}.");
    share_help("delete_file_chunks",
               "Deletes every stored chunk of `file_id`; answers {\"success\", \"error_message\"}.");
    share_help("download",
               "Fetches `source` (an address or an identifier) into the folder `output` and answers the paths "
               "it wrote.");
    share_help("generate",
               "Reads element maps (usually chunks) and answers them enriched: captions, rewrites, derived "
               "elements, metadata, anonymised text or graph data, as the generator does.");
    share_help("get_chunk",
               "Answers the stored chunk `chunk_id` of `file_id` as an element map, or None.");
    share_help("get_file_chunks",
               "Answers one page of a file's stored chunks in their order, `page` (from 0) of `size` chunks: "
               "{\"chunks\": element maps, \"pagination\": {\"page\", \"size\", \"total_chunks\", "
               "\"total_pages\", \"has_next\", \"has_previous\"}}. A read answers no \"success\" or "
               "\"error_message\": a failure is raised.");
    share_help("index_chunk",
               "Writes one chunk map into the store; answers {\"success\", \"error_message\", \"chunk_id\"}.");
    share_help("index_chunks",
               "Writes chunk maps into the store (adding or overwriting by chunk id, without deleting others); "
               "answers {\"success\", \"error_message\", \"total\"}.");
    share_help("index_file_chunks",
               "Writes a file's chunk maps into the store, replacing the chunks stored for `file_id` before: "
               "answers {\"success\", \"error_message\", \"total\"}. The store comes from the keyword arguments "
               "(`db_engine` such as \"sqlite\", `db_config` such as {\"db_path\": \"my.db\"}; the vector indexer "
               "also `em_invoker_kwargs`); `batch_size` and `max_retries` shape the writes.");
    share_help("load",
               "Reads `source` (a file path) into a list of element maps {\"text\", \"structure\", \"metadata\"}. "
               "`loaded_elements` is the list an earlier loader of a PipelineLoader answered: a text loader "
               "ignores it, a table or page loader merges its own elements into it. Keyword arguments reach the "
               "loader's own settings.");
    share_help("parse",
               "Reads loaded element maps and answers them rewritten: structures assigned (title, heading 1..6, "
               "paragraph, header, footer, footnote, table, image), elements cleaned, merged or dropped as the "
               "parser's rules say.");
    share_help("update_chunk",
               "Replaces a stored chunk (text and metadata) by the given chunk map; answers {\"success\", "
               "\"error_message\"}.");
    share_help("update_chunk_metadata",
               "Merges the given metadata keys into a stored chunk's metadata (its text stays); answers "
               "{\"success\", \"error_message\"}.");
    return true;
}();

}  // namespace

void ensure_contracts(py::module_& core) {
    // The flag is set before binding begins, so a second call returns at once.
    if (g_contracts_bound) return;
    g_contracts_bound = true;
    // Contracts live in qavo_vodoziv._core._contracts, entered in sys.modules by core_module.
    auto m = core_module(core, "qavo_vodoziv._contracts");
    bind_loader_contract(m);
    bind_parser_contract(m);
    bind_chunker_contract(m);
    bind_data_generator_contract(m);
    bind_downloader_contract(m);
    bind_indexer_contract(m);
}

}  // namespace qavo::binding
