// Python binding of the search-store indexers, the store classes they build, the embedding
// settings redaction and the adapter through which a host's own embedding model serves them.
#include "base/records.hpp"
#include "base/stage_binding.hpp"

#include <pybind11/stl.h>

#include <string>
#include <utility>

#include "platform/qavo_datastore/chroma/chroma_data_store.hpp"
#include "platform/qavo_datastore/registry.hpp"
#include "platform/qavo_datastore/search_engine/search_engine_data_store.hpp"
#include "platform/qavo_datastore/sqlite/sqlite_data_store.hpp"
#include "platform/qavo_inference/em_invoker.hpp"
#include "qavo_vodoziv/indexer/fulltext/fulltext_db_indexer.hpp"
#include "qavo_vodoziv/indexer/utils/utils.hpp"
#include "qavo_vodoziv/indexer/vector/utils/vector_db_utils.hpp"
#include "qavo_vodoziv/indexer/vector/vector_db_indexer.hpp"
#include "support/errors.hpp"

namespace py = pybind11;
namespace ds = qavo::platform::qavo_datastore;
namespace inf = qavo::platform::qavo_inference;
namespace ix = qavo_vodoziv::indexer;
using qavo::binding::call_host;
using qavo::binding::drive_awaitable;
using qavo::binding::PyRef;
using qavo::support::Kwargs;
using qavo::support::Value;

