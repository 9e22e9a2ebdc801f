// Python face of qavo_vodoziv.loader: the pipeline loader, the loader helpers and the result
// caches, with adapters for loaders and caches written in Python.
#include <algorithm>

#include "base/loader_identifier.hpp"
#include "base/stage_binding.hpp"
#include "platform/qavo_datastore/cache/hybrid_cache.hpp"
#include "qavo_vodoziv/loader/exception/loader_exceptions.hpp"
#include "qavo_vodoziv/loader/loader_utils.hpp"
#include "qavo_vodoziv/loader/pipeline_loader.hpp"
#include "support/core/errors.hpp"
#include "support/system/fs.hpp"
#include "support/text/text.hpp"

namespace py = pybind11;

namespace qavo::binding {
namespace {

namespace ds = qavo::platform::qavo_datastore;
using qavo_vodoziv::loader::PipelineLoader;

// ---- caches written in Python

/// Runs a host cache's `retrieve`/`store`; coroutines run to completion on a fresh event loop.
class PyCache final : public ds::BaseHybridCache {
public:
    explicit PyCache(py::handle obj) : obj_(std::make_shared<PyRef>(py::reinterpret_borrow<py::object>(obj))) {}

    // The GIL is taken first because `PipelineLoader.load` below runs the pipeline without it, and
    // this cache may then be called from C++. The host's answer goes through `run`, so a plain
    // value or an awaitable both end up as the value converted by `to_value`.
    Value retrieve(const std::string& key) override {
        qavo::binding::GilAcquire gil;
        return guarded([&] { return to_value(run(obj_->get().attr("retrieve")(key))); });
    }
    // A missing ttl reaches the host as None and a given one as a Python int. The host's answer is
    // discarded. The lambda returns an empty `Value` only so that `guarded`, which always answers
    // a `Value`, can take it.
    void store(const std::string& key, const Value& value, std::optional<std::int64_t> ttl) override {
        qavo::binding::GilAcquire gil;
        guarded([&] {
            py::object t = ttl ? py::object(py::int_(*ttl)) : py::object(py::none());
            run(obj_->get().attr("store")(key, from_value(value), t));
            return Value();
        });
    }
    // Answers the host cache object this adapter was built from.
    py::object object() const { return obj_->get(); }

private:
    // Both `retrieve` and `store` send the host's answer through here before using it.
    static py::object run(py::object answer) { return drive_awaitable(std::move(answer)); }
    template <class Fn>
    static Value guarded(Fn fn) {
        // Every host call from `retrieve` and `store` is routed through `call_host`.
        return call_host(fn);
    }
    // The host object is held behind a `shared_ptr`, so copies of this adapter share one holder.
    std::shared_ptr<PyRef> obj_;
};

/// The cache the pipeline calls: a built-in one as it is; any other object, a Python subclass
/// of a built-in cache included, through its own `retrieve` and `store`.
ds::BaseHybridCachePtr as_cache(py::handle obj) {
    // None becomes a null pointer, which the pipeline constructor receives as "no cache".
    if (obj.is_none()) return nullptr;
    // Only a bound cache for which `of_bound_class` also holds is handed to the pipeline directly.
    // For example, `InMemoryCache()` is cast as it is, while an instance of `class
    // MyCache(InMemoryCache)` falls through to the adapter, so its overriding `retrieve` and
    // `store` are the ones called.
    if (py::isinstance<ds::BaseHybridCache>(obj) && of_bound_class(obj)) return obj.cast<ds::BaseHybridCachePtr>();
    // Any other object is wrapped without checking for `retrieve` or `store`; a missing method
    // only shows up when the pipeline first calls it.
    return std::make_shared<PyCache>(obj);
}

/// The pipeline as Python sees it: the C++ pipeline plus the objects it was given.
struct PyPipelineLoader {
    // The C++ pipeline that does the loading; it holds adapters, not the Python objects.
    std::shared_ptr<PipelineLoader> pipeline;
    // The loader objects exactly as Python passed them, in the order `add_loader` received them,
    // so the `loaders` property hands back the caller's own objects.
    py::list loaders;
    // The cache argument as given (None or the caller's object), not the adapter made from it.
    py::object cache_data_store;
};

// A missing `ttl` or a `ttl` of None gives no ttl; any other value must cast to an integer. For
// example, ttl=30 gives 30, while ttl="30" raises a cast error.
std::optional<std::int64_t> ttl_of(const py::kwargs& kwargs) {
    if (!kwargs.contains("ttl") || kwargs["ttl"].is_none()) return std::nullopt;
    return kwargs["ttl"].cast<std::int64_t>();
}

// ---- the extension guard as a decorator

std::string exact_extension(const std::string& source) {
    // Takes the text after the last dot, or the whole string when there is no dot. For example,
    // "report.tar.gz" gives "gz", "README" gives "README", and "dir.v2/file" gives "v2/file".
    auto dot = source.rfind('.');
    return dot == std::string::npos ? source : source.substr(dot + 1);
}

// Builds a decorator factory result. `expected_extensions` is either a list or a single string;
// any other iterable goes through `cast<std::string>` and fails. Every expected extension is
// uppercased, so matching ignores case.
py::object make_extension_guard(py::handle expected_extensions, std::string loader_name) {
    std::vector<std::string> expected;
    if (py::isinstance<py::list>(expected_extensions)) {
        for (auto e : expected_extensions) expected.push_back(support::text::upper(e.cast<std::string>()));
    } else {
        expected.push_back(support::text::upper(expected_extensions.cast<std::string>()));
    }
    // The expected list and the loader name are captured by value, so each decorated function
    // keeps its own copy.
    return py::cpp_function([expected, loader_name](py::object func) -> py::object {
        // An instance-method wrapper binds `self` like a plain function defined in the class.
        py::cpp_function wrapper([expected, loader_name, func](py::args args, py::kwargs kwargs) {
            py::object source;
            // With `self` first, the source is the second positional argument, or else the
            // `source` keyword; if neither is present, a KeyError is raised before the wrapped
            // function runs.
            if (py::len(args) > 1) source = args[1];
            else if (kwargs.contains("source")) source = kwargs["source"];
            else throw py::key_error("source");
            // The source passes through `str()`, so a path-like object is checked by its text.
            std::string text = py::str(source).cast<std::string>();
            std::string ext = exact_extension(text);
            std::string upper = support::text::upper(ext);
            // For example, with expected ["PDF"], "a.pdf" gives "pdf", which uppercases to "PDF"
            // and passes. "a.txt" raises, and the error carries "txt" in its original case.
            if (std::find(expected.begin(), expected.end(), upper) == expected.end())
                throw qavo_vodoziv::loader::exception::UnsupportedFileExtensionError(ext, loader_name);
            // The wrapped function receives the arguments exactly as they arrived.
            return func(*args, **kwargs);
        });
        // `reinterpret_steal` takes over the new reference that `PyInstanceMethod_New` returns,
        // and that object keeps the wrapper alive.
        return py::reinterpret_steal<py::object>(PyInstanceMethod_New(wrapper.ptr()));
    });
}

}  // namespace

}  // namespace qavo::binding

