// Python binding of the search stores: BaseDataStore and its capabilities, and the store classes
// an indexer's `data_store_map` names, each built from its settings by keyword.
#include "data_store.hpp"

#include "base/left_out_warnings.hpp"
#include "base/record_binding.hpp"
#include "base/records.hpp"
#include "base/stage_binding.hpp"

#include <pybind11/stl.h>

#include <map>
#include <string>
#include <utility>
#include <vector>

#include "platform/qavo_datastore/chroma/chroma_data_store.hpp"
#include "platform/qavo_datastore/registry.hpp"
#include "platform/qavo_datastore/search_engine/search_engine_data_store.hpp"
#include "platform/qavo_datastore/sqlite/sqlite_data_store.hpp"
#include "platform/qavo_inference/em_invoker.hpp"
#include "qavo_vodoziv/indexer/utils/utils.hpp"
#include "support/core/errors.hpp"

namespace py = pybind11;
namespace ds = qavo::platform::qavo_datastore;
namespace inf = qavo::platform::qavo_inference;
namespace ix = qavo_vodoziv::indexer;
using qavo::binding::call_host;
using qavo::binding::PyRef;
using qavo::support::Kwargs;

namespace {

constexpr const char* kStoresModule = "qavo_vodoziv.indexer.stores";
constexpr const char* kStoreTypesModule = "qavo_vodoziv.platform.qavo_datastore.data_store";

/// The Python class of each store class of the registry, set when the classes are bound.
std::vector<std::pair<ds::DataStoreClassPtr, py::handle>>& bound_store_types() {
    static std::vector<std::pair<ds::DataStoreClassPtr, py::handle>> types;
    return types;
}

/// The store classes a caller derived in Python, with their classes, kept once made.
std::vector<std::pair<ds::DataStoreClassPtr, py::object>>& derived_store_types() {
    static auto* types = new std::vector<std::pair<ds::DataStoreClassPtr, py::object>>();  // lives as the module does
    return *types;
}

}  // namespace

namespace qavo::binding {

py::object store_type_of(const ds::DataStoreClassPtr& cls) {
    for (const auto& [c, type] : bound_store_types())
        if (c == cls) return py::reinterpret_borrow<py::object>(type);
    for (const auto& [c, type] : derived_store_types())
        if (c == cls) return type;
    return py::none();
}

ds::DataStoreClassPtr store_class_of(py::handle type) {
    if (!PyType_Check(type.ptr())) return nullptr;
    for (const auto& [c, derived] : derived_store_types())
        if (type.is(derived)) return c;
    for (const auto& [c, bound] : bound_store_types()) {
        if (type.is(bound)) return c;
        if (PyType_IsSubtype(reinterpret_cast<PyTypeObject*>(type.ptr()), reinterpret_cast<PyTypeObject*>(bound.ptr()))) {
            auto derived = std::make_shared<ds::DataStoreClass>(*c);
            derived->name = py::str(type.attr("__name__")).cast<std::string>();
            auto ref = std::make_shared<PyRef>(py::reinterpret_borrow<py::object>(type));
            derived->construct = [ref](const Kwargs& settings) -> ds::DataStorePtr {
                qavo::binding::GilAcquire gil;
                py::object store = call_host([&] { return ref->get()(**qavo::binding::from_kwargs(settings)); });
                // The store lives as long as the Python object, which holds what the class added.
                auto keep = std::make_shared<PyRef>(store);
                return ds::DataStorePtr(keep, store.cast<ds::BaseDataStore*>());
            };
            derived_store_types().emplace_back(derived, py::reinterpret_borrow<py::object>(type));
            return derived;
        }
    }
    return nullptr;
}

}  // namespace qavo::binding

