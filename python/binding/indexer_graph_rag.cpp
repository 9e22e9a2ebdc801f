// Python binding of the graph-RAG indexers and the schema validator. The stores are host
// objects (the qavo_datastore stand-ins over Graphiti, LightRAG and LlamaIndex, or a host's
// own): adapters call them back with the GIL held and run their coroutines to completion.
#include <map>
#include <string>

#include "base/records.hpp"
#include "base/stage_binding.hpp"

#include "qavo_vodoziv/indexer/graph/graphiti_graph_rag_indexer.hpp"
#include "qavo_vodoziv/indexer/graph/light_rag_graph_rag_indexer.hpp"
#include "qavo_vodoziv/indexer/graph/llama_index_graph_rag_indexer.hpp"
#include "qavo_vodoziv/indexer/graph/utils/schema_validator.hpp"
#include "support/core/errors.hpp"

namespace py = pybind11;
namespace ig = qavo_vodoziv::indexer::graph;
namespace gds = qavo::platform::qavo_datastore::graph_data_store;
namespace core = qavo::platform::qavo_core;
using qavo::binding::drive_awaitable;
using qavo::binding::call_host;
using qavo::binding::type_name;
using qavo::binding::from_kwargs;
using qavo::binding::from_value;
using qavo::binding::PyRef;
using qavo::binding::to_kwargs;
using qavo::binding::to_value;
using qavo::binding::without_gil;
using qavo::support::Kwargs;
using qavo::support::Value;

namespace {

constexpr const char* kGraphiti = "qavo_vodoziv.indexer.graph.graphiti_graph_rag_indexer";
constexpr const char* kLightRAG = "qavo_vodoziv.indexer.graph.light_rag_graph_rag_indexer";
constexpr const char* kLlamaIndex = "qavo_vodoziv.indexer.graph.llama_index_graph_rag_indexer";
constexpr const char* kSchemaValidator = "qavo_vodoziv.indexer.graph.utils.schema_validator";

/// The caller's keyword arguments with one named option added, as Python's call syntax allows:
/// the caller may not give it too.
py::dict with_named(const Kwargs& kwargs, const char* callee, const char* name, py::object value) {
    // Mirrors Python's own rule for a keyword given twice. For example, `insert(chunks=...)`
    // reaching `with_named(kwargs, "insert", "chunks", list)` raises "insert() got multiple values
    // for keyword argument 'chunks'" before any host call is made.
    if (kwargs.contains(name))
        throw qavo::support::TypeError(std::string(callee) + "() got multiple values for keyword argument '" + name + "'");
    // The caller's keywords are converted to a fresh Python dict and the named option is added
    // last, so the result can be splatted with `**` straight into a host method.
    py::dict named = from_kwargs(kwargs);
    named[name] = std::move(value);
    return named;
}

/// Runs a bound indexer operation without the GIL (the translator below hands host errors back).
template <class Fn>
auto run_op(Fn&& fn) {
    // The C++ indexer runs with the GIL released, so each store adapter below takes the GIL back
    // itself (GilAcquire) before it touches a host object.
    return without_gil(std::forward<Fn>(fn));
}

// Wraps a host object so C++ can carry it without knowing its type. None becomes a null pointer,
// so `object_of(opaque(None))` gives None back again.
gds::Opaque opaque(py::object obj) {
    if (obj.is_none()) return nullptr;
    // The pointer is typed as `void` but always holds a PyRef. `object_of` relies on that when it
    // casts back, so every Opaque it reads must have been made here.
    return std::static_pointer_cast<void>(std::make_shared<PyRef>(std::move(obj)));
}

py::object object_of(const gds::Opaque& o) {
    if (!o) return py::none();
    return std::static_pointer_cast<PyRef>(o)->get();
}

// ---------------------------------------------------------------- Graphiti

class PyGraphitiStore final : public gds::GraphitiGraphRAGDataStore {
public:
    // Keeps the host store in a PyRef for as long as the adapter lives. Every method below reaches
    // the host only through this object.
    explicit PyGraphitiStore(py::object obj) : obj_(std::move(obj)) {}

