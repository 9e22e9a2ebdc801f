// The graph write, delete and read strategies against a recording capability: the exact
// statements and parameters they send, how they batch, count and report.
#include <gtest/gtest.h>

#include "platform/qavo_core/logger.hpp"
#include "qavo_vodoziv/indexer/graph/regulation/chunk_deletion/chunk_deleter_factory.hpp"
#include "qavo_vodoziv/indexer/graph/regulation/chunk_deletion/neo4j_chunk_subgraph_deleter.hpp"
#include "qavo_vodoziv/indexer/graph/regulation/chunk_retrieval/chunk_reader_factory.hpp"
#include "qavo_vodoziv/indexer/graph/regulation/chunk_retrieval/neo4j_chunk_reader.hpp"
#include "qavo_vodoziv/indexer/graph/regulation/chunk_write/chunk_writer_factory.hpp"
#include "qavo_vodoziv/indexer/graph/regulation/chunk_write/generic_chunk_subgraph_writer.hpp"
#include "qavo_vodoziv/indexer/graph/regulation/chunk_write/neo4j_chunk_subgraph_writer.hpp"
#include "qavo_vodoziv/utils/graph_namespace_utils.hpp"
#include "recording_capability.hpp"
#include "support/core/errors.hpp"

namespace core = qavo::platform::qavo_core;
namespace ds = qavo::platform::qavo_datastore;
namespace cw = qavo_vodoziv::indexer::graph::regulation::chunk_write;
namespace cd = qavo_vodoziv::indexer::graph::regulation::chunk_deletion;
namespace cr = qavo_vodoziv::indexer::graph::regulation::chunk_retrieval;
namespace gns = qavo_vodoziv::utils::graph_namespace_utils;
using qavo::support::Value;
using qavo::testing::RecordingCapability;

namespace {

// The metadata becomes the node's properties row, so it carries its own id and index_name.
core::Node make_node(const std::string& id, const std::string& type) {
    core::Node n;
    n.id = id;
    n.type = type;
    n.metadata = Value::object({{"id", id}, {"index_name", "ns"}});
    return n;
}

// The endpoint types are optional; leaving one out sends the writer to its all-labels match for
// that endpoint.
core::Edge make_edge(const std::string& type, const std::string& s, const std::string& t,
                     std::optional<std::string> st, std::optional<std::string> tt) {
    core::Edge e;
    e.type = type;
    e.source_id = s;
    e.target_id = t;
    e.source_type = std::move(st);
    e.target_type = std::move(tt);
    e.metadata = Value::object({{"index_name", "ns"}});
    return e;
}

/// Answers every merge with "written" = rows, minus the rows whose target is in `missing`.
Value merge_answer(const RecordingCapability::Call& c, const std::set<std::string>& missing = {}) {
    // Node merges have rows without "target", so they always count in full. For example, three
    // MENTIONS rows with one target in missing answer written = 2.
    if (!c.parameters.is_object() || !c.parameters.contains("rows")) return Value::array();
    long long written = 0;
    for (const Value& row : c.parameters["rows"])
        if (!row.contains("target") || !missing.count(row["target"].get<std::string>())) ++written;
    return Value::array({Value::object({{"written", written}})});
}

// A capability that answers every merge as fully written and every other statement with no rows.
std::shared_ptr<RecordingCapability> recording() {
    auto cap = std::make_shared<RecordingCapability>();
    cap->answer = [](const RecordingCapability::Call& c) { return merge_answer(c); };
    return cap;
}

}  // namespace