namespace {

constexpr const char* kStoresModule = "qavo_vodoziv.indexer.stores";
constexpr const char* kStoreTypesModule = "qavo_vodoziv.platform.qavo_datastore";
constexpr const char* kFulltextModule = "qavo_vodoziv.indexer.fulltext.fulltext_db_indexer";
constexpr const char* kVectorModule = "qavo_vodoziv.indexer.vector.vector_db_indexer";
constexpr const char* kVectorUtilsModule = "qavo_vodoziv.indexer.vector.utils.vector_db_utils";
constexpr const char* kEmbeddingModule = "qavo_vodoziv.indexer.embedding";
constexpr const char* kUtilsModule = "qavo_vodoziv.indexer.utils";

/// The frozen form of a settings value: maps become frozensets of (key, frozen value) pairs
/// (keys visited in sorted order, so unorderable keys raise TypeError), lists become tuples,
/// anything else is answered as it is.
py::object freeze(py::handle v) {
    py::module_ abc = py::module_::import("collections.abc");
    if (py::isinstance(v, abc.attr("Mapping"))) {
        py::list keys = py::module_::import("builtins").attr("sorted")(v.attr("keys")());
        py::list pairs;
        for (py::handle k : keys) pairs.append(py::make_tuple(k, freeze(v[k])));
        return py::module_::import("builtins").attr("frozenset")(pairs);
    }
    if (py::isinstance<py::list>(v)) {
        py::list items;
        for (py::handle item : v) items.append(freeze(item));
        return py::tuple(items);
    }
    return py::reinterpret_borrow<py::object>(v);
}

/// Back from the frozen form: frozensets to dicts of their (key, value) members, tuples to
/// lists, anything else as it is.
py::object thaw(py::handle v) {
    if (py::isinstance<py::frozenset>(v)) {
        py::dict out;
        for (py::handle member : v) {
            py::tuple pair = py::module_::import("builtins").attr("tuple")(member);
            if (pair.size() != 2)
                throw py::value_error("too many values to unpack (expected 2)");
            out[pair[0]] = thaw(pair[1]);
        }
        return out;
    }
    if (py::isinstance<py::tuple>(v)) {
        py::list out;
        for (py::handle item : v) out.append(thaw(item));
        return out;
    }
    return py::reinterpret_borrow<py::object>(v);
}

std::string name_set(const std::set<std::string>& names) { return ix::utils::format_name_set(names); }

/// (signature, valid names) of a class's constructor or of a callable.
std::pair<py::object, std::set<std::string>> signature_and_valid(py::handle target) {
    py::module_ inspect = py::module_::import("inspect");
    bool is_class = inspect.attr("isclass")(target).cast<bool>();
    py::object sig = inspect.attr("signature")(is_class ? target.attr("__init__") : target);
    bool exclude_self = is_class || inspect.attr("ismethod")(target).cast<bool>();
    std::set<std::string> valid;
    for (py::handle name : sig.attr("parameters"))
        if (!(exclude_self && name.cast<std::string>() == "self")) valid.insert(name.cast<std::string>());
    return {sig, valid};
}

std::set<std::string> required_params(py::handle sig, const std::set<std::string>& valid) {
    py::module_ inspect = py::module_::import("inspect");
    py::object empty = inspect.attr("Parameter").attr("empty");
    py::object var_positional = inspect.attr("Parameter").attr("VAR_POSITIONAL");
    py::object var_keyword = inspect.attr("Parameter").attr("VAR_KEYWORD");
    std::set<std::string> out;
    for (auto kv : sig.attr("parameters").cast<py::dict>()) {
        std::string name = kv.first.cast<std::string>();
        py::object p = py::reinterpret_borrow<py::object>(kv.second);
        py::object default_value = p.attr("default");
        py::object kind = p.attr("kind");
        if (!valid.count(name) || !default_value.is(empty)) continue;
        if (kind.equal(var_positional) || kind.equal(var_keyword)) continue;
        out.insert(name);
    }
    return out;
}

/// A store class record as Python sees it.
struct PyDataStoreClass {
    ds::DataStoreClassPtr cls;
};

py::object store_class_object(const ds::DataStoreClassPtr& cls);

ix::DataStoreMap data_store_map_arg(const py::object& obj) {
    ix::DataStoreMap map;
    if (obj.is_none()) return map;
    for (auto kv : obj.cast<py::dict>()) {
        std::string engine = py::str(kv.first).cast<std::string>();
        if (py::isinstance<PyDataStoreClass>(kv.second)) {
            map[engine] = kv.second.cast<PyDataStoreClass&>().cls;
        } else if (py::isinstance<py::str>(kv.second)) {
            std::string name = kv.second.cast<std::string>();
            const auto& registry = ds::data_store_registry();
            auto it = registry.find(name);
            if (it == registry.end()) throw qavo::support::ValueError("Unknown data store: " + name);
            map[engine] = it->second;
        } else {
            throw qavo::support::TypeError("data_store_map values must be data store classes");
        }
    }
    return map;
}

/// Python exception types to the library's error kinds, by the type's place in the hierarchy.
ix::ExceptionTypes retryable_arg(const py::object& obj) {
    ix::ExceptionTypes out;
    if (obj.is_none()) return out;
    py::module_ builtins = py::module_::import("builtins");
    for (py::handle t : obj) {
        auto is_sub = [&](const char* name) {
            return PyObject_IsSubclass(t.ptr(), builtins.attr(name).ptr()) == 1;
        };
        std::string name = py::str(t.attr("__name__")).cast<std::string>();
        if (is_sub("TimeoutError")) out.push_back(ix::exception_type<qavo::support::TimeoutError>(name));
        else if (is_sub("ConnectionError")) out.push_back(ix::exception_type<qavo::support::ConnectionError>(name));
        else if (is_sub("OSError")) out.push_back(ix::exception_type<qavo::support::OSError>(name));
        else if (is_sub("ValueError")) out.push_back(ix::exception_type<qavo::support::ValueError>(name));
        else out.push_back(ix::exception_type<qavo::support::Error>(name));
    }
    return out;
}

std::optional<long long> cache_size_arg(const py::object& obj) {
    if (obj.is_none()) return std::nullopt;
    return obj.cast<long long>();
}

/// A host's embedding model: any object whose `invoke(inputs)` answers one vector per input
/// (an awaitable answer is run to completion).
class PyEMInvoker : public inf::BaseEMInvoker {
public:
    PyEMInvoker(py::object obj, std::string model) : obj_(std::make_shared<PyRef>(std::move(obj))), model_(std::move(model)) {}
    std::vector<inf::Vector> invoke(const std::vector<std::string>& inputs) override {
        qavo::binding::GilAcquire gil;
        py::object result = call_host([&] { return drive_awaitable(obj_->get().attr("invoke")(inputs)); });
        std::vector<inf::Vector> out;
        const std::string model = model_.empty() ? "the embedding model" : "the embedding model '" + model_ + "'";
        for (py::handle v : result) out.push_back(inf::embedding_vector(v.cast<std::vector<double>>(), out.size(), model));
        return out;
    }
    std::string model_id() const override { return model_; }

private:
    std::shared_ptr<PyRef> obj_;
    std::string model_;
};

constexpr const char* kFactoryShape =
    "a factory is called as factory(model, credentials, config) (the model name after 'provider/', and the "
    "'credentials' and 'config' of em_invoker_kwargs, None when absent) and answers an object whose "
    "invoke(texts) answers one vector (a list of floats) per text, in order";

/// Refuses, when it is registered, a factory that cannot be called with the three arguments
/// it will get (a callable Python cannot describe is taken as it is).
void check_em_invoker_factory(const std::string& provider, const py::object& factory) {
    if (!PyCallable_Check(factory.ptr()))
        throw qavo::support::TypeError("register_em_invoker_provider(): the factory of '" + provider + "' is not callable; " +
                                       kFactoryShape);
    py::object signature;
    try {
        signature = py::module_::import("inspect").attr("signature")(factory);
    } catch (py::error_already_set&) {
        return;
    }
    try {
        signature.attr("bind")(py::none(), py::none(), py::none());
    } catch (py::error_already_set&) {
        throw qavo::support::TypeError("register_em_invoker_provider(): the factory of '" + provider + "' takes " +
                                       py::str(signature).cast<std::string>() + "; " + kFactoryShape);
    }
}

/// The settings an indexer was built with, read back: its engines and its store cache's size.
template <class Indexer, class Cls>
void def_settings(Cls& cls) {
    cls.def_property_readonly("data_store_map", [](const Indexer& self) {
           py::dict out;
           for (const auto& [engine, c] : self.data_store_map()) out[py::str(engine)] = store_class_object(c);
           return out;
       })
        .def_property_readonly("cache_size", [](const Indexer& self) { return self.cache_size(); });
}

/// A frozen settings value as Python sees it (`dict_to_hashable` of the map), and back.
py::object hashable_to_py(const ix::utils::Hashable& h) {
    return freeze(qavo::binding::from_value(ix::utils::hashable_to_dict(h)));
}
ix::utils::Hashable hashable_from_py(py::handle h) {
    return ix::utils::dict_to_hashable(qavo::binding::to_value(thaw(h)));
}
ds::DataStorePtr store_from_py(py::handle store) {
    if (!py::isinstance<ds::BaseDataStore>(store))
        throw qavo::support::TypeError("_create_datastore_instance_cached must answer a data store, not " +
                                       qavo::binding::type_name(store));
    return store.cast<ds::DataStorePtr>();
}

/// A store built from keyword settings, as an indexer builds it from `db_config`, with its
/// full-text capability set up.
ds::DataStorePtr build_store(const PyDataStoreClass& c, const py::kwargs& settings) {
    Kwargs kw = ix::utils::filter_kwargs_by_signature(*c.cls, qavo::binding::to_kwargs(settings));
    return qavo::binding::without_gil([&] {
        ds::DataStorePtr store = c.cls->construct(kw);
        store->with_fulltext(Kwargs());
        return store;
    });
}

/// The best `limit` chunks for `query` as {"text", "metadata", "score"} maps, best first: the
/// store's full-text ranking, or, with `em_invoker_kwargs`, the query embedded by that model
/// and the nearest vectors.
py::list search_store(ds::BaseDataStore& store, const std::string& query, long long limit, py::object em_invoker_kwargs) {
    inf::EMInvokerPtr invoker;
    if (!em_invoker_kwargs.is_none()) invoker = inf::build_em_invoker_from_kwargs(qavo::binding::to_value(em_invoker_kwargs));
    auto hits = qavo::binding::without_gil([&] {
        if (auto* sqlite = dynamic_cast<ds::SQLiteDataStore*>(&store)) return sqlite->search(query, limit, invoker);
        if (!invoker) return store.fulltext()->search(query, limit);
        Kwargs kw;
        kw.set_handle<inf::BaseEMInvoker>("em_invoker", invoker);
        store.with_vector(kw);
        auto vectors = invoker->invoke({query});
        return vectors.empty() ? std::vector<ds::ScoredChunk>{} : store.vector()->search_by_vector(vectors[0], limit);
    });
    py::list out;
    for (auto& h : hits) {
        // Turning a long answer into Python objects stops on Ctrl-C as the search does.
        if (out.size() % 1024 == 0 && PyErr_CheckSignals() != 0) throw py::error_already_set();
        py::dict hit;
        hit["text"] = h.chunk.content;
        hit["metadata"] = qavo::binding::from_value(h.chunk.metadata);
        hit["score"] = h.score;
        out.append(hit);
    }
    return out;
}

}  // namespace