    // The host's `index_name` attribute is optional: a missing one reads as None. A JSON-like
    // value is passed on as it is; anything else is reduced to its Python truth value.
    Value index_name() const override {
        qavo::binding::GilAcquire gil;
        // Every host call in this file goes through call_host, with the GIL already held by the
        // line before it.
        return call_host([&] {
            py::object name = py::getattr(obj_.get(), "index_name", py::none());
            if (qavo::binding::is_json_like(name)) return to_value(name);
            return Value(PyObject_IsTrue(name.ptr()) == 1);
        });
    }
    void insert(const std::vector<core::Chunk>& chunks, const Kwargs& kwargs) override {
        qavo::binding::GilAcquire gil;
        call_host([&] {
            // Chunk is looked up on every call. Each C++ chunk is rebuilt as that Python class
            // from its id, content and converted metadata.
            py::object chunk_class = py::module_::import("qavo_vodoziv._core.platform.qavo_core.schema").attr("Chunk");
            py::list list;
            for (const auto& c : chunks)
                list.append(chunk_class(py::arg("id") = c.id, py::arg("content") = c.content,
                                        py::arg("metadata") = from_value(c.metadata)));
            // The chunk list goes in as the `chunks` keyword next to the caller's own keywords.
            // The host may answer a coroutine, which drive_awaitable runs to completion before
            // this returns.
            drive_awaitable(obj_.get().attr("insert")(**with_named(kwargs, "insert", "chunks", list)));
        });
    }
    void delete_by_chunk_id(const std::string& chunk_id) override {
        qavo::binding::GilAcquire gil;
        call_host([&] { drive_awaitable(obj_.get().attr("delete_by_chunk_id")(chunk_id)); });
    }
    void delete_by_document_id(const std::string& document_id, const Kwargs& kwargs) override {
        qavo::binding::GilAcquire gil;
        call_host([&] {
            // `document_id` is passed by keyword through with_named, so a caller keyword with the
            // same name raises a TypeError instead of replacing it.
            py::dict named = with_named(kwargs, "delete_by_document_id", "document_id", py::str(document_id));
            drive_awaitable(obj_.get().attr("delete_by_document_id")(**named));
        });
    }
    // Read back by the `_graph_store` property, which casts the indexer's store to this class.
    py::object object() const { return obj_.get(); }

private:
    PyRef obj_;
};

/// The Graphiti indexer's steps open to Python subclasses: a file's chunks written (which
/// `index` and `index_chunks` go through) and the chunk records made from its elements.
struct GraphitiHooks final : qavo::binding::Hooked<ig::GraphitiGraphRAGIndexer, GraphitiHooks> {
    using Hooked::Hooked;
    // The position of each name here is the index that the `hook(0, ...)` and `hook(1, ...)` calls
    // below use.
    static constexpr const char* kHooks[] = {"index_file_chunks", "_create_chunks"};
    Value index_file_chunks(const Value& elements, const std::string& file_id, const Kwargs& kwargs) override {
        // The first lambda is the built-in step. The second calls the Python method with the
        // elements and keywords converted to Python objects, then converts its answer back to a
        // Value.
        return hook(0, [&] { return GraphitiGraphRAGIndexer::index_file_chunks(elements, file_id, kwargs); },
                    [&](py::object fn) { return to_value(fn(from_value(elements), file_id, **from_kwargs(kwargs))); });
    }
    std::vector<core::Chunk> _create_chunks(const std::vector<qavo_vodoziv::model::Element>& elements,
                                            const std::string& file_id) const override {
        return hook(1, [&] { return GraphitiGraphRAGIndexer::_create_chunks(elements, file_id); }, [&](py::object fn) {
            std::vector<core::Chunk> out;
            // The Python step must return an iterable. Each item is turned into a C++ chunk, in
            // the order it comes.
            for (py::handle c : fn(qavo::binding::elements_to_py(elements), file_id)) out.push_back(qavo::binding::chunk_from_py(c));
            return out;
        });
    }
};

// ---------------------------------------------------------------- LightRAG

/// LightRAG's own event loop (the running one, or a new one set as current).
py::object light_rag_loop() {
    // LightRAG's helper is preferred when it can be imported, so the loop matches the one LightRAG
    // itself would pick.
    try {
        return py::module_::import("lightrag.lightrag").attr("always_get_an_event_loop")();
    } catch (py::error_already_set& e) {
        // Only a missing module falls through to plain asyncio. Any other error raised by the
        // helper propagates to the caller.
        if (!e.matches(PyExc_ImportError)) throw;
    }
    py::module_ asyncio = py::module_::import("asyncio");
    try {
        // get_event_loop raises when the thread has no current loop. In that case a new loop is
        // made and set as current, so later calls on this thread find the same loop.
        return asyncio.attr("get_event_loop")();
    } catch (py::error_already_set&) {
        py::object loop = asyncio.attr("new_event_loop")();
        asyncio.attr("set_event_loop")(loop);
        return loop;
    }
}

class PyLightRAGStore final : public gds::BaseLightRAGDataStore {
public:
    explicit PyLightRAGStore(py::object obj) : obj_(std::move(obj)) {}