TEST(GraphNamespace, IdsAndMatchPredicates) {
    struct Case {
        std::string raw;
        std::optional<std::string> index;
        std::string expected;
    };
    // A prefix is added unless the id already starts with exactly "index:". "legalx:" and "other:"
    // still get the prefix, and "article:X:5" under index "article" is unchanged. An empty index
    // string still prefixes ":", while nullopt leaves the id raw.
    for (const Case& c : std::vector<Case>{{"chunk-7", std::nullopt, "chunk-7"},
                                           {"chunk-7", "legal", "legal:chunk-7"},
                                           {"legal:chunk-7", "legal", "legal:chunk-7"},
                                           {"other:chunk-7", "legal", "legal:other:chunk-7"},
                                           {"legalx:chunk-7", "legal", "legal:legalx:chunk-7"},
                                           {"article:X:5", "article", "article:X:5"},
                                           {"chunk-7", "", ":chunk-7"},
                                           {"", "legal", "legal:"}}) {
        EXPECT_EQ(gns::build_namespaced_id(c.raw, c.index), c.expected) << c.raw;
    }
    Value node = Value::parse(R"({"id":"ver-1","type":"ArticleVersion","properties":{"id":"ver-1","article_id":"art-1","chunk_id":"k-1"}})");
    Value before = node;
    // Both the node id and the id-valued properties id and article_id are prefixed, but chunk_id
    // is not. The input is unchanged and a second pass changes nothing.
    Value out = gns::build_namespaced_node_dict(node, "legal");
    EXPECT_EQ(out.dump(), R"({"id":"legal:ver-1","type":"ArticleVersion","properties":{"id":"legal:ver-1","article_id":"legal:art-1","chunk_id":"k-1"}})");
    EXPECT_EQ(node, before);
    EXPECT_EQ(gns::build_namespaced_node_dict(out, "legal"), out);
    // No properties key is added where none existed, and a node without an id throws KeyError.
    EXPECT_FALSE(gns::build_namespaced_node_dict(Value::parse(R"({"id":"a"})"), "legal").contains("properties"));
    EXPECT_THROW(gns::build_namespaced_node_dict(Value::parse(R"({"type":"X"})"), "legal"), qavo::support::KeyError);
    // Edges get both endpoints prefixed; their properties, including chunk_id, are left as they
    // are.
    Value e = gns::build_namespaced_edge_dict(
        Value::parse(R"({"type":"HAS_ARTICLE","source":"reg-1","target":"art-1","properties":{"chunk_id":"k-1"}})"), "legal");
    EXPECT_EQ(e.dump(), R"({"type":"HAS_ARTICLE","source":"legal:reg-1","target":"legal:art-1","properties":{"chunk_id":"k-1"}})");

    // The dual predicate matches a chunk stored under either id form; passing false drops both the
    // namespaced branch and its parameter.
    auto [dual, p1] = gns::build_cypher_chunk_id_match("k-1", "legal");
    EXPECT_EQ(dual, "(c.id = $namespaced_chunk_id OR c.id = $chunk_id)");
    EXPECT_EQ(p1.dump(), R"({"chunk_id":"k-1","index_name":"legal","namespaced_chunk_id":"legal:k-1"})");
    auto [raw, p2] = gns::build_cypher_chunk_id_match("k-1", "legal", false);
    EXPECT_EQ(raw, "(c.id = $chunk_id)");
    EXPECT_EQ(p2.dump(), R"({"chunk_id":"k-1","index_name":"legal"})");
}

TEST(GraphWriter, SkippedEdgeSummary) {
    using K = cw::SkippedEdgeGroupKey;
    // The format is "TYPE (source->target) skipped/total", with None for an absent endpoint type
    // and groups joined by "; ". An empty map gives an empty string.
    EXPECT_EQ(cw::format_skipped_edge_summary({}), "");
    EXPECT_EQ(cw::format_skipped_edge_summary({{K{"MENTIONS", std::nullopt, "Regulation"}, {1, 3}}}),
              "MENTIONS (None->Regulation) 1/3");
    EXPECT_EQ(cw::format_skipped_edge_summary({{K{"MENTIONS", "Chunk", "Regulation"}, {1, 3}},
                                               {K{"CITES", "Clause", "Article"}, {17, 17}}}),
              "MENTIONS (Chunk->Regulation) 1/3; CITES (Clause->Article) 17/17");
}

TEST(GraphWriter, ConstructionEnsuresConstraintsAndIndexes) {
    auto cap = recording();
    cw::Neo4jChunkSubgraphWriter writer(cap);
    auto calls = cap->calls();
    // Construction sends 18 statements: a uniqueness constraint for each of the 13 labels in this
    // order, then 5 indexes ending with Chunk file_id and Chunk index_name.
    ASSERT_EQ(calls.size(), 18u);
    const char* labels[] = {"Regulation", "Chapter", "Part", "Paragraph", "Subparagraph", "Article", "ArticleVersion",
                            "Clause", "Concept", "Obligation", "Chunk", "Explanation", "Node"};
    for (size_t i = 0; i < 13; ++i) {
        EXPECT_EQ(calls[i].statement,
                  std::string("CREATE CONSTRAINT IF NOT EXISTS FOR (n:`") + labels[i] + "`) REQUIRE n.id IS UNIQUE");
        EXPECT_EQ(calls[i].parameters, Value::object());
        EXPECT_EQ(calls[i].kind, "query");
    }
    EXPECT_EQ(calls[13].statement, "CREATE INDEX IF NOT EXISTS FOR ()-[r:`CITES`]-() ON (r.chunk_id)");
    EXPECT_EQ(calls[16].statement, "CREATE INDEX IF NOT EXISTS FOR (n:`Chunk`) ON (n.file_id)");
    EXPECT_EQ(calls[17].statement, "CREATE INDEX IF NOT EXISTS FOR (n:`Chunk`) ON (n.index_name)");
    // A writer built with defaults requires namespaced ids.
    EXPECT_TRUE(writer.requires_id_namespacing());

    auto failing = std::make_shared<RecordingCapability>();
    failing->answer = [](const RecordingCapability::Call& c) -> Value {
        // A failure on the third constraint, Part, is logged and rethrown, and no later schema
        // statement is sent.
        if (c.statement.find("`Part`") != std::string::npos) throw ds::StoreError("no schema");
        return Value::array();
    };
    core::CapturingSink sink;
    EXPECT_THROW(cw::Neo4jChunkSubgraphWriter{failing}, ds::StoreError);
    EXPECT_EQ(failing->calls().size(), 3u);
    EXPECT_TRUE(sink.contains("Failed to ensure uniqueness constraint for label=Part: no schema"));
}

