// The graph indexer over a recording capability: validation before any store call, stamping
// and namespacing, the retrievable payload, delete and write in one transaction, and the
// result maps of every operation.
#include <gtest/gtest.h>

#include "platform/qavo_core/logger.hpp"
#include "qavo_vodoziv/indexer/graph/regulation/graph_indexer.hpp"
#include "recording_capability.hpp"
#include "regulation_graph_fixture.hpp"
#include "support/core/errors.hpp"
#include "support/json/pyjson.hpp"

namespace core = qavo::platform::qavo_core;
namespace ds = qavo::platform::qavo_datastore;
namespace fx = qavo::testing::graph_fixture;
using qavo::support::Kwargs;
using qavo::support::Value;
using qavo::testing::RecordingCapability;
using qavo_vodoziv::indexer::graph::regulation::GraphIndexer;

namespace {

/// Answers merges with all rows written, deletes with one chunk, reads from `stored`.
struct Store {
    // Shared with the indexer under test; its answer callback below reads the other three fields
    // at call time, so a test can change them between operations.
    std::shared_ptr<RecordingCapability> cap = std::make_shared<RecordingCapability>();
    // Read answers are built from this value only for statements containing "LIMIT 1".
    Value stored;  // the payload a read answers, null for none
    // The value returned for any "AS exists" check.
    bool exists = false;
    // When non-empty, any statement containing this substring throws StoreError before an answer
    // is built.
    std::string fail_on;

    Store() {
        // The checks run in order: the failure match first, then merges, which always report every
        // row as written so no edge is ever counted as skipped. Deletes report fixed counts,
        // exists and updated have fixed answers, and a single read is answered only when stored is
        // set. Everything else gets an empty result.
        cap->answer = [this](const RecordingCapability::Call& c) -> Value {
            if (!fail_on.empty() && c.statement.find(fail_on) != std::string::npos) throw ds::StoreError("store down");
            if (c.parameters.is_object() && c.parameters.contains("rows"))
                return Value::array({Value::object({{"written", c.parameters["rows"].size()}})});
            if (c.statement.find("chunks_deleted") != std::string::npos)
                return Value::array({Value::object({{"nodes_deleted", 2}, {"edges_deleted", 1}, {"chunks_deleted", 1}})});
            if (c.statement.find("AS exists") != std::string::npos)
                return Value::array({Value::object({{"exists", exists}})});
            if (c.statement.find("AS updated") != std::string::npos)
                return Value::array({Value::object({{"updated", 1}})});
            if (c.statement.find("LIMIT 1") != std::string::npos && !stored.is_null())
                return Value::array({Value::object({{"element_json", stored.dump()}})});
            return Value::array();
        };
    }
    /// The calls after the writer's schema statements.
    std::vector<RecordingCapability::Call> work() const {
        // The writer's constraint and index statements all start with "CREATE ", so dropping them
        // leaves only the calls made by the operation under test.
        std::vector<RecordingCapability::Call> out;
        for (const auto& c : cap->calls())
            if (c.statement.rfind("CREATE ", 0) != 0) out.push_back(c);
        return out;
    }
    // Labels each work call by its statement text; calls matching no pattern keep their recorded
    // kind, such as BEGIN, COMMIT, ROLLBACK or retrieve.
    std::vector<std::string> work_kinds() const {
        std::vector<std::string> out;
        for (const auto& c : work()) {
            std::string k = c.kind;
            if (c.statement.find("chunks_deleted") != std::string::npos) k = "delete";
            else if (c.statement.find("MERGE (n:") != std::string::npos) k = "nodes";
            else if (c.statement.find("MERGE (a)-") != std::string::npos) k = "edges";
            else if (c.statement.find("UNWIND $ids AS id MATCH") != std::string::npos) k = "lookup";
            out.push_back(k);
        }
        return out;
    }
};

// The title mixes non-ASCII characters so tests can check they stay unescaped in the stored JSON.
// With the default two articles, build_chunks yields three chunks, which the tests below rely on.
Value sample(const std::string& file = "file-1", int articles = 2) {
    fx::Regulation r = fx::sample_regulation("PP 35/2021", file, articles);
    r.title = "Peraturan tentang Keselamatan — Édition";
    return fx::build_chunks(r);
}

}  // namespace