namespace qavo::binding {
/// Chunks cross as records; one answered from Python is read with its metadata as Python left it.
template <>
struct PyForm<ds::Chunk> {
    static py::object to(const ds::Chunk& c) { return py::cast(c); }
    static ds::Chunk from(py::handle h) { return chunk_from_py(h); }
};
}  // namespace qavo::binding

namespace {

using Batches = std::vector<std::vector<ds::Chunk>>;

/// The full-text indexer's store creation and write helpers, which a subclass may replace.
struct FulltextDBIndexerHooks final : qavo::binding::Hooked<ix::fulltext::FulltextDBIndexer, FulltextDBIndexerHooks> {
    using Hooked::Hooked;
    static constexpr const char* kHooks[] = {"_create_datastore_instance_cached", "_validate_index_params",
                                             "_validate_chunk_metadata", "_split_into_batches"};
    void _validate_index_params(long long batch_size, long long max_retries) const override {
        step(1, [&] { FulltextDBIndexer::_validate_index_params(batch_size, max_retries); }, batch_size, max_retries);
    }
    void _validate_chunk_metadata(const qavo_vodoziv::model::Element& element) const override {
        step(2, [&] { FulltextDBIndexer::_validate_chunk_metadata(element); }, element);
    }
    Batches _split_into_batches(std::vector<ds::Chunk> full_list, long long batch_size) const override {
        return step(3, [&] { return FulltextDBIndexer::_split_into_batches(std::move(full_list), batch_size); }, full_list,
                    batch_size);
    }
    ds::DataStorePtr _create_datastore_instance_cached(const ix::utils::Hashable& db_config_hashable,
                                                       const std::string& db_engine) override {
        return hook(0, [&] { return FulltextDBIndexer::_create_datastore_instance_cached(db_config_hashable, db_engine); },
                    [&](py::object fn) { return store_from_py(fn(hashable_to_py(db_config_hashable), db_engine)); });
    }
};

/// Python subclasses of the vector indexer may replace its write payload and its store creation.
struct VectorDBIndexerHooks final : qavo::binding::Hooked<ix::vector::VectorDBIndexer, VectorDBIndexerHooks> {
    using Hooked::Hooked;
    static constexpr const char* kHooks[] = {"_build_write_payload", "_create_datastore_instance_cached",
                                             "_validate_index_params", "_split_into_batches"};
    void _validate_index_params(long long batch_size, long long max_retries) const override {
        step(2, [&] { VectorDBIndexer::_validate_index_params(batch_size, max_retries); }, batch_size, max_retries);
    }
    Batches _split_into_batches(std::vector<ds::Chunk> full_list, long long batch_size) const override {
        return step(3, [&] { return VectorDBIndexer::_split_into_batches(std::move(full_list), batch_size); }, full_list,
                    batch_size);
    }
    ds::DataStorePtr _create_datastore_instance_cached(const ix::utils::Hashable& em_invoker_kwargs_hashable,
                                                       const ix::utils::Hashable& db_config_hashable,
                                                       const std::string& db_engine) override {
        return hook(
            1,
            [&] {
                return VectorDBIndexer::_create_datastore_instance_cached(em_invoker_kwargs_hashable, db_config_hashable,
                                                                          db_engine);
            },
            [&](py::object fn) {
                return store_from_py(
                    fn(hashable_to_py(em_invoker_kwargs_hashable), hashable_to_py(db_config_hashable), db_engine));
            });
    }

