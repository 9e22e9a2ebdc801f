// The batched Neo4j writer: grouped UNWIND statements, constraints and lookup indexes
// (see neo4j_chunk_subgraph_writer.hpp).
#include "qavo_vodoziv/indexer/graph/regulation/chunk_write/neo4j_chunk_subgraph_writer.hpp"

#include <algorithm>
#include <map>
#include <set>

#include "qavo_vodoziv/utils/graph_namespace_utils.hpp"
#include "qavo_vodoziv/utils/id_regulation/id_regulation_constants.hpp"
#include "support/core/errors.hpp"

namespace qavo_vodoziv::indexer::graph::regulation::chunk_write {

namespace ids = qavo_vodoziv::utils::id_regulation;
namespace gns = qavo_vodoziv::utils::graph_namespace_utils;

namespace {

/// Replaces "{name}" by its value and "{{" / "}}" by one brace.
std::string fill(std::string_view tmpl, const std::map<std::string, std::string>& values) {
    // The template is scanned one character at a time. A doubled brace gives one literal brace,
    // and a single "{" takes the name up to the next "}" and puts in its value. A name with no
    // entry in values throws std::out_of_range from at(). For example, "MATCH (n:{label} {{id:
    // x}})" with label "`Chunk`" gives "MATCH (n:`Chunk` {id: x})".
    std::string out;
    for (size_t i = 0; i < tmpl.size(); ++i) {
        char ch = tmpl[i];
        // Doubled braces are tested before placeholders, so Cypher map literals written as
        // "{{...}}" stay literal and are not read as names.
        if ((ch == '{' || ch == '}') && i + 1 < tmpl.size() && tmpl[i + 1] == ch) {
            out.push_back(ch);
            ++i;
        } else if (ch == '{') {
            size_t end = tmpl.find('}', i);
            out += values.at(std::string(tmpl.substr(i + 1, end - i - 1)));
            // i moves to the closing brace, and the loop's ++i then steps past it.
            i = end;
        } else {
            out.push_back(ch);
        }
    }
    return out;
}

}  // namespace

// The list is built once, on first use, through a static local. It holds every NodeLabel value in
// enum order plus the default label. It drives both the per-label constraints in ensure_schema and
// the label alternation for untyped edge endpoints.
const std::vector<std::string>& WRITABLE_LABELS() {
    static const std::vector<std::string> labels = [] {
        std::vector<std::string> out;
        for (ids::NodeLabel l : ids::enum_members<ids::NodeLabel>()) out.emplace_back(ids::enum_value(l));
        out.emplace_back(DEFAULT_NODE_LABEL);
        return out;
    }();
    return labels;
}

// These are relationship indexes on chunk_id for three relation types, plus node indexes on
// Chunk.file_id and Chunk.index_name, the properties the chunk reader matches on. IF NOT EXISTS
// lets every new writer run them again without error.
const std::vector<std::string>& ENSURE_INDEX_QUERIES() {
    static const std::vector<std::string> queries = [] {
        std::vector<std::string> out;
        for (ids::RelationType t : {ids::RelationType::CITES, ids::RelationType::CONTAINS_OBLIGATION,
                                    ids::RelationType::MENTIONS_CONCEPT}) {
            // The relation type is escaped because it becomes an identifier inside the statement,
            // not a parameter.
            out.push_back("CREATE INDEX IF NOT EXISTS FOR ()-[r:" + _escape_identifier(std::string(ids::enum_value(t))) +
                          "]-() ON (r.chunk_id)");
        }
        out.push_back("CREATE INDEX IF NOT EXISTS FOR (n:`Chunk`) ON (n.file_id)");
        out.push_back("CREATE INDEX IF NOT EXISTS FOR (n:`Chunk`) ON (n.index_name)");
        return out;
    }();
    return queries;
}

std::string _escape_identifier(const std::string& identifier) {
    return qavo::platform::qavo_datastore::escape_cypher_identifier(identifier);
}

// A non-empty type gives a match on that one escaped label. A missing or empty type gives an
// alternation over every writable label, e.g. "a:L1|L2" with each label escaped, so the node may
// carry any of them.
std::string _build_label_match(const std::string& variable, const std::optional<std::string>& node_type) {
    if (node_type && !node_type->empty()) return variable + ":" + _escape_identifier(*node_type);
    std::string out = variable + ":";
    bool first = true;
    for (const std::string& label : WRITABLE_LABELS()) {
        if (!first) out += "|";
        out += _escape_identifier(label);
        first = false;
    }
    return out;
}

// The "written" column is summed over all rows. Rows that are not objects, or that lack a numeric
// "written", add nothing, and a non-array answer gives 0.
long long _count_written(const Value& result_rows) {
    long long total = 0;
    if (!result_rows.is_array()) return 0;
    for (const Value& row : result_rows) {
        if (!row.is_object()) continue;
        auto it = row.find("written");
        if (it != row.end() && it->is_number()) total += it->get<long long>();
    }
    return total;
}

// The statement only uses MATCH, so an absent chunk is never created and count(c) reports 0. In
// Cypher, setting a property to null removes it, which is how a null order drops the sort key.
std::string _patch_chunk_payload_query(const std::string& id_match) {
    return "\nMATCH (c:Chunk {index_name: $index_name})\nWHERE " + id_match + "\nSET c." +
           std::string(ids::CHUNK_ELEMENT_JSON_KEY) + " = $element_json, c." + std::string(ids::CHUNK_ORDER_KEY) +
           " = $order\nRETURN count(c) AS updated\n";
}

Neo4jChunkSubgraphWriter::Neo4jChunkSubgraphWriter(std::shared_ptr<Neo4jGraphCapability> capability,
                                                   bool use_namespaced_id, bool requires_id_namespacing,
                                                   std::string logger_name)
    : capability_(std::move(capability)),
      use_namespaced_id_(use_namespaced_id),
      requires_id_namespacing_(requires_id_namespacing),
      logger_(qavo::platform::qavo_core::LoggerManager().get_logger(logger_name)) {
    // Construction fails on a null capability. It also fails if any schema statement fails,
    // because ensure_schema runs here and its exceptions propagate.
    if (!capability_) throw qavo::support::ValueError("Neo4jChunkSubgraphWriter needs a Neo4j capability");
    ensure_schema();
}

namespace {
/// Runs a schema statement; another writer creating the same rule at the same moment makes the
/// server answer that an equivalent rule exists, which is the state wanted.
void run_schema_statement(Neo4jGraphCapability& capability, const std::string& statement) {
    // A concurrent writer can create the same rule first. The server's "already exists" answer is
    // then accepted, because the rule is in place either way.
    try {
        capability.query(statement, Value::object());
    } catch (const qavo::platform::qavo_datastore::Neo4jClientError& e) {
        // rfind with position 0 is a prefix test. Only Schema client errors whose code contains
        // "AlreadyExists" are swallowed, and all others are rethrown.
        if (e.code().rfind("Neo.ClientError.Schema.", 0) != 0 || e.code().find("AlreadyExists") == std::string::npos) throw;
    }
}
}  // namespace

void Neo4jChunkSubgraphWriter::_ensure_constraint(const std::string& label) {
    try {
        // The label is escaped before it is substituted, since the constraint statement uses it as
        // an identifier.
        run_schema_statement(*capability_, fill(ENSURE_CONSTRAINT_QUERY, {{"label", _escape_identifier(label)}}));
    } catch (...) {
        log_exception(logger_, "Failed to ensure uniqueness constraint for label=%s: %s", {label, current_error_text()});
        throw;
    }
}

void Neo4jChunkSubgraphWriter::ensure_schema() {
    // Constraints for all writable labels are created before the indexes. The first failure is
    // logged and rethrown, and the rest are not attempted.
    for (const std::string& label : WRITABLE_LABELS()) _ensure_constraint(label);
    for (const std::string& statement : ENSURE_INDEX_QUERIES()) {
        try {
            run_schema_statement(*capability_, statement);
        } catch (...) {
            log_exception(logger_, "Failed to ensure index %s: %s", {statement, current_error_text()});
            throw;
        }
    }
}

// Rows are sent in slices of at most BATCH_SIZE, each as $rows in one query, and the returned
// records of all slices are joined. For example, 2*BATCH_SIZE+1 rows give offsets 0, BATCH_SIZE
// and 2*BATCH_SIZE, and the last call carries one row. A failing slice stops the loop after the
// earlier slices were already sent.
Value Neo4jChunkSubgraphWriter::_run_batched(const std::string& query, const std::vector<Value>& rows) {
    Value results = Value::array();
    for (size_t offset = 0; offset < rows.size(); offset += BATCH_SIZE) {
        size_t end = std::min(rows.size(), offset + BATCH_SIZE);
        Value params = Value::object();
        params["rows"] = Value::array();
        for (size_t i = offset; i < end; ++i) params["rows"].push_back(rows[i]);
        Value answer;
        try {
            answer = capability_->query(query, params);
        } catch (...) {
            log_exception(logger_, "Failed to write batch (offset=%d, size=%d) for query=%s: %s",
                          {static_cast<long long>(offset), static_cast<long long>(end - offset), query,
                           current_error_text()});
            throw;
        }
        if (answer.is_array()) {
            for (Value& record : answer) results.push_back(std::move(record));
        }
    }
    return results;
}

// Nodes are grouped per label, and the order vector keeps first-seen label order because std::map
// iterates sorted. Each label needs its own statement, since a label is spliced in as an
// identifier. The total is the store's "written" sum, not nodes.size().
long long Neo4jChunkSubgraphWriter::_merge_nodes(const std::vector<Node>& nodes) {
    std::vector<std::string> order;
    std::map<std::string, std::vector<Value>> groups;
    for (const Node& node : nodes) {
        // An empty type falls back to the default label, the same rule unattached_edges uses for
        // payload nodes.
        std::string label = node.type.empty() ? std::string(DEFAULT_NODE_LABEL) : node.type;
        auto [it, added] = groups.try_emplace(label);
        if (added) order.push_back(label);
        Value row = Value::object();
        row["id"] = node.id;
        // Non-object metadata becomes an empty map, so the statement always receives a map of
        // properties.
        row["properties"] = node.metadata.is_object() ? node.metadata : Value::object();
        it->second.push_back(std::move(row));
    }
    long long total = 0;
    for (const std::string& label : order) {
        total += _count_written(_run_batched(fill(MERGE_NODES_QUERY, {{"label", _escape_identifier(label)}}), groups[label]));
    }
    return total;
}

// Edges are grouped by (relation, source type, target type) in first-seen order. Each group gets
// its own statement because the relation and labels are identifiers, and each group's shortfall is
// reported separately.
long long Neo4jChunkSubgraphWriter::_merge_edges(const std::vector<Edge>& edges, int skip_log_level) {
    std::vector<std::pair<SkippedEdgeGroupKey, std::vector<Value>>> groups;
    for (const Edge& edge : edges) {
        SkippedEdgeGroupKey key = edge_group_key(edge);
        auto it = std::find_if(groups.begin(), groups.end(), [&](const auto& g) { return g.first == key; });
        if (it == groups.end()) {
            groups.push_back({key, {}});
            it = std::prev(groups.end());
        }
        Value row = Value::object();
        row["source"] = edge.source_id;
        row["target"] = edge.target_id;
        row["properties"] = edge.metadata.is_object() ? edge.metadata : Value::object();
        it->second.push_back(std::move(row));
    }
    long long edges_written = 0;
    SkippedByGroup skipped;
    for (const auto& [key, rows] : groups) {
        const auto& [relation, source_type, target_type] = key;
        // An untyped endpoint's match covers every writable label, so the edge attaches to
        // whichever node has that id.
        std::string statement = fill(MERGE_EDGES_QUERY, {{"source_match", _build_label_match("a", source_type)},
                                                          {"target_match", _build_label_match("b", target_type)},
                                                          {"relation", _escape_identifier(relation)}});
        long long written = _count_written(_run_batched(statement, rows));
        long long submitted = static_cast<long long>(rows.size());
        // Any shortfall is taken as edges skipped for a missing endpoint. For example, 4 submitted
        // and 1 written records {3, 4}.
        if (written < submitted) skipped.push_back({key, {submitted - written, submitted}});
        edges_written += written;
    }
    if (!skipped.empty()) {
        long long total = static_cast<long long>(edges.size());
        // A single record summarises all short groups at the caller's level. Its first number is
        // the total across all groups of edges not written.
        logger_->log(static_cast<LogLevel>(skip_log_level),
                     qavo::support::pyfmt::format(SKIPPED_EDGES_LOG_MESSAGE,
                                                  {total - edges_written, total, format_skipped_edge_summary(skipped)}));
    }
    return edges_written;
}

std::pair<long long, long long> Neo4jChunkSubgraphWriter::upsert_subgraph(const std::vector<Node>& nodes,
                                                                          const std::vector<Edge>& edges,
                                                                          int skip_log_level) {
    // Nodes are merged first, so edges in the same call can attach to nodes they introduce.
    long long nodes_written = _merge_nodes(nodes);
    long long edges_written = _merge_edges(edges, skip_log_level);
    return {nodes_written, edges_written};
}

std::vector<size_t> Neo4jChunkSubgraphWriter::unattached_edges(const std::vector<Node>& nodes,
                                                               const std::vector<Edge>& edges) {
    // An endpoint is (label or none, id); an untyped one matches a node of any label.
    using Endpoint = std::pair<std::optional<std::string>, std::string>;
    std::set<Endpoint> given;
    std::set<std::string> given_ids;
    for (const Node& node : nodes) {
        // Payload nodes are recorded both under their effective label, with empty meaning the
        // default, and by bare id, for the two kinds of endpoint checks.
        given.insert({node.type.empty() ? std::string(DEFAULT_NODE_LABEL) : node.type, node.id});
        given_ids.insert(node.id);
    }
    auto normalised = [](const std::optional<std::string>& type) {
        return type && !type->empty() ? type : std::nullopt;
    };
    // A typed endpoint must match both label and id in the payload. An untyped one is satisfied by
    // any payload node with that id.
    auto in_payload = [&](const Endpoint& e) { return e.first ? given.count(e) != 0 : given_ids.count(e.second) != 0; };
    // Only endpoints missing from the payload are looked up. They are grouped by label, so each
    // label needs one UNWIND query, and the set removes repeated ids.
    std::map<std::optional<std::string>, std::set<std::string>> wanted;  // label -> ids to look up
    for (const Edge& edge : edges) {
        for (Endpoint e : {Endpoint{normalised(edge.source_type), edge.source_id},
                           Endpoint{normalised(edge.target_type), edge.target_id}}) {
            if (!in_payload(e)) wanted[e.first].insert(e.second);
        }
    }
    std::set<Endpoint> stored;
    for (const auto& [label, ids] : wanted) {
        Value params = Value::object();
        params["ids"] = Value::array();
        for (const std::string& id : ids) params["ids"].push_back(id);
        // The nullopt key builds the all-labels alternation, so untyped endpoints are looked up
        // across every writable label.
        const std::string statement =
            "UNWIND $ids AS id MATCH (" + _build_label_match("n", label) + " {id: id}) RETURN DISTINCT id";
        Value rows;
        try {
            rows = capability_->query(statement, params);
        } catch (...) {
            log_exception(logger_, "Failed to look up edge endpoints for query=%s: %s", {statement, current_error_text()});
            throw;
        }
        if (!rows.is_array()) continue;
        for (const Value& row : rows)
            if (row.is_object() && row.contains("id") && row["id"].is_string()) stored.insert({label, row["id"]});
    }
    std::vector<size_t> out;
    for (size_t i = 0; i < edges.size(); ++i) {
        Endpoint source{normalised(edges[i].source_type), edges[i].source_id};
        Endpoint target{normalised(edges[i].target_type), edges[i].target_id};
        // Both ends must be found, each in the payload or in the store. For example, a source in
        // the payload with a target in neither puts index i in the result.
        bool attached = (in_payload(source) || stored.count(source)) && (in_payload(target) || stored.count(target));
        if (!attached) out.push_back(i);
    }
    return out;
}

long long Neo4jChunkSubgraphWriter::patch_chunk_payload(const std::string& chunk_id, const std::string& index_name,
                                                        const std::string& element_json, const Value& order) {
    // This uses the same id-match helper as the reader and the same namespacing flag, so a patch
    // targets the node that get_chunk would read.
    auto [id_match, params] = gns::build_cypher_chunk_id_match(chunk_id, index_name, use_namespaced_id_);
    params["element_json"] = element_json;
    params["order"] = order;
    Value rows;
    try {
        rows = capability_->query(_patch_chunk_payload_query(id_match), params);
    } catch (...) {
        log_exception(logger_, "Failed to patch chunk payload (chunk_id=%s, index_name=%s): %s",
                      {chunk_id, index_name, current_error_text()});
        throw;
    }
    // The answer is the "updated" count: 0 when no Chunk node matched, since nothing is created.
    return first_row_count(rows, "updated");
}

}  // namespace qavo_vodoziv::indexer::graph::regulation::chunk_write