TEST(GraphIndexer, RefusesBlankIndexName) {
    auto cap = std::make_shared<RecordingCapability>();
    // Both the empty and the whitespace-only name fail with the same ValueError.
    for (const char* name : {"", "   "}) {
        try {
            GraphIndexer(cap, name);
            FAIL();
        } catch (const qavo::support::ValueError& e) {
            EXPECT_STREQ(e.what(), "`index_name` must be a non-empty, non-whitespace string");
        }
    }
    // A name with surrounding spaces is accepted and kept exactly, not trimmed. Constructing
    // indexers sends nothing to the capability.
    GraphIndexer padded(cap, " ns ");
    EXPECT_EQ(padded.index_name(), " ns ");
    EXPECT_TRUE(cap->calls().empty());
}

TEST(GraphIndexer, IndexFileStampsAndWritesInOneTransaction) {
    Store s;
    GraphIndexer indexer(s.cap, "ns");
    Value chunks = sample();
    Value result = indexer.index_file_chunks(chunks, "file-1", Kwargs());
    ASSERT_TRUE(result["success"].get<bool>()) << result.dump();
    // total counts chunks, three for the default sample.
    EXPECT_EQ(result["total"], 3);
    auto kinds = s.work_kinds();
    // One transaction: the file delete, one statement per label (8), one per edge group (14).
    ASSERT_EQ(kinds.size(), 25u) << ::testing::PrintToString(kinds);
    EXPECT_EQ(kinds[0], "BEGIN");
    EXPECT_EQ(kinds[1], "delete");
    EXPECT_EQ(std::count(kinds.begin(), kinds.end(), "nodes"), 8);
    EXPECT_EQ(std::count(kinds.begin(), kinds.end(), "edges"), 14);
    EXPECT_EQ(kinds.back(), "COMMIT");
    EXPECT_EQ(result["edges_skipped"], 0);
    // The caller's maps are untouched; ids are namespaced and stamped only in what is written.
    EXPECT_FALSE(chunks[0]["metadata"]["nodes"][1]["properties"].contains("element_json"));
    // Node ids get the "ns:" prefix. Each written node is stamped with index_name and with the
    // chunk_id of the chunk it came from.
    auto regulation = s.cap->calls_with("MERGE (n:`Regulation`").at(0).parameters["rows"][0];
    EXPECT_EQ(regulation["id"], "ns:PP 35/2021");
    EXPECT_EQ(regulation["properties"]["index_name"], "ns");
    EXPECT_EQ(regulation["properties"]["chunk_id"], chunks[0]["metadata"]["chunk_id"]);
    auto version = s.cap->calls_with("MERGE (n:`ArticleVersion`").at(0).parameters["rows"][0]["properties"];
    // Id-valued properties such as article_id are namespaced along with the node id.
    EXPECT_EQ(version["id"], "ns:article_version:PP 35/2021:1:v1");
    EXPECT_EQ(version["article_id"], "ns:article:PP 35/2021:1");
    auto cites = s.cap->calls_with("MERGE (a)-[r:`CITES`]").at(0).parameters["rows"][0];
    // Edge endpoints are namespaced the same way, and the edge carries the chunk_id of the third
    // chunk, which produced it.
    EXPECT_EQ(cites["source"], "ns:clause:PP 35/2021:2:v1:1");
    EXPECT_EQ(cites["properties"]["chunk_id"], chunks[2]["metadata"]["chunk_id"]);

    // One Chunk row per input chunk, with id "ns:" plus the chunk_id and an order of 1 for the
    // first.
    auto chunk_rows = s.cap->calls_with("MERGE (n:`Chunk`").at(0).parameters["rows"];
    ASSERT_EQ(chunk_rows.size(), 3u);
    const Value& props = chunk_rows[0]["properties"];
    EXPECT_EQ(chunk_rows[0]["id"], "ns:" + chunks[0]["metadata"]["chunk_id"].get<std::string>());
    EXPECT_EQ(props["chunk_id"], chunks[0]["metadata"]["chunk_id"]);
    EXPECT_EQ(props["order"], 1);
    std::string json = props["element_json"].get<std::string>();
    // The payload JSON keeps non-ASCII text as is and uses the ": " separator, so it starts with
    // "{\"text\": ".
    EXPECT_NE(json.find("Keselamatan — Édition"), std::string::npos);  // kept unescaped
    EXPECT_EQ(json.rfind("{\"text\": \"Peraturan", 0), 0u);
    Value payload = qavo::support::pyjson::loads(json);
    // The payload stores the chunk as received: raw ids, and none of the stamped keys such as
    // element_json or index_name.
    EXPECT_EQ(payload["metadata"]["nodes"][0]["id"], "PP 35/2021");  // raw ids in the payload
    EXPECT_FALSE(payload["metadata"]["nodes"].back()["properties"].contains("element_json"));
    EXPECT_FALSE(payload["metadata"]["nodes"].back()["properties"].contains("index_name"));
}