TEST(GraphWriter, NodesGroupedByLabelAndSentInSlices) {
    auto cap = recording();
    cw::Neo4jChunkSubgraphWriter writer(cap);
    cap->clear();
    // An empty subgraph sends nothing and returns zero counts.
    EXPECT_EQ(writer.upsert_subgraph({}, {}), std::make_pair(0LL, 0LL));
    EXPECT_TRUE(cap->calls().empty());

    // Nodes are grouped by label in first-seen order, so a1 and a2 share one Article statement. A
    // node with an empty type falls under Node. The count of 4 is the sum of the "written"
    // answers.
    auto [n, e] = writer.upsert_subgraph({make_node("a1", "Article"), make_node("c1", "Clause"),
                                          make_node("a2", "Article"), make_node("x", "")},
                                         {});
    EXPECT_EQ(n, 4);
    EXPECT_EQ(e, 0);
    auto calls = cap->calls();
    ASSERT_EQ(calls.size(), 3u);
    EXPECT_EQ(calls[0].statement,
              "UNWIND $rows AS row MERGE (n:`Article` {id: row.id}) SET n += row.properties RETURN count(n) AS written");
    EXPECT_EQ(calls[0].parameters.dump(),
              R"({"rows":[{"id":"a1","properties":{"id":"a1","index_name":"ns"}},{"id":"a2","properties":{"id":"a2","index_name":"ns"}}]})");
    EXPECT_NE(calls[1].statement.find("(n:`Clause` {id: row.id})"), std::string::npos);
    EXPECT_NE(calls[2].statement.find("(n:`Node` {id: row.id})"), std::string::npos);

    // 2,500 nodes: slices of 1000, 1000 and 500; the third fails and the first two stay sent.
    cap->clear();
    // Slices are 1000 rows, so only the last slice of 2500 has 500 rows and fails.
    cap->answer = [](const RecordingCapability::Call& c) -> Value {
        if (c.parameters["rows"].size() == 500) throw ds::StoreError("disk full");
        return merge_answer(c);
    };
    std::vector<core::Node> many;
    for (int i = 0; i < 2500; ++i) many.push_back(make_node("n" + std::to_string(i), "Concept"));
    core::CapturingSink sink;
    EXPECT_THROW(writer.upsert_subgraph(many, {}), ds::StoreError);
    calls = cap->calls();
    ASSERT_EQ(calls.size(), 3u);
    EXPECT_EQ(calls[0].parameters["rows"].size(), 1000u);
    // The second slice starts at n1000, which confirms the slicing is in order and has no overlap.
    EXPECT_EQ(calls[1].parameters["rows"][0]["id"], "n1000");
    auto errors = sink.messages("Neo4jChunkSubgraphWriter", core::LogLevel::Error);
    ASSERT_EQ(errors.size(), 1u);
    // The error log gives the offset and size of the failed slice, followed by the start of its
    // query.
    EXPECT_EQ(errors[0].rfind("Failed to write batch (offset=2000, size=500) for query=UNWIND $rows AS row MERGE (n:`Concept`", 0), 0u);
}

