// Python binding of the graph store capabilities and records, the regulation graph indexer
// and its write, delete and read strategies. A host's own capability (a subclass of
// BaseGraphCapability or Neo4jGraphCapability) is called back with the GIL held.
#include "base/stage_binding.hpp"

#include "platform/qavo_datastore/graph/graph_capability.hpp"
#include "qavo_vodoziv/indexer/graph/regulation/chunk_deletion/chunk_deleter_factory.hpp"
#include "qavo_vodoziv/indexer/graph/regulation/chunk_deletion/neo4j_chunk_subgraph_deleter.hpp"
#include "qavo_vodoziv/indexer/graph/regulation/chunk_retrieval/chunk_reader_factory.hpp"
#include "qavo_vodoziv/indexer/graph/regulation/chunk_retrieval/neo4j_chunk_reader.hpp"
#include "qavo_vodoziv/indexer/graph/regulation/chunk_write/chunk_writer_factory.hpp"
#include "qavo_vodoziv/indexer/graph/regulation/chunk_write/generic_chunk_subgraph_writer.hpp"
#include "qavo_vodoziv/indexer/graph/regulation/chunk_write/neo4j_chunk_subgraph_writer.hpp"
#include "qavo_vodoziv/indexer/graph/regulation/graph_indexer.hpp"
#include "qavo_vodoziv/utils/graph_namespace_utils.hpp"

namespace py = pybind11;
namespace core = qavo::platform::qavo_core;
namespace ds = qavo::platform::qavo_datastore;
namespace reg = qavo_vodoziv::indexer::graph::regulation;
namespace cw = reg::chunk_write;
namespace cd = reg::chunk_deletion;
namespace cr = reg::chunk_retrieval;
namespace gns = qavo_vodoziv::utils::graph_namespace_utils;
using qavo::binding::call_host;
using qavo::binding::from_value;
using qavo::binding::drive_awaitable;
using qavo::binding::PyRef;
using qavo::binding::to_value;
using qavo::binding::without_gil;
using qavo::support::Value;

namespace {

// Registers the graph records (Node, Edge), the graph-store capabilities, the chunk-subgraph
// writers, deleters and readers with their factories, and GraphIndexer as Python classes and
// functions, each under the dotted module path held in one of these constants. A store handed in
// from Python passes through capability_arg, which either reuses the C++ object of a library class
// or wraps any other object in HostGraphCapability; capability_object maps it back for the
// `capability` properties. The Hooked strategy classes send each C++ virtual call to a Python
// subclass's method, and the bound methods call the base operation directly on those objects so
// that `super()` does not come back to the subclass.
constexpr const char* kGraphRecords = "qavo_vodoziv.platform.qavo_core.graph";
constexpr const char* kGraphStores = "qavo_vodoziv.platform.qavo_datastore.graph";
constexpr const char* kNamespace = "qavo_vodoziv.utils.graph_namespace_utils";
constexpr const char* kWriteBase = "qavo_vodoziv.indexer.graph.regulation.chunk_write.base_chunk_subgraph_writer";
constexpr const char* kWriteGeneric = "qavo_vodoziv.indexer.graph.regulation.chunk_write.generic_chunk_subgraph_writer";
constexpr const char* kWriteNeo4j = "qavo_vodoziv.indexer.graph.regulation.chunk_write.neo4j_chunk_subgraph_writer";
constexpr const char* kWriteFactory = "qavo_vodoziv.indexer.graph.regulation.chunk_write.chunk_writer_factory";
constexpr const char* kDeleteBase = "qavo_vodoziv.indexer.graph.regulation.chunk_deletion.base_chunk_subgraph_deleter";
constexpr const char* kDeleteNeo4j = "qavo_vodoziv.indexer.graph.regulation.chunk_deletion.neo4j_chunk_subgraph_deleter";
constexpr const char* kDeleteFactory = "qavo_vodoziv.indexer.graph.regulation.chunk_deletion.chunk_deleter_factory";
constexpr const char* kReadBase = "qavo_vodoziv.indexer.graph.regulation.chunk_retrieval.base_chunk_reader";
constexpr const char* kReadNeo4j = "qavo_vodoziv.indexer.graph.regulation.chunk_retrieval.neo4j_chunk_reader";
constexpr const char* kReadFactory = "qavo_vodoziv.indexer.graph.regulation.chunk_retrieval.chunk_reader_factory";
constexpr const char* kIndexer = "qavo_vodoziv.indexer.graph.regulation.graph_indexer";

/// The graph store a writer, deleter or reader works on, and whether its ids carry the index's
/// namespace: settings of each of them.
const qavo::support::Setting kCapability{"capability", "Any", qavo::support::kRequired, "the graph store"};
// Its default is the namespacing utilities' DEFAULT_USE_NAMESPACED_ID, so a Python constructor
// that omits `use_namespaced_id` gets the same value as the C++ side.
const qavo::support::Setting kUseNamespacedId{
    "use_namespaced_id", "bool", qavo_vodoziv::utils::graph_namespace_utils::DEFAULT_USE_NAMESPACED_ID,
    "ids carry the index's namespace"};

/// A text setting kept as empty when none was given, read back as None.
py::object optional_text(const std::string& text) { return text.empty() ? py::object(py::none()) : py::object(py::str(text)); }

/// A host's upsert operation called as the strategies call it: its one record by name (`node=`,
/// `edge=`), an awaitable answer run to completion. The caller holds the GIL.
py::object call_upsert(const py::object& operation, const char* name, py::object record) {
    // The record is passed as a keyword argument, so a host's method must name its parameter
    // exactly `node` or `edge`. The call goes through call_host, and its result through
    // drive_awaitable before the caller sees it.
    return call_host([&] { return drive_awaitable(operation(py::arg(name) = std::move(record))); });
}

/// What `upsert_relationship` answered: nothing when an endpoint was missing, else the answer.
std::optional<Value> relationship_answer(const py::object& answer) {
    // None is the host's way of saying an endpoint node was missing, so it maps to an empty
    // optional, which the Python binding of upsert_relationship turns back into None.
    if (answer.is_none()) return std::nullopt;
    // A JSON-like answer (for example {"id": "e1"}) is kept as its Value; any other non-None
    // answer, such as a driver object, collapses to true, so the caller still sees that the
    // relationship was stored.
    return qavo::binding::is_json_like(answer) ? to_value(answer) : Value(true);
}

/// A host's generic graph store.
class PyBaseGraphCapability : public ds::BaseGraphCapability {
public:
    // C++ can reach this with the GIL released (the Python binding runs the call under
    // without_gil), so the GIL is taken before the override is looked up.
    void upsert_node(const core::Node& node) override {
        qavo::binding::GilAcquire gil;
        // get_override only finds a method that the Python subclass itself defines. The
        // static_cast to the bound base type is the pointer under which pybind11 registered the
        // Python instance.
        py::function f = py::get_override(static_cast<const ds::BaseGraphCapability*>(this), "upsert_node");
        // A Python subclass that leaves upsert_node out, or a bare BaseGraphCapability(), ends
        // here, because the C++ base offers no operation to fall back on.
        if (!f) throw qavo::support::NotImplementedError("upsert_node must be implemented");
        // Whatever the host answers is discarded; only an exception raised by the host reaches the
        // caller.
        call_upsert(f, "node", py::cast(node));
    }
    // Follows the same path as upsert_node, but the host's answer is kept through
    // relationship_answer, so None means that nothing was stored.
    std::optional<Value> upsert_relationship(const core::Edge& edge) override {
        qavo::binding::GilAcquire gil;
        py::function f = py::get_override(static_cast<const ds::BaseGraphCapability*>(this), "upsert_relationship");
        if (!f) throw qavo::support::NotImplementedError("upsert_relationship must be implemented");
        return relationship_answer(call_upsert(f, "edge", py::cast(edge)));
    }
    // py::cast(this) finds the Python instance already registered for this object, so the
    // subclass's own Python class name is reported rather than the C++ one.
    std::string class_name() const override {
        qavo::binding::GilAcquire gil;
        return qavo::binding::type_name(py::cast(this));
    }
};

/// Any other object of the host that offers the two operations the generic writer calls
/// (`upsert_node`, `upsert_relationship`): a graph store to it as a subclass of
/// BaseGraphCapability is. A strategy that needs more of its store (the Neo4j ones) refuses it.
class HostGraphCapability : public ds::BaseGraphCapability {
public:
    // Wraps a host object that is not a library capability. The object is held in store_ for as
    // long as this capability lives.
    explicit HostGraphCapability(py::object store) : store_(std::move(store)) {}