    void ensure_initialized() override {
        qavo::binding::GilAcquire gil;
        // Called with no arguments, through `run` like the other store operations, so a coroutine
        // it returns is driven on LightRAG's loop.
        run("ensure_initialized", [](py::object f) { return f(); });
    }
    void insert(const std::vector<std::string>& texts, const std::vector<std::string>& ids) override {
        qavo::binding::GilAcquire gil;
        // LightRAG's insert runs LightRAG's loop itself: never on a thread whose loop runs, and
        // always on the loop the store's other calls meet.
        call_host([&] {
            // This call skips `run`'s run_until_complete because LightRAG's insert drives its own
            // loop. It still goes through call_off_loop_with on the same store object, and so
            // reaches the same worker as the store's other calls.
            qavo::binding::call_off_loop_with(obj_.get(), [&] {
                // Texts and ids are matched by position. The n-th id names the n-th text.
                return obj_.get().attr("instance").attr("insert")(py::arg("input") = py::cast(texts),
                                                                  py::arg("ids") = py::cast(ids));
            });
        });
    }
    void map_file_id_to_chunk_ids_using_graph(const std::string& file_id,
                                              const std::vector<std::string>& chunk_ids) override {
        qavo::binding::GilAcquire gil;
        run("map_file_id_to_chunk_ids_using_graph", [&](py::object f) { return f(file_id, py::cast(chunk_ids)); });
    }
    void delete_by_document_id(const std::string& file_id) override {
        qavo::binding::GilAcquire gil;
        run("delete_by_document_id", [&](py::object f) { return f(file_id); });
    }
    void delete_chunk(const std::string& chunk_id) override {
        qavo::binding::GilAcquire gil;
        run("delete", [&](py::object f) { return f(chunk_id); });
    }
    std::map<std::string, gds::HeldChunk> held_chunks(const std::vector<std::string>& chunk_ids) override {
        qavo::binding::GilAcquire gil;
        // A host store without `held_chunks` answers an empty map, as if it held none of the given
        // chunks.
        if (!py::hasattr(obj_.get(), "held_chunks")) return {};
        py::object answer = run("held_chunks", [&](py::object f) { return f(py::cast(chunk_ids)); });
        std::map<std::string, gds::HeldChunk> out;
        // A None answer is treated as no chunks held.
        if (answer.is_none()) return out;
        // Expects a dict from chunk id to a mapping. For example, `{"c1": {"document_id": "d1"}}`
        // gives `c1 -> {"d1", no text}`.
        for (auto item : py::dict(answer)) {
            py::object held = py::reinterpret_borrow<py::object>(item.second);
            // `document_id` is read with `[]`, so a mapping without it raises from the host side.
            // `text` is read with `get` and stays empty when absent or None.
            gds::HeldChunk chunk{py::str(held["document_id"]).cast<std::string>(), std::nullopt};
            py::object text = held.attr("get")("text");
            if (!text.is_none()) chunk.text = py::str(text).cast<std::string>();
            out.emplace(py::str(item.first).cast<std::string>(), std::move(chunk));
        }
        return out;
    }
    std::optional<std::vector<gds::TextHolder>> text_holders(const std::vector<std::string>& texts) override {
        py::gil_scoped_acquire gil;
        // An absent method and a None answer both give nullopt, while an empty list gives an empty
        // vector. Callers can therefore tell "no answer" apart from "no holders".
        if (!py::hasattr(obj_.get(), "text_holders")) return std::nullopt;
        py::object answer = run("text_holders", [&](py::object f) { return f(py::cast(texts)); });
        if (answer.is_none()) return std::nullopt;
        std::vector<gds::TextHolder> out;
        for (auto item : py::list(answer)) {
            py::object holder = py::reinterpret_borrow<py::object>(item);
            // `key` is required. `finished` defaults to False and counts by Python truth.
            // `document_id` is filled only when present and not None.
            gds::TextHolder h{py::str(holder["key"]).cast<std::string>(), std::nullopt,
                              PyObject_IsTrue(holder.attr("get")("finished", false).ptr()) == 1};
            py::object document = holder.attr("get")("document_id");
            if (!document.is_none()) h.document_id = py::str(document).cast<std::string>();
            out.push_back(std::move(h));
        }
        return out;
    }
    void record_documents(const std::vector<std::string>& chunk_ids, const std::vector<std::string>& document_ids) override {
        qavo::binding::GilAcquire gil;
        run("record_documents", [&](py::object f) { return f(py::cast(chunk_ids), py::cast(document_ids)); });
    }
    void delete_document(const std::string& document_id) override {
        qavo::binding::GilAcquire gil;
        run("delete_document", [&](py::object f) { return f(document_id); });
    }
    void record_written(const std::string& file_id, const std::vector<std::string>& chunk_ids,
                        const std::vector<std::string>& document_ids) override {
        qavo::binding::GilAcquire gil;
        // `record_written` is optional on the host. Without it, the write record is skipped
        // silently.
        if (!py::hasattr(obj_.get(), "record_written")) return;
        run("record_written", [&](py::object f) { return f(file_id, py::cast(chunk_ids), py::cast(document_ids)); });
    }
    void delete_written(const std::vector<std::string>& chunk_ids) override {
        qavo::binding::GilAcquire gil;
        // Likewise optional. A host without it keeps no written records to delete.
        if (!py::hasattr(obj_.get(), "delete_written")) return;
        run("delete_written", [&](py::object f) { return f(py::cast(chunk_ids)); });
    }
    std::vector<std::pair<std::string, std::string>> unfinished_chunks(const std::vector<std::string>& document_ids) override {
        qavo::binding::GilAcquire gil;
        // A host without `unfinished_chunks` reports none. Each dict item becomes a pair of its
        // key and its value, both turned to strings, in dict order.
        if (!py::hasattr(obj_.get(), "unfinished_chunks")) return {};
        py::object answer = run("unfinished_chunks", [&](py::object f) { return f(py::cast(document_ids)); });
        std::vector<std::pair<std::string, std::string>> out;
        if (answer.is_none()) return out;
        for (auto item : py::dict(answer)) out.emplace_back(py::str(item.first), py::str(item.second));
        return out;
    }
    py::object object() const { return obj_.get(); }

private:
    /// Runs one store operation on LightRAG's loop (asked for before the call) and answers its
    /// result; off this thread when a loop runs on it, then always in the one worker thread
    /// (and loop) of this store. The caller holds the GIL.
    template <class Call>
    py::object run(const char* name, Call&& call) {
        // Wraps every optional and required LightRAG store call, so each one gets the same GIL,
        // error and thread handling.
        return call_host([&] {
            return qavo::binding::call_off_loop_with(obj_.get(), [&] {
                // The loop is fetched, and if needed set as current, before the store method is
                // called. A coroutine the method creates then has its loop ready on this thread.
                py::object loop = light_rag_loop();
                py::object answer = call(obj_.get().attr(name));
                // The host may define each method as plain or async. Awaitables are run to
                // completion on LightRAG's loop, and plain values are returned unchanged.
                if (py::module_::import("inspect").attr("isawaitable")(answer).cast<bool>())
                    answer = loop.attr("run_until_complete")(answer);
                return answer;
            });
        });
    }
    PyRef obj_;
};

// ---------------------------------------------------------------- LlamaIndex

class PyLlamaIndexStore final : public gds::LlamaIndexGraphRAGDataStore {
public:
    explicit PyLlamaIndexStore(py::object obj) : obj_(std::move(obj)) {
        // The class is matched by name across the whole MRO, so a subclass of the Neo4j store
        // counts as well, and that class never has to be imported here.
        for (py::handle cls : py::type::of(obj_.get()).attr("__mro__"))
            if (py::str(cls.attr("__name__")).cast<std::string>() == "LlamaIndexNeo4jGraphRAGDataStore") neo4j_ = true;
    }
    bool is_neo4j() const override { return neo4j_; }
    // A missing attribute raises through call_host. An attribute set to None becomes a null
    // Opaque.
    gds::Opaque llm() override { return attr("llm"); }
    gds::Opaque embed_model() override { return attr("embed_model"); }
    void delete_by_document_id(const std::string& document_id, const Kwargs& kwargs) override {
        qavo::binding::GilAcquire gil;
        call_host([&] {
            // `document_id` is set first and the caller's keywords are copied over it afterwards.
            // A `document_id` keyword therefore replaces the argument instead of raising, unlike
            // the Graphiti store.
            py::dict named;
            named["document_id"] = document_id;
            for (auto kv : from_kwargs(kwargs)) named[kv.first] = kv.second;
            drive_awaitable(obj_.get().attr("delete_by_document_id")(**named));
        });
    }
    py::object object() const { return obj_.get(); }

private:
    // Takes the GIL itself, because `llm()` and `embed_model()` are called from C++ code that runs
    // without it.
    gds::Opaque attr(const char* name) {
        qavo::binding::GilAcquire gil;
        return call_host([&] { return opaque(obj_.get().attr(name)); });
    }
    PyRef obj_;
    bool neo4j_ = false;
};

/// The LlamaIndex text nodes of `nodes` (a node a Python step made is that object itself). Call
/// with the GIL held.
py::list text_node_objects(const std::vector<gds::TextNode>& nodes) {
    py::list list;
    py::object text_node, embed_mode, source, related;
    // Nodes made by a Python step are passed on as the very object that step returned. Only nodes
    // built in C++ are rebuilt here.
    for (const auto& n : nodes) {
        if (n.host) {
            list.append(object_of(n.host));
            continue;
        }
        // The LlamaIndex schema is imported at most once per call, and only when some node has to
        // be built. A list of host nodes alone never imports it.
        if (!text_node) {
            py::module_ schema = py::module_::import("llama_index.core.schema");
            text_node = schema.attr("TextNode");
            embed_mode = schema.attr("MetadataMode").attr("EMBED");
            source = schema.attr("NodeRelationship").attr("SOURCE");
            related = schema.attr("RelatedNodeInfo");
        }
        // Each node gets its id, text and metadata, with metadata mode EMBED.
        py::object node = text_node(py::arg("id_") = n.id_, py::arg("text") = n.text,
                                    py::arg("metadata") = from_value(n.metadata), py::arg("metadata_mode") = embed_mode);
        // An empty `ref_doc_id` leaves the node without relationships. Otherwise its SOURCE
        // relationship points at that document id.
        if (!n.ref_doc_id.empty()) {
            py::dict relationships;
            relationships[source] = related(py::arg("node_id") = n.ref_doc_id);
            node.attr("relationships") = relationships;
        }
        list.append(node);
    }
    return list;
}

/// Text nodes given from Python: each node object kept as it is.
std::vector<gds::TextNode> text_nodes_of(py::handle nodes) {
    std::vector<gds::TextNode> out;
    // Accepts any iterable of nodes. Only `id_` is copied into C++, and only when it is a str.
    // Text and metadata stay on the kept host object.
    for (py::handle n : nodes) {
        gds::TextNode node;
        node.host = opaque(py::reinterpret_borrow<py::object>(n));
        py::object id = py::getattr(n, "id_", py::none());
        if (py::isinstance<py::str>(id)) node.id_ = id.cast<std::string>();
        out.push_back(std::move(node));
    }
    return out;
}

class PyPropertyGraphIndex final : public gds::PropertyGraphIndex {
public:
    explicit PyPropertyGraphIndex(py::object index) : index_(std::move(index)) {}
    void insert_nodes(const std::vector<gds::TextNode>& nodes) override {
        qavo::binding::GilAcquire gil;
        call_host([&] {
            // The nodes are converted while this thread holds the GIL and before control moves off
            // the loop, so the call below only has to pass the finished list.
            py::list list = text_node_objects(nodes);
            // LlamaIndex runs its extraction with asyncio.run: never on a thread whose loop runs.
            qavo::binding::call_off_loop([&] { return index_.get().attr("insert_nodes")(list); });
        });
    }
    py::object object() const { return index_.get(); }

private:
    PyRef index_;
};

/// The LlamaIndex classes, imported when first needed.
class PyLlamaIndexRuntime final : public gds::LlamaIndexRuntime {
public:
    gds::Opaque implicit_path_extractor() override {
        qavo::binding::GilAcquire gil;
        // Built with no arguments. The extractor module is imported again on each call.
        return call_host([&] { return opaque(extractors().attr("ImplicitPathExtractor")()); });
    }
    gds::Opaque schema_llm_path_extractor(const gds::Opaque& llm,
                                          const std::optional<std::vector<std::string>>& possible_entities,
                                          const std::optional<std::vector<std::string>>& possible_relations,
                                          const gds::Opaque& schema, bool strict, const Value& num_workers,
                                          const Value& max_triplets) override {
        qavo::binding::GilAcquire gil;
        return call_host([&] {
            // The entity and relation names become typing.Literal types. For example, `["PERSON",
            // "PLACE"]` turns into `Literal["PERSON", "PLACE"]`, and nullopt becomes None.
            return opaque(extractors().attr("SchemaLLMPathExtractor")(
                py::arg("llm") = object_of(llm), py::arg("possible_entities") = literal(possible_entities),
                py::arg("possible_relations") = literal(possible_relations),
                py::arg("kg_validation_schema") = object_of(schema), py::arg("strict") = strict,
                py::arg("num_workers") = from_value(num_workers),
                py::arg("max_triplets_per_chunk") = from_value(max_triplets)));
        });
    }
    gds::Opaque dynamic_llm_path_extractor(const gds::Opaque& llm, const Value& max_triplets, const Value& num_workers,
                                           const Value& allowed_entity_types,
                                           const Value& allowed_relation_types) override {
        qavo::binding::GilAcquire gil;
        return call_host([&] {
            return opaque(extractors().attr("DynamicLLMPathExtractor")(
                py::arg("llm") = object_of(llm), py::arg("max_triplets_per_chunk") = from_value(max_triplets),
                py::arg("num_workers") = from_value(num_workers),
                py::arg("allowed_entity_types") = from_value(allowed_entity_types),
                py::arg("allowed_relation_types") = from_value(allowed_relation_types)));
        });
    }
    // Assembles `PropertyGraphIndex.from_existing` keywords from the indexer's parts. The caller's
    // keywords are copied last, so they can replace any of the named ones.
    std::shared_ptr<gds::PropertyGraphIndex> from_existing(const gds::Opaque& llm,
                                                           const std::vector<gds::Opaque>& kg_extractors,
                                                           const gds::Opaque& embed_model, bool embed_kg_nodes,
                                                           gds::LlamaIndexGraphRAGDataStore& store,
                                                           const gds::Opaque& vector_store,
                                                           const Kwargs& kwargs) override {
        qavo::binding::GilAcquire gil;
        return call_host([&] {
            py::list list;
            for (const auto& e : kg_extractors) list.append(object_of(e));
            py::dict named;
            named["llm"] = object_of(llm);
            named["kg_extractors"] = list;
            named["embed_model"] = object_of(embed_model);
            named["embed_kg_nodes"] = embed_kg_nodes;
            // The downcast assumes the store is a PyLlamaIndexStore, which is what this file's
            // constructor builds for every LlamaIndex indexer.
            named["property_graph_store"] = static_cast<PyLlamaIndexStore&>(store).object();
            named["vector_store"] = object_of(vector_store);
            for (auto kv : from_kwargs(kwargs)) named[kv.first] = kv.second;
            py::object cls = py::module_::import("llama_index.core").attr("PropertyGraphIndex");
            // The returned index is wrapped so `_index` can cast it back and show the host object.
            return std::make_shared<PyPropertyGraphIndex>(cls.attr("from_existing")(**named));
        });
    }

private:
    static py::object extractors() { return py::module_::import("llama_index.core.indices.property_graph"); }
    static py::object literal(const std::optional<std::vector<std::string>>& names) {
        if (!names) return py::none();
        // The names go into one tuple, so `Literal.__getitem__` receives them all as a single
        // subscript, just as `Literal["A", "B"]` does in Python.
        py::tuple values(names->size());
        for (size_t i = 0; i < names->size(); ++i) values[i] = py::str((*names)[i]);
        return py::module_::import("typing").attr("Literal").attr("__getitem__")(values);
    }
};

/// The LlamaIndex indexer's steps open to Python subclasses: the text nodes made from a file's
/// elements and their insertion (the extractor choice, which the constructor makes, is reached
/// through the constructor's own builder).
struct LlamaIndexHooks final : qavo::binding::Hooked<ig::LlamaIndexGraphRAGIndexer, LlamaIndexHooks> {
    using Hooked::Hooked;
    // Index 0 is `_create_text_nodes` and index 1 is `_insert_nodes`, matching the hook calls
    // below.
    static constexpr const char* kHooks[] = {"_create_text_nodes", "_insert_nodes"};
    std::vector<gds::TextNode> _create_text_nodes(const std::vector<qavo_vodoziv::model::Element>& elements,
                                                  bool include_metadata, const Value& document_id,
                                                  const Value& chunk_id) override {
        return hook(
            0,
            [&] { return LlamaIndexGraphRAGIndexer::_create_text_nodes(elements, include_metadata, document_id, chunk_id); },
            [&](py::object fn) {
                // The Python step's answer is kept object by object through text_nodes_of. Later
                // insertion therefore hands LlamaIndex those same objects.
                return text_nodes_of(fn(qavo::binding::elements_to_py(elements),
                                        py::arg("include_metadata") = include_metadata,
                                        py::arg("document_id") = from_value(document_id),
                                        py::arg("chunk_id") = from_value(chunk_id)));
            });
    }
    void _insert_nodes(const std::vector<gds::TextNode>& nodes) override {
        // A Python `_insert_nodes` receives LlamaIndex TextNode objects, not C++ records.
        hook(1, [&] { LlamaIndexGraphRAGIndexer::_insert_nodes(nodes); },
             [&](py::object fn) { fn(text_node_objects(nodes)); });
    }
};

// ---------------------------------------------------------------- schema validator

ig::utils::KgSchema schema_shape(py::handle schema) {
    // Records only the schema's structure for the C++ validator to judge. A value that is not a
    // dict gives `is_map = false` and no entries.
    ig::utils::KgSchema out;
    out.is_map = py::isinstance<py::dict>(schema);
    if (!out.is_map) return out;
    for (auto kv : py::reinterpret_borrow<py::dict>(schema)) {
        ig::utils::KgSchema::Entry entry;
        // A key that is not a str is kept as an entry with its flag false and an empty key, so the
        // validator can still report it.
        entry.key_is_string = py::isinstance<py::str>(kv.first);
        if (entry.key_is_string) entry.key = kv.first.cast<std::string>();
        // Only a Python list counts as a list here. Any other value, a tuple included, records
        // just its type name.
        entry.value_is_list = py::isinstance<py::list>(kv.second);
        if (!entry.value_is_list) entry.value_type_name = type_name(kv.second);
        else
            for (py::handle item : kv.second) {
                bool is_str = py::isinstance<py::str>(item);
                // Each list item records whether it is a str, its text when it is one, and its
                // type name. For example, `{"PERSON": ["WORKS_AT"]}` gives one entry, key
                // "PERSON", holding one str item "WORKS_AT".
                entry.items.push_back({is_str, is_str ? item.cast<std::string>() : "", type_name(item)});
            }
        out.entries.push_back(std::move(entry));
    }
    return out;
}

/// A validation schema argument: its null-ness, truth, shape and the object itself.
ig::KgSchemaArg schema_arg(py::object schema) {
    ig::KgSchemaArg out;
    out.is_null = schema.is_none();
    // The schema's Python truth value is recorded apart from its None-ness, so an empty dict reads
    // as given but falsy.
    out.truthy = PyObject_IsTrue(schema.ptr()) == 1;
    // The shape is computed for any value, and `object` keeps the original, so both checks and the
    // extractor can use it.
    out.shape = schema_shape(schema);
    out.object = opaque(schema);
    return out;
}

/// An allowed-type list: its names. Another hashable item can never equal a schema's string
/// type and is left out, as a set difference leaves it; an unhashable one fails as it would.
std::optional<std::vector<std::string>> names_arg(py::handle list) {
    // None means no restriction and gives nullopt, which differs from an empty list giving an
    // empty vector.
    if (list.is_none()) return std::nullopt;
    std::vector<std::string> out;
    // For example, `["PERSON", 3]` gives `["PERSON"]`, while `["PERSON", []]` raises the TypeError
    // that hashing a list raises.
    for (py::handle item : list) {
        if (py::isinstance<py::str>(item)) out.push_back(item.cast<std::string>());
        else if (PyObject_Hash(item.ptr()) == -1) throw py::error_already_set();
    }
    return out;
}

std::optional<Value> optional_value(py::handle obj, bool given) {
    // In this file's callers `given` is "not None", so a None argument counts as not given at all.
    if (!given) return std::nullopt;
    return to_value(obj);
}

/// The parameters of each chunk operation of the indexer contract, as a refused one shows them.
const qavo::support::Settings& contract_parameters(const std::string& operation) {
    using qavo::support::kRequired;
    namespace types = qavo::binding::types;
    // The table is built once, on first use, by the lambda. Later calls share it.
    static const std::map<std::string, qavo::support::Settings> parameters = [] {
        std::map<std::string, qavo::support::Settings> out;
        out["get_file_chunks"] = qavo::support::Settings{{"file_id", "str", kRequired}, {"page", "int", 0}, {"size", "int", 20}};
        out["index_chunks"] = qavo::support::Settings{{"elements", types::kElements, kRequired}};
        out["index_chunk"] = qavo::support::Settings{{"element", types::kElement, kRequired}};
        out["get_chunk"] = qavo::support::Settings{{"chunk_id", "str", kRequired}, {"file_id", "str", kRequired}};
        out["update_chunk"] = qavo::support::Settings{{"element", types::kElement, kRequired}};
        out["update_chunk_metadata"] = qavo::support::Settings{
            {"chunk_id", "str", kRequired}, {"file_id", "str", kRequired}, {"metadata", "Mapping[str, Any]", kRequired}};
        out["delete_chunk"] = qavo::support::Settings{{"chunk_id", "str", kRequired}, {"file_id", "str", kRequired}};
        for (auto& [op, settings] : out) settings.with_others();
        return out;
    }();
    // `at` throws for a name missing from the table. Every name the bind functions below refuse
    // appears in it.
    return parameters.at(operation);
}

/// The operations a back end refuses, each raising before it reads any argument; each shows the
/// parameters of the contract's operation.
template <class Cls, class T>
void refuse(Cls& cls, std::initializer_list<const char*> names) {
    for (const char* name : names) {
        std::string op = name;
        // The operation name is copied into the lambda as a std::string. The `args`/`kwargs`
        // signature accepts any call, so the refusal raises whatever is passed, while `settings`
        // shows the contract's parameters in place of that catch-all.
        cls.def(name, [op](T& self, py::args, py::kwargs) { ig::raise_not_implemented(op, self.class_name()); },
                qavo::binding::settings(contract_parameters(op)), qavo::binding::Typed{{"return", "NoReturn"}});
    }
}

/// What every graph-RAG indexer class shows Python: the mark the abc contract recognises,
/// `_graph_store` (the host's store object), `resolve_entities` and its refusals.
template <class T, class Store, class Cls>
void bind_graph_rag_members(Cls& cls, std::initializer_list<const char*> refused) {
    // Set on the class, not on instances, so subclasses inherit the mark.
    cls.attr("_qavo_graph_rag") = true;
    // The cast assumes the indexer's store is the `Store` adapter type that this class's
    // constructor builds.
    cls.def_property_readonly("_graph_store", [](T& self) { return static_cast<Store&>(*self.graph_store()).object(); });
    // Takes no arguments besides self and returns None.
    cls.def("resolve_entities", [](T&) {},
            "Merges entities that name the same thing after an indexing run; this store needs none, so it "
            "does nothing.");
    refuse<Cls, T>(cls, refused);
}

/// `delete_chunk(chunk_id, file_id)`: the chunk id alone names what goes; `file_id` is taken
/// and not read.
template <class T, class Cls>
void bind_delete_chunk_by_id(Cls& cls) {
    // `file_id` is accepted as any object and ignored. The indexer gets an empty file id and empty
    // keywords, so caller keywords are dropped too.
    cls.def("delete_chunk", [](T& self, const std::string& chunk_id, py::object, py::kwargs) {
        return from_value(run_op([&] { return self.delete_chunk(chunk_id, "", {}); }));
    }, py::arg("chunk_id"), py::arg("file_id"),
       qavo::binding::Typed{{"file_id", "Optional[str]"}, {"return", qavo::binding::types::kResult}});
}

/// The one setting of the Graphiti and LightRAG indexers: the host's graph store.
const qavo::support::Settings kGraphStore{{"graph_store", "Any", qavo::support::kRequired, "the host's graph store"}};

/// The bound class of the LlamaIndex indexer, as its member helpers take it.
using LlamaIndexClass = qavo::binding::Class<ig::LlamaIndexGraphRAGIndexer, LlamaIndexHooks, qavo_vodoziv::indexer::BaseIndexer,
                                   std::shared_ptr<ig::LlamaIndexGraphRAGIndexer>>;

/// Binds the schema validator's `validate_kg_schema`.
void bind_schema_validator_functions(py::module_& m) {
    using qavo::binding::core_module;
    core_module(m, kSchemaValidator)
        .def("validate_kg_schema",
             [](py::object kg_validation_schema, py::object allowed_entity_types, py::object allowed_relation_types) {
                 ig::utils::validate_kg_schema(schema_shape(kg_validation_schema), names_arg(allowed_entity_types),
                                               names_arg(allowed_relation_types));
             },
             py::arg("kg_validation_schema"), py::arg("allowed_entity_types") = py::none(),
             py::arg("allowed_relation_types") = py::none());
}

/// Binds GraphitiGraphRAGIndexer.
void bind_graphiti_graph_rag_indexer(py::module_& m) {
    using qavo::binding::bind_indexer;
    // Bound with GraphitiHooks, so a Python subclass's `index_file_chunks` and `_create_chunks`
    // are used in place of the built-in steps.
    auto graphiti = bind_indexer<ig::GraphitiGraphRAGIndexer, GraphitiHooks>(m, kGraphiti, "GraphitiGraphRAGIndexer",
                                                                             "Indexer for GraphRAG using Graphiti.");
    // Graphiti refuses four contract operations. `delete_chunk` is not among them; it is bound by
    // id on the next line.
    bind_graph_rag_members<ig::GraphitiGraphRAGIndexer, PyGraphitiStore>(
        graphiti,
        {"get_file_chunks", "get_chunk", "update_chunk", "update_chunk_metadata"});
    bind_delete_chunk_by_id<ig::GraphitiGraphRAGIndexer>(graphiti);
    graphiti
        .def("__init__", qavo::binding::hooked_init<GraphitiHooks>([](py::object graph_store) {
                 auto store = std::make_shared<PyGraphitiStore>(graph_store);
                 return run_op([&] { return std::make_shared<GraphitiHooks>(store); });
             }),
             py::detail::is_new_style_constructor(), qavo::binding::settings(kGraphStore))
        .def("_create_chunks", [](const ig::GraphitiGraphRAGIndexer& self, py::handle elements, const std::string& file_id) {
                 auto records = qavo::binding::elements_from_py(elements);
                 // The qualified call skips the hook, so `super()._create_chunks` inside a Python
                 // step reaches this built-in version instead of calling the step again.
                 return run_op([&] { return self.GraphitiGraphRAGIndexer::_create_chunks(records, file_id); });
             },
             py::arg("elements"), py::arg("file_id"))
        .def("index",
             [](ig::GraphitiGraphRAGIndexer& self, py::object elements, py::kwargs kwargs) {
                 // The elements are checked and converted under the GIL, before `index` runs
                 // without it.
                 Value v = qavo::binding::element_list_arg(elements, "index", "elements", true);
                 Kwargs k = to_kwargs(kwargs);
                 return from_value(run_op([&] { return self.index(v, k); }));
             },
             py::arg("elements"),
             "Writes chunk maps of one document into the Graphiti store (through `index_file_chunks`, with "
             "the `document_id` keyword as the file id); answers {\"success\", \"error_message\", \"total\"}.")
        .def("delete",
             [](ig::GraphitiGraphRAGIndexer& self, py::object file_id, py::object chunk_id, py::object entity_id,
                py::kwargs kwargs) {
                 // Each of the three ids is passed on only when it is not None. For example,
                 // `delete(chunk_id="c1")` gives the indexer `f = nullopt, c = "c1", e = nullopt`.
                 auto f = optional_value(file_id, !file_id.is_none());
                 auto c = optional_value(chunk_id, !chunk_id.is_none());
                 auto e = optional_value(entity_id, !entity_id.is_none());
                 Kwargs k = to_kwargs(kwargs);
                 return from_value(run_op([&] { return self.delete_(f, c, e, k); }));
             },
             py::arg("file_id") = py::none(), py::arg("chunk_id") = py::none(), py::arg("entity_id") = py::none(),
             "Deletes what the store keeps under `file_id` or `chunk_id` (`entity_id` is not supported); "
             "answers {\"success\", \"error_message\"}.");
}

/// Binds LightRAGGraphRAGIndexer.
void bind_light_rag_graph_rag_indexer(py::module_& m) {
    using qavo::binding::bind_indexer;
    // LightRAG is bound without a hooks class, so a Python subclass cannot replace its internal
    // steps.
    auto light = bind_indexer<ig::LightRAGGraphRAGIndexer>(m, kLightRAG, "LightRAGGraphRAGIndexer",
                                                           "Indexer for graph RAG using LightRAG.");
    // The constructor takes only the graph store. The indexer is built without the GIL, and the
    // store adapter's calls reacquire it.
    light.def(py::init([](py::object graph_store) {
                  auto store = std::make_shared<PyLightRAGStore>(graph_store);
                  return run_op([&] { return std::make_shared<ig::LightRAGGraphRAGIndexer>(store); });
              }),
              qavo::binding::settings(kGraphStore));
    // LightRAG refuses every chunk operation except `delete_chunk`, which is bound by id next.
    bind_graph_rag_members<ig::LightRAGGraphRAGIndexer, PyLightRAGStore>(
        light,
        {"get_file_chunks", "index_chunks", "index_chunk", "get_chunk", "update_chunk", "update_chunk_metadata"});
    bind_delete_chunk_by_id<ig::LightRAGGraphRAGIndexer>(light);
}

/// Binds the LlamaIndex indexer's constructor, which reads the options and calls back a
/// subclass's own extractor choice.
void def_llama_index_graph_rag_indexer_init(LlamaIndexClass& llama) {
    using Llama = ig::LlamaIndexGraphRAGIndexer;
    // The shown defaults for `strict_mode`, `max_triplets_per_chunk` and `num_workers` are read
    // from a default-built options object, so the signature matches what C++ uses.
    const ig::LlamaIndexOptions defaults;
    static const qavo::support::Settings kSettings{
        {"graph_store", "Any", qavo::support::kRequired, "the host's LlamaIndex property graph store"},
        {"allowed_entity_types", "Optional[Sequence[str]]", nullptr, "the entity kinds extracted; default: any"},
        {"allowed_relation_types", "Optional[Sequence[str]]", nullptr, "the relation kinds extracted; default: any"},
        {"kg_validation_schema", "Any", nullptr, "the relations allowed between entity kinds"},
        {"strict_mode", "bool", defaults.strict_mode, "only what the schema allows kept"},
        {"kg_extractors", "Optional[Sequence[Any]]", nullptr, "the extractors used; default: built from the settings"},
        {"vector_store", "Any", nullptr, "the host's vector store"},
        {"max_triplets_per_chunk", "int", defaults.max_triplets_per_chunk, "triplets extracted from one chunk"},
        {"num_workers", "int", defaults.num_workers, "extractions run at once"}};
    llama
        .def("__init__",
             [](py::detail::value_and_holder& v_h, py::object graph_store, py::object allowed_entity_types,
                py::object allowed_relation_types, py::object kg_validation_schema, bool strict_mode,
                py::object kg_extractors, py::object vector_store, py::object max_triplets_per_chunk,
                py::object num_workers, py::kwargs kwargs) {
                 // Checked first, before any option is converted or any object is built.
                 if (graph_store.is_none()) throw qavo::support::TypeError("graph_store is required");
                 // The Python instance being constructed. It is used to look up the subclass's own
                 // `_build_kg_extractors` and to call it later.
                 py::handle self(reinterpret_cast<PyObject*>(v_h.inst));
                 ig::LlamaIndexOptions o;
                 o.allowed_entity_types = to_value(allowed_entity_types);
                 o.allowed_relation_types = to_value(allowed_relation_types);
                 // The schema keeps its None-ness, truth, shape and original object, so both
                 // validation and the extractors can use it.
                 o.kg_validation_schema = schema_arg(kg_validation_schema);
                 o.strict_mode = strict_mode;
                 // None leaves `kg_extractors` unset in the options, so the indexer builds the
                 // extractors from the other settings.
                 if (!kg_extractors.is_none()) {
                     std::vector<gds::Opaque> list;
                     for (py::handle e : kg_extractors) list.push_back(opaque(py::reinterpret_borrow<py::object>(e)));
                     o.kg_extractors = std::move(list);
                 }
                 // A None vector store becomes a null Opaque, and is given back to from_existing
                 // as None.
                 o.vector_store = opaque(vector_store);
                 o.max_triplets_per_chunk = to_value(max_triplets_per_chunk);
                 o.num_workers = to_value(num_workers);
                 // A subclass's own extractor choice is called by name with the caller's objects.
                 static const char* const kBuilder[] = {"_build_kg_extractors"};
                 // A nonzero count means the subclass defines its own `_build_kg_extractors`. Only
                 // then is a builder set. Otherwise C++ uses its built-in choice.
                 if (qavo::binding::find_overrides(self, py::type::of<Llama>(), kBuilder, 1) != 0) {
                     // Held as PyRef: the options are released without the GIL.
                     auto given = std::make_shared<std::vector<std::shared_ptr<PyRef>>>();
                     // The caller's original objects are kept in this fixed order, so `g[0]`
                     // through `g[4]` line up with the keywords below. The Value arguments the
                     // builder receives are ignored in their favour; only `llm` and `strict` are
                     // taken from the call.
                     for (py::object* arg : {&allowed_entity_types, &allowed_relation_types, &kg_validation_schema,
                                             &max_triplets_per_chunk, &num_workers})
                         given->push_back(std::make_shared<PyRef>(*arg));
                     o.kg_extractor_builder = [self, given](const gds::Opaque& llm, const Value&, const Value&,
                                                            const ig::KgSchemaArg&, bool strict, const Value&,
                                                            const Value&) {
                         // The builder runs inside C++ construction, with the GIL released, so it
                         // takes the GIL back before calling Python.
                         qavo::binding::GilAcquire gil;
                         const auto& g = *given;
                         return call_host([&] {
                             py::object answer = self.attr("_build_kg_extractors")(
                                 py::arg("llama_index_llm") = object_of(llm),
                                 py::arg("allowed_entity_types") = g[0]->get(),
                                 py::arg("allowed_relation_types") = g[1]->get(),
                                 py::arg("kg_validation_schema") = g[2]->get(), py::arg("strict_mode") = strict,
                                 py::arg("max_triplets_per_chunk") = g[3]->get(), py::arg("num_workers") = g[4]->get());
                             std::vector<gds::Opaque> list;
                             // The override must answer an iterable. Each extractor in it is kept
                             // as a host object.
                             for (py::handle e : answer) list.push_back(opaque(py::reinterpret_borrow<py::object>(e)));
                             return list;
                         });
                     };
                 }
                 Kwargs k = to_kwargs(kwargs);
                 auto store = std::make_shared<PyLlamaIndexStore>(graph_store);
                 auto runtime = std::make_shared<PyLlamaIndexRuntime>();
                 std::shared_ptr<LlamaIndexHooks> obj =
                     run_op([&] { return std::make_shared<LlamaIndexHooks>(store, runtime, std::move(o), k); });
                 // Overrides are bound only once the object exists, so the hooked steps turn to
                 // Python from here on. The builder does not depend on this, because it calls
                 // `self` directly.
                 obj->qavo_bind_overrides(self);
                 std::shared_ptr<Llama> holder = std::move(obj);
                 // Initialises the instance by hand, like a pybind11 factory: the value pointer is
                 // set, then init_instance takes a copy of the shared holder.
                 v_h.value_ptr() = holder.get();
                 v_h.type->init_instance(v_h.inst, &holder);
             },
             py::detail::is_new_style_constructor(), qavo::binding::settings(kSettings));
}

/// Binds the LlamaIndex indexer's built-in steps.
void def_llama_index_graph_rag_indexer_steps(LlamaIndexClass& llama) {
    using Llama = ig::LlamaIndexGraphRAGIndexer;
    llama
        // The built-in steps (`super()` in an override reaches these). The extractor choice needs
        // no indexer, so an override may call it while the constructor runs.
        .def("_build_kg_extractors",
             [](py::object, py::object llama_index_llm, py::object allowed_entity_types,
                py::object allowed_relation_types, py::object kg_validation_schema, bool strict_mode,
                py::object max_triplets_per_chunk, py::object num_workers) {
                 // A fresh runtime is made on each call, so this step works before any indexer
                 // exists, including from an override called during construction.
                 PyLlamaIndexRuntime runtime;
                 auto llm = opaque(llama_index_llm);
                 Value entities = to_value(allowed_entity_types), relations = to_value(allowed_relation_types);
                 Value max = to_value(max_triplets_per_chunk), workers = to_value(num_workers);
                 auto schema = schema_arg(kg_validation_schema);
                 auto list = run_op([&] {
                     return Llama::build_kg_extractors(runtime, llm, entities, relations, schema, strict_mode, max,
                                                       workers);
                 });
                 py::list out;
                 for (const auto& e : list) out.append(object_of(e));
                 return out;
             },
             py::arg("llama_index_llm"), py::arg("allowed_entity_types"), py::arg("allowed_relation_types"),
             py::arg("kg_validation_schema"), py::arg("strict_mode"), py::arg("max_triplets_per_chunk"),
             py::arg("num_workers"))
        .def("_create_text_nodes",
             [](Llama& self, py::handle elements, bool include_metadata, py::object document_id, py::object chunk_id,
                py::kwargs) {
                 auto records = qavo::binding::elements_from_py(elements);
                 Value doc = to_value(document_id), chunk = to_value(chunk_id);
                 // The qualified call skips the hook, so `super()._create_text_nodes` inside a
                 // Python step reaches the built-in version.
                 auto nodes = run_op([&] { return self.Llama::_create_text_nodes(records, include_metadata, doc, chunk); });
                 // Nodes built in C++ are turned into new LlamaIndex TextNode objects for the
                 // caller.
                 return text_node_objects(nodes);
             },
             py::arg("elements"), py::arg("include_metadata") = true, py::arg("document_id") = py::none(),
             py::arg("chunk_id") = py::none())
        .def("_insert_nodes",
             [](Llama& self, py::handle nodes) {
                 // The given node objects are kept as they are. Insertion passes them to
                 // LlamaIndex without rebuilding them.
                 auto list = text_nodes_of(nodes);
                 run_op([&] { self.Llama::_insert_nodes(list); });
             },
             py::arg("nodes"));
}

/// Binds LlamaIndexGraphRAGIndexer: its members, constructor, steps, store views and `index_file_chunks`.
void bind_llama_index_graph_rag_indexer(py::module_& m) {
    using qavo::binding::bind_indexer;
    using Llama = ig::LlamaIndexGraphRAGIndexer;
    auto llama = bind_indexer<Llama, LlamaIndexHooks>(m, kLlamaIndex, "LlamaIndexGraphRAGIndexer",
                                                      "Indexer for graph RAG using LlamaIndex.");
    // LlamaIndex refuses every chunk operation, `delete_chunk` included, so no by-id delete is
    // bound for it.
    bind_graph_rag_members<Llama, PyLlamaIndexStore>(
        llama,
        {"get_file_chunks", "index_chunks", "index_chunk", "get_chunk", "update_chunk", "update_chunk_metadata",
         "delete_chunk"});
    def_llama_index_graph_rag_indexer_init(llama);
    def_llama_index_graph_rag_indexer_steps(llama);
    llama
        .def_property_readonly("_index",
                               [](ig::LlamaIndexGraphRAGIndexer& self) {
                                   // The cast relies on the index having been built by
                                   // PyLlamaIndexRuntime::from_existing.
                                   return static_cast<PyPropertyGraphIndex&>(*self.index()).object();
                               })
        .def_property_readonly("_strict_mode", &ig::LlamaIndexGraphRAGIndexer::strict_mode)
        .def("index_file_chunks",
             [](ig::LlamaIndexGraphRAGIndexer& self, py::object elements, py::object file_id, py::kwargs kwargs) {
                 Value v = qavo::binding::element_list_arg(elements, "index_file_chunks", "elements", true);
                 // A None file id becomes an empty string. Any other value is passed through
                 // `str()`, so `7` becomes "7".
                 std::string f = file_id.is_none() ? "" : py::str(file_id).cast<std::string>();
                 Kwargs k = to_kwargs(kwargs);
                 return from_value(run_op([&] { return self.index_file_chunks(v, f, k); }));
             },
             py::arg("elements"), py::arg("file_id"),
             qavo::binding::Typed{{"elements", qavo::binding::types::kElements}, {"file_id", "Optional[str]"},
                                  {"return", qavo::binding::types::kResult}});
}

}  // namespace

void init_indexer_graph_rag(py::module_& m) {
    // Each binder registers its names in its own submodule. The schema validator goes first, then
    // the three indexers.
    bind_schema_validator_functions(m);
    bind_graphiti_graph_rag_indexer(m);
    bind_light_rag_graph_rag_indexer(m);
    bind_llama_index_graph_rag_indexer(m);
}