TEST(GraphWriter, EdgesGroupedCountedAndSkippedOnce) {
    auto cap = recording();
    cw::Neo4jChunkSubgraphWriter writer(cap);
    cap->clear();
    cap->answer = [](const RecordingCapability::Call& c) { return merge_answer(c, {"missing-reg"}); };
    core::CapturingSink sink;
    // Edges are grouped by type and endpoint types, so the three MENTIONS edges go in one call.
    // The last argument is passed as 20 here.
    auto [n, written] = writer.upsert_subgraph(
        {}, {make_edge("MENTIONS", "k", "PP 1", "Chunk", "Regulation"),
             make_edge("CITES", "cl", "art", "Clause", "Article"),
             make_edge("MENTIONS", "k", "missing-reg", "Chunk", "Regulation"),
             make_edge("MENTIONS", "k", "PP 2", "Chunk", "Regulation"),
             make_edge("REL`X", "a", "b", std::nullopt, "Node")},
        20);
    EXPECT_EQ(n, 0);
    // Four of five are written because the MENTIONS row whose target is missing is not counted.
    // count(DISTINCT i) counts only rows whose endpoints matched.
    EXPECT_EQ(written, 4);
    auto calls = cap->calls();
    ASSERT_EQ(calls.size(), 3u);
    EXPECT_EQ(calls[0].statement,
              "UNWIND range(0, size($rows) - 1) AS i WITH i, $rows[i] AS row MATCH (a:`Chunk` {id: row.source}) "
              "MATCH (b:`Regulation` {id: row.target}) MERGE (a)-[r:`MENTIONS`]->(b) SET r += row.properties "
              "RETURN count(DISTINCT i) AS written");
    EXPECT_EQ(calls[0].parameters["rows"].size(), 3u);
    EXPECT_EQ(calls[0].parameters["rows"][0].dump(), R"({"source":"k","target":"PP 1","properties":{"index_name":"ns"}})");
    // An edge without a source type matches its source across every label.
    EXPECT_NE(calls[2].statement.find("MATCH (a:`Regulation`|`Chapter`|`Part`|`Paragraph`|`Subparagraph`|`Article`|"
                                      "`ArticleVersion`|`Clause`|`Concept`|`Obligation`|`Chunk`|`Explanation`|`Node` "
                                      "{id: row.source})"),
              std::string::npos);
    // A backtick inside a relationship type is doubled so the name stays quoted.
    EXPECT_NE(calls[2].statement.find("[r:`REL``X`]"), std::string::npos);
    auto records = sink.records();
    int skipped = 0;
    // Skips are logged once per upsert at Info level, listing only the groups that lost edges: 1
    // of the 3 MENTIONS edges.
    for (const auto& r : records) {
        if (r.logger != "Neo4jChunkSubgraphWriter") continue;
        ++skipped;
        EXPECT_EQ(r.level, core::LogLevel::Info);
        EXPECT_EQ(r.message, "Skipped 1 of 5 edge(s), endpoint node not found: MENTIONS (Chunk->Regulation) 1/3");
    }
    EXPECT_EQ(skipped, 1);
}

TEST(GraphWriter, PatchChunkPayload) {
    auto cap = recording();
    cap->answer = [](const RecordingCapability::Call& c) -> Value {
        if (c.statement.find("updated") != std::string::npos) return Value::array({Value::object({{"updated", 2}})});
        return Value::array();
    };
    cw::Neo4jChunkSubgraphWriter writer(cap);
    cap->clear();
    // The return value is the "updated" count from the store, 2 here. The match uses the dual id
    // predicate and sets both element_json and order.
    EXPECT_EQ(writer.patch_chunk_payload("k-1", "ns", "{}", 3), 2);
    auto call = cap->calls().at(0);
    EXPECT_EQ(call.statement,
              "\nMATCH (c:Chunk {index_name: $index_name})\nWHERE (c.id = $namespaced_chunk_id OR c.id = $chunk_id)\n"
              "SET c.element_json = $element_json, c.order = $order\nRETURN count(c) AS updated\n");
    EXPECT_EQ(call.parameters.dump(),
              R"({"chunk_id":"k-1","index_name":"ns","namespaced_chunk_id":"ns:k-1","element_json":"{}","order":3})");

    // A writer built with both flags false matches raw ids only and sends no namespaced_chunk_id.
    // With no answer rows it returns 0, and a null order is sent as null.
    cw::Neo4jChunkSubgraphWriter raw(cap, false, false);
    cap->clear();
    cap->answer = nullptr;
    EXPECT_EQ(raw.patch_chunk_payload("k-1", "ns", "{}", Value()), 0);
    EXPECT_EQ(cap->calls().at(0).parameters.dump(),
              R"({"chunk_id":"k-1","index_name":"ns","element_json":"{}","order":null})");
    EXPECT_NE(cap->calls().at(0).statement.find("WHERE (c.id = $chunk_id)\n"), std::string::npos);
}