/// Result caches: `BaseHybridCache`, whose operations are plain calls here.
static void bind_base_hybrid_cache(py::module_& m, const char* cache_module) {
    using namespace qavo::binding;
    namespace ds = qavo::platform::qavo_datastore;
    auto base_cache = bind_class<ds::BaseHybridCache>(m, cache_module, "BaseHybridCache",
        "A key-value cache of JSON values with an optional lifetime per entry.");
    base_cache
        .def("retrieve",
             [](ds::BaseHybridCache& c, const std::string& key) {
                 // The cache runs with the GIL released; converting its answer back to Python
                 // happens after the GIL is held again.
                 return from_value(without_gil([&] { return c.retrieve(key); }));
             },
             py::arg("key"),
             "Answers the value stored under `key`, or None when there is none or it has expired.")
        .def("store",
             [](ds::BaseHybridCache& c, const std::string& key, py::handle value, std::optional<std::int64_t> ttl) {
                 // The value is converted while the GIL is still held, because `to_value` reads
                 // Python objects; only the C++ store runs without the GIL.
                 Value v = to_value(value);
                 without_gil([&] {
                     c.store(key, v, ttl);
                     // The 0 exists only so that `without_gil` has a value to return.
                     return 0;
                 });
             },
             py::arg("key"), py::arg("value"), py::arg("ttl") = py::none(),
             "Stores `value` under `key`, for `ttl` seconds where given (else the cache's own lifetime).");
}

/// Result caches: `InMemoryCache`.
static void bind_in_memory_cache(py::module_& m, const char* cache_module) {
    using namespace qavo::binding;
    namespace ds = qavo::platform::qavo_datastore;
    bind_class<ds::InMemoryCache, ds::BaseHybridCache>(m, cache_module, "InMemoryCache",
        "Entries in process memory; safe to share between threads.")
        .def(py::init<>())
        .def("__len__", &ds::InMemoryCache::size);
}

