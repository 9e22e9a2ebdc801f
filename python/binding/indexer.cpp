// Python binding of the search-store indexers, the embedding settings redaction and the adapter
// through which a host's own embedding model serves them (the store classes they build are bound
// in data_store.cpp).
#include "data_store.hpp"

#include "base/record_binding.hpp"
#include "base/records.hpp"
#include "base/stage_binding.hpp"

#include <pybind11/stl.h>

#include <map>
#include <string>
#include <utility>

#include "platform/qavo_datastore/registry.hpp"
#include "platform/qavo_inference/em_invoker.hpp"
#include "qavo_vodoziv/indexer/fulltext/fulltext_db_indexer.hpp"
#include "qavo_vodoziv/indexer/utils/utils.hpp"
#include "qavo_vodoziv/indexer/vector/utils/vector_db_utils.hpp"
#include "qavo_vodoziv/indexer/vector/vector_db_indexer.hpp"
#include "support/core/errors.hpp"

namespace py = pybind11;
namespace ds = qavo::platform::qavo_datastore;
namespace inf = qavo::platform::qavo_inference;
namespace ix = qavo_vodoziv::indexer;
using qavo::binding::call_host;
using qavo::binding::store_class_of;
using qavo::binding::store_type_of;
using qavo::binding::drive_awaitable;
using qavo::binding::PyRef;
using qavo::support::Kwargs;
using qavo::support::Value;