namespace {
/// A generic store: remembers nodes and answers a relationship only between known nodes.
class MemoryGraph : public ds::BaseGraphCapability {
public:
    // One entry per store call, in order, so tests can count and inspect them.
    std::vector<std::string> calls;
    // Ids of nodes stored so far; a relationship is stored only when both ends are here.
    std::set<std::string> ids;
    // Countdown to a failure: the post-decrement makes 0 fail the first edge call and 1 the
    // second; -1 never fails.
    int fail_on_edge = -1;
    void upsert_node(const core::Node& node) override {
        calls.push_back("node " + node.id);
        ids.insert(node.id);
    }
    std::optional<Value> upsert_relationship(const core::Edge& edge) override {
        calls.push_back("edge " + edge.source_id + "->" + edge.target_id);
        if (fail_on_edge-- == 0) throw ds::StoreError("gone");
        if (!ids.count(edge.source_id) || !ids.count(edge.target_id)) return std::nullopt;
        // Only an empty optional counts as "not stored"; any value, even false, is a success.
        return Value(false);  // a false answer still means stored
    }
    std::string class_name() const override { return "MemoryGraph"; }
};
}  // namespace

// The factory returns the generic writer for a non-Neo4j capability, and it never requires
// namespaced ids.
TEST(GraphWriter, GenericWriterOneCallPerElement) {
    auto store = std::make_shared<MemoryGraph>();
    auto writer = cw::get_chunk_writer(store, true, true);
    ASSERT_EQ(writer->class_name(), "GenericChunkSubgraphWriter");
    EXPECT_FALSE(writer->requires_id_namespacing());
    core::CapturingSink sink;
    auto [n, e] = writer->upsert_subgraph(
        {make_node("k", "Chunk"), make_node("PP 1", "Regulation"), make_node("cl", "Clause"), make_node("art", "Article"),
         make_node("k", "Chunk")},
        {make_edge("MENTIONS", "k", "PP 1", "Chunk", "Regulation"), make_edge("CITES", "cl", "art", "Clause", "Article"),
         make_edge("MENTIONS", "k", "PP 9", "Chunk", "Regulation"), make_edge("CITES", "cl", "art", "Clause", "Article"),
         make_edge("MENTIONS", "k", "cl", "Chunk", "Regulation")});
    // Every node gets its own call, including the duplicate "k", so 5 nodes and 5 edges make 10
    // calls. Only k->PP 9 is skipped because PP 9 was never stored. The duplicate CITES edge and
    // k->cl count as written because the store checks ids, not types.
    EXPECT_EQ(n, 5);
    EXPECT_EQ(e, 4);
    EXPECT_EQ(store->calls.size(), 10u);
    EXPECT_EQ(store->calls[0], "node k");
    EXPECT_EQ(store->calls[5], "edge k->PP 1");
    auto warnings = sink.messages("GenericChunkSubgraphWriter", core::LogLevel::Warning);
    ASSERT_EQ(warnings.size(), 1u);
    // The generic writer logs skips at Warning, not at Info as the Neo4j writer does.
    EXPECT_EQ(warnings[0], "Skipped 1 of 5 edge(s), endpoint node not found: MENTIONS (Chunk->Regulation) 1/3");
    // Payload patching exists only for the Neo4j writer.
    EXPECT_THROW(writer->patch_chunk_payload("k", "ns", "{}", 1), qavo::support::NotImplementedError);

    // The node call and the first edge succeed and the second edge throws, so the third edge is
    // never attempted: 3 calls.
    store->fail_on_edge = 1;
    store->calls.clear();
    EXPECT_THROW(writer->upsert_subgraph({make_node("a", "X")}, {make_edge("R", "a", "a", "X", "X"),
                                                                   make_edge("R", "a", "a", "X", "X"),
                                                                   make_edge("R", "a", "a", "X", "X")}),
                 ds::StoreError);
    EXPECT_EQ(store->calls.size(), 3u);
}

TEST(GraphWriter, FactoryChoosesByCapability) {
    auto cap = recording();
    // With the third argument false the Neo4j writer skips namespacing; with it omitted the writer
    // namespaces.
    auto w1 = cw::get_chunk_writer(cap, true, false);
    EXPECT_EQ(w1->class_name(), "Neo4jChunkSubgraphWriter");
    EXPECT_FALSE(w1->requires_id_namespacing());
    EXPECT_TRUE(cw::get_chunk_writer(cap, false)->requires_id_namespacing());
    auto store = std::make_shared<MemoryGraph>();
    // Deletion and retrieval have no generic fallback: both factories throw TypeError naming the
    // capability's class.
    try {
        cd::get_chunk_deleter(store);
        FAIL();
    } catch (const qavo::support::TypeError& e) {
        EXPECT_STREQ(e.what(), "GraphIndexer only supports Neo4jGraphCapability for chunk deletion; got MemoryGraph.");
    }
    try {
        cr::get_chunk_reader(store);
        FAIL();
    } catch (const qavo::support::TypeError& e) {
        EXPECT_STREQ(e.what(), "GraphIndexer only supports Neo4jGraphCapability for chunk retrieval; got MemoryGraph.");
    }
}