/// Result caches: `SQLiteCache`.
static void bind_sqlite_cache(py::module_& m, const char* cache_module) {
    using namespace qavo::binding;
    namespace ds = qavo::platform::qavo_datastore;
    static const qavo::support::Settings kSettings{{"path", "Union[str, os.PathLike[str]]", qavo::support::kRequired, "the database file"}};
    bind_class<ds::SQLiteCache, ds::BaseHybridCache>(m, cache_module, "SQLiteCache",
        "Entries in an SQLite database file, kept across processes. One connection guarded by a mutex; "
        "values are stored as JSON text, so key order and number kinds survive.")
        .def(py::init([](const FsPath& path) { return std::make_shared<ds::SQLiteCache>(path); }), settings(kSettings))
        .def_property_readonly("path", &ds::SQLiteCache::path)
        .def("purge_expired", &ds::SQLiteCache::purge_expired,
             "Deletes the expired entries and answers how many went.");
}

/// Result caches: the cache module's key routine.
static void bind_cache_functions(py::module_& m, const char* cache_module) {
    using namespace qavo::binding;
    namespace ds = qavo::platform::qavo_datastore;
    core_module(m, cache_module)
        .def("generate_cache_key", [](const FsPath& source, const std::string& prefix) {
                 // The key is computed from the source and the prefix.
                 return ds::generate_cache_key(source, prefix);
             }, py::arg("source"), py::arg("prefix"));
}

/// `PipelineLoader` with its loaders, cache and cache-key identifiers.
static void bind_pipeline_loader(py::module_& m) {
    using namespace qavo::binding;
    using qavo_vodoziv::loader::PipelineLoader;
    static const qavo::support::Settings kSettings{
        {"cache_data_store", "Any", nullptr, "a BaseHybridCache that keeps whole runs; None: no cache"}};
    auto pipeline = bind_class<PyPipelineLoader>(m, "qavo_vodoziv.loader.pipeline_loader", "PipelineLoader",
        "Chains loaders through `loaded_elements`. With a cache, a run's result is kept under a key made "
        "of the source and a prefix describing the loaders and the call's keyword arguments. Every keyword "
        "of `load` reaches each loader as it is.");
    pipeline.attr("__name__") = "PipelineLoader";
    pipeline
        .def(py::init([](py::object cache) {
                 // The wrapper is built around a new C++ pipeline. The C++ side gets the adapter
                 // from `as_cache`, while `cache_data_store` keeps the caller's object, so the
                 // property gives back exactly what was passed.
                 auto p = std::make_shared<PyPipelineLoader>();
                 p->pipeline = std::make_shared<PipelineLoader>(as_cache(cache));
                 p->cache_data_store = cache;
                 return p;
             }),
             settings(kSettings))
        .def_property_readonly("loaders", [](const PyPipelineLoader& p) { return p.loaders; })
        .def_property_readonly("cache_data_store", [](const PyPipelineLoader& p) { return p.cache_data_store; })
        .def(
            "add_loader",
            [](PyPipelineLoader& p, py::object loader) {
                // The C++ pipeline is given the loader before the list is appended to. If
                // `as_loader` or `add_loader` throws, `loaders` is left unchanged, which keeps the
                // two in step.
                p.pipeline->add_loader(as_loader(loader));
                p.loaders.append(loader);
            },
            py::arg("loader"),
            "Appends a loader to the pipeline (run in the order added) and answers the pipeline.")
        .def(
            "load",
            [](PyPipelineLoader& p, const FsPath& source, py::kwargs kwargs) {
                if (kwargs.contains("ttl")) ttl_of(kwargs);  // a ttl that is no integer fails here
                // The keywords are converted once, and this same map is used both for the warning
                // check and for the load.
                Kwargs k = to_kwargs(kwargs);
                // Every keyword reaches every loader; one that none of them reads (nor the
                // pipeline, `ttl`) is told once here, the names the pipeline passes itself left
                // to their own error.
                if (!k.empty() && py::len(p.loaders) > 0) {
                    // The warning check works on a copy without `source` and `loaded_elements`.
                    // `k` itself still carries them to `load`.
                    Kwargs told = k;
                    told.erase("source");
                    told.erase("loaded_elements");
                    warn_unread_keywords(p.pipeline->keywords(), "PipelineLoader.load", told, true);
                }
                KeywordsCheckedByCaller checked;
                // `from_value` runs after `without_gil` has returned, so the result is built with
                // the GIL held.
                return naming_memory_errors(source, [&] {
                    return from_value(without_gil([&] { return p.pipeline->load(source, k); }));
                });
            },
            py::arg("source"), Typed{{"source", types::kSource}, {"return", types::kElementMaps}})
        .def("_get_pipeline_loader_cache_key_prefix",
             [](PyPipelineLoader& p, py::kwargs kwargs) -> py::object {
                 // A prefix of nullopt is answered as None.
                 auto prefix = p.pipeline->_get_pipeline_loader_cache_key_prefix(to_kwargs(kwargs));
                 if (!prefix) return py::none();
                 return py::str(*prefix);
             })
        .def_static(
            "_get_stable_value_identifier",
            [](py::handle value, py::set visited) -> py::object {
                Visited seen;
                // `visited` holds object addresses as Python ints. They are turned back into
                // pointers here, and after the walk every address seen, the new ones included, is
                // written back, so the caller's set grows across calls.
                for (auto id : visited) seen.insert(reinterpret_cast<PyObject*>(id.cast<std::uintptr_t>()));
                auto out = value_identifier(value, seen);
                for (PyObject* p : seen) visited.add(py::int_(reinterpret_cast<std::uintptr_t>(p)));
                if (!out) return py::none();  // no identifier that holds across processes
                return py::str(*out);
            },
            py::arg("value"), py::arg("visited"))
        .def_static(
            "_get_object_stable_attributes",
            [](py::handle obj, py::set visited) -> py::object {
                Visited seen;
                // This uses the same address round trip through `visited` as
                // `_get_stable_value_identifier`.
                for (auto id : visited) seen.insert(reinterpret_cast<PyObject*>(id.cast<std::uintptr_t>()));
                auto out = object_attributes(obj, seen);
                for (PyObject* p : seen) visited.add(py::int_(reinterpret_cast<std::uintptr_t>(p)));
                if (!out) return py::none();
                return py::str(*out);
            },
            py::arg("obj"), py::arg("visited"))
        .def_static("_get_loader_identifier",
                    [](py::object loader) -> py::object {
                        // The loader goes through the same `as_loader` adaptation as `add_loader`,
                        // so Python loaders and bound ones both answer. No identifier gives None.
                        auto id = as_loader(loader)->cache_identifier();
                        if (!id) return py::none();
                        return py::str(*id);
                    },
                    py::arg("loader"));
}