TEST(GraphIndexer, BadInputTouchesNoStore) {
    Store s;
    GraphIndexer indexer(s.cap, "ns");
    Value chunks = sample();
    // Validation runs on all chunks before any store call, so one node without an id in the last
    // chunk fails the whole file. The error text is the missing key.
    chunks[2]["metadata"]["nodes"][1].erase("id");  // a node without id
    Value result = indexer.index_file_chunks(chunks, "file-1", Kwargs());
    EXPECT_FALSE(result["success"].get<bool>());
    // The failure map always carries the three write counters, set to zero.
    EXPECT_EQ(result.dump(), Value::object({{"success", false}, {"error_message", "id"}, {"total", 0},
                                            {"nodes_written", 0}, {"edges_written", 0}, {"edges_skipped", 0}}).dump());
    EXPECT_TRUE(s.work().empty());

    chunks = sample();
    // A chunk missing either graph key is reported with its chunk id.
    chunks[1]["metadata"].erase("edges");
    result = indexer.index_chunks(chunks, Kwargs());
    EXPECT_EQ(result["error_message"], "Chunk is missing 'nodes' or 'edges' metadata. Ensure "
                                       "IDRegulationGraphDataGenerator ran before indexing. chunk_id=" +
                                           chunks[1]["metadata"]["chunk_id"].get<std::string>());
    EXPECT_TRUE(s.work().empty());

    // index_chunk validates chunk_id first and answers with an empty chunk_id in the map.
    Value single = indexer.index_chunk(Value::object({{"text", "x"}}), Kwargs());
    EXPECT_EQ(single.dump(), Value::object({{"success", false}, {"error_message", "Missing required metadata field: 'chunk_id'"},
                                            {"chunk_id", ""}, {"nodes_written", 0}, {"edges_written", 0},
                                            {"edges_skipped", 0}}).dump());

    // Eleven chunks carry file_id "doc-1" while the call names "doc-2". The message lists at most
    // ten mismatched chunk ids and counts the rest as "(+1 more)".
    Value others = Value::array();
    for (int i = 1; i <= 11; ++i) {
        Value c = sample("doc-1", 0)[0];
        c["metadata"]["chunk_id"] = "c" + std::to_string(i);
        others.push_back(c);
    }
    result = indexer.index_file_chunks(others, "doc-2", Kwargs());
    EXPECT_EQ(result["error_message"],
              "All chunks must have file_id='doc-2'; mismatched chunk_ids: ['c1', 'c2', 'c3', 'c4', 'c5', 'c6', 'c7', "
              "'c8', 'c9', 'c10'] (+1 more)");
    // The mismatch is caught before the file delete, so no DELETE statement runs.
    for (const auto& c : s.work()) EXPECT_EQ(c.statement.find("DELETE"), std::string::npos);
}

TEST(GraphIndexer, FailedWriteRollsBackTheDelete) {
    Store s;
    // The failure comes from one edge group, after the delete and the node merges have already
    // been sent inside the transaction.
    s.fail_on = "MERGE (a)-[r:`MENTIONS`]";
    GraphIndexer indexer(s.cap, "ns");
    core::CapturingSink sink;
    Value result = indexer.index_file_chunks(sample(), "file-1", Kwargs());
    EXPECT_FALSE(result["success"].get<bool>());
    EXPECT_EQ(result["error_message"], "store down");
    auto kinds = s.cap->kinds();
    // The transaction ends in ROLLBACK with no COMMIT, so the earlier delete does not stand. The
    // log line gives the chunk count, 3, and the index name.
    EXPECT_EQ(kinds.back(), "ROLLBACK");
    EXPECT_EQ(std::count(kinds.begin(), kinds.end(), "COMMIT"), 0);
    EXPECT_TRUE(sink.contains("Failed to index 3 chunk(s) into index_name=ns: store down"));

    // The single-chunk path uses a transaction too and also ends in ROLLBACK on failure.
    Value one = indexer.index_chunk(sample()[1], Kwargs());
    EXPECT_FALSE(one["success"].get<bool>());
    EXPECT_EQ(s.cap->kinds().back(), "ROLLBACK");
}