TEST(GraphDeleter, StatementsAndParameters) {
    auto cap = std::make_shared<RecordingCapability>();
    cap->answer = [](const RecordingCapability::Call&) {
        return Value::array({Value::object({{"nodes_deleted", 3}, {"edges_deleted", nullptr}})});
    };
    cd::Neo4jChunkSubgraphDeleter deleter(cap);
    EXPECT_TRUE(cap->calls().empty());  // construction touches no store
    // A null edges_deleted and a missing chunks_deleted both read as 0.
    EXPECT_EQ(deleter.delete_chunk_subgraph("k-1", "ns"), cd::DeletionCounts(3, 0, 0));
    auto call = cap->calls().at(0);
    EXPECT_EQ(call.kind, "query");
    EXPECT_EQ(call.parameters.dump(), R"({"chunk_id":"k-1","index_name":"ns","namespaced_chunk_id":"ns:k-1"})");
    const std::string types = "`CITES`|`CONTAINS_OBLIGATION`|`MENTIONS_CONCEPT`";
    const std::string owned = "MATCH (a)-[r:" + types + "]->(b)\n";
    // The statement runs four subqueries. The first deletes the chunk's owned edges and collects
    // their endpoints. The second deletes those endpoints unless they are chunks, are mentioned by
    // another chunk, or still have owned edges. The third deletes entities mentioned only by this
    // chunk. The fourth deletes the chunk itself. nodes_deleted sums the second and third.
    EXPECT_EQ(call.statement,
              "\nCALL {\n" + owned +
              "WHERE r.chunk_id = $chunk_id AND r.index_name = $index_name\n"
              "DELETE r\n"
              "RETURN count(*) AS edges_deleted, collect(DISTINCT a) + collect(DISTINCT b) AS loose\n"
              "}\n"
              "CALL {\n"
              "WITH loose\n"
              "UNWIND loose AS e\n"
              "WITH DISTINCT e\n"
              "WHERE NOT e:Chunk\n"
              "AND NOT EXISTS {\n"
              "MATCH (other:Chunk)-[:MENTIONS]->(e)\n"
              "WHERE NOT coalesce(other.index_name = $index_name AND other.id IN [$chunk_id, $namespaced_chunk_id], false)\n"
              "}\n"
              "AND NOT EXISTS { MATCH (e)-[:" + types + "]-() }\n"
              "DETACH DELETE e\n"
              "RETURN count(*) AS loose_deleted\n"
              "}\n"
              "CALL {\n"
              "MATCH (c:Chunk {index_name: $index_name})-[:MENTIONS]->(e)\n"
              "WHERE (c.id = $namespaced_chunk_id OR c.id = $chunk_id)\n"
              "AND NOT EXISTS {\n"
              "MATCH (other:Chunk {index_name: $index_name})-[:MENTIONS]->(e)\n"
              "WHERE NOT other.id IN [$chunk_id, $namespaced_chunk_id]\n"
              "}\n"
              "AND NOT EXISTS { MATCH (e)-[:" + types + "]-() }\n"
              "WITH DISTINCT e\n"
              "DETACH DELETE e\n"
              "RETURN count(*) AS content_deleted\n"
              "}\n"
              "CALL {\n"
              "MATCH (c:Chunk {index_name: $index_name})\n"
              "WHERE (c.id = $namespaced_chunk_id OR c.id = $chunk_id)\n"
              "DETACH DELETE c\n"
              "RETURN count(*) AS chunks_deleted\n"
              "}\n"
              "RETURN loose_deleted + content_deleted AS nodes_deleted, edges_deleted, chunks_deleted\n");

    cap->clear();
    deleter.delete_file_subgraph("f-1", "ns");
    call = cap->calls().at(0);
    EXPECT_EQ(call.parameters.dump(), R"({"file_id":"f-1","index_name":"ns"})");
    // A file delete treats a mention as foreign when the other chunk has a different or null
    // file_id.
    EXPECT_NE(call.statement.find("WHERE other.file_id IS NULL OR other.file_id <> $file_id\n"), std::string::npos);
    // The file's chunk ids are collected as chunk_id, or id where chunk_id is absent, and owned
    // edges are then deleted by those ids.
    EXPECT_NE(call.statement.find("WITH collect(DISTINCT coalesce(c.chunk_id, c.id)) AS file_chunk_ids\n"),
              std::string::npos);
    EXPECT_NE(call.statement.find("WITH file_chunk_ids\n" + owned +
                                  "WHERE r.chunk_id IN file_chunk_ids AND r.index_name = $index_name\n"),
              std::string::npos);

    cap->clear();
    // A true "exists" answer reads as true; no rows reads as false.
    cap->answer = [](const RecordingCapability::Call&) { return Value::array({Value::object({{"exists", true}})}); };
    EXPECT_TRUE(deleter.check_chunk_exists("k-1", "ns"));
    EXPECT_EQ(cap->calls().at(0).statement,
              "\nMATCH (c:Chunk {index_name: $index_name})\nWHERE (c.id = $namespaced_chunk_id OR c.id = $chunk_id)\n"
              "RETURN count(c) > 0 AS exists\n");
    cap->answer = nullptr;
    EXPECT_FALSE(deleter.check_chunk_exists("k-1", "ns"));

    // A deleter built with false sends only the raw chunk_id and compares ids directly.
    cd::Neo4jChunkSubgraphDeleter raw(cap, false);
    cap->clear();
    raw.delete_chunk_subgraph("k-1", "ns");
    EXPECT_EQ(cap->calls().at(0).parameters.dump(), R"({"chunk_id":"k-1","index_name":"ns"})");
    EXPECT_NE(cap->calls().at(0).statement.find("WHERE NOT other.id = $chunk_id\n"), std::string::npos);
}