/// The loader utilities: extension guard, base metadata and table trimming.
static void bind_loader_utils_functions(py::module_& m) {
    using namespace qavo::binding;
    auto utils = core_module(m, "qavo_vodoziv.loader.loader_utils");
    // For example, `validate_file_extension(["pdf"], "PdfLoader")` answers the decorator that is
    // then applied to a loader method.
    utils.def("validate_file_extension", &make_extension_guard, py::arg("expected_extensions"),
              py::arg("loader_name"));
    utils.def(
        "create_base_element_metadata",
        [](const std::string& source, const std::string& source_type) {
            // The metadata is put behind a `shared_ptr` so that Python holds it like any other
            // metadata record.
            return std::make_shared<qavo_vodoziv::model::ElementMetadata>(
                qavo_vodoziv::loader::create_base_element_metadata(source, source_type));
        },
        py::arg("source"), py::arg("source_type"));
    utils.def(
        "trim_table_empty_cells",
        [](py::handle table) {
            // Every cell the backward scan reaches is stripped as a string: anything else there
            // is the attribute error that stripping it raises.
            std::vector<std::vector<std::string>> grid;
            for (py::handle row : table) {
                std::vector<py::handle> cells;
                // Each row is copied into handles so that it can be scanned from the right.
                for (py::handle cell : row) cells.push_back(cell);
                // The scan stops at the first non-blank cell from the right. For example, with
                // ["a", 1, " "], the " " is blank, so the scan moves on to 1, which raises "'int'
                // object has no attribute 'strip'". With ["a", 1, "x"], the scan stops at "x" and
                // 1 is never checked.
                for (auto it = cells.rbegin(); it != cells.rend(); ++it) {
                    if (!PyUnicode_Check(it->ptr()))
                        throw py::attribute_error("'" + type_name(*it) + "' object has no attribute 'strip'");
                    if (!qavo::support::text::strip(it->cast<std::string>()).empty()) break;
                }
                std::vector<std::string> texts;
                // Non-string cells left of where the scan stopped become "" in the grid. In ["a",
                // 1, "x"] that gives ["a", "", "x"].
                for (py::handle cell : cells) texts.push_back(PyUnicode_Check(cell.ptr()) ? cell.cast<std::string>() : "");
                grid.push_back(std::move(texts));
            }
            return qavo_vodoziv::loader::trim_table_empty_cells(grid);
        },
        py::arg("table"));
}

void init_foundation_loader(py::module_& m) {
    // Result caches (their operations are plain calls here; hosts may pass async ones).
    const char* cache_module = "qavo_vodoziv.platform.qavo_datastore.cache";
    // `BaseHybridCache` is bound before `InMemoryCache` and `SQLiteCache`, because pybind11 needs
    // a base class registered before a class that names it as its base.
    bind_base_hybrid_cache(m, cache_module);
    bind_in_memory_cache(m, cache_module);
    bind_sqlite_cache(m, cache_module);
    bind_cache_functions(m, cache_module);
    bind_pipeline_loader(m);
    bind_loader_utils_functions(m);
}