TEST(GraphIndexer, NamespacingFollowsTheWriter) {
    struct Case {
        bool use_namespaced_id;
        std::optional<bool> namespacing;
        std::string expected_id;
    };
    // Node ids follow the explicit namespacing override when one is given, and otherwise follow
    // use_namespaced_id. Deletion always follows use_namespaced_id: with it on, all_chunk_ids
    // holds both raw and namespaced ids, so 6 entries for 3 chunks; with it off, 3.
    for (const Case& c : std::vector<Case>{{true, std::nullopt, "ns:PP 35/2021"},
                                           {false, std::nullopt, "PP 35/2021"},
                                           {false, true, "ns:PP 35/2021"},
                                           {true, false, "PP 35/2021"}}) {
        Store s;
        GraphIndexer indexer(s.cap, "ns", c.use_namespaced_id, c.namespacing);
        ASSERT_TRUE(indexer.index_chunks(sample(), Kwargs())["success"].get<bool>());
        EXPECT_EQ(s.cap->calls_with("MERGE (n:`Regulation`").at(0).parameters["rows"][0]["id"], c.expected_id);
        auto del = s.cap->calls_with("all_chunk_ids").at(0).parameters;
        EXPECT_EQ(del["all_chunk_ids"].size(), c.use_namespaced_id ? 6u : 3u);
    }
}

TEST(GraphIndexer, UpdatesAndPatches) {
    Store s;
    GraphIndexer indexer(s.cap, "ns");
    Value chunk = sample()[1];
    // The stored payload is the chunk plus an extra key, so a merge that keeps stored metadata can
    // be seen in what is written.
    const std::string id = chunk["metadata"]["chunk_id"];
    Value stored = Value::object({{"text", "stored text"}, {"structure", "paragraph"}, {"metadata", chunk["metadata"]}});
    stored["metadata"]["keep_me"] = "yes";
    s.stored = stored;

    // A graph patch that would drop the stored edges is refused before anything is written.
    Value result = indexer.update_chunk_metadata(id, "file-1", Value::object({{"edges", Value::array()}}), Kwargs());
    EXPECT_FALSE(result["success"].get<bool>());
    // A rejected graph patch has only read the stored chunk and looked up endpoints; nothing was
    // deleted or merged.
    for (const auto& kind : s.work_kinds()) EXPECT_TRUE(kind == "retrieve" || kind == "lookup") << kind;
    s.cap->clear();

    // A graph patch keeps the stored metadata, lays the patch over it and replaces in one transaction.
    Value patch = Value::object({{"nodes", chunk["metadata"]["nodes"]}, {"edges", chunk["metadata"]["edges"]}, {"article", "1A"}});
    // The patch carries nodes and edges, so it takes the full replace path rather than the
    // in-place payload rewrite.
    result = indexer.update_chunk_metadata(id, "file-1", patch, Kwargs());
    ASSERT_TRUE(result["success"].get<bool>()) << result.dump();
    Value written = qavo::support::pyjson::loads(
        s.cap->calls_with("MERGE (n:`Chunk`").at(0).parameters["rows"][0]["properties"]["element_json"].get<std::string>());
    // The text comes from the stored payload, not the patch. keep_me survives from the stored
    // metadata, and article and edges come from the patch.
    EXPECT_EQ(written["text"], "stored text");
    EXPECT_EQ(written["metadata"]["keep_me"], "yes");
    EXPECT_EQ(written["metadata"]["article"], "1A");
    EXPECT_EQ(written["metadata"]["edges"], chunk["metadata"]["edges"]);
    // The stored graph's edge endpoints are looked up first: edges it never attached are no loss.
    auto kinds = s.work_kinds();
    EXPECT_EQ(kinds[0], "retrieve");
    EXPECT_EQ(kinds[1], "lookup");
    EXPECT_EQ(kinds[2], "BEGIN");
    EXPECT_EQ(kinds[3], "delete");
    EXPECT_EQ(kinds.back(), "COMMIT");

    // A metadata-only patch rewrites the payload in place; the sort key follows chunk_index.
    s.cap->clear();
    result = indexer.update_chunk_metadata(id, "file-1", Value::object({{"order", 9.5}, {"new_key", 1}, {"chunk_id", "x"}}),
                                           Kwargs());
    ASSERT_TRUE(result["success"].get<bool>()) << result.dump();
    // A metadata-only patch issues a single update statement instead of the delete-and-merge
    // transaction.
    auto call = s.cap->calls_with("AS updated").at(0);
    // The order parameter is 2, not the patched 9.5, while the payload keeps 9.5 in its metadata.
    EXPECT_EQ(call.parameters["order"], 2);
    Value patched = qavo::support::pyjson::loads(call.parameters["element_json"].get<std::string>());
    EXPECT_EQ(patched["metadata"]["order"], 9.5);
    // A chunk_id in the patch is ignored, and a new key is appended after the existing ones.
    EXPECT_EQ(patched["metadata"]["chunk_id"], id);
    EXPECT_EQ(std::prev(patched["metadata"].end()).key(), "new_key");

    // Without a stored payload a graph patch is refused, never rebuilt from the patch alone.
    s.stored = Value();
    s.exists = true;
    s.cap->clear();
    result = indexer.update_chunk_metadata(id, "file-1", patch, Kwargs());
    EXPECT_FALSE(result["success"].get<bool>());
    EXPECT_EQ(result["error_message"], "Chunk '" + id +
                                           "' (file_id 'file-1') exists but has no retrievable payload; it was indexed "
                                           "before chunk retrieval was supported. Re-index it or replace it via "
                                           "update_chunk to upgrade it.");
    // Refusal happens before any DELETE statement is sent.
    EXPECT_TRUE(s.cap->calls_with("DELETE").empty());
    // When the chunk does not exist at all, the message changes to not found.
    s.exists = false;
    result = indexer.update_chunk_metadata(id, "file-1", Value::object({{"a", 1}}), Kwargs());
    EXPECT_EQ(result["error_message"], "Chunk not found for chunk_id '" + id + "' and file_id 'file-1'");
}