TEST(GraphDeleter, BatchesInSlicesAndSums) {
    auto cap = std::make_shared<RecordingCapability>();
    cap->answer = [](const RecordingCapability::Call& c) {
        long long n = static_cast<long long>(c.parameters["chunk_ids"].size());
        return Value::array({Value::object({{"nodes_deleted", n}, {"edges_deleted", 1}, {"chunks_deleted", n}})});
    };
    cd::Neo4jChunkSubgraphDeleter deleter(cap);
    // An empty id list sends nothing and returns zeros.
    EXPECT_EQ(deleter.delete_chunks_subgraph({}, "ns"), cd::DeletionCounts(0, 0, 0));
    EXPECT_TRUE(cap->calls().empty());
    std::vector<std::string> ids;
    for (int i = 0; i < 2500; ++i) ids.push_back("k" + std::to_string(i));
    // 2500 ids make three batches of 1000, 1000 and 500. Node and chunk counts sum to 2500, and
    // edges sum to 3 at one per batch.
    EXPECT_EQ(deleter.delete_chunks_subgraph(ids, "ns"), cd::DeletionCounts(2500, 3, 2500));
    auto calls = cap->calls();
    ASSERT_EQ(calls.size(), 3u);
    EXPECT_EQ(calls[0].parameters["chunk_ids"].size(), 1000u);
    // all_chunk_ids holds each batch's raw ids followed by their namespaced forms. The last batch
    // has 1000 entries, and entry 500 is the first namespaced id, "ns:k2000".
    EXPECT_EQ(calls[0].parameters["all_chunk_ids"].size(), 2000u);
    EXPECT_EQ(calls[2].parameters["all_chunk_ids"].size(), 1000u);
    EXPECT_EQ(calls[2].parameters["all_chunk_ids"][500], "ns:k2000");
    EXPECT_EQ(calls[0].parameters["index_name"], "ns");
    EXPECT_NE(calls[0].statement.find("WHERE NOT other.id IN $all_chunk_ids\n"), std::string::npos);

    // The second batch fails, so two calls were made and the first batch's deletion has already
    // been sent. The failure is logged with the batch size and rethrown.
    cap->answer = [](const RecordingCapability::Call& c) -> Value {
        if (c.parameters["chunk_ids"][0] == "k1000") throw ds::StoreError("lock");
        return Value::array();
    };
    cap->clear();
    core::CapturingSink sink;
    EXPECT_THROW(deleter.delete_chunks_subgraph(ids, "ns"), ds::StoreError);
    EXPECT_EQ(cap->calls().size(), 2u);
    EXPECT_TRUE(sink.contains("Failed to delete 1000 chunk subgraphs in batch (index_name=ns): lock"));
    // An empty result reads as all-zero counts.
    EXPECT_EQ(cd::Neo4jChunkSubgraphDeleter::_extract_counts(Value::array()), cd::DeletionCounts(0, 0, 0));
}