namespace {

using qavo::binding::store_type_of;

/// The best `limit` chunks for `query` as {"text", "metadata", "score"} maps, best first: the
/// store's full-text ranking, or, with `em_invoker_kwargs`, the query embedded by that model
/// and the nearest vectors.
py::list search_store(ds::BaseDataStore& store, const std::string& query, long long limit, py::object em_invoker_kwargs) {
    inf::EMInvokerPtr invoker;
    if (!em_invoker_kwargs.is_none()) invoker = inf::build_em_invoker_from_kwargs(qavo::binding::to_value(em_invoker_kwargs));
    // A record the store cannot decode is left out of the answer, and the caller warned.
    auto hits = qavo::binding::reading_records([&] { return store.search(query, limit, invoker); });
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

/// Binds FulltextCapability, one of a built store's two capabilities.
void bind_fulltext_capability(py::module_& m) {
    qavo::binding::bind_class<ds::FulltextCapability>(m, kStoreTypesModule, "FulltextCapability",
        "A store's full-text capability (`store.fulltext`): writes records and ranks them for a question.");
}

/// Binds VectorCapability, which reaches Python only as the argument an override hands back to
/// `_embed_inputs`.
void bind_vector_capability(py::module_& m) {
    qavo::binding::bind_class<ds::VectorCapability>(m, kStoreTypesModule, "VectorCapability",
        "A store's vector capability (`store.vector`, set up by a vector indexer with its embedding "
        "model): writes records with their vectors and finds the nearest.");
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

/// The settings a store class is built from, by keyword, as its constructor declares them.
const qavo::support::Settings& store_settings(const ds::DataStoreClass& c) {
    static std::map<const ds::DataStoreClass*, qavo::support::Settings> made;  // as long as the module
    auto [at, added] = made.try_emplace(&c);
    if (added) {
        std::vector<qavo::support::Setting> items;
        for (const auto& p : c.init.params) {
            if (p.name == "self" || p.kind == ds::ParamKind::VarKeyword || p.kind == ds::ParamKind::VarPositional) continue;
            items.push_back({p.name, setting_type(p), qavo::support::kRequired, {}, p.has_default ? p.default_value : ""});
        }
        at->second = qavo::support::Settings(std::move(items)).keyword_only();
    }
    return at->second;
}

/// The constructor of a store class: settings by keyword only, each one the class declares (a
/// misspelt one refused with the nearest name); the store is built with its full-text
/// capability set up, as an indexer builds it from `db_config`. Each setting reads back as an
/// attribute of the same name: the value given, else the default.
template <class Store, class Cls>
void def_store_init(Cls& cls, const ds::DataStoreClassPtr& record) {
    const qavo::support::Settings& settings = store_settings(*record);
    cls.def(
        "__init__",
        [record, &settings](py::detail::value_and_holder& v_h, const py::args& args, const py::kwargs& given) {
            const std::string name = qavo::binding::python_class_name(v_h);
            std::string names;
            for (const auto& s : settings.items()) names += (names.empty() ? "" : ", ") + s.name + "=...";
            if (!args.empty())
                throw qavo::support::TypeError(name + "() takes its settings by keyword only, not " +
                                               std::to_string(args.size()) + " positional argument" +
                                               (args.size() == 1 ? "" : "s") + ": " + name + "(" + names + ")");
            Kwargs k = qavo::binding::to_kwargs(given);
            qavo::support::check_keywords(k, settings.spec(), name);
            Kwargs kw = ix::utils::filter_kwargs_by_signature(*record, k);
            std::shared_ptr<Store> store = qavo::binding::without_gil([&] {
                ds::DataStorePtr built = record->construct(kw);
                built->with_fulltext(Kwargs());
                return std::dynamic_pointer_cast<Store>(built);
            });
            if (!store) throw qavo::support::TypeError(name + "(): the store class built a store of another class");
            py::dict values;  // the settings given; a default is read from its source when asked for
            for (const auto& s : settings.items())
                if (given.contains(s.name.c_str())) values[py::str(s.name)] = given[s.name.c_str()];
            qavo::binding::ensure_live(store)["settings"] = values;
            v_h.value_ptr() = store.get();
            v_h.type->init_instance(v_h.inst, &store);
        },
        py::detail::is_new_style_constructor(), qavo::binding::settings(settings));
    for (const auto& s : settings.items()) {
        if (py::hasattr(cls, s.name.c_str())) continue;
        cls.def_typed_property(s.name.c_str(), [setting = s.name, shown = s.shown](
                                                   const std::shared_ptr<Store>& self) -> py::object {
            py::dict* live = qavo::binding::find_live(self.get());
            if (live == nullptr || !live->contains("settings")) return py::none();  // not built from Python
            py::dict values = (*live)["settings"];
            if (values.contains(setting.c_str())) return values[setting.c_str()];
            if (shown.empty()) return py::none();
            return py::module_::import("ast").attr("literal_eval")(shown);
        }, s.type.c_str());
    }
    bound_store_types().emplace_back(record, cls);
}

/// The registered store class named `name`.
ds::DataStoreClassPtr registered_store_class(const std::string& name) {
    for (const auto& [engine, cls] : ds::data_store_registry())
        if (cls->name == name) return cls;
    throw qavo::support::RuntimeError("no registered store class " + name);
}

template <class Store>
void bind_store_class(py::module_& m, const char* name, const char* help) {
    auto cls = qavo::binding::bind_class<Store, ds::BaseDataStore>(m, kStoreTypesModule, name, help);
    def_store_init<Store>(cls, registered_store_class(name));
}

/// Binds BaseDataStore, the base of every store class, and the store classes an indexer's
/// `data_store_map` names: each is built from its settings, by keyword.
void bind_base_data_store(py::module_& m) {
    qavo::binding::bind_class<ds::BaseDataStore>(m, kStoreTypesModule, "BaseDataStore",
        "The base of every search store: a store class (`SQLiteDataStore`, `ChromaDataStore`, "
        "`ElasticsearchDataStore`, `OpenSearchDataStore`) is built from its settings, by keyword "
        "(`SQLiteDataStore(db_path=\"my.db\")`), or by an indexer from `db_config`; an indexer's "
        "`data_store_map` maps engine names to such classes. `search(query, limit)` answers scored "
        "chunks; `fulltext` and `vector` are its capabilities.")
        .def_property_readonly("vector", &ds::BaseDataStore::vector)
        .def_property_readonly("fulltext", &ds::BaseDataStore::fulltext)
        .def("search", &search_store, py::arg("query"), py::arg("limit") = 5, py::arg("em_invoker_kwargs") = py::none(),
             qavo::binding::Typed{{"em_invoker_kwargs", "Optional[Mapping[str, Any]]"}, {"return", "list[dict[str, Any]]"}},
             "The best `limit` chunks for `query`, best first, as {\"text\", \"metadata\", \"score\"} maps. On the "
             "SQLite store: chunks holding all of the query's words first, then those holding fewer (English "
             "and Indonesian stop words left out, each word matched by its stem), bm25 ordering chunks that "
             "hold as many, and the chunks of a regulation article the query names (\"Pasal 27 ayat (1)\", \"UU "
             "11/2008 Pasal 27\") before all others. With `em_invoker_kwargs` (as VectorDBIndexer takes them) "
             "the query is embedded and the nearest vectors answer instead.");
    bind_store_class<ds::SQLiteDataStore>(m, "SQLiteDataStore",
        "An embedded search store in one SQLite file (`db_path`), holding one or more indexes "
        "(`index_name`): full text ranked by bm25, vectors beside the records. The default store of the "
        "`vodoziv` command.");
    bind_store_class<ds::ChromaDataStore>(m, "ChromaDataStore",
        "A collection (`collection_name`) of a Chroma server, reached over its HTTP API.");
    bind_store_class<ds::ElasticsearchDataStore>(m, "ElasticsearchDataStore",
        "An index (`index_name`) of an Elasticsearch cluster, reached over its REST API.");
    bind_store_class<ds::OpenSearchDataStore>(m, "OpenSearchDataStore",
        "An index (`index_name`) of an OpenSearch cluster, reached over its REST API.");
    // The indexers' module of store classes names the same classes.
    auto stores = qavo::binding::core_module(m, kStoresModule);
    stores.attr("BaseDataStore") = py::type::of<ds::BaseDataStore>();
    for (const auto& [record, type] : bound_store_types()) stores.attr(record->name.c_str()) = type;
}

}  // namespace

void init_data_store(py::module_& m) {
    bind_fulltext_capability(m);
    bind_vector_capability(m);
    bind_base_data_store(m);
}