TEST(GraphIndexer, ReadsAndDeletesAnswerMaps) {
    Store s;
    GraphIndexer indexer(s.cap, "ns");
    // The negative page is rejected before the size is considered, and the second call shows the
    // exact message. Neither call reaches the store.
    EXPECT_THROW(indexer.get_file_chunks("f", -1, 0, Kwargs()), qavo::support::ValueError);
    try {
        indexer.get_file_chunks("f", -1, 5, Kwargs());
        FAIL();
    } catch (const qavo::support::ValueError& e) {
        EXPECT_STREQ(e.what(), "page must be greater than or equal to 0");
    }
    EXPECT_TRUE(s.cap->calls().empty());
    // An empty file_id is accepted for a single-chunk delete, and the counts are copied from the
    // store's answer.
    Value deleted = indexer.delete_chunk("k-1", "", Kwargs());
    EXPECT_EQ(deleted.dump(), Value::object({{"success", true}, {"error_message", ""}, {"chunk_id", "k-1"},
                                             {"nodes_deleted", 2}, {"edges_deleted", 1}, {"chunks_deleted", 1}}).dump());

    // A capability that is not Neo4j-backed: deletion reports failure in a map, indexing fails the
    // same way, and reading a chunk throws TypeError.
    struct Other : ds::BaseGraphCapability {
        void upsert_node(const core::Node&) override {}
        std::optional<Value> upsert_relationship(const core::Edge&) override { return Value(true); }
        std::string class_name() const override { return "OtherGraph"; }
    };
    GraphIndexer other(std::make_shared<Other>(), "ns");
    Value failed = other.delete_file_chunks("f", Kwargs());
    EXPECT_EQ(failed.dump(), Value::object({{"success", false},
                                            {"error_message", "GraphIndexer only supports Neo4jGraphCapability for chunk deletion; got OtherGraph."},
                                            {"file_id", "f"}, {"nodes_deleted", 0}, {"edges_deleted", 0},
                                            {"chunks_deleted", 0}}).dump());
    EXPECT_FALSE(other.index_chunks(sample(), Kwargs())["success"].get<bool>());
    EXPECT_THROW(other.get_chunk("k", "f", Kwargs()), qavo::support::TypeError);
}