namespace {

constexpr const char* kFulltextModule = "qavo_vodoziv.indexer.fulltext.fulltext_db_indexer";
constexpr const char* kVectorModule = "qavo_vodoziv.indexer.vector.vector_db_indexer";
constexpr const char* kVectorUtilsModule = "qavo_vodoziv.indexer.vector.utils.vector_db_utils";
constexpr const char* kEmbeddingModule = "qavo_vodoziv.indexer.embedding";
constexpr const char* kUtilsModule = "qavo_vodoziv.indexer.utils";

/// The frozen form of a settings value: maps become frozensets of (key, frozen value) pairs
/// (keys visited in sorted order, so unorderable keys raise TypeError), lists become tuples,
/// anything else is answered as it is.
py::object freeze(py::handle v) {
    // The mapping test goes through collections.abc, so any Mapping is frozen, not only dict.
    // Tuples, sets and other non-list values come back unchanged and their contents are not
    // frozen. Example: {"b": [1, 2], "a": 1} becomes frozenset({("a", 1), ("b", (1, 2))}).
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
    // Any frozenset is read as a frozen mapping, whatever it holds. A round trip turns tuples into
    // lists: freeze({"k": (1, 2)}) leaves the tuple as it is, and thawing that answers {"k": [1,
    // 2]}.
    if (py::isinstance<py::frozenset>(v)) {
        py::dict out;
        for (py::handle member : v) {
            // Each member goes through tuple(), so a member that is not iterable raises TypeError
            // before the length test.
            py::tuple pair = py::module_::import("builtins").attr("tuple")(member);
            if (pair.size() != 2)
                throw py::value_error("too many values to unpack (expected 2)");
            // A key that appears twice keeps its last value. Frozensets built by freeze hold each
            // key once.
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

// Formats name sets for the missing-parameter message of filter_kwargs_by_signature.
std::string name_set(const std::set<std::string>& names) { return ix::utils::format_name_set(names); }

/// (signature, valid names) of a class's constructor or of a callable.
std::pair<py::object, std::set<std::string>> signature_and_valid(py::handle target) {
    // For a class the parameters of __init__ are read, which include "self", so it is dropped.
    // Example: a class whose __init__ is (self, x, y=1) gives the valid names {"x", "y"}. A plain
    // function keeps a parameter named self. If inspect.signature cannot describe the target, its
    // error reaches the caller.
    py::module_ inspect = py::module_::import("inspect");
    bool is_class = inspect.attr("isclass")(target).cast<bool>();
    py::object sig = inspect.attr("signature")(is_class ? target.attr("__init__") : target);
    bool exclude_self = is_class || inspect.attr("ismethod")(target).cast<bool>();
    std::set<std::string> valid;
    for (py::handle name : sig.attr("parameters"))
        if (!(exclude_self && name.cast<std::string>() == "self")) valid.insert(name.cast<std::string>());
    return {sig, valid};
}

// For the class above this answers {"x"}. A keyword-only parameter without a default counts as
// required. *args and **kwargs never do.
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
        // Names left out of `valid`, such as a dropped self, are skipped even without a default,
        // so they are never reported as missing.
        if (!valid.count(name) || !default_value.is(empty)) continue;
        if (kind.equal(var_positional) || kind.equal(var_keyword)) continue;
        out.insert(name);
    }
    return out;
}

// None gives an empty map. Keys pass through str(), so key 1 is stored as "1". A value is either a
// store class or the name of a registered store. Example: {"e": "n"} looks "n" up in
// data_store_registry and raises ValueError when it is absent. Any other value raises TypeError.
ix::DataStoreMap data_store_map_arg(const py::object& obj) {
    ix::DataStoreMap map;
    if (obj.is_none()) return map;
    for (auto kv : obj.cast<py::dict>()) {
        std::string engine = py::str(kv.first).cast<std::string>();
        if (ds::DataStoreClassPtr cls = store_class_of(kv.second)) {
            map[engine] = cls;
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
    // None gives an empty list. Tests run from the most specific type down. In Python,
    // TimeoutError and ConnectionError are both subclasses of OSError, so testing OSError first
    // would file them as plain OSError. Example: ConnectionResetError takes the ConnectionError
    // branch, while KeyError falls through to the generic Error kind with the name "KeyError".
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

// None means no value, which the settings describe as no limit. Any other value must convert to
// long long, or pybind11 raises a cast error.
std::optional<long long> cache_size_arg(const py::object& obj) {
    if (obj.is_none()) return std::nullopt;
    return obj.cast<long long>();
}

/// A host's embedding model: any object whose `invoke(inputs)` answers one vector per input
/// (an awaitable answer is run to completion).
class PyEMInvoker : public inf::BaseEMInvoker {
public:
    // The host object is kept through a shared PyRef. The model string is used only for error
    // labels and model_id().
    PyEMInvoker(py::object obj, std::string model) : obj_(std::make_shared<PyRef>(std::move(obj))), model_(std::move(model)) {}
    std::vector<inf::Vector> invoke(const std::vector<std::string>& inputs) override {
        // This is a C++ override that may be called while the GIL is released, as in the
        // without_gil sections below, so it takes the GIL itself before touching the host object.
        qavo::binding::GilAcquire gil;
        // The whole call goes through call_host, including running an awaitable answer to
        // completion, like the other host calls in this file.
        py::object result = call_host([&] { return drive_awaitable(obj_->get().attr("invoke")(inputs)); });
        std::vector<inf::Vector> out;
        const std::string model = model_.empty() ? "the embedding model" : "the embedding model '" + model_ + "'";
        // Each element must convert to a list of floats. out.size() passes the element's position,
        // 0 for the first. With model "m", errors name "the embedding model 'm'"; with an empty
        // model they use the unnamed label.
        for (py::handle v : result) out.push_back(inf::embedding_vector(v.cast<std::vector<double>>(), out.size(), model));
        return out;
    }
    // Answers the name given at construction. It is empty when the host object had no model_id.
    std::string model_id() const override { return model_; }

private:
    std::shared_ptr<PyRef> obj_;
    std::string model_;
};

// This text ends the TypeError messages raised at registration and when a factory's answer lacks
// invoke.
constexpr const char* kFactoryShape =
    "a factory is called as factory(model, credentials, config) (the model name after 'provider/', and the "
    "'credentials' and 'config' of em_invoker_kwargs, None when absent) and answers an object whose "
    "invoke(texts) answers one vector (a list of floats) per text, in order";

/// Refuses, when it is registered, a factory that cannot be called with the three arguments
/// it will get (a callable Python cannot describe is taken as it is).
void check_em_invoker_factory(const std::string& provider, const py::object& factory) {
    // A factory that is not callable is refused at once, before its signature is read.
    if (!PyCallable_Check(factory.ptr()))
        throw qavo::support::TypeError("register_em_invoker_provider(): the factory of '" + provider + "' is not callable; " +
                                       kFactoryShape);
    py::object signature;
    try {
        // inspect.signature fails for some builtins and C callables. Those factories are
        // registered unchecked, and any mismatch shows only when they are called.
        signature = py::module_::import("inspect").attr("signature")(factory);
    } catch (py::error_already_set&) {
        return;
    }
    try {
        // Binding three None values tests the arity and parameter kinds without calling the
        // factory. Example: factory(model, credentials) fails to bind and is refused, with its
        // signature in the message. factory(*args) passes.
        signature.attr("bind")(py::none(), py::none(), py::none());
    } catch (py::error_already_set&) {
        throw qavo::support::TypeError("register_em_invoker_provider(): the factory of '" + provider + "' takes " +
                                       py::str(signature).cast<std::string>() + "; " + kFactoryShape);
    }
}

// Declared ahead because def_settings casts to PythonSide before its definition.
template <class Hooks>
struct PythonSide;

/// The settings an indexer was built with, read back: its engines (the table itself, for one
/// built from Python: see PythonSide) and its store cache's size.
template <class Indexer, class Hooks, class Cls>
void def_settings(Cls& cls) {
    // An indexer built by the Python constructor carries PythonSide, so the live table object is
    // answered and edits to it are seen. Any other indexer gets a fresh dict of engine to store
    // type, and editing that dict changes nothing.
    cls.def_property_readonly("data_store_map", [](const Indexer& self) -> py::object {
           if (const auto* side = dynamic_cast<const PythonSide<Hooks>*>(&self)) return side->store_map->get();
           py::dict out;
           for (const auto& [engine, c] : self.data_store_map()) out[py::str(engine)] = store_type_of(c);
           return out;
       })
        .def_property_readonly("cache_size", [](const Indexer& self) { return self.cache_size(); });
}

/// A frozen settings value as Python sees it (`dict_to_hashable` of the map), and back.
py::object hashable_to_py(const ix::utils::Hashable& h) {
    // Goes through the library's dict form and then freeze, so a Python override of
    // _create_datastore_instance_cached receives the same frozenset shape that dict_to_hashable
    // produces.
    return freeze(qavo::binding::from_value(ix::utils::hashable_to_dict(h)));
}
ix::utils::Hashable hashable_from_py(py::handle h) {
    // The reverse path: the thawed value must be something to_value can convert.
    return ix::utils::dict_to_hashable(qavo::binding::to_value(thaw(h)));
}
ds::DataStorePtr store_from_py(py::handle store) {
    // A replaced _create_datastore_instance_cached must answer a BaseDataStore instance. Anything
    // else is refused with its type name before the cast.
    if (!py::isinstance<ds::BaseDataStore>(store))
        throw qavo::support::TypeError("_create_datastore_instance_cached must answer a data store, not " +
                                       qavo::binding::type_name(store));
    return store.cast<ds::DataStorePtr>();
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
/// What an indexer's constructor keeps for Python beside its settings: the error types given (as
/// given, read back by `retryable_exceptions`), and the logger named by the Python class.
template <class Hooks>
struct PythonSide {
    // Stays null when no types or an empty sequence were given. The retryable_exceptions getter
    // then answers the module default.
    std::shared_ptr<PyRef> given_retryable;
    /// The engine table as Python holds it: the map given, else its module's
    /// DEFAULT_DATA_STORE_MAP itself, read again by every call so that an engine the caller
    /// adds to it is one the indexer knows.
    std::shared_ptr<PyRef> store_map;
    // Gives the C++ logger the Python class's name, so a subclass logs under its own name. The
    // logger property looks up the same name in logging.
    void named(Hooks& self, const std::string& class_name) { self.set_logger_name(class_name); }
    ix::DataStoreMap live_store_map() const {
        // The GIL is taken because the data_store_map() overrides below may be reached from C++
        // with it released. The table is converted again on each call, so a registry name added to
        // it is resolved at that point.
        qavo::binding::GilAcquire gil;
        // Reading the map runs Python code, where a Ctrl-C pending since the call began is
        // raised: it must reach the caller as a request to stop, not as a failed write.
        return qavo::binding::call_host([&] { return data_store_map_arg(store_map->get()); });
    }
};

// Trampoline for Python subclasses of FulltextDBIndexer, which also holds the Python-side state
// through PythonSide. Each override hands step or hook the base behaviour along with the position
// of its name in kHooks.
struct FulltextDBIndexerHooks final : qavo::binding::Hooked<ix::fulltext::FulltextDBIndexer, FulltextDBIndexerHooks>,
                                      PythonSide<FulltextDBIndexerHooks> {
    using Hooked::Hooked;
    using FulltextDBIndexer::set_logger_name;
    // Reads the engine table from Python on every call, not the map converted at construction, so
    // engines added later to the given dict or to DEFAULT_DATA_STORE_MAP are used.
    ix::DataStoreMap data_store_map() const override { return live_store_map(); }
    // Each name's position here is the number its override passes below (0 for
    // _create_datastore_instance_cached, 3 for _split_into_batches), so the list and those numbers
    // must change together.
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
        // The first lambda is the base method. The second receives the Python override as fn,
        // hands it the frozen config and the engine, and checks that its answer is a store.
        return hook(0, [&] { return FulltextDBIndexer::_create_datastore_instance_cached(db_config_hashable, db_engine); },
                    [&](py::object fn) { return store_from_py(fn(hashable_to_py(db_config_hashable), db_engine)); });
    }
};

/// Python subclasses of the vector indexer may replace its write payload and its store creation.
struct VectorDBIndexerHooks final : qavo::binding::Hooked<ix::vector::VectorDBIndexer, VectorDBIndexerHooks>,
                                    PythonSide<VectorDBIndexerHooks> {
    using Hooked::Hooked;
    using VectorDBIndexer::set_logger_name;
    // Same live engine table as in the full-text trampoline.
    ix::DataStoreMap data_store_map() const override { return live_store_map(); }
    // Here index 0 is _build_write_payload, so store creation passes 1 and validation passes 2,
    // unlike the full-text numbering.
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
                // The override gets both settings in frozen form, embedding keywords first, then
                // the engine name.
                return store_from_py(
                    fn(hashable_to_py(em_invoker_kwargs_hashable), hashable_to_py(db_config_hashable), db_engine));
            });
    }

    ix::vector::WritePayload _build_write_payload(const std::vector<ds::Chunk>& chunks,
                                                  ds::VectorCapability& vector_capability) const override {
        return hook(
            0, [&] { return VectorDBIndexer::_build_write_payload(chunks, vector_capability); },
            [&](py::object fn) {
                // The capability is passed by reference, so Python does not own it and must not
                // keep it past the call. The answer must iterate as (Chunk, vector) pairs, for
                // example [(chunk, [0.1, 0.2])]. Each vector must convert to inf::Vector.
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

/// The settings both search-store indexers are built from.
const qavo::support::Settings kIndexerSettings{
    {"data_store_map", "Optional[Mapping[str, Any]]", nullptr,
     "store classes by engine name; default: DEFAULT_DATA_STORE_MAP"},
    {"cache_size", "Optional[int]", ix::DEFAULT_CACHE_SIZE,
     "stores kept built, least recently used dropped first; None: no limit, 0 or less: none kept"},
    {"retryable_exceptions", "Optional[Tuple[type, ...]]", nullptr,
     "the errors a write is tried again for; default: DEFAULT_RETRYABLE_EXCEPTIONS"}};

/// The constructor both search-store indexers share: trampoline `Hooks` built from their
/// settings, logging under the name of the Python class built; and the two fields the
/// constructor sets besides its settings, read back: `retryable_exceptions` (the types given,
/// else the `DEFAULT_RETRYABLE_EXCEPTIONS` of `module`) and `logger`.
template <class Hooks, class Cls>
void def_indexer_init(Cls& cls, const char* module) {
    // hooked_init_named supplies the Python class's name first, then the three settings in the
    // order of kIndexerSettings.
    cls.def("__init__",
            qavo::binding::hooked_init_named<Hooks, py::object, py::object, py::object>(
                [module](const std::string& class_name, py::object data_store_map, py::object cache_size,
                         py::object retryable_exceptions) {
                    // Any sequence of types is taken; a tuple is kept as it was given.
                    py::object given = retryable_exceptions.is_none() ? retryable_exceptions : py::tuple(retryable_exceptions);
                    // All arguments are converted before anything is stored, so a bad map value or
                    // cache_size fails construction. The logger is named before store_map is set.
                    auto hooks = std::make_shared<Hooks>(data_store_map_arg(data_store_map), cache_size_arg(cache_size),
                                                         retryable_arg(given));
                    hooks->named(*hooks, class_name);
                    // An empty dict counts as absent. data_store_map={} makes the indexer use the
                    // module's DEFAULT_DATA_STORE_MAP, while the C++ map built above stays empty.
                    const bool map_given = !data_store_map.is_none() && py::len(data_store_map) > 0;
                    // The module default is kept as the object itself, not a copy, which is what
                    // lets later additions to it reach live_store_map.
                    hooks->store_map = std::make_shared<PyRef>(
                        map_given ? data_store_map
                                  : py::module_::import(module).attr("DEFAULT_DATA_STORE_MAP"));
                    // An empty tuple is not kept, so retryable_exceptions=() reads back as the
                    // module default.
                    if (!given.is_none() && py::len(given) > 0) hooks->given_retryable = std::make_shared<PyRef>(given);
                    return hooks;
                }),
            py::detail::is_new_style_constructor(), qavo::binding::settings(kIndexerSettings));
    using Indexer = typename Hooks::qavo_base;
    cls.def_typed_property(
           "retryable_exceptions",
           [module](const Indexer& self) -> py::object {
               // The dynamic_cast fails for indexers not built by this constructor, which then
               // report the module default.
               auto* hooks = dynamic_cast<const Hooks*>(&self);
               if (hooks != nullptr && hooks->given_retryable) return hooks->given_retryable->get();
               return py::module_::import(module).attr("DEFAULT_RETRYABLE_EXCEPTIONS");
           },
           "Tuple[type, ...]", "The error types a write is tried again for.")
        .def_typed_property(
            "logger",
            [](const Indexer& self) { return py::module_::import("logging").attr("getLogger")(self.logger()->name()); },
            "logging.Logger", "The logger the indexer writes to, named by its class.");
}

/// The write helpers both search-store indexers offer to subclasses.
template <class I, class Cls>
void def_write_helpers(Cls& cls) {
    // The qualified self.I:: calls run the C++ base method without virtual dispatch. A Python
    // override that calls super() therefore reaches the library code instead of re-entering itself
    // through the trampoline.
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

/// Binds FulltextDBIndexer: its constructor, settings and the steps a subclass reaches.
void bind_fulltext_db_indexer(py::module_& m) {
    using ix::fulltext::FulltextDBIndexer;
    auto fulltext = qavo::binding::bind_indexer<FulltextDBIndexer, FulltextDBIndexerHooks>(m, kFulltextModule,
                                                                                           "FulltextDBIndexer",
        "Writes chunk element maps into the full-text capability of the store that the keyword arguments "
        "`db_engine` and `db_config` name, and reads, updates and deletes them there. Stores are built "
        "once per distinct setting and kept in a least-recently-used cache of `cache_size` entries (no "
        "limit when absent; 0 or less keeps none).");
    def_indexer_init<FulltextDBIndexerHooks>(fulltext, kFulltextModule);
    fulltext.def(
            "_create_datastore_instance_cached",
            [](FulltextDBIndexer& self, py::handle db_config_hashable, const std::string& db_engine) {
                // The frozen argument is converted while the GIL is held. Only the C++ store
                // creation runs with it released.
                auto h = hashable_from_py(db_config_hashable);
                // Other Python threads may run during store creation. C++ code it reaches that
                // needs Python, such as PyEMInvoker, takes the GIL again.
                return qavo::binding::without_gil(
                    [&] { return self.FulltextDBIndexer::_create_datastore_instance_cached(h, db_engine); });
            },
            py::arg("db_config_hashable"), py::arg("db_engine"));
    def_write_helpers<FulltextDBIndexer>(fulltext);
    def_settings<FulltextDBIndexer, FulltextDBIndexerHooks>(fulltext);
    qavo::binding::def_step(
        fulltext, "_validate_chunk_metadata",
        [](const FulltextDBIndexer& self, const qavo_vodoziv::model::Element& element) {
            self.FulltextDBIndexer::_validate_chunk_metadata(element);
        },
        py::arg("element"));
}

/// Binds VectorDBIndexer: its constructor, settings and the steps a subclass reaches.
void bind_vector_db_indexer(py::module_& m) {
    using ix::vector::VectorDBIndexer;
    auto vector = qavo::binding::bind_indexer<VectorDBIndexer, VectorDBIndexerHooks>(m, kVectorModule, "VectorDBIndexer",
        "Writes chunk element maps with their embeddings into the vector capability of the store that "
        "`em_invoker_kwargs`, `db_engine` and `db_config` name. Errors after the store lookup are "
        "answered as result maps (\"success\" false and the error's text).");
    def_indexer_init<VectorDBIndexerHooks>(vector, kVectorModule);
    vector
        .def(
            "_build_write_payload",
            [](const VectorDBIndexer& self, py::handle chunk_list, ds::VectorCapability& vector_capability) {
                std::vector<ds::Chunk> chunks;
                // Chunks are read from the Python sequence before the GIL is released. The answer
                // is a list of (chunk, vector) tuples, the same shape the trampoline expects back
                // from an override.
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
                // Both frozen settings are thawed and converted before the GIL is released, in the
                // same order the override receives them.
                auto em = hashable_from_py(em_invoker_kwargs_hashable);
                auto db = hashable_from_py(db_config_hashable);
                return qavo::binding::without_gil(
                    [&] { return self.VectorDBIndexer::_create_datastore_instance_cached(em, db, db_engine); });
            },
            py::arg("em_invoker_kwargs_hashable"), py::arg("db_config_hashable"), py::arg("db_engine"))
        .def(
            "_embed_inputs",
            [](const VectorDBIndexer& self, ds::VectorCapability& vector_capability, const std::vector<std::string>& inputs) {
                // The embedding runs with the GIL released. Its vectors are converted to Python
                // after the GIL is retaken.
                return qavo::binding::without_gil([&] { return self._embed_inputs(vector_capability, inputs); });
            },
            py::arg("vector_capability"), py::arg("inputs"));
    def_write_helpers<VectorDBIndexer>(vector);
    def_settings<VectorDBIndexer, VectorDBIndexerHooks>(vector);
}

/// Binds the defaults and metadata keys of the full-text and vector indexer modules.
void bind_db_indexer_constants(py::module_& m) {
    // Both modules get the same constants, but each gets its own DEFAULT_DATA_STORE_MAP dict. An
    // engine added to one module's map is seen only by indexers of that module built without a
    // map.
    for (const char* path : {kFulltextModule, kVectorModule}) {
        auto mod = qavo::binding::core_module(m, path);
        mod.attr("DEFAULT_BATCH_SIZE") = ix::DEFAULT_BATCH_SIZE;
        mod.attr("DEFAULT_MAX_RETRIES") = ix::DEFAULT_MAX_RETRIES;
        mod.attr("DEFAULT_CACHE_SIZE") = ix::DEFAULT_CACHE_SIZE;
        mod.attr("METADATA_FILE_ID_KEY") = ix::METADATA_FILE_ID_KEY;
        mod.attr("METADATA_CHUNK_ID_KEY") = ix::METADATA_CHUNK_ID_KEY;
        mod.attr("CHUNK_IDENTITY_METADATA_KEYS") = py::make_tuple("chunk_id", "file_id");
        py::dict defaults;
        for (const auto& [engine, cls] : ix::DEFAULT_DATA_STORE_MAP()) defaults[py::str(engine)] = store_type_of(cls);
        mod.attr("DEFAULT_DATA_STORE_MAP") = defaults;
    }
    // Only the vector module gets the em_invoker_kwargs key.
    qavo::binding::core_module(m, kVectorModule).attr("EM_INVOKER_KWARGS_KEY") = ix::vector::EM_INVOKER_KWARGS_KEY;
}

/// Binds the vector indexer's store creation and keyword redaction.
void bind_vector_db_utils_functions(py::module_& m) {
    auto utils = qavo::binding::core_module(m, kVectorUtilsModule);
    utils.def(
        "create_datastore_instance",
        [](py::object em_invoker, py::handle db_config, py::handle data_store_class) {
            // Anything that is not a store class is refused here, before the invoker is built.
            ds::DataStoreClassPtr cls = store_class_of(data_store_class);
            if (!cls) throw qavo::support::TypeError("data_store_class must be a data store class");
            inf::EMInvokerPtr invoker;
            if (!em_invoker.is_none()) {
                // model_id may be an attribute or a method, or may be absent. An object whose
                // model_id() answers "m" gives "m"; one without model_id gives "" and unnamed
                // error labels. A None em_invoker leaves the invoker empty.
                py::object model_id = py::getattr(em_invoker, "model_id", py::str(""));
                if (PyCallable_Check(model_id.ptr())) model_id = model_id();
                std::string model = py::str(model_id);
                invoker = std::make_shared<PyEMInvoker>(em_invoker, model);
            }
            // db_config is converted while the GIL is held. Only the library's store creation runs
            // without it.
            Value config = qavo::binding::to_value(db_config);
            return qavo::binding::without_gil(
                [&] { return ix::vector::utils::create_datastore_instance(invoker, config, *cls); });
        },
        py::arg("em_invoker"), py::arg("db_config"), py::arg("data_store_class"));
    utils.def(
        "redact_em_invoker_kwargs",
        [](py::dict em_invoker_kwargs) {
            // The dict goes to the library's value form and back, so the answer is a new object,
            // built from the redacted value.
            return qavo::binding::from_value(
                ix::vector::utils::redact_em_invoker_kwargs(qavo::binding::to_value(em_invoker_kwargs)));
        },
        py::arg("em_invoker_kwargs"));
}

/// Binds the indexer utilities: hashable settings and keyword filtering by signature.
void bind_indexer_utils_functions(py::module_& m) {
    auto utils_module = qavo::binding::core_module(m, kUtilsModule);
    // These Python names map straight onto freeze and thaw, so they accept any value, not only
    // dicts. dict_to_hashable([1, 2]) gives (1, 2).
    utils_module.def("dict_to_hashable", &freeze, py::arg("dict_obj"));
    utils_module.def("hashable_to_dict", &thaw, py::arg("hashable"));
    utils_module.def(
        "_get_signature_and_valid_params",
        [](py::handle target) {
            auto [sig, valid] = signature_and_valid(target);
            py::set names;
            for (const auto& n : valid) names.add(py::str(n));
            // Answers the inspect.Signature together with the valid names as a set of str.
            return py::make_tuple(sig, names);
        },
        py::arg("target"));
    utils_module.def(
        "_get_required_params",
        [](py::handle signature, py::iterable valid_params) {
            std::set<std::string> valid;
            // Every entry must be a str, or the cast raises.
            for (py::handle n : valid_params) valid.insert(n.cast<std::string>());
            py::set out;
            for (const auto& n : required_params(signature, valid)) out.add(py::str(n));
            return out;
        },
        py::arg("signature"), py::arg("valid_params"));
    utils_module.def(
        "filter_kwargs_by_signature",
        [](py::handle target, py::dict kwargs) {
            // The missing check runs before filtering. For f(a, b=2), kwargs {"b": 3, "z": 0}
            // raise a ValueError that names a, while {"a": 1, "z": 0} answers {"a": 1}. A target
            // taking **kwargs keeps only keys named after its parameters, which include the
            // **kwargs name itself.
            auto [sig, valid] = signature_and_valid(target);
            std::set<std::string> required = required_params(sig, valid);
            std::set<std::string> provided;
            // Keys are compared by their str() text, but the answer keeps the original key and
            // value objects.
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
    auto embedding = qavo::binding::core_module(m, kEmbeddingModule);
    embedding.def(
        "register_em_invoker_provider",
        [](const std::string& provider, py::object factory) {
            // The check runs before registration, so a refused factory leaves the registry
            // unchanged.
            check_em_invoker_factory(provider, factory);
            // The registered lambda shares this holder, which keeps the factory alive for as long
            // as the registration lasts.
            auto holder = std::make_shared<PyRef>(factory);
            inf::register_em_invoker_provider(
                provider, [holder, provider](const std::string& model, const Value& credentials, const Value& config) -> inf::EMInvokerPtr {
                    // The factory is called from C++ when a store is built for
                    // "<provider>/<model>", possibly with the GIL released, so the lambda takes
                    // the GIL itself.
                    qavo::binding::GilAcquire gil;
                    py::object obj = call_host([&] {
                        return holder->get()(model, qavo::binding::from_value(credentials), qavo::binding::from_value(config));
                    });
                    // Only the presence of invoke is checked here. Whether it answers vectors
                    // shows at its first call.
                    if (!py::hasattr(obj, "invoke"))
                        throw qavo::support::TypeError("the embedding factory of '" + provider + "' answered " +
                                                       qavo::binding::type_name(obj) +
                                                       ", which has no invoke(texts); " + kFactoryShape);
                    // The model name after "provider/" becomes the label in PyEMInvoker's errors.
                    return std::make_shared<PyEMInvoker>(obj, model);
                });
        },
        py::arg("provider"), py::arg("factory"),
        "Registers `factory` for the model ids \"<provider>/<model>\" of `em_invoker_kwargs[\"model_id\"]`. "
        "The factory is called as factory(model, credentials, config): the model name after \"provider/\", "
        "and the \"credentials\" and \"config\" of em_invoker_kwargs (None when absent). It answers an "
        "object whose invoke(texts) (plain or async) answers one vector, a list of floats, per text in "
        "order. A factory that cannot take those three arguments is refused here with a TypeError.");
    embedding.def("unregister_em_invoker_provider", &inf::unregister_em_invoker_provider, py::arg("provider"),
                  "Forgets the factory registered for `provider`.");
}

}  // namespace

void init_indexer(py::module_& m) {
    // The constructors read the module constants only when an indexer is built, so the classes can
    // be bound before bind_db_indexer_constants runs.
    bind_fulltext_db_indexer(m);
    bind_vector_db_indexer(m);
    bind_db_indexer_constants(m);
    bind_vector_db_utils_functions(m);
    bind_indexer_utils_functions(m);
    bind_embedding_functions(m);
}