    // The method is looked up on the host object at each call, so an object that lacks
    // `upsert_node` is accepted at construction and only fails when a node is written.
    void upsert_node(const core::Node& node) override {
        qavo::binding::GilAcquire gil;
        call_upsert(store_.get().attr("upsert_node"), "node", py::cast(node));
    }
    std::optional<Value> upsert_relationship(const core::Edge& edge) override {
        qavo::binding::GilAcquire gil;
        // The edge goes in under the keyword `edge`, and the answer is read in the same way as for
        // a subclass of BaseGraphCapability.
        return relationship_answer(call_upsert(store_.get().attr("upsert_relationship"), "edge", py::cast(edge)));
    }
    std::string class_name() const override {
        qavo::binding::GilAcquire gil;
        // Reports the host object's type name, not this wrapper's, so messages and logs name the
        // store the host actually passed.
        return qavo::binding::type_name(store_.get());
    }
    /// The host's object. Call with the GIL held.
    py::object store() const { return store_.get(); }

private:
    // The reference that keeps the host's object alive; store() hands it back to Python unchanged.
    PyRef store_;
};

/// A Neo4j capability whose statements a host's subclass may answer itself.
class PyNeo4jGraphCapability : public ds::Neo4jGraphCapability {
public:
    // Used by the Python constructor when `url` is None; the capability then keeps whatever
    // settings the base class defaults to.
    PyNeo4jGraphCapability() = default;
    explicit PyNeo4jGraphCapability(ds::Neo4jSettings s) : ds::Neo4jGraphCapability(std::move(s)) {}