TEST(GraphReader, ChunkAndPages) {
    auto cap = std::make_shared<RecordingCapability>();
    long long total = 21;
    // Simulates a file of `total` chunks: the count query returns total, and the page query
    // returns rows from skip up to skip + limit, capped at total.
    cap->answer = [&total](const RecordingCapability::Call& c) -> Value {
        if (c.statement.find("count(c) AS total") != std::string::npos)
            return Value::array({Value::object({{"total", total}})});
        if (c.statement.find("LIMIT 1") != std::string::npos)
            return Value::array({Value::object({{"element_json", R"({"text":"t","structure":"s","metadata":{}})"}})});
        Value rows = Value::array();
        long long skip = c.parameters["skip"].get<long long>();
        for (long long i = skip; i < std::min(total, skip + c.parameters["limit"].get<long long>()); ++i)
            rows.push_back(Value::object({{"element_json", "{\"i\": " + std::to_string(i) + "}"}}));
        return rows;
    };
    cr::Neo4jChunkReader reader(cap);
    EXPECT_EQ(reader.get_chunk("k-1", "ns")["text"], "t");
    auto call = cap->calls().at(0);
    // A single-chunk read is sent as a "retrieve" with no max_results, and only chunks that have a
    // payload match.
    EXPECT_EQ(call.kind, "retrieve");
    EXPECT_EQ(call.statement,
              "\nMATCH (c:Chunk {index_name: $index_name})\nWHERE (c.id = $namespaced_chunk_id OR c.id = $chunk_id) AND "
              "c.element_json IS NOT NULL\nRETURN c.element_json AS element_json\nLIMIT 1\n");
    EXPECT_FALSE(call.max_results.has_value());

    struct Case {
        long long total, page, size, chunks, pages;
        bool next, previous;
    };
    // total_pages is total divided by size, rounded up: 21 with size 10 gives 3, and page 2 holds
    // 1 chunk. has_next is true only when a later page exists, and has_previous whenever page > 0.
    // So page 5 of 2 returns no chunks but has_previous is true, and a total of 0 gives 0 pages.
    for (const Case& c : std::vector<Case>{{21, 2, 10, 1, 3, false, true},
                                           {20, 0, 10, 10, 2, true, false},
                                           {20, 1, 10, 10, 2, false, true},
                                           {20, 5, 10, 0, 2, false, true},
                                           {0, 0, 10, 0, 0, false, false}}) {
        total = c.total;
        cap->clear();
        Value page = reader.get_file_chunks("f", "ns", c.page, c.size);
        EXPECT_EQ(page["chunks"].size(), static_cast<size_t>(c.chunks));
        Value expected = Value::object({{"page", c.page}, {"size", c.size}, {"total_chunks", c.total},
                                        {"total_pages", c.pages}, {"has_next", c.next}, {"has_previous", c.previous}});
        EXPECT_EQ(page["pagination"].dump(), expected.dump());
        auto pages = cap->calls_with("SKIP $skip");
        ASSERT_EQ(pages.size(), 1u);
        EXPECT_EQ(pages[0].statement,
                  "\nMATCH (c:Chunk {file_id: $file_id, index_name: $index_name})\nWHERE c.element_json IS NOT NULL\n"
                  "RETURN c.element_json AS element_json\nORDER BY c.order, c.id\nSKIP $skip\nLIMIT $limit\n");
        // skip is page * size, limit is size, and max_results is capped at size.
        EXPECT_EQ(pages[0].parameters.dump(), Value::object({{"file_id", "f"}, {"index_name", "ns"},
                                                             {"skip", c.page * c.size}, {"limit", c.size}}).dump());
        EXPECT_EQ(pages[0].max_results, c.size);
        EXPECT_EQ(cap->calls_with("count(c) AS total").at(0).parameters.dump(), R"({"file_id":"f","index_name":"ns"})");
    }

    // When the count query fails, the error is logged with the file, index, page and size, and
    // then rethrown.
    cap->answer = [](const RecordingCapability::Call& c) -> Value {
        if (c.statement.find("total") != std::string::npos) throw ds::StoreError("read failed");
        return Value::array();
    };
    core::CapturingSink sink;
    EXPECT_THROW(reader.get_file_chunks("f", "ns", 0, 5), ds::StoreError);
    EXPECT_EQ(sink.messages("Neo4jChunkReader", core::LogLevel::Error),
              std::vector<std::string>{"Failed to retrieve file chunks (file_id=f, index_name=ns, page=0, size=5): read failed"});
}
