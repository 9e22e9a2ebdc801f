// The regulation graph indexer: each chunk's knowledge-graph payload written into a graph store
// under one index namespace, read back, replaced and deleted (see graph_indexer.hpp).
#include "qavo_vodoziv/indexer/graph/regulation/graph_indexer.hpp"
#include "qavo_vodoziv/indexer/private_metadata.hpp"

#include <set>

#include "qavo_vodoziv/indexer/graph/regulation/chunk_deletion/chunk_deleter_factory.hpp"
#include "qavo_vodoziv/indexer/graph/regulation/chunk_retrieval/chunk_reader_factory.hpp"
#include "qavo_vodoziv/indexer/graph/regulation/chunk_write/chunk_writer_factory.hpp"
#include "qavo_vodoziv/indexer/utils/indexer_common.hpp"
#include "qavo_vodoziv/utils/graph_namespace_utils.hpp"
#include "qavo_vodoziv/utils/id_regulation/id_regulation_constants.hpp"
#include "support/core/errors.hpp"
#include "support/json/pyfmt.hpp"
#include "support/json/pyjson.hpp"

namespace qavo_vodoziv::indexer::graph::regulation {

namespace ids = qavo_vodoziv::utils::id_regulation;
namespace gns = qavo_vodoziv::utils::graph_namespace_utils;
namespace pyfmt = qavo::support::pyfmt;
using qavo::support::KeyError;
using qavo::support::TypeError;
using qavo::support::ValueError;

namespace {

// The key under which the Chunk node's properties carry the serialised payload.
// _augment_chunk_node clears it before each rebuild and sets it again afterwards.
const std::string kJsonKey(ids::CHUNK_ELEMENT_JSON_KEY);
const std::string kOrderKey(ids::CHUNK_ORDER_KEY);
// A chunk with no "structure" field gets this value, both when it is first indexed and when a
// metadata patch rebuilds it.
const std::string kUncategorized = "uncategorized";

using qavo::support::truthy;

/// The text form Python's str() gives a metadata value.
std::string text_of(const Value& v) { return pyfmt::str(v); }

// Returns the chunk's metadata map. It throws TypeError when the chunk or its metadata is not a
// map, and yields a shared empty map when the key is absent. Callers get a reference into
// `element`, or into the static empty map, so the result must not outlive the chunk it came from.
const Value& metadata_of(const Value& element) {
    static const Value empty = Value::object();
    if (!element.is_object()) throw TypeError("a chunk must be a map");
    auto it = element.find("metadata");
    if (it == element.end()) return empty;
    if (!it->is_object()) throw TypeError("a chunk's metadata must be a map");
    return *it;
}

// Fills only the first "{chunk_id}" and the first "{file_id}" in the template. A second occurrence
// of either placeholder stays as written.
std::string fill_ids(std::string_view tmpl, const std::string& chunk_id, const std::string& file_id) {
    std::string out(tmpl);
    auto put = [&out](const std::string& key, const std::string& value) {
        size_t at = out.find(key);
        if (at != std::string::npos) out.replace(at, key.size(), value);
    };
    put("{chunk_id}", chunk_id);
    put("{file_id}", file_id);
    return out;
}

std::string payload_json(const Value& element, const Value& meta) {
    Value payload = Value::object();
    payload["text"] = element.at("text");
    auto st = element.find("structure");
    payload["structure"] = st == element.end() ? Value(kUncategorized) : *st;
    payload["metadata"] = without_private_keys(meta);
    qavo::support::pyjson::DumpOptions options;
    options.ensure_ascii = false;
    return qavo::support::pyjson::dumps(payload, options);
}

// Gives every write answer the same three count keys. Failures reuse it with zeros so callers can
// always read them.
Value write_counts(long long nodes, long long edges, long long skipped) {
    Value out = Value::object();
    out["nodes_written"] = nodes;
    out["edges_written"] = edges;
    out["edges_skipped"] = skipped;
    return out;
}

// The failure answer of a single-chunk operation: status false with `message`, the chunk id, and
// zero write counts.
Value single_failure(const std::string& message, const std::string& chunk_id) {
    Value out = status_map(false, message);
    out["chunk_id"] = chunk_id;
    out.update(write_counts(0, 0, 0));
    return out;
}

// Returns "" when the key is absent or falsy, so a missing chunk_id becomes the empty string here
// instead of throwing. The validation step raises that error later, inside the caller's try.
std::string metadata_text(const Value& meta, const char* key) {
    auto it = meta.find(key);
    if (it == meta.end() || !truthy(*it)) return "";
    return text_of(*it);
}

/// The graph items a chunk's metadata lists under `key` (none when absent or null), each
/// namespaced by `namespaced`, given the index name among its properties, and read by `read`.
template <class Item, class Namespaced, class Read>
std::vector<Item> stamped_items(const Value& meta, const char* key, const std::string& index_name,
                                const Namespaced& namespaced, const Read& read) {
    std::vector<Item> out;
    auto items = meta.find(key);
    // A present but null list counts as empty. Any other non-list value is a type error.
    if (items == meta.end() || items->is_null()) return out;
    if (!items->is_array()) throw TypeError(std::string("a chunk's '") + key + "' must be a list");
    for (const Value& item : *items) {
        // Namespacing comes before the index_name stamp, so the stamp lands on the namespaced copy
        // and the caller's map is left untouched.
        Value dict = namespaced(item);
        Value props = Value::object();
        auto p = dict.find("properties");
        // Properties that are missing or not a map are replaced by an empty map. The index name is
        // then the only property the item gets.
        if (p != dict.end() && p->is_object()) props = *p;
        props["index_name"] = index_name;
        dict["properties"] = std::move(props);
        out.push_back(read(dict));
    }
    return out;
}

}  // namespace

GraphIndexer::GraphIndexer(GraphCapabilityPtr graph_capability, std::string index_name, bool use_namespaced_id,
                           std::optional<bool> requires_id_namespacing) {
    // An index name made only of whitespace, such as " \t", counts as empty and is rejected.
    if (index_name.find_first_not_of(" \t\n\r\f\v") == std::string::npos) {
        throw ValueError("`index_name` must be a non-empty, non-whitespace string");
    }
    // An unset namespacing option is pinned to false only when namespaced ids are off. Otherwise
    // it stays unset and goes to get_chunk_writer as-is.
    if (!requires_id_namespacing && !use_namespaced_id) requires_id_namespacing = false;
    graph_capability_ = std::move(graph_capability);
    index_name_ = std::move(index_name);
    use_namespaced_id_ = use_namespaced_id;
    requires_id_namespacing_ = requires_id_namespacing;
    logger_ = qavo::platform::qavo_core::LoggerManager().get_logger("GraphIndexer");
}

void GraphIndexer::set_logger_name(const std::string& name) {
    logger_ = qavo::platform::qavo_core::LoggerManager().get_logger(name);
}

template <class Fn>
auto GraphIndexer::in_transaction(Fn&& fn) -> decltype(fn()) {
    // Stores other than Neo4j get no transaction. `fn` runs once, unwrapped and without retries.
    Neo4jGraphCapability* neo4j = as_neo4j(graph_capability_);
    if (neo4j == nullptr) return fn();
    // A transient failure (a deadlock with a concurrent writer) rolled the whole transaction
    // back, so it is run again, a few times at most.
    for (int attempt = 0;; ++attempt) {
        try {
            // One fresh transaction per attempt. A retry repeats the delete and the write from the
            // start.
            Neo4jGraphCapability::Transaction tx(*neo4j);
            if constexpr (std::is_void_v<decltype(fn())>) {
                fn();
                tx.commit();
                return;
            } else {
                auto result = fn();
                tx.commit();
                return result;
            }
        } catch (const qavo::platform::qavo_datastore::Neo4jTransientError&) {
            // Attempts 0, 1 and 2 mean at most three runs. The third transient failure is rethrown
            // to the caller.
            if (attempt >= 2) throw;
            logger_->warning("A graph transaction met a transient store error; running it again.");
        }
    }
}

// ---- strategies ----

chunk_deletion::ChunkDeleterPtr GraphIndexer::_get_chunk_deleter() {
    // Each strategy is built on first use and then cached. The writer asked for
    // requires_id_namespacing is therefore the same one that later writes.
    if (!chunk_deleter_) chunk_deleter_ = chunk_deletion::get_chunk_deleter(graph_capability_, use_namespaced_id_);
    return chunk_deleter_;
}

chunk_write::ChunkWriterPtr GraphIndexer::_get_chunk_writer() {
    if (!chunk_writer_) {
        chunk_writer_ = chunk_write::get_chunk_writer(graph_capability_, use_namespaced_id_, requires_id_namespacing_);
    }
    return chunk_writer_;
}

chunk_retrieval::ChunkReaderPtr GraphIndexer::_get_chunk_reader() {
    if (!chunk_reader_) chunk_reader_ = chunk_retrieval::get_chunk_reader(graph_capability_, use_namespaced_id_);
    return chunk_reader_;
}

// ---- validation and payload ----

void GraphIndexer::_validate_chunk(const Value& chunk) {
    const Value& meta = metadata_of(chunk);
    for (const char* key : {"chunk_id", "file_id"}) {
        auto it = meta.find(key);
        // Both ids must be present and truthy, so a null or empty chunk_id fails here with the key
        // named.
        if (it == meta.end() || !truthy(*it)) {
            throw ValueError(std::string("Missing required metadata field: '") + key + "'");
        }
    }
}

Value& GraphIndexer::_parse_graph_metadata(Value& chunk) {
    // Called only for its type checks. The metadata reference is taken after a missing map has
    // been inserted.
    metadata_of(chunk);
    if (!chunk.contains("metadata")) chunk["metadata"] = Value::object();
    Value& meta = chunk["metadata"];
    // Only the presence of both keys is checked. Null values pass here and are treated as empty
    // lists when stamped.
    if (!meta.contains("nodes") || !meta.contains("edges")) {
        auto it = meta.find("chunk_id");
        throw ValueError(std::string(GRAPH_METADATA_MISSING_MSG) + (it == meta.end() ? std::string("unknown") : text_of(*it)));
    }
    return meta;
}

Value GraphIndexer::_resolve_chunk_order(const Value& meta) {
    auto it = meta.find("chunk_index");
    // chunk_index wins unless it is null. For example, {chunk_index: null, order: 3} gives 3, and
    // a map with neither key gives null.
    if (it != meta.end() && !it->is_null()) return *it;
    auto ord = meta.find("order");
    return ord == meta.end() ? Value() : *ord;
}

void GraphIndexer::_augment_chunk_node(const Value& element, Value& meta) {
    // A chunk whose node list is missing or null gets no payload at all, and neither does one with
    // no node of type "Chunk".
    auto nodes = meta.find("nodes");
    if (nodes == meta.end() || nodes->is_null()) return;
    if (!nodes->is_array()) throw TypeError("a chunk's 'nodes' must be a list");
    Value* chunk_node = nullptr;
    for (Value& node : *nodes) {
        if (!node.is_object()) throw TypeError("graph nodes must be maps");
        auto t = node.find("type");
        // Only the first node typed "Chunk" receives the payload. Any later Chunk nodes are left
        // as they are.
        if (t != node.end() && t->is_string() && t->get_ref<const std::string&>() == "Chunk") {
            chunk_node = &node;
            break;
        }
    }
    if (chunk_node == nullptr) return;
    if (!chunk_node->contains("properties") || (*chunk_node)["properties"].is_null()) {
        (*chunk_node)["properties"] = Value::object();
    }
    Value& props = (*chunk_node)["properties"];
    if (!props.is_object()) throw TypeError("a node's properties must be a map");
    // The old payload and order come off first, so the metadata serialised below never contains an
    // earlier payload.
    props.erase(kJsonKey);
    Value stale;
    // The previous order is kept aside. A chunk whose metadata names no order keeps the one it was
    // stored with.
    if (auto o = props.find(kOrderKey); o != props.end()) {
        stale = *o;
        props.erase(kOrderKey);
    }
    // Text is required only when a Chunk node exists, because the early returns above skip this
    // check.
    if (!element.contains("text")) throw KeyError("text");
    // The payload holds the metadata as it stands now, with this node free of any earlier
    // payload, so indexing the same maps again never nests one payload inside the next.
    std::string json = payload_json(element, meta);
    Value order = _resolve_chunk_order(meta);
    if (order.is_null()) order = stale;
    Value& props_after = (*chunk_node)["properties"];
    props_after[kJsonKey] = std::move(json);
    // A null order is never written. The order key stays absent rather than being stored as null.
    if (!order.is_null()) props_after[kOrderKey] = order;
}

Value& GraphIndexer::_validate_and_parse(Value& element) {
    _validate_chunk(element);
    Value& meta = _parse_graph_metadata(element);
    // `element` and `meta` alias: serialise from a copy of the element's other fields.
    Value shell = Value::object();
    // The shell copies only text and structure. Those are the only element fields payload_json
    // reads.
    if (element.contains("text")) shell["text"] = element["text"];
    if (element.contains("structure")) shell["structure"] = element["structure"];
    _augment_chunk_node(shell, meta);
    return meta;
}

// ---- stamping ----

std::optional<std::string> GraphIndexer::_id_namespace_prefix() {
    // Asks the writer, not the constructor argument. Ids get the index name as prefix only when
    // that writer requires namespacing.
    if (_get_chunk_writer()->requires_id_namespacing()) return index_name_;
    return std::nullopt;
}

Node GraphIndexer::_dict_to_node(const Value& node_dict) {
    if (!node_dict.is_object()) throw TypeError("graph nodes must be maps");
    auto id = node_dict.find("id");
    if (id == node_dict.end()) throw KeyError("id");
    if (!id->is_string()) throw TypeError("a node id must be a string, got " + qavo::support::pyfmt::type_name(*id));
    Node node;
    node.id = id->get<std::string>();
    auto t = node_dict.find("type");
    // A missing, null or otherwise falsy type falls back to "Node". Non-string types are turned
    // into text, so 5 becomes "5".
    node.type = t != node_dict.end() && truthy(*t) ? text_of(*t) : std::string("Node");
    auto p = node_dict.find("properties");
    if (p != node_dict.end() && !p->is_null()) {
        if (!p->is_object()) throw TypeError("a node's properties must be a map");
        node.metadata = *p;
    }
    return node;
}

Edge GraphIndexer::_dict_to_edge(const Value& edge_dict) {
    if (!edge_dict.is_object()) throw TypeError("graph edges must be maps");
    auto text = [&edge_dict](const char* key) {
        auto it = edge_dict.find(key);
        if (it == edge_dict.end()) throw KeyError(key);
        if (!it->is_string()) throw TypeError(std::string("edge '") + key + "' must be a string");
        return it->get<std::string>();
    };
    auto optional_text = [&edge_dict](const char* key) -> std::optional<std::string> {
        auto it = edge_dict.find(key);
        if (it == edge_dict.end() || it->is_null()) return std::nullopt;
        // Endpoint types are optional and turned into text, so a non-string type still gives a
        // label. Type, source and target, by contrast, must be strings.
        return pyfmt::str(*it);
    };
    Edge edge;
    edge.type = text("type");
    edge.source_id = text("source");
    edge.target_id = text("target");
    edge.source_type = optional_text("source_type");
    edge.target_type = optional_text("target_type");
    auto p = edge_dict.find("properties");
    if (p != edge_dict.end() && !p->is_null()) {
        if (!p->is_object()) throw TypeError("an edge's properties must be a map");
        edge.metadata = *p;
    }
    return edge;
}

std::vector<Node> GraphIndexer::_stamp_nodes(const Value& meta) {
    // The prefix is looked up once per call and shared by every node of the chunk.
    const std::optional<std::string> prefix = _id_namespace_prefix();
    return stamped_items<Node>(
        meta, "nodes", index_name_, [&](const Value& node_map) { return gns::build_namespaced_node_dict(node_map, prefix); },
        [&](const Value& dict) { return _dict_to_node(dict); });
}

std::vector<Edge> GraphIndexer::_stamp_edges(const Value& meta) {
    const std::optional<std::string> prefix = _id_namespace_prefix();
    return stamped_items<Edge>(
        meta, "edges", index_name_,
        [&](const Value& edge_map) {
            // Checked before namespacing, so a bad edge fails with the same errors whether or not
            // ids are prefixed.
            if (!edge_map.is_object()) throw TypeError("graph edges must be maps");
            if (!edge_map.contains("type")) throw KeyError("type");
            return gns::build_namespaced_edge_dict(edge_map, prefix);
        },
        [&](const Value& dict) { return _dict_to_edge(dict); });
}

// ---- results ----

Value GraphIndexer::_build_zero_write_counts() { return write_counts(0, 0, 0); }

Value GraphIndexer::_build_index_error(const std::string& error, long long element_count) {
    logger_->error(pyfmt::format("Failed to index %d chunk(s) into index_name=%s: %s", {element_count, index_name_, error}),
                   error);
    // A failed batch reports a total of 0 whatever its size. The chunk count appears only in the
    // log line.
    Value out = with_total(status_map(false, error), 0);
    out.update(_build_zero_write_counts());
    return out;
}

Value GraphIndexer::_write_subgraph(const std::vector<Node>& nodes, const std::vector<Edge>& edges,
                                    int skip_log_level) {
    auto [nodes_written, edges_written] = _get_chunk_writer()->upsert_subgraph(nodes, edges, skip_log_level);
    // Edges the writer did not write are reported as skipped. For example, 10 stamped edges with 7
    // written gives edges_skipped 3.
    return write_counts(nodes_written, edges_written, static_cast<long long>(edges.size()) - edges_written);
}

// ---- deletion ----

namespace {

/// The answer of a delete: success when `error` is empty, the id under its key, the counts.
Value deletion_answer(const std::string& error, const char* id_key, const std::string& id, long long nodes,
                      long long edges, long long chunks) {
    Value out = status_map(error.empty(), error);
    out[id_key] = id;
    out["nodes_deleted"] = nodes;
    out["edges_deleted"] = edges;
    out["chunks_deleted"] = chunks;
    return out;
}

}  // namespace

Value GraphIndexer::delete_chunk(const std::string& chunk_id, const std::string&, const Kwargs&) {
    Value out = Value::object();
    try {
        // The file_id argument is ignored. Deletion goes by chunk id within this index name.
        auto [nodes, edges, chunks] = _get_chunk_deleter()->delete_chunk_subgraph(chunk_id, index_name_);
        logger_->info(pyfmt::format("Deleted chunk_id=%s (%d nodes, %d edges).", {chunk_id, nodes, edges}));
        out = deletion_answer("", "chunk_id", chunk_id, nodes, edges, chunks);
    } catch (const std::exception& e) {
        log_exception(logger_, "Failed to delete chunk with chunk_id=%s: %s", {chunk_id, std::string(e.what())});
        out = deletion_answer(e.what(), "chunk_id", chunk_id, 0, 0, 0);
    }
    return out;
}

Value GraphIndexer::delete_file_chunks(const std::string& file_id, const Kwargs&) {
    Value out = Value::object();
    try {
        auto [nodes, edges, chunks] = _get_chunk_deleter()->delete_file_subgraph(file_id, index_name_);
        logger_->info(pyfmt::format("Deleted file_id=%s: removed %d chunk(s), %d nodes, %d edges.",
                                    {file_id, chunks, nodes, edges}));
        out = deletion_answer("", "file_id", file_id, nodes, edges, chunks);
    } catch (const std::exception& e) {
        log_exception(logger_, "Failed to delete file chunks for file_id=%s: %s", {file_id, std::string(e.what())});
        out = deletion_answer(e.what(), "file_id", file_id, 0, 0, 0);
    }
    return out;
}

void GraphIndexer::_delete_existing_subgraphs(const std::vector<std::string>& chunk_ids) {
    auto deleter = _get_chunk_deleter();
    try {
        auto [nodes, edges, chunks] = deleter->delete_chunks_subgraph(chunk_ids, index_name_);
        logger_->info(pyfmt::format("Replaced %d existing chunk subgraph(s): removed %d nodes, %d edges.",
                                    {chunks, nodes, edges}));
    } catch (...) {
        // Unlike delete_chunk, this rethrows after logging, so an enclosing transaction stops
        // before any write.
        log_exception(logger_, "Failed to delete existing subgraph(s) for %d chunk(s): %s",
                      {static_cast<long long>(chunk_ids.size()), current_error_text()});
        throw;
    }
}

void GraphIndexer::_delete_via_file_id(const std::string& file_id) {
    Value result = delete_file_chunks(file_id, Kwargs());
    // delete_file_chunks reports failure instead of throwing. The error message is thrown here so
    // that the surrounding transaction does not commit.
    if (!result["success"].get<bool>()) throw qavo::support::RuntimeError(result["error_message"].get<std::string>());
}

// ---- indexing ----

Value GraphIndexer::_delete_then_upsert(const Value& elements, const DeleteStep& delete_fn) {
    // A non-list input is thrown to the caller and is not turned into an error answer.
    if (!elements.is_array()) throw TypeError("elements must be a list of chunk maps");
    const long long count = static_cast<long long>(elements.size());
    try {
        // Works on a copy, so the caller's elements are not augmented. The copy is not resized
        // afterwards, so the pointers taken into it stay valid.
        Value items = elements;
        std::vector<const Value*> metadata;
        for (Value& item : items) metadata.push_back(&_validate_and_parse(item));
        // Everything that can fail on the input is done in memory before the store is touched.
        std::vector<Node> nodes;
        std::vector<Edge> edges;
        // All nodes of the batch come first and then all edges, so one write call sees every node
        // before it resolves any edge.
        for (const Value* meta : metadata) {
            auto stamped = _stamp_nodes(*meta);
            nodes.insert(nodes.end(), std::make_move_iterator(stamped.begin()), std::make_move_iterator(stamped.end()));
        }
        for (const Value* meta : metadata) {
            auto stamped = _stamp_edges(*meta);
            edges.insert(edges.end(), std::make_move_iterator(stamped.begin()), std::make_move_iterator(stamped.end()));
        }
        // The delete step and the write share one transaction on Neo4j, so a failed write leaves
        // the previous subgraphs in place.
        Value counts = in_transaction([&] {
            delete_fn(metadata);
            return _write_subgraph(nodes, edges, LOG_WARNING);
        });
        // The total is the number of chunks in the input, not the number of nodes or edges
        // written.
        Value out = with_total(status_map(true, ""), count);
        out.update(counts);
        return out;
    } catch (const std::exception& e) {
        return _build_index_error(e.what(), count);
    }
}

Value GraphIndexer::index_file_chunks(const Value& elements, const std::string& file_id, const Kwargs&) {
    if (!elements.is_array()) throw TypeError("elements must be a list of chunk maps");
    logger_->info(pyfmt::format("Indexing %d chunks for file_id=%s.", {static_cast<long long>(elements.size()), file_id}));
    // The file_id check runs as the delete step, after every chunk has been parsed and stamped but
    // before anything in the store is removed.
    return _delete_then_upsert(elements, [this, &file_id](const std::vector<const Value*>& metadata) {
        std::vector<std::string> mismatched;
        for (const Value* meta : metadata) {
            auto it = meta->find("file_id");
            // Only a string equal to `file_id` matches. An integer 5 does not match "5".
            bool same = it != meta->end() && it->is_string() && it->get_ref<const std::string&>() == file_id;
            if (!same) mismatched.push_back(text_of(meta->at("chunk_id")));
        }
        if (!mismatched.empty()) {
            std::string listed = "[";
            // At most MAX_LOGGED_MISMATCHED_CHUNK_IDS ids are listed. The rest appear as a count,
            // so two mismatches past the cap end with " (+2 more)".
            for (size_t i = 0; i < mismatched.size() && i < static_cast<size_t>(MAX_LOGGED_MISMATCHED_CHUNK_IDS); ++i) {
                if (i > 0) listed += ", ";
                listed += pyfmt::repr_str(mismatched[i]);
            }
            listed += "]";
            long long more = static_cast<long long>(mismatched.size()) - MAX_LOGGED_MISMATCHED_CHUNK_IDS;
            throw ValueError("All chunks must have file_id=" + pyfmt::repr_str(file_id) + "; mismatched chunk_ids: " +
                             listed + (more > 0 ? " (+" + std::to_string(more) + " more)" : std::string()));
        }
        // Removes every stored chunk of the file, including chunks absent from this batch, so the
        // batch replaces the file's whole graph.
        _delete_via_file_id(file_id);
    });
}

Value GraphIndexer::index_chunks(const Value& elements, const Kwargs&) {
    if (!elements.is_array()) throw TypeError("elements must be a list of chunk maps");
    logger_->info(pyfmt::format("Indexing %d chunks.", {static_cast<long long>(elements.size())}));
    return _delete_then_upsert(elements, [this](const std::vector<const Value*>& metadata) {
        std::vector<std::string> chunk_ids;
        // Deletion goes by the batch's own chunk ids. Other stored chunks of the same files stay
        // in place.
        for (const Value* meta : metadata) chunk_ids.push_back(text_of(meta->at("chunk_id")));
        _delete_existing_subgraphs(chunk_ids);
    });
}

Value GraphIndexer::index_chunk(const Value& element, const Kwargs&) {
    // Read before the try, so a failed answer can still name the chunk. A chunk that is not a map
    // throws here, to the caller.
    const std::string chunk_id = metadata_text(metadata_of(element), "chunk_id");
    try {
        Value item = element;
        Value& meta = _validate_and_parse(item);
        std::vector<Node> nodes = _stamp_nodes(meta);
        std::vector<Edge> edges = _stamp_edges(meta);
        Value counts = in_transaction([&] {
            // The same chunk id is deleted first, so re-indexing replaces the chunk's graph
            // instead of merging into it.
            _delete_existing_subgraphs({chunk_id});
            // A single chunk logs its skipped edges at info level, while batches use warning
            // level.
            return _write_subgraph(nodes, edges, LOG_INFO);
        });
        Value out = status_map(true, "");
        out["chunk_id"] = chunk_id;
        out.update(counts);
        return out;
    } catch (const std::exception& e) {
        log_exception(logger_, "Failed to index chunk: %s", {std::string(e.what())});
        return single_failure(e.what(), chunk_id);
    }
}

// ---- reading and updates ----

Value GraphIndexer::get_chunk(const std::string& chunk_id, const std::string&, const Kwargs&) {
    Value answer;
    try {
        // Read errors are logged and rethrown, not returned as a failed answer.
        answer = _get_chunk_reader()->get_chunk(chunk_id, index_name_);
    } catch (...) {
        log_exception(logger_, "Failed to fetch chunk_id=%s: %s", {chunk_id, current_error_text()});
        throw;
    }
    // A null answer means no readable chunk was found. It is returned to the caller as null.
    if (answer.is_null()) logger_->info(pyfmt::format("No retrievable chunk found for chunk_id=%s.", {chunk_id}));
    return answer;
}

Value GraphIndexer::get_file_chunks(const std::string& file_id, int page, int size, const Kwargs&) {
    // Page 0 is allowed, and a size of 0 or less is not.
    if (size <= 0) throw ValueError("size must be greater than 0");
    if (page < 0) throw ValueError("page must be greater than or equal to 0");
    Value answer;
    try {
        answer = _get_chunk_reader()->get_file_chunks(file_id, index_name_, page, size);
    } catch (...) {
        log_exception(logger_, "Failed to fetch chunks for file_id=%s (page=%d, size=%d): %s",
                      {file_id, page, size, current_error_text()});
        throw;
    }
    // The count logged is the number of chunks on this page, measured against the total the reader
    // reports.
    logger_->info(pyfmt::format("Fetched %d/%d chunks for file_id=%s (page=%d, size=%d).",
                                {static_cast<long long>(answer["chunks"].size()), answer["pagination"]["total_chunks"],
                                 file_id, page, size}));
    return answer;
}

// A null stored map skips both loss checks, so a full update may remove nodes and edges.
Value GraphIndexer::update_chunk(const Value& element, const Kwargs&) { return replace_chunk(element, nullptr); }

namespace {

/// True when the chunk's nodes hold its own Chunk node (raw id), the node it is read back by.
bool has_own_chunk_node(const Value& meta, const std::string& chunk_id) {
    auto nodes = meta.find("nodes");
    if (nodes == meta.end() || !nodes->is_array()) return false;
    for (const Value& node : *nodes) {
        if (!node.is_object()) continue;
        auto type = node.find("type");
        auto id = node.find("id");
        // The id is compared before namespacing, because `meta` holds the ids as the caller gave
        // them.
        if (type != node.end() && *type == "Chunk" && id != node.end() && id->is_string() && *id == chunk_id) return true;
    }
    return false;
}

// Joins the type and both ids with the 0x1f unit separator, so "a"+"bc" and "ab"+"c" give
// different keys. Endpoint types are not part of the key.
std::string edge_key(const Edge& e) { return e.type + '\x1f' + e.source_id + '\x1f' + e.target_id; }

/// The first five of `items`, then how many more.
std::string list_some(const std::vector<std::string>& items) {
    std::string out;
    // Shows the first five items joined by "; ". For example, seven items end with "; and 2 more".
    for (size_t i = 0; i < items.size() && i < 5; ++i) out += (i > 0 ? "; " : "") + items[i];
    if (items.size() > 5) out += "; and " + std::to_string(items.size() - 5) + " more";
    return out;
}

/// "TYPE (source->target)" for at most five edges, then how many more.
std::string list_edges(const std::vector<const Edge*>& edges) {
    std::vector<std::string> items;
    for (const Edge* e : edges) items.push_back(e->type + " (" + e->source_id + "->" + e->target_id + ")");
    return list_some(items);
}

/// Why a graph patch of `chunk_id` would lose part of the stored graph: a node it no longer
/// holds, or an edge the stored graph holds attached that it no longer holds. Empty when it
/// loses nothing. A patch may change and add; removing is what replacing the chunk is for.
std::string patch_losses(const std::string& chunk_id, const std::vector<Node>& old_nodes,
                         const std::vector<Edge>& old_edges, const std::set<std::string>& unattached_before,
                         const std::vector<Node>& nodes, const std::vector<Edge>& edges) {
    // Nodes are matched by type and id together. A node that keeps its id but changes its type
    // counts as lost.
    std::set<std::pair<std::string, std::string>> kept_nodes;
    for (const Node& n : nodes) kept_nodes.emplace(n.type, n.id);
    std::set<std::string> kept_edges;
    for (const Edge& e : edges) kept_edges.insert(edge_key(e));
    std::vector<std::string> lost_nodes;
    for (const Node& n : old_nodes)
        if (!kept_nodes.count({n.type, n.id})) lost_nodes.push_back(n.type + " " + n.id);
    std::vector<const Edge*> lost_edges;
    // An edge is a loss only if it was attached before and has no counterpart in the new edges.
    for (const Edge& e : old_edges)
        if (!unattached_before.count(edge_key(e)) && !kept_edges.count(edge_key(e))) lost_edges.push_back(&e);
    if (lost_nodes.empty() && lost_edges.empty()) return {};
    std::string why = "Refusing the graph patch of chunk '" + chunk_id + "': it would remove ";
    if (!lost_nodes.empty()) why += std::to_string(lost_nodes.size()) + " node(s) of the stored graph: " + list_some(lost_nodes);
    if (!lost_nodes.empty() && !lost_edges.empty()) why += ", and ";
    if (!lost_edges.empty())
        why += std::to_string(lost_edges.size()) + " edge(s) the stored graph holds attached: " + list_edges(lost_edges);
    return why + "; nothing was changed (replace the chunk with update_chunk to remove parts of its graph).";
}

}  // namespace

Value GraphIndexer::replace_chunk(const Value& element, const Value* stored_metadata) {
    // The ids come from the caller's metadata as given. The copy below is the one that gets
    // validated and augmented.
    const Value& given = metadata_of(element);
    const std::string chunk_id = metadata_text(given, "chunk_id");
    const std::string file_id = metadata_text(given, "file_id");
    Value item = element;
    std::vector<Node> nodes;
    std::vector<Edge> edges;
    std::set<std::string> unattached_before;
    try {
        Value& meta = _validate_and_parse(item);
        nodes = _stamp_nodes(meta);
        edges = _stamp_edges(meta);
        // A replacement without the chunk's own Chunk node would leave the chunk unreadable:
        // it is refused before anything is deleted.
        if (!has_own_chunk_node(meta, chunk_id)) {
            // Refused before any delete, so the stored chunk stays readable.
            return single_failure("Refusing to replace chunk '" + chunk_id + "': its new graph holds no Chunk node with "
                                  "that id, so the chunk could no longer be read back; nothing was changed.",
                                  chunk_id);
        }
        if (stored_metadata != nullptr) {
            // Edges of the stored graph that never found their endpoints are no loss of this patch.
            std::vector<Node> old_nodes = _stamp_nodes(*stored_metadata);
            std::vector<Edge> old_edges = _stamp_edges(*stored_metadata);
            // The store is asked which stored edges lack an endpoint. Those edges are exempt from
            // the loss check.
            for (size_t i : _get_chunk_writer()->unattached_edges(old_nodes, old_edges))
                unattached_before.insert(edge_key(old_edges[i]));
            const std::string losses = patch_losses(chunk_id, old_nodes, old_edges, unattached_before, nodes, edges);
            if (!losses.empty()) return single_failure(losses, chunk_id);
        }
    } catch (const std::exception& e) {
        log_exception(logger_, "Failed to update chunk with chunk_id=%s: %s", {chunk_id, std::string(e.what())});
        return single_failure(e.what(), chunk_id);
    }
    // Delete and write run in one transaction: a failed write, or a patch refused after the
    // delete, keeps the old chunk.
    struct Refused {
        std::string message;
    };
    try {
        return in_transaction([&]() -> Value {
            // delete_chunk swallows its own errors, so its answer is checked here. Refused carries
            // the message out of the transaction without committing the delete.
            Value deleted = delete_chunk(chunk_id, file_id, Kwargs());
            if (!deleted["success"].get<bool>()) throw Refused{deleted["error_message"].get<std::string>()};
            // Nothing deleted means no stored chunk with that id. Replacing it would create a
            // chunk instead, so it is refused.
            if (deleted["chunks_deleted"].get<long long>() == 0) {
                throw Refused{fill_ids(CHUNK_NOT_FOUND_MSG, chunk_id, file_id)};
            }
            if (stored_metadata != nullptr) {
                std::vector<const Edge*> dropped;
                // Runs after the delete, so the store no longer holds the old subgraph. Only edges
                // newly left without endpoints are refused.
                for (size_t i : _get_chunk_writer()->unattached_edges(nodes, edges))
                    if (!unattached_before.count(edge_key(edges[i]))) dropped.push_back(&edges[i]);
                if (!dropped.empty()) {
                    throw Refused{"Refusing the graph patch of chunk '" + chunk_id + "': " +
                                  std::to_string(dropped.size()) +
                                  " edge(s) would find no endpoint node and be dropped: " + list_edges(dropped) +
                                  "; nothing was changed."};
                }
            }
            Value counts;
            try {
                // A write error is logged here and rethrown as Refused, so the outer handler does
                // not log it a second time.
                counts = _write_subgraph(nodes, edges, LOG_INFO);
            } catch (const std::exception& e) {
                log_exception(logger_, "Failed to update chunk with chunk_id=%s: %s", {chunk_id, std::string(e.what())});
                throw Refused{e.what()};
            }
            Value out = status_map(true, "");
            out["chunk_id"] = chunk_id;
            out.update(counts);
            return out;
        });
    } catch (const Refused& r) {
        // Refused is not a std::exception, so this handler gets it before the general one. Such
        // messages are not logged again.
        return single_failure(r.message, chunk_id);
    } catch (const std::exception& e) {
        log_exception(logger_, "Failed to update chunk with chunk_id=%s: %s", {chunk_id, std::string(e.what())});
        return single_failure(e.what(), chunk_id);
    }
}

Value GraphIndexer::update_chunk_metadata(const std::string& chunk_id, const std::string& file_id,
                                          const Value& metadata, const Kwargs&) {
    if (!metadata.is_object()) throw TypeError("metadata must be a map");
    // A patch without nodes or edges only refreshes the stored payload and leaves the graph as it
    // is.
    if (!metadata.contains("nodes") && !metadata.contains("edges")) {
        return _patch_chunk_payload(chunk_id, file_id, metadata);
    }
    // A graph rebuild keeps the stored metadata and lays the patch over it; a chunk without
    // a stored payload has nothing to keep, so it is refused rather than rebuilt from the
    // patch alone. The rebuild must keep the chunk readable and lose no edge it holds.
    Value current = _get_chunk_reader()->get_chunk(chunk_id, index_name_);
    // No payload is read back: a chunk that still exists gets the legacy message, and one that is
    // gone gets the not-found message.
    if (current.is_null()) {
        bool exists = _get_chunk_deleter()->check_chunk_exists(chunk_id, index_name_);
        return single_failure(fill_ids(exists ? LEGACY_CHUNK_MSG : CHUNK_NOT_FOUND_MSG, chunk_id, file_id), chunk_id);
    }
    // Stored metadata that is missing or not a map counts as empty. It is also what the loss
    // checks compare against.
    Value stored = current.contains("metadata") && current["metadata"].is_object() ? current["metadata"] : Value::object();
    Value merged = stored;
    // Top-level keys of the patch overwrite the stored ones, and nested maps are replaced whole,
    // not merged.
    for (auto& [k, v] : metadata.items()) merged[k] = v;
    // The ids passed in override any ids in the stored metadata or in the patch.
    merged["chunk_id"] = chunk_id;
    merged["file_id"] = file_id;
    Value element = Value::object();
    // Text and structure come from the stored chunk, because a metadata patch cannot change them.
    element["text"] = current.value("text", Value());
    element["structure"] = current.value("structure", Value(kUncategorized));
    element["metadata"] = std::move(merged);
    return replace_chunk(element, &stored);
}

Value GraphIndexer::_patch_chunk_payload(const std::string& chunk_id, const std::string& file_id,
                                         const Value& metadata) {
    try {
        Value current = _get_chunk_reader()->get_chunk(chunk_id, index_name_);
        if (current.is_null()) {
            // The same legacy-or-not-found choice as update_chunk_metadata, made inside the try so
            // store errors become an answer.
            bool exists = _get_chunk_deleter()->check_chunk_exists(chunk_id, index_name_);
            return single_failure(fill_ids(exists ? LEGACY_CHUNK_MSG : CHUNK_NOT_FOUND_MSG, chunk_id, file_id),
                                  chunk_id);
        }
        Value patch = Value::object();
        // The ids are not patchable here. A patch holding only chunk_id and file_id is empty.
        for (auto& [k, v] : metadata.items()) {
            if (k != "chunk_id" && k != "file_id") patch[k] = v;
        }
        Value ok = status_map(true, "");
        ok["chunk_id"] = chunk_id;
        ok.update(_build_zero_write_counts());
        // An empty patch succeeds with zero counts and writes nothing.
        if (patch.empty()) return ok;
        if (!current.is_object()) throw TypeError("the stored chunk payload is not a map");
        // Throws when the stored chunk has no metadata key. Patch keys overwrite top-level keys
        // only.
        Value merged = current.at("metadata");
        if (!merged.is_object()) throw TypeError("the stored chunk metadata is not a map");
        for (auto& [k, v] : patch.items()) merged[k] = v;
        Value payload = Value::object();
        payload["text"] = current.at("text");
        payload["structure"] = current.at("structure");
        payload["metadata"] = without_private_keys(merged);
        qavo::support::pyjson::DumpOptions options;
        options.ensure_ascii = false;
        std::string element_json = qavo::support::pyjson::dumps(payload, options);
        // The order is resolved from the merged metadata, so a patch of chunk_index or order
        // changes the stored order.
        Value order = _resolve_chunk_order(merged);
        long long updated = _get_chunk_writer()->patch_chunk_payload(chunk_id, index_name_, element_json, order);
        // Zero updated payloads means the chunk vanished between the read and the patch. That is
        // reported as not found.
        if (updated == 0) return single_failure(fill_ids(CHUNK_NOT_FOUND_MSG, chunk_id, file_id), chunk_id);
        logger_->info(pyfmt::format("Refreshed retrievable payload for chunk_id=%s after metadata-only patch.", {chunk_id}));
        return ok;
    } catch (const std::exception& e) {
        log_exception(logger_, "Failed to patch chunk payload for chunk_id=%s: %s", {chunk_id, std::string(e.what())});
        return single_failure(e.what(), chunk_id);
    }
}

}  // namespace qavo_vodoziv::indexer::graph::regulation