    ix::vector::WritePayload _build_write_payload(const std::vector<ds::Chunk>& chunks,
                                                  ds::VectorCapability& vector_capability) const override {
        return hook(
            0, [&] { return VectorDBIndexer::_build_write_payload(chunks, vector_capability); },
            [&](py::object fn) {
                py::object answer = fn(chunks, py::cast(&vector_capability, py::return_value_policy::reference));
                ix::vector::WritePayload out;
                for (py::handle pair : answer) {
                    py::tuple t = py::reinterpret_borrow<py::object>(pair).cast<py::tuple>();
                    if (t.size() != 2) throw py::value_error("a write payload holds (Chunk, vector) pairs");
                    out.emplace_back(qavo::binding::chunk_from_py(t[0]), t[1].cast<inf::Vector>());
                }
                return out;
            });
    }
};

/// The write helpers both search-store indexers offer to subclasses.
template <class I, class Cls>
void def_write_helpers(Cls& cls) {
    qavo::binding::def_step(
        cls, "_validate_index_params",
        [](const I& self, long long batch_size, long long max_retries) { self.I::_validate_index_params(batch_size, max_retries); },
        py::arg("batch_size"), py::arg("max_retries"));
    qavo::binding::def_step(
        cls, "_split_into_batches",
        [](const I& self, const std::vector<ds::Chunk>& full_list, long long batch_size) {
            return self.I::_split_into_batches(full_list, batch_size);
        },
        py::arg("full_list"), py::arg("batch_size"));
}

/// The type a caller writes for a store setting: a text setting that names a file (`db_path`,
/// `ca_file`) takes any os.PathLike as well, as settings are read.
std::string setting_type(const ds::Param& p) {
    auto ends_with = [&](std::string_view end) {
        return p.name.size() >= end.size() && p.name.compare(p.name.size() - end.size(), end.size(), end) == 0;
    };
    if (p.type == "str" && (ends_with("_path") || ends_with("_file"))) return "Union[str, os.PathLike[str]]";
    return p.type;
}

/// The settings a store class is built from, by keyword: (name, type, default or None when
/// required), as its constructor declares them.
py::list store_settings(const ds::DataStoreClass& c) {
    py::list out;
    for (const auto& p : c.init.params) {
        if (p.name == "self" || p.kind == ds::ParamKind::VarKeyword || p.kind == ds::ParamKind::VarPositional) continue;
        out.append(py::make_tuple(p.name, setting_type(p),
                                  p.has_default ? py::object(py::str(p.default_value)) : py::object(py::none())));
    }
    return out;
}

/// The Python type of the stores a store class builds (None for a class registered without one).
py::object built_store_type(const PyDataStoreClass& c) {
    py::module_ types = py::module_::import("qavo_vodoziv._core.platform.qavo_datastore");
    py::object type = py::getattr(types, c.cls->name.c_str(), py::none());
    return PyType_Check(type.ptr()) ? type : py::object(py::none());
}

/// A store built by calling its class: settings by keyword only, each one the class declares.
ds::DataStorePtr call_store_class(const PyDataStoreClass& c, const py::args& args, const py::kwargs& settings) {
    std::string names;
    for (const auto& p : c.cls->init.params)
        if (p.name != "self") names += (names.empty() ? "" : ", ") + p.name + "=...";
    if (!args.empty())
        throw qavo::support::TypeError(c.cls->name + "() takes its settings by keyword only, not " +
                                       std::to_string(args.size()) + " positional argument" +
                                       (args.size() == 1 ? "" : "s") + ": " + c.cls->name + "(" + names + ")");
    qavo::support::KeywordSpec accepted;
    for (const auto& p : c.cls->init.params)
        if (p.name != "self") accepted.add({p.name, p.type, p.default_value});
    qavo::support::check_keywords(qavo::binding::to_kwargs(settings), accepted, c.cls->name);
    return build_store(c, settings);
}

/// One Python type per registered store class, so that each has a call, a help text and a type
/// stub of its own; the store class itself is the one instance of its type.
template <int N>
struct PyStoreClassOf : PyDataStoreClass {};

constexpr int kStoreTypes = 4;

template <int N>
py::object bind_store_type(py::module_& m, const ds::DataStoreClassPtr& cls) {
    static const std::string name = cls->name + "Class";
    auto type = qavo::binding::bind_class<PyStoreClassOf<N>, PyDataStoreClass>(m, kStoresModule, name.c_str());
    type.def("__call__", &call_store_class)
        .attr("_settings") = store_settings(*cls);
    type.attr("__doc__") = "The store class " + cls->name + ": called with its settings, by keyword, it builds the store.";
    return py::cast(PyStoreClassOf<N>{{cls}});
}

template <int... N>
py::object bind_store_type_at(py::module_& m, int index, const ds::DataStoreClassPtr& cls,
                              std::integer_sequence<int, N...>) {
    py::object out;
    ((index == N ? (void)(out = bind_store_type<N>(m, cls)) : (void)0), ...);
    return out ? out : py::cast(PyDataStoreClass{cls});
}

/// Binds DataStoreClass, the registered data store classes as Python callables.
void bind_data_store_class(py::module_& m) {
    auto stores = qavo::binding::bind_class<PyDataStoreClass>(m, kStoresModule, "DataStoreClass");
    stores.def_property_readonly("name", [](const PyDataStoreClass& c) { return c.cls->name; })
        .def("__repr__", [](const PyDataStoreClass& c) { return "<data store class " + c.cls->name + ">"; })
        .def("__call__", &call_store_class)
        // A store class stands for the type of the stores it builds in isinstance and issubclass.
        .def("__instancecheck__",
             [](const PyDataStoreClass& c, py::handle obj) {
                 py::object type = built_store_type(c);
                 if (!type.is_none()) return PyObject_IsInstance(obj.ptr(), type.ptr()) == 1;
                 return py::isinstance<ds::BaseDataStore>(obj) && obj.cast<ds::BaseDataStore&>().class_name() == c.cls->name;
             })
        .def("__subclasscheck__", [](const PyDataStoreClass& c, py::handle cls) {
            if (!PyType_Check(cls.ptr())) throw py::type_error("issubclass() arg 1 must be a class");
            py::object type = built_store_type(c);
            return !type.is_none() && PyObject_IsSubclass(cls.ptr(), type.ptr()) == 1;
        });
}

/// Binds the stores module: one attribute per registered data store class, each of a type of its own.
void bind_stores_constants(py::module_& m) {
    py::module_ stores_module = qavo::binding::core_module(m, kStoresModule);
    int index = 0;
    for (const auto& [engine, cls] : ds::data_store_registry())
        stores_module.attr(cls->name.c_str()) =
            bind_store_type_at(m, index++, cls, std::make_integer_sequence<int, kStoreTypes>());
}

/// The Python object of a store class: the module's own for a registered one.
py::object store_class_object(const ds::DataStoreClassPtr& cls) {
    py::object stores = py::module_::import("qavo_vodoziv._core.indexer.stores");
    py::object known = py::getattr(stores, cls->name.c_str(), py::none());
    if (py::isinstance<PyDataStoreClass>(known) && known.cast<PyDataStoreClass&>().cls == cls) return known;
    return py::cast(PyDataStoreClass{cls});
}

/// Binds FulltextDBIndexer: its constructor, settings and the steps a subclass reaches.
void bind_fulltext_db_indexer(py::module_& m) {
    using ix::fulltext::FulltextDBIndexer;
    auto fulltext = qavo::binding::bind_indexer<FulltextDBIndexer, FulltextDBIndexerHooks>(m, kFulltextModule,
                                                                                           "FulltextDBIndexer");
    fulltext
        .def("__init__",
             qavo::binding::hooked_init<FulltextDBIndexerHooks>(
                 [](py::object data_store_map, py::object cache_size, py::object retryable_exceptions) {
                     return std::make_shared<FulltextDBIndexerHooks>(data_store_map_arg(data_store_map),
                                                                     cache_size_arg(cache_size),
                                                                     retryable_arg(retryable_exceptions));
                 }),
             py::detail::is_new_style_constructor(), py::arg("data_store_map") = py::none(),
             py::arg("cache_size") = ix::DEFAULT_CACHE_SIZE, py::arg("retryable_exceptions") = py::none())
        .def(
            "_create_datastore_instance_cached",
            [](FulltextDBIndexer& self, py::handle db_config_hashable, const std::string& db_engine) {
                auto h = hashable_from_py(db_config_hashable);
                return qavo::binding::without_gil(
                    [&] { return self.FulltextDBIndexer::_create_datastore_instance_cached(h, db_engine); });
            },
            py::arg("db_config_hashable"), py::arg("db_engine"));
    def_write_helpers<FulltextDBIndexer>(fulltext);
    def_settings<FulltextDBIndexer>(fulltext);
    qavo::binding::def_step(
        fulltext, "_validate_chunk_metadata",
        [](const FulltextDBIndexer& self, const qavo_vodoziv::model::Element& element) {
            self.FulltextDBIndexer::_validate_chunk_metadata(element);
        },
        py::arg("element"));
}

/// Binds VectorCapability, which reaches Python only as the argument an override hands back to
/// `_embed_inputs`.
void bind_vector_capability(py::module_& m) {
    qavo::binding::bind_class<ds::VectorCapability>(m, "qavo_vodoziv.platform.qavo_datastore", "VectorCapability");
}

/// Binds VectorDBIndexer: its constructor, settings and the steps a subclass reaches.
void bind_vector_db_indexer(py::module_& m) {
    using ix::vector::VectorDBIndexer;
    auto vector = qavo::binding::bind_indexer<VectorDBIndexer, VectorDBIndexerHooks>(m, kVectorModule, "VectorDBIndexer");
    vector
        .def("__init__",
             qavo::binding::hooked_init<VectorDBIndexerHooks>(
                 [](py::object data_store_map, py::object cache_size, py::object retryable_exceptions) {
                     return std::make_shared<VectorDBIndexerHooks>(data_store_map_arg(data_store_map),
                                                                   cache_size_arg(cache_size),
                                                                   retryable_arg(retryable_exceptions));
                 }),
             py::detail::is_new_style_constructor(), py::arg("data_store_map") = py::none(),
             py::arg("cache_size") = ix::DEFAULT_CACHE_SIZE, py::arg("retryable_exceptions") = py::none())
        .def(
            "_build_write_payload",
            [](const VectorDBIndexer& self, py::handle chunk_list, ds::VectorCapability& vector_capability) {
                std::vector<ds::Chunk> chunks;
                for (py::handle c : chunk_list) chunks.push_back(qavo::binding::chunk_from_py(c));
                auto payload = qavo::binding::without_gil(
                    [&] { return self.VectorDBIndexer::_build_write_payload(chunks, vector_capability); });
                py::list out;
                for (auto& [chunk, vec] : payload) out.append(py::make_tuple(chunk, vec));
                return out;
            },
            py::arg("chunks"), py::arg("vector_capability"))
        .def(
            "_create_datastore_instance_cached",
            [](VectorDBIndexer& self, py::handle em_invoker_kwargs_hashable, py::handle db_config_hashable,
               const std::string& db_engine) {
                auto em = hashable_from_py(em_invoker_kwargs_hashable);
                auto db = hashable_from_py(db_config_hashable);
                return qavo::binding::without_gil(
                    [&] { return self.VectorDBIndexer::_create_datastore_instance_cached(em, db, db_engine); });
            },
            py::arg("em_invoker_kwargs_hashable"), py::arg("db_config_hashable"), py::arg("db_engine"))
        .def(
            "_embed_inputs",
            [](const VectorDBIndexer& self, ds::VectorCapability& vector_capability, const std::vector<std::string>& inputs) {
                return qavo::binding::without_gil([&] { return self._embed_inputs(vector_capability, inputs); });
            },
            py::arg("vector_capability"), py::arg("inputs"));
    def_write_helpers<VectorDBIndexer>(vector);
    def_settings<VectorDBIndexer>(vector);
}

/// Binds the defaults and metadata keys of the full-text and vector indexer modules.
void bind_db_indexer_constants(py::module_& m) {
    for (const char* path : {kFulltextModule, kVectorModule}) {
        py::module_ mod = qavo::binding::core_module(m, path);
        mod.attr("DEFAULT_BATCH_SIZE") = ix::DEFAULT_BATCH_SIZE;
        mod.attr("DEFAULT_MAX_RETRIES") = ix::DEFAULT_MAX_RETRIES;
        mod.attr("DEFAULT_CACHE_SIZE") = ix::DEFAULT_CACHE_SIZE;
        mod.attr("METADATA_FILE_ID_KEY") = ix::METADATA_FILE_ID_KEY;
        mod.attr("METADATA_CHUNK_ID_KEY") = ix::METADATA_CHUNK_ID_KEY;
        mod.attr("CHUNK_IDENTITY_METADATA_KEYS") = py::make_tuple("chunk_id", "file_id");
        py::dict defaults;
        for (const auto& [engine, cls] : ix::DEFAULT_DATA_STORE_MAP()) defaults[py::str(engine)] = store_class_object(cls);
        mod.attr("DEFAULT_DATA_STORE_MAP") = defaults;
    }
    qavo::binding::core_module(m, kVectorModule).attr("EM_INVOKER_KWARGS_KEY") = ix::vector::EM_INVOKER_KWARGS_KEY;
}

/// Binds FulltextCapability, one of a built store's two capabilities.
void bind_fulltext_capability(py::module_& m) {
    qavo::binding::bind_class<ds::FulltextCapability>(m, "qavo_vodoziv.platform.qavo_datastore", "FulltextCapability");
}

/// Binds BaseDataStore, a built store as `create_datastore_instance` answers it.
void bind_base_data_store(py::module_& m) {
    qavo::binding::bind_class<ds::BaseDataStore>(m, kStoreTypesModule, "BaseDataStore")
        .def_property_readonly("vector", &ds::BaseDataStore::vector)
        .def_property_readonly("fulltext", &ds::BaseDataStore::fulltext)
        .def("search", &search_store, py::arg("query"), py::arg("limit") = 5, py::arg("em_invoker_kwargs") = py::none());
    // Each built store is of the type of its class, so that `isinstance(store, SQLiteDataStore)`
    // can tell (see bind_data_store_class).
    qavo::binding::bind_class<ds::SQLiteDataStore, ds::BaseDataStore>(m, kStoreTypesModule, "SQLiteDataStore");
    qavo::binding::bind_class<ds::ChromaDataStore, ds::BaseDataStore>(m, kStoreTypesModule, "ChromaDataStore");
    qavo::binding::bind_class<ds::ElasticsearchDataStore, ds::BaseDataStore>(m, kStoreTypesModule,
                                                                            "ElasticsearchDataStore");
    qavo::binding::bind_class<ds::OpenSearchDataStore, ds::BaseDataStore>(m, kStoreTypesModule, "OpenSearchDataStore");
}

/// Binds the vector indexer's store creation and keyword redaction.
void bind_vector_db_utils_functions(py::module_& m) {
    py::module_ utils = qavo::binding::core_module(m, kVectorUtilsModule);
    utils.def(
        "create_datastore_instance",
        [](py::object em_invoker, py::handle db_config, py::handle data_store_class) {
            if (!py::isinstance<PyDataStoreClass>(data_store_class))
                throw qavo::support::TypeError("data_store_class must be a data store class");
            inf::EMInvokerPtr invoker;
            if (!em_invoker.is_none()) {
                py::object model_id = py::getattr(em_invoker, "model_id", py::str(""));
                if (PyCallable_Check(model_id.ptr())) model_id = model_id();
                std::string model = py::str(model_id);
                invoker = std::make_shared<PyEMInvoker>(em_invoker, model);
            }
            Value config = qavo::binding::to_value(db_config);
            const auto& cls = *data_store_class.cast<PyDataStoreClass&>().cls;
            return qavo::binding::without_gil(
                [&] { return ix::vector::utils::create_datastore_instance(invoker, config, cls); });
        },
        py::arg("em_invoker"), py::arg("db_config"), py::arg("data_store_class"));
    utils.def(
        "redact_em_invoker_kwargs",
        [](py::dict em_invoker_kwargs) {
            return qavo::binding::from_value(
                ix::vector::utils::redact_em_invoker_kwargs(qavo::binding::to_value(em_invoker_kwargs)));
        },
        py::arg("em_invoker_kwargs"));
}

/// Binds the indexer utilities: hashable settings and keyword filtering by signature.
void bind_indexer_utils_functions(py::module_& m) {
    py::module_ utils_module = qavo::binding::core_module(m, kUtilsModule);
    utils_module.def("dict_to_hashable", &freeze, py::arg("dict_obj"));
    utils_module.def("hashable_to_dict", &thaw, py::arg("hashable"));
    utils_module.def(
        "_get_signature_and_valid_params",
        [](py::handle target) {
            auto [sig, valid] = signature_and_valid(target);
            py::set names;
            for (const auto& n : valid) names.add(py::str(n));
            return py::make_tuple(sig, names);
        },
        py::arg("target"));
    utils_module.def(
        "_get_required_params",
        [](py::handle signature, py::iterable valid_params) {
            std::set<std::string> valid;
            for (py::handle n : valid_params) valid.insert(n.cast<std::string>());
            py::set out;
            for (const auto& n : required_params(signature, valid)) out.add(py::str(n));
            return out;
        },
        py::arg("signature"), py::arg("valid_params"));
    utils_module.def(
        "filter_kwargs_by_signature",
        [](py::handle target, py::dict kwargs) {
            auto [sig, valid] = signature_and_valid(target);
            std::set<std::string> required = required_params(sig, valid);
            std::set<std::string> provided;
            for (auto kv : kwargs) provided.insert(py::str(kv.first).cast<std::string>());
            std::set<std::string> missing;
            for (const auto& r : required)
                if (!provided.count(r)) missing.insert(r);
            if (!missing.empty())
                throw py::value_error("Missing required parameters: " + name_set(missing) + ". Required parameters: " +
                                      name_set(required) + ", Provided: " + name_set(provided));
            py::dict out;
            for (auto kv : kwargs)
                if (valid.count(py::str(kv.first).cast<std::string>())) out[kv.first] = kv.second;
            return out;
        },
        py::arg("target"), py::arg("kwargs"));
}

/// Binds the registry of embedding providers.
void bind_embedding_functions(py::module_& m) {
    py::module_ embedding = qavo::binding::core_module(m, kEmbeddingModule);
    embedding.def(
        "register_em_invoker_provider",
        [](const std::string& provider, py::object factory) {
            check_em_invoker_factory(provider, factory);
            auto holder = std::make_shared<PyRef>(factory);
            inf::register_em_invoker_provider(
                provider, [holder, provider](const std::string& model, const Value& credentials, const Value& config) -> inf::EMInvokerPtr {
                    qavo::binding::GilAcquire gil;
                    py::object obj = call_host([&] {
                        return holder->get()(model, qavo::binding::from_value(credentials), qavo::binding::from_value(config));
                    });
                    if (!py::hasattr(obj, "invoke"))
                        throw qavo::support::TypeError("the embedding factory of '" + provider + "' answered " +
                                                       qavo::binding::type_name(obj) +
                                                       ", which has no invoke(texts); " + kFactoryShape);
                    return std::make_shared<PyEMInvoker>(obj, model);
                });
        },
        py::arg("provider"), py::arg("factory"));
    embedding.def("unregister_em_invoker_provider", &inf::unregister_em_invoker_provider, py::arg("provider"));
}

}  // namespace

void init_indexer(py::module_& m) {
    bind_data_store_class(m);
    bind_stores_constants(m);
    bind_fulltext_db_indexer(m);
    bind_vector_capability(m);
    bind_vector_db_indexer(m);
    bind_db_indexer_constants(m);
    bind_fulltext_capability(m);
    bind_base_data_store(m);
    bind_vector_db_utils_functions(m);
    bind_indexer_utils_functions(m);
    bind_embedding_functions(m);
}