    // A Python override answers the statement; without one, the built-in HTTP query runs.
    Value query(const std::string& statement, const Value& parameters) override {
        {
            // The inner block ends the GilAcquire before the built-in query runs, so the network
            // call does not hold the GIL.
            qavo::binding::GilAcquire gil;
            py::function f = py::get_override(static_cast<const ds::Neo4jGraphCapability*>(this), "query");
            // The Value parameters become Python objects, and the override's rows are brought back
            // to a Value by answer_rows.
            if (f) return answer_rows(call_host([&] { return f(statement, from_value(parameters)); }));
        }
        return ds::Neo4jGraphCapability::query(statement, parameters);
    }
    // Takes the same path as query. The optional row limit is passed to the override by the
    // keyword `max_results`.
    Value retrieve(const std::string& statement, const Value& parameters, std::optional<long long> max_results) override {
        {
            qavo::binding::GilAcquire gil;
            py::function f = py::get_override(static_cast<const ds::Neo4jGraphCapability*>(this), "retrieve");
            if (f) {
                // An absent limit is passed to the override as Python None; a limit of 5 is passed
                // as the int 5.
                py::object limit = max_results ? py::object(py::int_(*max_results)) : py::object(py::none());
                return answer_rows(call_host([&] { return f(statement, from_value(parameters), py::arg("max_results") = limit); }));
            }
        }
        // Reached once the GIL block has closed, as in query.
        return ds::Neo4jGraphCapability::retrieve(statement, parameters, max_results);
    }
    std::string class_name() const override {
        qavo::binding::GilAcquire gil;
        return qavo::binding::type_name(py::cast(this));
    }

private:
    // A None answer is turned into an empty row list both before and after drive_awaitable, so an
    // override can answer nothing either directly or through its awaited result.
    static Value answer_rows(py::object answer) {
        if (answer.is_none()) return Value::array();
        answer = drive_awaitable(answer);
        if (answer.is_none()) return Value::array();
        py::list rows;
        // Any iterable of rows is copied into a list before conversion; a tuple or a generator of
        // two dicts becomes a Value array of two maps.
        for (py::handle row : answer) rows.append(row);
        return to_value(rows);
    }
};

/// The C++ capability behind a Python object, keeping the Python object alive with it: a
/// capability of the library's classes (a host's subclass included) as it is, any other object
/// through HostGraphCapability.
ds::GraphCapabilityPtr capability_arg(const py::object& obj) {
    // None is refused here, so every strategy and the indexer get a non-null capability.
    if (obj.is_none()) throw qavo::support::TypeError("a graph capability is required");
    // Any object that is not a BaseGraphCapability is accepted and wrapped, and is only checked
    // when its methods are called.
    if (!py::isinstance<ds::BaseGraphCapability>(obj)) return std::make_shared<HostGraphCapability>(obj);
    auto* raw = obj.cast<ds::BaseGraphCapability*>();
    auto keep = std::make_shared<PyRef>(obj);
    // Uses the shared_ptr aliasing constructor: the pointer addresses the C++ object inside the
    // Python instance but shares ownership of the PyRef, so the Python object, and with it the C++
    // object, lives as long as any strategy holds the capability.
    return ds::GraphCapabilityPtr(keep, raw);
}

/// The Python object a capability was given as (`capability`, `graph_capability`).
py::object capability_object(const ds::GraphCapabilityPtr& capability) {
    // A wrapped host object is given back as the object the host passed in, not as the wrapper.
    if (const auto* host = dynamic_cast<const HostGraphCapability*>(capability.get())) return host->store();
    // The reference policy keeps Python from taking ownership; for an object that came from
    // Python, pybind11 answers the existing Python instance.
    return py::cast(capability.get(), py::return_value_policy::reference);
}

// A host object that is not a library capability is wrapped as HostGraphCapability, which is not a
// Neo4jGraphCapability, so only Neo4jGraphCapability instances and their subclasses pass this
// check.
std::shared_ptr<ds::Neo4jGraphCapability> neo4j_arg(const py::object& obj) {
    auto cap = std::dynamic_pointer_cast<ds::Neo4jGraphCapability>(capability_arg(obj));
    // Raised before the strategy is built, so a Neo4j writer, deleter or reader never holds a
    // store it cannot send statements to.
    if (!cap) throw qavo::support::TypeError("a Neo4jGraphCapability is required");
    return cap;
}

// None becomes an empty optional. Any other value must be a str, or the cast raises.
std::optional<std::string> opt_str(const py::object& o) {
    if (o.is_none()) return std::nullopt;
    return o.cast<std::string>();
}

// Copies the three counts of a DeletionCounts, in order, into a Python tuple.
py::tuple counts(const cd::DeletionCounts& c) { return py::make_tuple(std::get<0>(c), std::get<1>(c), std::get<2>(c)); }

// A host deleter's answer must be a tuple whose first three items are integers; any items past the
// third are ignored.
cd::DeletionCounts counts_of(py::handle answer) {
    py::tuple t = py::reinterpret_borrow<py::object>(answer).cast<py::tuple>();
    return {t[0].cast<long long>(), t[1].cast<long long>(), t[2].cast<long long>()};
}

// Looks for the Python instance registered for this C++ object under the base type. An object that
// was created in C++ and never handed to Python has none, and the fallback name is answered
// instead.
std::string python_class_of(const void* self, const std::type_info& type, const char* fallback) {
    qavo::binding::GilAcquire gil;
    py::handle obj = py::detail::get_object_handle(self, py::detail::get_type_info(type));
    return obj ? qavo::binding::type_name(obj) : std::string(fallback);
}

/// The graph-store contracts open to Python subclasses: each operation a subclass defines is
/// the one C++ calls.
struct WriterHooks final : qavo::binding::Hooked<cw::BaseChunkSubgraphWriter, WriterHooks> {
    using Hooked::Hooked;
    // The index that each hook call passes is a position in this array, so reordering the names
    // would route C++ calls to the wrong Python method.
    static constexpr const char* kHooks[] = {"upsert_subgraph", "patch_chunk_payload", "requires_id_namespacing"};
    static constexpr size_t kAbstractHooks = 2;
    // hook runs the first lambda, the built-in operation, or the second, which calls the Python
    // method with the nodes and edges converted to Python lists.
    std::pair<long long, long long> upsert_subgraph(const std::vector<core::Node>& nodes, const std::vector<core::Edge>& edges,
                                                    int skip_log_level) override {
        return hook(0, [&] { return BaseChunkSubgraphWriter::upsert_subgraph(nodes, edges, skip_log_level); },
                    [&](py::object fn) {
                        // The answer is turned into a tuple (a list works as well), and its first
                        // two items are read as the counts of nodes and edges written.
                        py::tuple r = fn(py::cast(nodes), py::cast(edges), skip_log_level);
                        return std::pair<long long, long long>(r[0].cast<long long>(), r[1].cast<long long>());
                    });
    }
    // The sort key goes to Python as a plain object; the subclass must answer an integer.
    long long patch_chunk_payload(const std::string& chunk_id, const std::string& index_name,
                                  const std::string& element_json, const Value& order) override {
        return hook(1, [&] { return BaseChunkSubgraphWriter::patch_chunk_payload(chunk_id, index_name, element_json, order); },
                    [&](py::object fn) { return fn(chunk_id, index_name, element_json, from_value(order)).cast<long long>(); });
    }
    bool requires_id_namespacing() const override {
        // A property (or plain attribute) of the subclass: its value is the answer.
        return hook(2, [&] { return BaseChunkSubgraphWriter::requires_id_namespacing(); },
                    [&](py::object value) { return value.cast<bool>(); });
    }
    // Reports the Python subclass's name for a hooked writer that Python created, and
    // "BaseChunkSubgraphWriter" otherwise.
    std::string class_name() const override {
        return python_class_of(this, typeid(cw::BaseChunkSubgraphWriter), "BaseChunkSubgraphWriter");
    }
};

// The deleter contract opened to Python subclasses; the positions in kHooks match the indexes
// passed to hook below.
struct DeleterHooks final : qavo::binding::Hooked<cd::BaseChunkSubgraphDeleter, DeleterHooks> {
    using Hooked::Hooked;
    static constexpr const char* kHooks[] = {"delete_chunk_subgraph", "delete_chunks_subgraph", "delete_file_subgraph",
                                             "check_chunk_exists"};
    static constexpr size_t kAbstractHooks = 4;
    // A Python override must answer three integers, which counts_of reads into DeletionCounts.
    cd::DeletionCounts delete_chunk_subgraph(const std::string& chunk_id, const std::string& index_name) override {
        return hook(0, [&] { return BaseChunkSubgraphDeleter::delete_chunk_subgraph(chunk_id, index_name); },
                    [&](py::object fn) { return counts_of(fn(chunk_id, index_name)); });
    }
    // The ids go to Python as a list of str.
    cd::DeletionCounts delete_chunks_subgraph(const std::vector<std::string>& chunk_ids, const std::string& index_name) override {
        return hook(1, [&] { return BaseChunkSubgraphDeleter::delete_chunks_subgraph(chunk_ids, index_name); },
                    [&](py::object fn) { return counts_of(fn(py::cast(chunk_ids), index_name)); });
    }
    cd::DeletionCounts delete_file_subgraph(const std::string& file_id, const std::string& index_name) override {
        return hook(2, [&] { return BaseChunkSubgraphDeleter::delete_file_subgraph(file_id, index_name); },
                    [&](py::object fn) { return counts_of(fn(file_id, index_name)); });
    }
    // The override's answer is cast to bool, so it must be a value that pybind11 converts to bool.
    bool check_chunk_exists(const std::string& chunk_id, const std::string& index_name) override {
        return hook(3, [&] { return BaseChunkSubgraphDeleter::check_chunk_exists(chunk_id, index_name); },
                    [&](py::object fn) { return fn(chunk_id, index_name).cast<bool>(); });
    }
    std::string class_name() const override {
        return python_class_of(this, typeid(cd::BaseChunkSubgraphDeleter), "BaseChunkSubgraphDeleter");
    }
};

// The reader contract opened to Python subclasses. Each override's answer is converted to a Value
// with to_value, whatever its shape.
struct ReaderHooks final : qavo::binding::Hooked<cr::BaseChunkReader, ReaderHooks> {
    using Hooked::Hooked;
    static constexpr const char* kHooks[] = {"get_chunk", "get_file_chunks"};
    static constexpr size_t kAbstractHooks = 2;
    Value get_chunk(const std::string& chunk_id, const std::string& index_name) override {
        return hook(0, [&] { return BaseChunkReader::get_chunk(chunk_id, index_name); },
                    [&](py::object fn) { return to_value(fn(chunk_id, index_name)); });
    }
    // The page and size arguments reach the override unchanged, as Python ints.
    Value get_file_chunks(const std::string& file_id, const std::string& index_name, long long page, long long size) override {
        return hook(1, [&] { return BaseChunkReader::get_file_chunks(file_id, index_name, page, size); },
                    [&](py::object fn) { return to_value(fn(file_id, index_name, page, size)); });
    }
    std::string class_name() const override { return python_class_of(this, typeid(cr::BaseChunkReader), "BaseChunkReader"); }
};

/// Binds the graph record Node: keyword construction, its fields and its repr.
void bind_node(py::module_& m) {
    // Every argument is keyword-only: Node(id="a") works, but Node("a") is refused.
    static const qavo::support::Settings kSettings =
        qavo::support::Settings{{"id", "str", qavo::support::kRequired},
                                {"type", "Optional[str]", nullptr, "the node's label"},
                                {"metadata", "Optional[Mapping[str, Any]]", nullptr, "the node's properties"}}
            .keyword_only();
    // Binds Node under the records module path held in kGraphRecords.
    auto node = qavo::binding::bind_class<core::Node>(m, kGraphRecords, "Node",
        "A graph node: `type` is its label, `metadata` its properties.");
    node.def(py::init([](std::string id, py::object type, py::object metadata) {
                 core::Node n;
                 n.id = std::move(id);
                 // A missing label is stored as an empty string, so Node(id="a").type reads back
                 // as "".
                 n.type = type.is_none() ? "" : type.cast<std::string>();
                 // Missing properties become an empty object, so `metadata` always reads back as a
                 // mapping.
                 n.metadata = metadata.is_none() ? Value::object() : to_value(metadata);
                 return n;
             }),
             qavo::binding::settings(kSettings))
        .def_readwrite("id", &core::Node::id)
        .def_readwrite("type", &core::Node::type)
        .def_property("metadata", [](const core::Node& n) { return from_value(n.metadata); },
                      [](core::Node& n, py::object v) { n.metadata = to_value(v); })
        .def("__repr__", [](const core::Node& n) { return "Node(id=" + py::repr(py::str(n.id)).cast<std::string>() + ", type=" + py::repr(py::str(n.type)).cast<std::string>() + ")"; });
}

/// Binds the graph record Edge: keyword construction and its fields.
void bind_edge(py::module_& m) {
    // The type and both endpoint ids are required; the labels and the properties may be left out.
    static const qavo::support::Settings kSettings =
        qavo::support::Settings{{"type", "str", qavo::support::kRequired},
                                {"source_id", "str", qavo::support::kRequired},
                                {"target_id", "str", qavo::support::kRequired},
                                {"source_type", "Optional[str]", nullptr, "the source node's label"},
                                {"target_type", "Optional[str]", nullptr, "the target node's label"},
                                {"metadata", "Optional[Mapping[str, Any]]", nullptr, "the relationship's properties"}}
            .keyword_only();
    auto edge = qavo::binding::bind_class<core::Edge>(m, kGraphRecords, "Edge",
        "A directed relationship of `type` from the node `source_id` to the node `target_id`. The "
        "endpoint labels are optional; `metadata` holds the relationship's properties.");
    // Builds the Edge from keyword arguments in the order of kSettings.
    edge.def(py::init([](std::string type, std::string source_id, std::string target_id, py::object source_type,
                         py::object target_type, py::object metadata) {
                 core::Edge e;
                 e.type = std::move(type);
                 e.source_id = std::move(source_id);
                 e.target_id = std::move(target_id);
                 // Unlike Node.type, a missing endpoint label stays empty (None), not an empty
                 // string.
                 e.source_type = opt_str(source_type);
                 e.target_type = opt_str(target_type);
                 // As with Node, missing properties become an empty object.
                 e.metadata = metadata.is_none() ? Value::object() : to_value(metadata);
                 return e;
             }),
             qavo::binding::settings(kSettings))
        .def_readwrite("type", &core::Edge::type)
        .def_readwrite("source_id", &core::Edge::source_id)
        .def_readwrite("target_id", &core::Edge::target_id)
        .def_readwrite("source_type", &core::Edge::source_type)
        .def_readwrite("target_type", &core::Edge::target_type)
        .def_property("metadata", [](const core::Edge& e) { return from_value(e.metadata); },
                      [](core::Edge& e, py::object v) { e.metadata = to_value(v); });
}

/// Binds BaseGraphCapability, the generic graph store a host may implement, into `stores`.
void bind_base_graph_capability(py::module_& stores) {
    // Bound with PyBaseGraphCapability as its trampoline, so a Python subclass's methods are what
    // C++ calls.
    qavo::binding::Class<ds::BaseGraphCapability, PyBaseGraphCapability, std::shared_ptr<ds::BaseGraphCapability>> base(
        stores, "BaseGraphCapability",
        "Any graph store that can create-or-update a node by id and store a relationship between two "
        "existing nodes.");
    // Gives the class the stores module path in kGraphStores.
    qavo::binding::set_module(base, kGraphStores);
    base.def(py::init<>())
        .def("upsert_node", [](ds::BaseGraphCapability& self, const core::Node& node) {
            // Releases the GIL for the C++ call; PyBaseGraphCapability takes it back before
            // calling a Python override.
            without_gil([&] { self.upsert_node(node); });
        }, py::kw_only(), py::arg("node"),
            "Creates the node with its label and properties, or updates the node that has the same id.")
        .def("upsert_relationship", [](ds::BaseGraphCapability& self, const core::Edge& edge) -> py::object {
            // The call runs without the GIL, and its result is converted only after the GIL is
            // held again.
            auto answer = without_gil([&] { return self.upsert_relationship(edge); });
            // An empty answer, meaning an endpoint was missing, is given to Python as None.
            return answer ? from_value(*answer) : py::object(py::none());
        }, py::kw_only(), py::arg("edge"),
            "Stores a relationship between two nodes; answers None when an endpoint node does not exist "
            "(nothing is stored).");
}

/// Binds Neo4jGraphCapability: its settings, `query` and `retrieve`, into `stores`.
void bind_neo4j_graph_capability(py::module_& stores) {
    // A default Neo4jSettings supplies the database, timeout and TLS defaults shown to Python, so
    // the binding and the C++ settings cannot drift apart.
    const ds::Neo4jSettings defaults;
    static const qavo::support::Settings kSettings{
        {"url", "Optional[str]", nullptr, "\"http://host:7474\" or \"https://host:7473\"; None: a capability a test fills"},
        {"database", "str", defaults.database},
        {"username", "Optional[str]", nullptr},
        {"password", "Optional[str]", nullptr},
        {"timeout", "float", defaults.timeout, "seconds one call may take; 0: no bound"},
        {"connect_timeout", "float", defaults.connect_timeout, "seconds connecting may take"},
        {"ca_file", "Optional[str]", nullptr, "a PEM bundle for https; None: the system's"},
        {"verify_tls", "bool", defaults.verify_tls}};
    // Registered as a subclass of BaseGraphCapability, so capability_arg takes it as it is and
    // neo4j_arg's dynamic_pointer_cast succeeds.
    qavo::binding::Class<ds::Neo4jGraphCapability, PyNeo4jGraphCapability, ds::BaseGraphCapability,
               std::shared_ptr<ds::Neo4jGraphCapability>>
        neo4j(stores, "Neo4jGraphCapability",
              "Neo4j through its HTTP transactional Cypher API. `query` and `retrieve` run one statement each "
              "as one transaction (whole or not at all); inside a `Transaction` opened on the same thread they "
              "join that transaction instead. Rows come back as maps keyed by the statement's RETURN names, "
              "values as JSON (nodes and relationships as their property maps).");
    // Gives the class the same stores module path as BaseGraphCapability.
    qavo::binding::set_module(neo4j, kGraphStores);
    // Builds the capability from keyword settings; `url` decides between a default capability and
    // a configured one.
    neo4j.def(py::init([](py::object url, std::string database, py::object username, py::object password,
                          double timeout, double connect_timeout, py::object ca_file, bool verify_tls) {
                  // With no url, every other argument is ignored and the capability keeps its
                  // default settings.
                  if (url.is_none()) return std::make_shared<PyNeo4jGraphCapability>();
                  ds::Neo4jSettings s;
                  // Copies the url, database, timeouts and TLS flag into a Neo4jSettings.
                  s.url = url.cast<std::string>();
                  s.database = std::move(database);
                  // None is stored as an empty string, and optional_text reads an empty string
                  // back as None, so username="" and username=None both read back as None.
                  s.username = username.is_none() ? "" : username.cast<std::string>();
                  s.password = password.is_none() ? "" : password.cast<std::string>();
                  s.timeout = timeout;
                  s.connect_timeout = connect_timeout;
                  s.ca_file = ca_file.is_none() ? "" : ca_file.cast<std::string>();
                  s.verify_tls = verify_tls;
                  return std::make_shared<PyNeo4jGraphCapability>(s);
              }),
              qavo::binding::settings(kSettings))
        // The settings it was built with, read back (None where not given; the password is not read back).
        .def_property_readonly("url", [](const ds::Neo4jGraphCapability& c) { return optional_text(c.settings().url); })
        .def_property_readonly("database", [](const ds::Neo4jGraphCapability& c) { return c.settings().database; })
        .def_property_readonly("username",
                               [](const ds::Neo4jGraphCapability& c) { return optional_text(c.settings().username); })
        .def_property_readonly("timeout", [](const ds::Neo4jGraphCapability& c) { return c.settings().timeout; })
        .def_property_readonly("connect_timeout",
                               [](const ds::Neo4jGraphCapability& c) { return c.settings().connect_timeout; })
        .def_property_readonly("ca_file", [](const ds::Neo4jGraphCapability& c) { return optional_text(c.settings().ca_file); })
        .def_property_readonly("verify_tls", [](const ds::Neo4jGraphCapability& c) { return c.settings().verify_tls; })
        .def("query", [](ds::Neo4jGraphCapability& self, const std::string& statement, py::object parameters) {
            // Missing parameters become an empty object, so a statement without parameters still
            // sends a map.
            Value p = parameters.is_none() ? Value::object() : to_value(parameters);
            // The qualified call runs the built-in query even on a Python subclass, so a
            // subclass's super().query(...) reaches HTTP instead of looping through
            // PyNeo4jGraphCapability back to its own override.
            return from_value(without_gil([&] { return self.ds::Neo4jGraphCapability::query(statement, p); }));
        }, py::arg("statement"), py::arg("parameters") = py::none(),
            "Runs one read-write statement with its parameters and answers the list of records.")
        .def("retrieve", [](ds::Neo4jGraphCapability& self, const std::string& statement, py::object parameters,
                            std::optional<long long> max_results) {
            // Reads the parameters as query does; a missing limit stays empty.
            Value p = parameters.is_none() ? Value::object() : to_value(parameters);
            // Qualified for the same reason as query, so super().retrieve(...) reaches the
            // built-in read.
            return from_value(without_gil([&] { return self.ds::Neo4jGraphCapability::retrieve(statement, p, max_results); }));
        }, py::arg("statement"), py::arg("parameters") = py::none(), py::kw_only(), py::arg("max_results") = py::none(),
            "Runs one read-only statement and answers its rows (at most `max_results` where given).");
}

/// Binds the namespacing constants and the builders of namespaced ids and Cypher matches.
void bind_graph_namespace_utils_functions(py::module_& m) {
    // These names are attached to the module that kNamespace names.
    auto ns = qavo::binding::core_module(m, kNamespace);
    ns.attr("_NAMESPACE_SEPARATOR") = std::string(gns::NAMESPACE_SEPARATOR);
    // The two id-carrying property names are set here as literals, not read from a C++ constant.
    ns.attr("_ID_REFERENCE_PROPERTIES") = py::make_tuple("id", "article_id");
    ns.attr("_CYPHER_RAW_ID_MATCH") = std::string(gns::CYPHER_RAW_ID_MATCH);
    ns.attr("_CYPHER_DUAL_ID_MATCH") = std::string(gns::CYPHER_DUAL_ID_MATCH);
    // Exposes the C++ build_namespaced_id with the keyword names raw_id and index_name.
    ns.def("build_namespaced_id", &gns::build_namespaced_id, py::arg("raw_id"), py::arg("index_name"));
    // An index_name of None reaches the C++ builder as an empty optional; the dict is converted to
    // a Value and back.
    ns.def("build_namespaced_node_dict", [](py::dict d, std::optional<std::string> index_name) {
        return from_value(gns::build_namespaced_node_dict(to_value(d), index_name));
    }, py::arg("node_dict"), py::arg("index_name"));
    // Converts the edge dict in the same way as the node dict.
    ns.def("build_namespaced_edge_dict", [](py::dict d, std::optional<std::string> index_name) {
        return from_value(gns::build_namespaced_edge_dict(to_value(d), index_name));
    }, py::arg("edge_dict"), py::arg("index_name"));
    // The C++ builder answers the match text and its parameters. Python gets them as a tuple
    // (text, params), with params converted to Python objects.
    ns.def("build_cypher_chunk_id_match", [](const std::string& chunk_id, const std::string& index_name, bool use) {
        auto [text, params] = gns::build_cypher_chunk_id_match(chunk_id, index_name, use);
        return py::make_tuple(text, from_value(params));
    }, py::arg("chunk_id"), py::arg("index_name"), py::arg("use_namespaced_id") = true);
}

/// Binds the writer base module's log message and skipped-edge summary.
void bind_base_chunk_subgraph_writer_functions(py::module_& m) {
    auto wbase = qavo::binding::core_module(m, kWriteBase);
    // Exposes the writer's log message text as a module constant.
    wbase.attr("SKIPPED_EDGES_LOG_MESSAGE") = std::string(cw::SKIPPED_EDGES_LOG_MESSAGE);
    // Each key must be a 3-tuple: its first item is turned into str with py::str, and its other
    // two items are None or str. Each value must be a pair of integers. For example, {("REFERS",
    // None, "Article"): (3, 1)} becomes one group.
    wbase.def("format_skipped_edge_summary", [](py::dict skipped) {
        cw::SkippedByGroup groups;
        for (auto kv : skipped) {
            py::tuple key = kv.first.cast<py::tuple>();
            py::tuple val = kv.second.cast<py::tuple>();
            // The groups keep the dict's iteration order, which is the order in which they reach
            // the formatter.
            groups.push_back({{py::str(key[0]).cast<std::string>(), opt_str(key[1]), opt_str(key[2])},
                              {val[0].cast<long long>(), val[1].cast<long long>()}});
        }
        return cw::format_skipped_edge_summary(groups);
    }, py::arg("skipped_by_group"));
}

/// Binds BaseChunkSubgraphWriter, the writer a host may subclass.
void bind_base_chunk_subgraph_writer(py::module_& m) {
    // Each item must already be a Node; a wrong item raises here, before anything is written.
    auto to_nodes = [](py::iterable items) {
        std::vector<core::Node> out;
        for (py::handle h : items) out.push_back(h.cast<core::Node>());
        return out;
    };
    auto to_edges = [](py::iterable items) {
        std::vector<core::Edge> out;
        for (py::handle h : items) out.push_back(h.cast<core::Edge>());
        return out;
    };
    // Bound with WriterHooks, so a Python subclass's methods answer the C++ calls.
    auto writer = qavo::binding::bind_class<cw::BaseChunkSubgraphWriter, WriterHooks>(m, kWriteBase, "BaseChunkSubgraphWriter",
        "Writes the nodes and edges of one chunk or a batch of chunks into a graph store.");
    // Building the writer from Python always creates a WriterHooks, which is what the hooked
    // checks below look for.
    writer.def("__init__", qavo::binding::hooked_init<WriterHooks>([] { return std::make_shared<WriterHooks>(); }),
               py::detail::is_new_style_constructor());
    // For a hooked writer the built-in value is answered directly, so reading the base property
    // through super() does not lead back to the subclass.
    writer.def_property_readonly("requires_id_namespacing", [](const cw::BaseChunkSubgraphWriter& self) {
              return dynamic_cast<const WriterHooks*>(&self) ? self.BaseChunkSubgraphWriter::requires_id_namespacing()
                                                              : self.requires_id_namespacing();
          })
        .def("upsert_subgraph", [to_nodes, to_edges](cw::BaseChunkSubgraphWriter& self, py::iterable nodes,
                                                   py::iterable edges, int skip_log_level) {
            // Both sequences are converted while the GIL is still held, because without_gil below
            // releases it.
            auto n = to_nodes(nodes);
            auto e = to_edges(edges);
            // A Python subclass's `super()` reaches the base's own operation, never its override.
            const bool hooked = dynamic_cast<WriterHooks*>(&self) != nullptr;
            auto r = without_gil([&] {
                return hooked ? self.BaseChunkSubgraphWriter::upsert_subgraph(n, e, skip_log_level)
                              : self.upsert_subgraph(n, e, skip_log_level);
            });
            // The two counts come back to Python as a tuple.
            return py::make_tuple(r.first, r.second);
        }, py::arg("nodes"), py::arg("edges"), py::arg("skip_log_level") = 30,
            "Writes graph nodes and edges (creating or merging by id) and answers (nodes written, edges "
            "written); an edge whose endpoint does not exist is skipped.")
        .def("patch_chunk_payload", [](cw::BaseChunkSubgraphWriter& self, const std::string& chunk_id,
                                       const std::string& index_name, const std::string& element_json, py::object order) {
            // A None order becomes a default-constructed Value, not an empty object.
            Value o = order.is_none() ? Value() : to_value(order);
            // The same hooked check as in upsert_subgraph, for the same reason.
            const bool hooked = dynamic_cast<WriterHooks*>(&self) != nullptr;
            return without_gil([&] {
                return hooked ? self.BaseChunkSubgraphWriter::patch_chunk_payload(chunk_id, index_name, element_json, o)
                              : self.patch_chunk_payload(chunk_id, index_name, element_json, o);
            });
        }, py::arg("chunk_id"), py::arg("index_name"), py::arg("element_json"), py::arg("order"),
            "Rewrites the stored payload and sort key of one chunk's node without creating it, and answers "
            "how many nodes matched (the generic writer raises NotImplementedError).");
}

/// Binds GenericChunkSubgraphWriter.
void bind_generic_chunk_subgraph_writer(py::module_& m) {
    // Its only setting is the required capability.
    static const qavo::support::Settings kSettings{kCapability};
    // Bound as a subclass of BaseChunkSubgraphWriter, under the generic writer's module path.
    auto generic = qavo::binding::Class<cw::GenericChunkSubgraphWriter, cw::BaseChunkSubgraphWriter,
                              std::shared_ptr<cw::GenericChunkSubgraphWriter>>(
        qavo::binding::core_module(m, kWriteGeneric), "GenericChunkSubgraphWriter",
        "Writes a chunk's \"nodes\" and \"edges\" item by item through any graph `capability` (upserting "
        "nodes, then edges); the writer for graph stores other than Neo4j.");
    // Gives the class the module path in kWriteGeneric.
    qavo::binding::set_module(generic, kWriteGeneric);
    generic.def(py::init([](py::object capability) {
        // Any store passes capability_arg, including a host object that only has upsert_node and
        // upsert_relationship.
        return std::make_shared<cw::GenericChunkSubgraphWriter>(capability_arg(capability));
    }), qavo::binding::settings(kSettings))
        .def_typed_property("capability", [](const cw::GenericChunkSubgraphWriter& self) {
            // A wrapped host object reads back as the object the host passed in.
            return capability_object(self.capability());
        }, "Any", "The graph store every write goes through.");
}

/// Binds the generic writer module's refusal message.
void bind_generic_chunk_subgraph_writer_constants(py::module_& m) {
    // Exposes the generic writer's refusal text for patch_chunk_payload as a module constant.
    qavo::binding::core_module(m, kWriteGeneric).attr("_UNSUPPORTED_PATCH_MSG") = std::string(cw::UNSUPPORTED_PATCH_MSG);
}

/// Binds Neo4jChunkSubgraphWriter: its settings and `ensure_schema`.
void bind_neo4j_chunk_subgraph_writer(py::module_& m) {
    // Adds the writer's own requires_id_namespacing setting to the shared capability and
    // namespacing settings.
    static const qavo::support::Settings kSettings{
        kCapability, kUseNamespacedId,
        {"requires_id_namespacing", "bool", cw::Neo4jChunkSubgraphWriter::kDefaultRequiresIdNamespacing,
         "a namespaced id required of every chunk"}};
    // Bound as a subclass of BaseChunkSubgraphWriter, under the Neo4j writer's module path.
    auto nwriter = qavo::binding::Class<cw::Neo4jChunkSubgraphWriter, cw::BaseChunkSubgraphWriter,
                              std::shared_ptr<cw::Neo4jChunkSubgraphWriter>>(
        qavo::binding::core_module(m, kWriteNeo4j), "Neo4jChunkSubgraphWriter",
        "Writes a chunk's \"nodes\" and \"edges\" into Neo4j in batched Cypher through the graph "
        "`capability`, merging nodes by id (namespaced by the index when `use_namespaced_id`).");
    // Gives the class the module path in kWriteNeo4j.
    qavo::binding::set_module(nwriter, kWriteNeo4j);
    nwriter.def(py::init([](py::object capability, bool use_namespaced_id, bool requires_id_namespacing) {
        // The store is checked while the GIL is held, so a store that is not a
        // Neo4jGraphCapability is refused with a TypeError before anything is built.
        auto cap = neo4j_arg(capability);
        // Construction runs without the GIL; a Python `query` override on the capability takes the
        // GIL back through PyNeo4jGraphCapability.
        return without_gil([&] {
            return std::make_shared<cw::Neo4jChunkSubgraphWriter>(cap, use_namespaced_id, requires_id_namespacing);
        });
    }), qavo::binding::settings(kSettings))
        .def_typed_property("capability", [](const cw::Neo4jChunkSubgraphWriter& self) {
            // Answers the capability given at construction, through capability_object.
            return capability_object(self.capability());
        }, "Any", "The Neo4j graph store every statement goes through.")
        .def_property_readonly("use_namespaced_id", &cw::Neo4jChunkSubgraphWriter::use_namespaced_id)
        .def("ensure_schema", [](cw::Neo4jChunkSubgraphWriter& self) { without_gil([&] { self.ensure_schema(); }); },
            "Creates the constraints and indexes the writer relies on, where they are missing (the "
            "constructor calls it).");
}

/// Binds the Neo4j writer module's batch size and labels.
void bind_neo4j_chunk_subgraph_writer_constants(py::module_& m) {
    // Attaches the Neo4j writer's batch size, default label and writable labels to its module.
    auto wmod = qavo::binding::core_module(m, kWriteNeo4j);
    wmod.attr("_BATCH_SIZE") = cw::BATCH_SIZE;
    wmod.attr("_DEFAULT_NODE_LABEL") = std::string(cw::DEFAULT_NODE_LABEL);
    // WRITABLE_LABELS() is called once, and its result is frozen into a Python tuple.
    wmod.attr("_WRITABLE_LABELS") = py::tuple(py::cast(cw::WRITABLE_LABELS()));
}

/// Binds the writer factory.
void bind_chunk_writer_factory_functions(py::module_& m) {
    // Builds a chunk writer for the given store, choosing the kind of writer in C++.
    qavo::binding::core_module(m, kWriteFactory).def("get_chunk_writer", [](py::object capability, bool use, py::object namespacing) {
        auto cap = capability_arg(capability);
        // A None requires_id_namespacing reaches the factory as an empty optional, so the factory
        // picks the value.
        std::optional<bool> r = namespacing.is_none() ? std::nullopt : std::optional<bool>(namespacing.cast<bool>());
        // The factory runs without the GIL; pybind11 then hands back the writer it built.
        return without_gil([&] { return cw::get_chunk_writer(cap, use, r); });
    }, py::arg("capability"), py::arg("use_namespaced_id") = true, py::arg("requires_id_namespacing") = py::none());
}

/// Binds BaseChunkSubgraphDeleter, the deleter a host may subclass.
void bind_base_chunk_subgraph_deleter(py::module_& m) {
    // Bound with DeleterHooks, so a Python subclass's four operations answer the C++ calls.
    auto deleter = qavo::binding::bind_class<cd::BaseChunkSubgraphDeleter, DeleterHooks>(m, kDeleteBase, "BaseChunkSubgraphDeleter",
        "Contract of the strategies that delete a chunk's subgraph (its nodes and edges, keeping nodes "
        "other chunks still use) from a graph store, per chunk or per file.");
    // Python construction creates a DeleterHooks, which the hooked checks below look for.
    deleter.def("__init__", qavo::binding::hooked_init<DeleterHooks>([] { return std::make_shared<DeleterHooks>(); }),
                py::detail::is_new_style_constructor());
    deleter.def("delete_chunk_subgraph", [](cd::BaseChunkSubgraphDeleter& self, const std::string& c, const std::string& i) {
            // As with the writer, a hooked deleter runs the base operation, so the subclass's
            // super() does not come back to it.
            const bool hooked = dynamic_cast<DeleterHooks*>(&self) != nullptr;
            return counts(without_gil([&] {
                return hooked ? self.BaseChunkSubgraphDeleter::delete_chunk_subgraph(c, i) : self.delete_chunk_subgraph(c, i);
            }));
        }, py::arg("chunk_id"), py::arg("index_name"),
        "Deletes one chunk's node of the index `index_name` with the nodes and edges only it holds; "
        "answers the counts of deleted nodes and relationships.")
        .def("delete_chunks_subgraph", [](cd::BaseChunkSubgraphDeleter& self, py::object ids, const std::string& i) {
            // None is taken as no ids; every other item must be a str, or the cast raises before
            // the GIL is released.
            std::vector<std::string> list;
            if (!ids.is_none())
                for (py::handle h : ids) list.push_back(h.cast<std::string>());
            const bool hooked = dynamic_cast<DeleterHooks*>(&self) != nullptr;
            return counts(without_gil([&] {
                return hooked ? self.BaseChunkSubgraphDeleter::delete_chunks_subgraph(list, i) : self.delete_chunks_subgraph(list, i);
            }));
        }, py::arg("chunk_ids"), py::arg("index_name"),
            "Deletes several chunks' subgraphs of one index in one go; answers the counts of deleted nodes "
            "and relationships.")
        .def("delete_file_subgraph", [](cd::BaseChunkSubgraphDeleter& self, const std::string& f, const std::string& i) {
            // The same hooked dispatch, for deleting a whole file's chunk subgraphs.
            const bool hooked = dynamic_cast<DeleterHooks*>(&self) != nullptr;
            return counts(without_gil([&] {
                return hooked ? self.BaseChunkSubgraphDeleter::delete_file_subgraph(f, i) : self.delete_file_subgraph(f, i);
            }));
        }, py::arg("file_id"), py::arg("index_name"),
            "Deletes every chunk subgraph of `file_id` in one index; answers the counts of deleted nodes and "
            "relationships.")
        .def("check_chunk_exists", [](cd::BaseChunkSubgraphDeleter& self, const std::string& c, const std::string& i) {
            // The same hooked dispatch; the answer reaches Python as a bool.
            const bool hooked = dynamic_cast<DeleterHooks*>(&self) != nullptr;
            return without_gil([&] {
                return hooked ? self.BaseChunkSubgraphDeleter::check_chunk_exists(c, i) : self.check_chunk_exists(c, i);
            });
        }, py::arg("chunk_id"), py::arg("index_name"),
            "Answers whether the index `index_name` holds a node for the chunk `chunk_id`.");
}

/// Binds Neo4jChunkSubgraphDeleter.
void bind_neo4j_chunk_subgraph_deleter(py::module_& m) {
    // The shared capability and namespacing settings.
    static const qavo::support::Settings kSettings{kCapability, kUseNamespacedId};
    // Bound as a subclass of BaseChunkSubgraphDeleter, under the Neo4j deleter's module path.
    auto ndeleter = qavo::binding::Class<cd::Neo4jChunkSubgraphDeleter, cd::BaseChunkSubgraphDeleter,
                               std::shared_ptr<cd::Neo4jChunkSubgraphDeleter>>(
        qavo::binding::core_module(m, kDeleteNeo4j), "Neo4jChunkSubgraphDeleter",
        "Deletes a chunk's or a file's regulation subgraph from Neo4j in Cypher through the graph "
        "`capability`, leaving nodes that other chunks still reference; answers the counts of removed "
        "nodes and edges.");
    // Gives the class the module path in kDeleteNeo4j.
    qavo::binding::set_module(ndeleter, kDeleteNeo4j);
    ndeleter.def(py::init([](py::object capability, bool use) {
        // neo4j_arg refuses a store that is not a Neo4jGraphCapability before the deleter exists.
        return std::make_shared<cd::Neo4jChunkSubgraphDeleter>(neo4j_arg(capability), use);
    }), qavo::binding::settings(kSettings))
        .def_typed_property("capability", [](const cd::Neo4jChunkSubgraphDeleter& self) {
            return capability_object(self.capability());
        }, "Any", "The Neo4j graph store the deletes go through.")
        .def_property_readonly("use_namespaced_id", &cd::Neo4jChunkSubgraphDeleter::use_namespaced_id)
        .def_static("_extract_counts", [](py::object rows) {
            // Lets Python call the C++ count extraction directly; None rows are read as an empty
            // row list.
            return counts(cd::Neo4jChunkSubgraphDeleter::_extract_counts(rows.is_none() ? Value::array() : to_value(rows)));
        });
}

/// Binds the Neo4j deleter module's batch size.
void bind_neo4j_chunk_subgraph_deleter_constants(py::module_& m) {
    // Exposes the Neo4j deleter's batch size as a module constant.
    qavo::binding::core_module(m, kDeleteNeo4j).attr("_BATCH_SIZE") = cd::BATCH_SIZE;
}

/// Binds the deleter factory and its refusal message.
void bind_chunk_deleter_factory_functions(py::module_& m) {
    auto dfac = qavo::binding::core_module(m, kDeleteFactory);
    // Exposes the factory's refusal text as a module constant.
    dfac.attr("_UNSUPPORTED_BACKEND_MSG") = std::string(cd::UNSUPPORTED_BACKEND_MSG);
    // Any store passes capability_arg here; which deleter comes back, or whether one is refused,
    // is decided by get_chunk_deleter.
    dfac.def("get_chunk_deleter", [](py::object capability, bool use) {
        return cd::get_chunk_deleter(capability_arg(capability), use);
    }, py::arg("capability"), py::arg("use_namespaced_id") = true);
}

/// Binds BaseChunkReader, the reader a host may subclass.
void bind_base_chunk_reader(py::module_& m) {
    // Bound with ReaderHooks, so a Python subclass's get_chunk and get_file_chunks answer the C++
    // calls.
    auto reader = qavo::binding::bind_class<cr::BaseChunkReader, ReaderHooks>(m, kReadBase, "BaseChunkReader",
        "Reads a chunk's retrievable payload back from one graph backend.");
    // Python construction creates a ReaderHooks, which the read helper's check looks for.
    reader.def("__init__", qavo::binding::hooked_init<ReaderHooks>([] { return std::make_shared<ReaderHooks>(); }),
               py::detail::is_new_style_constructor());
    // A host's subclass reaches the built-in read through `super()`; any other reader answers its own.
    auto read = [](cr::BaseChunkReader& self, auto builtin, auto own) {
        // The chosen call runs without the GIL, and its Value is converted to Python only after
        // the GIL is held again.
        const bool hooked = dynamic_cast<ReaderHooks*>(&self) != nullptr;
        return from_value(without_gil([&] { return hooked ? builtin() : own(); }));
    };
    reader.def("get_chunk", [read](cr::BaseChunkReader& self, const std::string& c, const std::string& i) {
            // builtin is the base's own read for hooked readers; own is the virtual call for every
            // other reader.
            return read(self, [&] { return self.BaseChunkReader::get_chunk(c, i); }, [&] { return self.get_chunk(c, i); });
        }, py::arg("chunk_id"), py::arg("index_name"))
        .def("get_file_chunks", [read](cr::BaseChunkReader& self, const std::string& f, const std::string& i, long long page,
                                       long long size) {
            // The same dispatch, for one page of a file's chunks.
            return read(self, [&] { return self.BaseChunkReader::get_file_chunks(f, i, page, size); },
                        [&] { return self.get_file_chunks(f, i, page, size); });
        }, py::arg("file_id"), py::arg("index_name"), py::arg("page"), py::arg("size"));
}

/// Binds Neo4jChunkReader.
void bind_neo4j_chunk_reader(py::module_& m) {
    // The shared capability and namespacing settings.
    static const qavo::support::Settings kSettings{kCapability, kUseNamespacedId};
    // Bound as a subclass of BaseChunkReader, under the Neo4j reader's module path.
    auto nreader = qavo::binding::Class<cr::Neo4jChunkReader, cr::BaseChunkReader, std::shared_ptr<cr::Neo4jChunkReader>>(
        qavo::binding::core_module(m, kReadNeo4j), "Neo4jChunkReader",
        "Reads the regulation chunks GraphIndexer wrote back out of Neo4j, per file or per chunk id, "
        "through the graph `capability`; with `use_namespaced_id` ids carry the index namespace.");
    // Gives the class the module path in kReadNeo4j.
    qavo::binding::set_module(nreader, kReadNeo4j);
    nreader.def(py::init([](py::object capability, bool use) {
        // As with the deleter, only a Neo4jGraphCapability passes neo4j_arg.
        return std::make_shared<cr::Neo4jChunkReader>(neo4j_arg(capability), use);
    }), qavo::binding::settings(kSettings))
        .def_typed_property("capability", [](const cr::Neo4jChunkReader& self) {
            // Answers the capability given at construction, through capability_object.
            return capability_object(self.capability());
        }, "Any", "The Neo4j graph store the reads go through.")
        .def_property_readonly("use_namespaced_id", &cr::Neo4jChunkReader::use_namespaced_id);
}

/// Binds the reader factory and its refusal message.
void bind_chunk_reader_factory_functions(py::module_& m) {
    auto rfac = qavo::binding::core_module(m, kReadFactory);
    // Exposes the factory's refusal text as a module constant.
    rfac.attr("_UNSUPPORTED_BACKEND_MSG") = std::string(cr::UNSUPPORTED_BACKEND_MSG);
    // Any store passes capability_arg; the factory decides which reader comes back.
    rfac.def("get_chunk_reader", [](py::object capability, bool use) {
        return cr::get_chunk_reader(capability_arg(capability), use);
    }, py::arg("capability"), py::arg("use_namespaced_id") = true);
}

/// Binds GraphIndexer: its constructor, `delete_chunk` and its settings.
void bind_graph_indexer(py::module_& m) {
    // graph_capability and index_name are required; the namespacing flags are optional.
    static const qavo::support::Settings kSettings{
        {"graph_capability", "Any", qavo::support::kRequired, "the graph store written to"},
        {"index_name", "str", qavo::support::kRequired, "the index whose namespace the ids carry"},
        kUseNamespacedId,
        {"requires_id_namespacing", "Optional[bool]", nullptr, "a namespaced id required of every chunk; default: "
                                                               "what the store's writer needs"}};
    // Registers GraphIndexer under the indexer module path with bind_indexer.
    auto indexer = qavo::binding::bind_indexer<reg::GraphIndexer>(m, kIndexer, "GraphIndexer",
        "Every insert validates the chunks, stamps their nodes and edges in memory, and then deletes the "
        "scope it replaces and writes the new subgraph; on a Neo4j store the delete and the write run in "
        "one transaction, so a failed write leaves the old subgraph in place.");
    indexer.def(py::init([](py::object graph_capability, std::string index_name, bool use_namespaced_id,
                            py::object requires_id_namespacing) {
                    // A None requires_id_namespacing stays empty, so GraphIndexer chooses the
                    // value itself.
                    std::optional<bool> r;
                    if (!requires_id_namespacing.is_none()) r = requires_id_namespacing.cast<bool>();
                    // The store goes through capability_arg, so a host object that is not a
                    // library capability is wrapped as HostGraphCapability.
                    return std::make_shared<reg::GraphIndexer>(capability_arg(graph_capability), std::move(index_name),
                                                               use_namespaced_id, r);
                }),
                qavo::binding::settings(kSettings))
        .def(
            "delete_chunk",
            [](reg::GraphIndexer& self, const std::string& chunk_id, const std::string& file_id, py::kwargs kwargs) {
                // The extra keywords are converted and checked against the stage's accepted
                // keywords while the GIL is still held; an unknown keyword is refused before any
                // delete starts.
                qavo::support::Kwargs k = qavo::binding::to_kwargs(kwargs);
                qavo::binding::check_stage_keywords(self, "delete_chunk", k);
                // The delete runs without the GIL, and its result Value is converted to Python
                // afterwards. file_id defaults to an empty string.
                return from_value(without_gil([&] { return self.delete_chunk(chunk_id, file_id, k); }));
            },
            py::arg("chunk_id"), py::arg("file_id") = "",
            qavo::binding::Typed{{"chunk_id", "str"}, {"file_id", "str"}, {"return", qavo::binding::types::kResult}})
        .def_typed_property("graph_capability", [](const reg::GraphIndexer& self) {
            // Answers the capability given at construction, through capability_object.
            return capability_object(self.graph_capability());
        }, "Any", "The graph store the indexer writes to.")
        .def_property_readonly("index_name", &reg::GraphIndexer::index_name)
        .def_property_readonly("use_namespaced_id", &reg::GraphIndexer::use_namespaced_id);
}

/// Binds the graph indexer module's constants.
void bind_graph_indexer_constants(py::module_& m) {
    // Attaches the indexer's constants to its module.
    auto imod = qavo::binding::core_module(m, kIndexer);
    imod.attr("_MAX_LOGGED_MISMATCHED_CHUNK_IDS") = reg::MAX_LOGGED_MISMATCHED_CHUNK_IDS;
    // The two key sets are built here as frozensets from literals, not read from C++ constants.
    imod.attr("_GRAPH_METADATA_KEYS") = py::frozenset(py::make_tuple("nodes", "edges"));
    imod.attr("_CHUNK_IDENTITY_METADATA_KEYS") = py::frozenset(py::make_tuple("chunk_id", "file_id"));
    // Exposes the indexer's message texts as module constants.
    imod.attr("_CHUNK_NOT_FOUND_MSG") = std::string(reg::CHUNK_NOT_FOUND_MSG);
    imod.attr("_LEGACY_CHUNK_MSG") = std::string(reg::LEGACY_CHUNK_MSG);
}

}  // namespace

// Entry point that registers everything in this file on `m`. Each base class is bound before the
// classes derived from it, and the records and stores come before the strategies that take them.
void init_indexer_graph(py::module_& m) {
    // ---- records ----
    bind_node(m);
    // Registers Edge after Node, as the other record type.
    bind_edge(m);

    // ---- capabilities ----
    auto stores = qavo::binding::core_module(m, kGraphStores);
    // Both capability classes go into the stores module, the base first, because the Neo4j class
    // is registered as its subclass.
    bind_base_graph_capability(stores);
    bind_neo4j_graph_capability(stores);

    // ---- namespacing ----
    bind_graph_namespace_utils_functions(m);

    // ---- writers ----
    bind_base_chunk_subgraph_writer_functions(m);
    // The writer base is bound before the generic and Neo4j writers, which name it as their base.
    bind_base_chunk_subgraph_writer(m);
    // Registers the generic writer, which accepts any store.
    bind_generic_chunk_subgraph_writer(m);
    bind_generic_chunk_subgraph_writer_constants(m);
    // Registers the Neo4j writer, which needs a Neo4jGraphCapability.
    bind_neo4j_chunk_subgraph_writer(m);
    bind_neo4j_chunk_subgraph_writer_constants(m);
    // Registers the writer factory after the writer classes it returns.
    bind_chunk_writer_factory_functions(m);

    // ---- deleters ----
    bind_base_chunk_subgraph_deleter(m);
    // Registers the Neo4j deleter after its base.
    bind_neo4j_chunk_subgraph_deleter(m);
    bind_neo4j_chunk_subgraph_deleter_constants(m);
    // Registers the deleter factory after the deleter classes.
    bind_chunk_deleter_factory_functions(m);

    // ---- readers ----
    bind_base_chunk_reader(m);
    // Registers the Neo4j reader after its base.
    bind_neo4j_chunk_reader(m);
    // Registers the reader factory after the reader classes.
    bind_chunk_reader_factory_functions(m);

    // ---- the indexer ----
    bind_graph_indexer(m);
    // The indexer's constants go onto the same module as the GraphIndexer class.
    bind_graph_indexer_constants(m);
}
