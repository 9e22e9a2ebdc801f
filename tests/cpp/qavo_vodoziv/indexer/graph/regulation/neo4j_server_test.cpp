// The Neo4j capability and the graph indexer against a real Neo4j server that the test run
// starts on loopback (ctest fixture "neo4j"). Every test works under index names of its own.
#include <gtest/gtest.h>

#include <set>

#include "real_server.hpp"
#include "platform/qavo_datastore/graph/graph_capability.hpp"
#include "qavo_vodoziv/indexer/graph/regulation/graph_indexer.hpp"
#include "regulation_graph_fixture.hpp"

namespace ds = qavo::platform::qavo_datastore;
namespace fx = qavo::testing::graph_fixture;
using qavo::support::Kwargs;
using qavo::support::Value;
using qavo_vodoziv::indexer::graph::regulation::GraphIndexer;

namespace {

// Builds a fresh capability from the fixture's URL on every call, so tests share only the server.
// It raises the settings' timeout field to 60.
std::shared_ptr<ds::Neo4jGraphCapability> connect(const std::string& url) {
    ds::Neo4jSettings s = ds::Neo4jSettings::from_url(url);
    s.timeout = 60;
    return std::make_shared<ds::Neo4jGraphCapability>(s);
}

// Reads column "n" of the first row as an integer, so the statement must alias its count as n and
// return at least one row. The parameters default to an empty object for statements that need
// none.
long long count_of(ds::Neo4jGraphCapability& cap, const std::string& statement, const Value& params = Value::object()) {
    Value rows = cap.query(statement, params);
    return rows.at(0).at("n").get<long long>();
}

// Collects column `key` of every row into a set, so repeated ids in the result collapse to one
// entry.
std::set<std::string> strings(const Value& rows, const char* key) {
    std::set<std::string> out;
    for (const Value& r : rows) out.insert(r.at(key).get<std::string>());
    return out;
}

/// Content nodes that only `chunk_node_id` mentions in `ns` and no other chunk's citation,
/// concept or obligation link touches, and those another chunk mentions too.
std::pair<std::set<std::string>, std::set<std::string>> ownership(ds::Neo4jGraphCapability& cap, const std::string& ns,
                                                                  const std::string& chunk_node_id) {
    // The caller passes the stamped id (namespace, ":", raw chunk id), while relationships carry
    // the raw chunk_id. A node that no other chunk mentions but that another chunk's citation
    // touches lands in neither set, so the two sets need not cover every mentioned node.
    Value params = Value::object({{"ns", ns}, {"id", chunk_node_id}});
    // A node is owned only if both hold: no other Chunk in the namespace mentions it, and no
    // CITES, MENTIONS_CONCEPT or CONTAINS_OBLIGATION relationship on it carries a different
    // chunk_id.
    auto own = strings(cap.query("MATCH (c:Chunk {index_name: $ns, id: $id})-[:MENTIONS]->(e) WHERE NOT EXISTS { "
                                 "MATCH (o:Chunk {index_name: $ns})-[:MENTIONS]->(e) WHERE o <> c } AND NOT EXISTS { "
                                 "MATCH (e)-[r:CITES|MENTIONS_CONCEPT|CONTAINS_OBLIGATION]-() WHERE r.chunk_id <> c.chunk_id } "
                                 "RETURN e.id AS id",
                                 params),
                       "id");
    // Shared only asks whether another Chunk in the namespace mentions the node; links of other
    // kinds are not checked here.
    auto shared = strings(cap.query("MATCH (c:Chunk {index_name: $ns, id: $id})-[:MENTIONS]->(e) WHERE EXISTS { "
                                    "MATCH (o:Chunk {index_name: $ns})-[:MENTIONS]->(e) WHERE o <> c } RETURN e.id AS id",
                                    params),
                          "id");
    return {own, shared};
}

// Counts the nodes of `ns` whose id is in `ids`. A result of 0 means all of them are gone; the
// set's size means all survived. An empty set yields 0.
long long existing(ds::Neo4jGraphCapability& cap, const std::string& ns, const std::set<std::string>& ids) {
    Value list = Value::array();
    for (const auto& id : ids) list.push_back(id);
    return count_of(cap, "MATCH (e {index_name: $ns}) WHERE e.id IN $ids RETURN count(e) AS n",
                    Value::object({{"ns", ns}, {"ids", list}}));
}

}  // namespace

// Round-trips every JSON kind as a parameter and checks that `retrieve` honours its optional row
// cap.
TEST(Neo4jCapability, TypedResultsParametersAndRowCaps) {
    QAVO_REAL_SERVER(url, "neo4j");
    auto cap = connect(url);
    // The parameters cover an integer, a float, a non-ASCII string, a boolean, null, a mixed list
    // and a nested map holding both 1.0 and 2.
    Value params = Value::parse(R"({"i": 7, "f": 2.5, "s": "Pasal — ①", "b": true, "n": null, "l": [1, "a"],
                                    "m": {"k": [1.0, 2]}})");
    Value rows = cap->query("RETURN $i AS i, $f AS f, $s AS s, $b AS b, $n AS n, $l AS l, $m AS m, $i + 1 AS next", params);
    ASSERT_EQ(rows.size(), 1u);
    // The exact dump proves kinds survive the trip: 1.0 stays a float and 2 stays an integer
    // inside the map. "next" is computed by the server as 7 + 1 = 8.
    EXPECT_EQ(rows[0].dump(), R"({"i":7,"f":2.5,"s":"Pasal — ①","b":true,"n":null,"l":[1,"a"],"m":{"k":[1.0,2]},"next":8})");
    EXPECT_TRUE(rows[0]["i"].is_number_integer());
    EXPECT_TRUE(rows[0]["f"].is_number_float());
    EXPECT_EQ(cap->retrieve("UNWIND range(1, 10) AS x RETURN x", Value::object(), 3).size(), 3u);
    EXPECT_EQ(cap->retrieve("UNWIND range(1, 10) AS x RETURN x", Value::object()).size(), 10u);
    // A label that matches nothing yields an empty result rather than an error.
    EXPECT_TRUE(cap->query("MATCH (n:NoSuchLabelAnywhere) RETURN n", Value::object()).empty());
}

TEST(Neo4jCapability, ErrorsAreMappedToClearKinds) {
    QAVO_REAL_SERVER(url, "neo4j");
    auto cap = connect(url);
    try {
        // Malformed Cypher must surface as a Neo4jClientError carrying the server's status code.
        // FAIL() on the next line is reached only if no exception was thrown.
        cap->query("RETURN FROM WHERE", Value::object());
        FAIL();
    } catch (const ds::Neo4jClientError& e) {
        EXPECT_EQ(e.code(), "Neo.ClientError.Statement.SyntaxError");
    }
    ds::Neo4jSettings bad = ds::Neo4jSettings::from_url(url);
    // Only the password differs from working settings, so the failure can only come from
    // authentication.
    bad.password = "not-the-password";
    ds::Neo4jGraphCapability wrong(bad);
    EXPECT_THROW(wrong.query("RETURN 1 AS x", Value::object()), ds::Neo4jAuthError);
    ds::Neo4jSettings closed = bad;
    // Nothing listens on loopback port 1. The short connect_timeout keeps this case quick, and the
    // error must be the store-level connection kind rather than a Neo4j kind.
    closed.url = "http://127.0.0.1:1";
    closed.connect_timeout = 2;
    EXPECT_THROW(ds::Neo4jGraphCapability(closed).query("RETURN 1", Value::object()), ds::StoreConnectionError);
    // A read-only call refuses to write.
    EXPECT_THROW(cap->retrieve("CREATE (n:ReadOnlyProbe) RETURN n", Value::object()), ds::Neo4jError);
    // The count confirms the refused CREATE left no node behind.
    EXPECT_EQ(count_of(*cap, "MATCH (n:ReadOnlyProbe) RETURN count(n) AS n"), 0);
}

// Checks that each bare `query` runs in its own transaction, and that a scoped Transaction groups
// the calls made on the capability while it is alive.
TEST(Neo4jCapability, OneTransactionPerCallAndExplicitTransactions) {
    QAVO_REAL_SERVER(url, "neo4j");
    auto cap = connect(url);
    // A unique key keeps this test's probe nodes apart from those of any other run.
    const std::string key = qavo::testing::unique_store_name("tx");
    Value p = Value::object({{"k", key}});
    // The statement writes, then fails: nothing of it stays.
    EXPECT_THROW(cap->query("CREATE (n:TxProbe {k: $k}) WITH n UNWIND [1, 0] AS d RETURN 1 / d AS x", p), ds::Neo4jError);
    EXPECT_EQ(count_of(*cap, "MATCH (n:TxProbe {k: $k}) RETURN count(n) AS n", p), 0);
    {
        // While `tx` lives, the following `query` calls on `cap` join it. Leaving the block
        // without commit discards both creates.
        ds::Neo4jGraphCapability::Transaction tx(*cap);
        cap->query("CREATE (n:TxProbe {k: $k})", p);
        cap->query("CREATE (n:TxProbe {k: $k})", p);
    }  // left without commit: rolled back
    EXPECT_EQ(count_of(*cap, "MATCH (n:TxProbe {k: $k}) RETURN count(n) AS n", p), 0);
    {
        ds::Neo4jGraphCapability::Transaction tx(*cap);
        cap->query("CREATE (n:TxProbe {k: $k})", p);
        // A read inside the open transaction already sees its own uncommitted write.
        EXPECT_EQ(count_of(*cap, "MATCH (n:TxProbe {k: $k}) RETURN count(n) AS n", p), 1);
        tx.commit();
    }
    EXPECT_EQ(count_of(*cap, "MATCH (n:TxProbe {k: $k}) RETURN count(n) AS n", p), 1);
    // Removes the one committed probe node, so the key leaves nothing in the store.
    cap->query("MATCH (n:TxProbe {k: $k}) DELETE n", p);
}

// Exercises the full lifecycle of one regulation's chunks next to a second file that shares a
// concept with it.
TEST(Neo4jGraphIndexer, IndexReadUpdateAndDeleteARegulation) {
    QAVO_REAL_SERVER(url, "neo4j");
    auto cap = connect(url);
    const std::string ns = qavo::testing::unique_store_name("reg");
    GraphIndexer indexer(cap, ns);
    Value chunks = fx::build_chunks(fx::sample_regulation("PP 35/2021", "file-a", 6));
    // A second file (another regulation) shares the concept "Pendaftaran" with the first.
    Value other = fx::build_chunks(fx::sample_regulation("PP 5/2022", "file-b", 2));
    Value result = indexer.index_file_chunks(chunks, "file-a", Kwargs());
    ASSERT_TRUE(result["success"].get<bool>()) << result.dump();
    // edges_skipped 0 means every edge of the file found both of its endpoints.
    EXPECT_EQ(result["total"], 7);
    EXPECT_EQ(result["edges_skipped"], 0);
    ASSERT_TRUE(indexer.index_file_chunks(other, "file-b", Kwargs())["success"].get<bool>());
    // Re-indexing the same file replaces it and writes the same counts.
    Value again = indexer.index_file_chunks(chunks, "file-a", Kwargs());
    // Equal counts on a second run show that indexing replaces the file's subgraph instead of
    // adding to it.
    EXPECT_EQ(again["nodes_written"], result["nodes_written"]);
    EXPECT_EQ(again["edges_written"], result["edges_written"]);

    // Page by page, in file order.
    std::vector<std::string> read;
    // With page size 3 and 7 chunks there are 3 pages holding 3, 3 and 1 chunks. has_next turns
    // false on page 2, which ends the loop.
    for (int page = 0;; ++page) {
        Value got = indexer.get_file_chunks("file-a", page, 3, Kwargs());
        EXPECT_EQ(got["pagination"]["total_chunks"], 7);
        EXPECT_EQ(got["pagination"]["total_pages"], 3);
        for (const Value& c : got["chunks"]) read.push_back(c["metadata"]["chunk_id"]);
        if (!got["pagination"]["has_next"].get<bool>()) break;
    }
    ASSERT_EQ(read.size(), 7u);
    // Chunks come back in the order they were given to the indexer.
    for (size_t i = 0; i < read.size(); ++i) EXPECT_EQ(read[i], chunks[i]["metadata"]["chunk_id"]);
    const std::string third = chunks[3]["metadata"]["chunk_id"];
    Value one = indexer.get_chunk(third, "file-a", Kwargs());
    EXPECT_EQ(one["text"], chunks[3]["text"]);
    EXPECT_EQ(one["metadata"]["nodes"], chunks[3]["metadata"]["nodes"]);  // raw ids, no stamps

    // A metadata-only patch changes the payload and nothing of the graph.
    long long rels_before = count_of(*cap, "MATCH ()-[r {index_name: $ns}]->() RETURN count(r) AS n", Value::object({{"ns", ns}}));
    // The patch holds neither nodes nor edges, so only the stored payload should change.
    Value patched = indexer.update_chunk_metadata(third, "file-a", Value::object({{"reviewed", true}}), Kwargs());
    ASSERT_TRUE(patched["success"].get<bool>()) << patched.dump();
    EXPECT_EQ(indexer.get_chunk(third, "file-a", Kwargs())["metadata"]["reviewed"], true);
    EXPECT_EQ(count_of(*cap, "MATCH ()-[r {index_name: $ns}]->() RETURN count(r) AS n", Value::object({{"ns", ns}})),
              rels_before);

    // Delete one chunk: what it alone owned goes, what others mention stays.
    auto [own, shared] = ownership(*cap, ns, ns + ":" + third);
    ASSERT_FALSE(own.empty());
    // The concept's id is stamped with the namespace. It must be shared, because another chunk
    // mentions it.
    ASSERT_TRUE(shared.count(ns + ":Pendaftaran"));
    Value deleted = indexer.delete_chunk(third, "file-a", Kwargs());
    ASSERT_TRUE(deleted["success"].get<bool>());
    EXPECT_EQ(deleted["chunks_deleted"], 1);
    // The indexer removes exactly the nodes that this chunk alone owned.
    EXPECT_EQ(deleted["nodes_deleted"], static_cast<long long>(own.size()));
    EXPECT_EQ(existing(*cap, ns, own), 0);
    EXPECT_EQ(existing(*cap, ns, shared), static_cast<long long>(shared.size()));
    // This query is not filtered by namespace: no relationship anywhere may still carry the
    // deleted raw chunk_id.
    EXPECT_EQ(count_of(*cap, "MATCH ()-[r {chunk_id: $c}]->() RETURN count(r) AS n", Value::object({{"c", third}})), 0);
    // A missing chunk reads as null, not as an error.
    EXPECT_TRUE(indexer.get_chunk(third, "file-a", Kwargs()).is_null());

    // Delete a batch: two chunks judged together.
    std::vector<std::string> batch = {chunks[4]["metadata"]["chunk_id"], chunks[5]["metadata"]["chunk_id"]};
    // Both ids are judged in one call. A node mentioned only by chunks 4 and 5 counts as owned by
    // the batch, even though each chunk alone would see it as shared.
    indexer._delete_existing_subgraphs(batch);
    for (const auto& id : batch) {
        EXPECT_EQ(count_of(*cap, "MATCH (c:Chunk {index_name: $ns}) WHERE c.chunk_id = $c RETURN count(c) AS n",
                           Value::object({{"ns", ns}, {"c", id}})),
                  0);
        EXPECT_EQ(count_of(*cap, "MATCH ()-[r {chunk_id: $c}]->() RETURN count(r) AS n", Value::object({{"c", id}})), 0);
    }
    // 7 chunks, less the 1 deleted singly and the 2 deleted as a batch, leaves 4.
    EXPECT_EQ(indexer.get_file_chunks("file-a", 0, 10, Kwargs())["pagination"]["total_chunks"], 4);

    // Delete the whole file: the shared concept survives for the other file, nothing else of file-a.
    Value gone = indexer.delete_file_chunks("file-a", Kwargs());
    ASSERT_TRUE(gone["success"].get<bool>());
    EXPECT_EQ(gone["chunks_deleted"], 4);
    Value nsp = Value::object({{"ns", ns}});
    // No article node whose id holds the first regulation's name remains in the namespace.
    EXPECT_EQ(count_of(*cap, "MATCH (n {index_name: $ns}) WHERE n.id STARTS WITH $ns + ':article' AND n.id CONTAINS "
                             "'PP 35/2021' RETURN count(n) AS n", nsp),
              0);
    EXPECT_EQ(count_of(*cap, "MATCH (c:Chunk {index_name: $ns, file_id: 'file-a'}) RETURN count(c) AS n", nsp), 0);
    // The shared concept stays, exactly once, because file-b still mentions it.
    EXPECT_EQ(count_of(*cap, "MATCH (n:Concept {index_name: $ns, id: $ns + ':Pendaftaran'}) RETURN count(n) AS n", nsp), 1);
    // After the file delete, every non-Chunk node is still mentioned by some Chunk.
    EXPECT_EQ(count_of(*cap, "MATCH (n {index_name: $ns}) WHERE NOT n:Chunk AND NOT EXISTS { MATCH (:Chunk)-[:MENTIONS]->(n) } "
                             "RETURN count(n) AS n", nsp),
              0);  // no orphan content
    EXPECT_EQ(indexer.get_file_chunks("file-b", 0, 10, Kwargs())["pagination"]["total_chunks"], 3);
    EXPECT_TRUE(indexer.delete_file_chunks("file-b", Kwargs())["success"].get<bool>());
    // Once file-b is deleted as well, the namespace holds no node at all.
    EXPECT_EQ(count_of(*cap, "MATCH (n {index_name: $ns}) RETURN count(n) AS n", nsp), 0);
}

// Runs two indexers on one capability with identical input, differing only in namespace.
TEST(Neo4jGraphIndexer, TwoNamespacesNeverSeeEachOther) {
    QAVO_REAL_SERVER(url, "neo4j");
    auto cap = connect(url);
    const std::string a = qavo::testing::unique_store_name("ns-a"), b = qavo::testing::unique_store_name("ns-b");
    GraphIndexer ia(cap, a), ib(cap, b);
    Value chunks = fx::build_chunks(fx::sample_regulation("PP 1/2020", "same-file", 3));
    ASSERT_TRUE(ia.index_file_chunks(chunks, "same-file", Kwargs())["success"].get<bool>());
    ASSERT_TRUE(ib.index_file_chunks(chunks, "same-file", Kwargs())["success"].get<bool>());
    auto per_ns = [&](const std::string& ns) {
        return count_of(*cap, "MATCH (n {index_name: $ns}) RETURN count(n) AS n", Value::object({{"ns", ns}}));
    };
    // Identical input gives identical node counts, so neither index merged into the other's nodes.
    EXPECT_EQ(per_ns(a), per_ns(b));
    // No relationship crosses the two namespaces.
    EXPECT_EQ(count_of(*cap, "MATCH (x)-[r]->(y) WHERE x.index_name IN [$a, $b] AND x.index_name <> y.index_name "
                             "RETURN count(r) AS n",
                       Value::object({{"a", a}, {"b", b}})),
              0);
    const std::string first = chunks[1]["metadata"]["chunk_id"];
    EXPECT_EQ(ia.delete_chunk(first, "", Kwargs())["chunks_deleted"], 1);
    EXPECT_TRUE(ia.get_chunk(first, "", Kwargs()).is_null());
    EXPECT_FALSE(ib.get_chunk(first, "", Kwargs()).is_null());
    ASSERT_TRUE(ia.delete_file_chunks("same-file", Kwargs())["success"].get<bool>());
    EXPECT_EQ(per_ns(a), 0);
    // `b` keeps all 4 of its chunks after `a` drops the whole file.
    EXPECT_EQ(ib.get_file_chunks("same-file", 0, 10, Kwargs())["pagination"]["total_chunks"], 4);
    ib.delete_file_chunks("same-file", Kwargs());
}

// Plants two irregular Chunk nodes by hand and checks that the indexer's deletes still account for
// them.
TEST(Neo4jGraphIndexer, OwnershipFaultsStayMended) {
    QAVO_REAL_SERVER(url, "neo4j");
    auto cap = connect(url);
    const std::string ns = qavo::testing::unique_store_name("own");
    GraphIndexer indexer(cap, ns);
    Value chunks = fx::build_chunks(fx::sample_regulation("PP 9/2019", "file-o", 2));
    ASSERT_TRUE(indexer.index_file_chunks(chunks, "file-o", Kwargs())["success"].get<bool>());
    const std::string cid = chunks[2]["metadata"]["chunk_id"];
    // `raw` is the unstamped chunk id, and `nsid` is the stamped id the indexer writes. The next
    // query adds a second Chunk node under the raw id that mentions the same content.
    Value p = Value::object({{"ns", ns}, {"raw", cid}, {"nsid", ns + ":" + cid}});
    // The same chunk also stored under its raw id (older data) mentioning the same content:
    // deleting the chunk removes both and orphans nothing.
    cap->query("MATCH (c:Chunk {index_name: $ns, id: $nsid})-[:MENTIONS]->(e) "
               "MERGE (r:Chunk {id: $raw}) SET r.index_name = $ns, r.file_id = 'file-o' MERGE (r)-[:MENTIONS]->(e)",
               p);
    auto [own, shared] = ownership(*cap, ns, ns + ":" + cid);
    Value deleted = indexer.delete_chunk(cid, "file-o", Kwargs());
    // Both the stamped and the raw-id Chunk node count as the chunk, hence 2.
    EXPECT_EQ(deleted["chunks_deleted"], 2);
    EXPECT_GT(deleted["nodes_deleted"].get<long long>(), 0);
    // Although two Chunk nodes mentioned the content, none of it is left without a mention.
    EXPECT_EQ(count_of(*cap, "MATCH (n {index_name: $ns}) WHERE NOT n:Chunk AND NOT EXISTS { MATCH (:Chunk)-[:MENTIONS]->(n) } "
                             "RETURN count(n) AS n", p),
              0);

    // A Chunk node without file_id still protects what it mentions from a file delete.
    cap->query("MATCH (e:Concept {index_name: $ns, id: $ns + ':Pendaftaran'}) "
               "CREATE (x:Chunk {id: 'loose', index_name: $ns})-[:MENTIONS]->(e)", p);
    ASSERT_TRUE(indexer.delete_file_chunks("file-o", Kwargs())["success"].get<bool>());
    EXPECT_EQ(count_of(*cap, "MATCH (e:Concept {index_name: $ns, id: $ns + ':Pendaftaran'}) RETURN count(e) AS n", p), 1);
    // DETACH DELETE clears every node left in the namespace, including the loose chunk.
    cap->query("MATCH (n {index_name: $ns}) DETACH DELETE n", p);
}

// Checks that a write which fails after the delete step rolls back as a whole.
TEST(Neo4jGraphIndexer, FailedWriteKeepsTheStoredChunks) {
    QAVO_REAL_SERVER(url, "neo4j");
    auto cap = connect(url);
    const std::string ns = qavo::testing::unique_store_name("tx");
    GraphIndexer indexer(cap, ns);
    Value chunks = fx::build_chunks(fx::sample_regulation("PP 2/2018", "file-t", 2));
    ASSERT_TRUE(indexer.index_file_chunks(chunks, "file-t", Kwargs())["success"].get<bool>());
    // A property Neo4j cannot store fails the write after the delete: both roll back.
    Value broken = chunks;
    // The nested map stands for a property Neo4j cannot store, so the write fails only after the
    // old chunks were deleted in the same transaction.
    broken[1]["metadata"]["nodes"][0]["properties"]["nested"] = Value::object({{"a", 1}});
    Value result = indexer.index_file_chunks(broken, "file-t", Kwargs());
    EXPECT_FALSE(result["success"].get<bool>());
    // All 3 previously stored chunks are still there, so the delete rolled back with the failed
    // write.
    EXPECT_EQ(indexer.get_file_chunks("file-t", 0, 10, Kwargs())["pagination"]["total_chunks"], 3);
    // `update_chunk` with the same bad property also fails and leaves the stored chunk readable.
    Value upd = indexer.update_chunk(broken[1], Kwargs());
    EXPECT_FALSE(upd["success"].get<bool>());
    EXPECT_FALSE(indexer.get_chunk(chunks[1]["metadata"]["chunk_id"], "", Kwargs()).is_null());
    // A real update of a chunk that is stored replaces it.
    Value changed = chunks[1];
    changed["text"] = "Pasal 1 diubah.";
    // With a storable change, the update replaces the stored text.
    Value ok = indexer.update_chunk(changed, Kwargs());
    ASSERT_TRUE(ok["success"].get<bool>()) << ok.dump();
    EXPECT_EQ(indexer.get_chunk(chunks[1]["metadata"]["chunk_id"], "", Kwargs())["text"], "Pasal 1 diubah.");
    indexer.delete_file_chunks("file-t", Kwargs());
}

namespace {

// Counts CITES relationships in `ns` from any Clause into the Article with the stamped id built
// from `article_id`.
long long cites_into(ds::Neo4jGraphCapability& cap, const std::string& ns, const std::string& article_id) {
    return count_of(cap, "MATCH (:Clause)-[r:CITES {index_name: $ns}]->(a:Article {id: $id}) RETURN count(r) AS n",
                    Value::object({{"ns", ns}, {"id", ns + ":" + article_id}}));
}

// This test is stricter than the one above: a node also counts as owned while any citation,
// concept or obligation link touches it.
long long orphans(ds::Neo4jGraphCapability& cap, const std::string& ns) {
    return count_of(cap, "MATCH (n {index_name: $ns}) WHERE NOT n:Chunk AND NOT EXISTS { MATCH (:Chunk)-[:MENTIONS]->(n) } "
                         "AND NOT EXISTS { MATCH (n)-[:CITES|MENTIONS_CONCEPT|CONTAINS_OBLIGATION]-() } RETURN count(n) AS n",
                    Value::object({{"ns", ns}}));
}

}  // namespace

TEST(Neo4jGraphIndexer, WritingOrDeletingOneChunkKeepsTheCitationsOtherChunksOwn) {
    QAVO_REAL_SERVER(url, "neo4j");
    auto cap = connect(url);
    const std::string ns = qavo::testing::unique_store_name("cites");
    GraphIndexer indexer(cap, ns);
    // Article i cites article i-1: article 1 is cited by article 2's first clause.
    Value chunks = fx::build_chunks(fx::sample_regulation("PP 7/2020", "file-c", 4));
    ASSERT_TRUE(indexer.index_file_chunks(chunks, "file-c", Kwargs())["success"].get<bool>());
    const std::string cited = "article:PP 7/2020:1";
    // Exactly one citation, from article 2's clause, points at article 1 before any change.
    ASSERT_EQ(cites_into(*cap, ns, cited), 1);
    Value first = chunks[1];  // article 1's chunk
    const std::string first_id = first["metadata"]["chunk_id"];

    first["text"] = "Pasal 1 diubah.";
    Value updated = indexer.update_chunk(first, Kwargs());
    ASSERT_TRUE(updated["success"].get<bool>()) << updated.dump();
    EXPECT_EQ(updated["edges_skipped"], 0);
    EXPECT_EQ(cites_into(*cap, ns, cited), 1);
    EXPECT_EQ(indexer.index_chunk(first, Kwargs())["success"], true);
    EXPECT_EQ(cites_into(*cap, ns, cited), 1);

    // Deleting the cited article keeps its Article for the citation; deleting the citing
    // chunk afterwards removes both, leaving nothing without an owner.
    ASSERT_EQ(indexer.delete_chunk(first_id, "file-c", Kwargs())["chunks_deleted"], 1);
    // The Article node stays because article 2's chunk still owns a CITES into it, and no node is
    // left without an owner.
    EXPECT_EQ(cites_into(*cap, ns, cited), 1);
    EXPECT_EQ(orphans(*cap, ns), 0);
    ASSERT_EQ(indexer.delete_chunk(chunks[2]["metadata"]["chunk_id"], "file-c", Kwargs())["chunks_deleted"], 1);
    EXPECT_EQ(count_of(*cap, "MATCH (a:Article {id: $id}) RETURN count(a) AS n", Value::object({{"id", ns + ":" + cited}})),
              0);
    EXPECT_EQ(orphans(*cap, ns), 0);

    // A batch delete judges the same way: article 3 stays cited by article 4.
    ASSERT_TRUE(indexer.index_file_chunks(chunks, "file-c", Kwargs())["success"].get<bool>());
    // Only article 3's chunk is deleted. Article 4 still cites article 3, so that Article and its
    // one citation stay.
    indexer._delete_existing_subgraphs({chunks[3]["metadata"]["chunk_id"]});
    EXPECT_EQ(cites_into(*cap, ns, "article:PP 7/2020:3"), 1);
    EXPECT_EQ(orphans(*cap, ns), 0);
    ASSERT_TRUE(indexer.delete_file_chunks("file-c", Kwargs())["success"].get<bool>());
    // After the file delete, nothing of the namespace remains.
    EXPECT_EQ(count_of(*cap, "MATCH (n {index_name: $ns}) RETURN count(n) AS n", Value::object({{"ns", ns}})), 0);
}

// Checks that a metadata patch that would shrink the stored graph, or add an edge with no
// endpoint, is refused and changes nothing.
TEST(Neo4jGraphIndexer, AGraphPatchThatWouldLoseTheChunkOrItsEdgesChangesNothing) {
    QAVO_REAL_SERVER(url, "neo4j");
    auto cap = connect(url);
    const std::string ns = qavo::testing::unique_store_name("patch");
    GraphIndexer indexer(cap, ns);
    Value chunks = fx::build_chunks(fx::sample_regulation("PP 8/2020", "file-p", 3));
    // Article 2 also cites an article nobody wrote: that edge never found its endpoint.
    Value dangling = fx::edge("CITES", "clause:PP 8/2020:2:v1:1", "article:PP 8/2020:99", "Clause", "Article",
                              Value::object({{"chunk_id", chunks[2]["metadata"]["chunk_id"]}}));
    // The dangling CITES is counted in the chunk's edges, yet indexing still succeeds.
    chunks[2]["metadata"]["edges"].push_back(dangling);
    ASSERT_TRUE(indexer.index_file_chunks(chunks, "file-p", Kwargs())["success"].get<bool>());
    const std::string cid = chunks[2]["metadata"]["chunk_id"];
    Value nsp = Value::object({{"ns", ns}});
    // Packs both counts into one number, so one comparison catches a change in either while
    // relationships stay under 100000. For example, 40 nodes and 55 relationships give 4000055.
    auto graph_size = [&] {
        return count_of(*cap, "MATCH (n {index_name: $ns}) RETURN count(n) AS n", nsp) * 100000 +
               count_of(*cap, "MATCH ()-[r {index_name: $ns}]->() RETURN count(r) AS n", nsp);
    };
    const long long before = graph_size();
    // This snapshot is what every refused patch must leave `get_chunk` returning unchanged.
    const Value stored = indexer.get_chunk(cid, "file-p", Kwargs());

    // Patches that would leave the chunk unreadable, drop part of its stored graph (a node,
    // or an edge that found its endpoints), or add an edge that finds none.
    const Value& nodes_before = stored["metadata"]["nodes"];
    const Value& edges_before = stored["metadata"]["edges"];
    Value without_version = Value::array(), edges_without_version = Value::array();
    std::string version_id;
    // Picks out the ArticleVersion node's id (the last one found, if several) and keeps every
    // other node.
    for (const Value& n : nodes_before)
        if (n["type"] == "ArticleVersion") version_id = n["id"];
        else without_version.push_back(n);
    ASSERT_FALSE(version_id.empty());
    // Drops every edge touching that version, so this case differs from the stored graph by
    // exactly one node.
    for (const Value& e : edges_before)
        if (e["source"] != version_id && e["target"] != version_id) edges_without_version.push_back(e);
    // All stored edges plus one CITES into an article that nothing writes, so that edge can find
    // no endpoint.
    Value unattachable = edges_before;
    unattachable.push_back(fx::edge("CITES", "clause:PP 8/2020:2:v1:2", "article:PP 8/2020:404", "Clause", "Article",
                                    Value::object({{"chunk_id", cid}})));
    // Each case pairs a patch with a substring its error message must contain.
    const struct {
        const char* what;
        Value patch;
        const char* message;
    } refused[] = {
        {"no nodes", Value::object({{"nodes", Value::array()}}), "no Chunk node"},
        {"only the Chunk node", Value::object({{"nodes", Value::array({nodes_before.back()})}}), "node(s) of the stored graph"},
        {"no edges", Value::object({{"edges", Value::array()}}), "edge(s) the stored graph holds attached: "},
        {"no article version", Value::object({{"nodes", without_version}, {"edges", edges_without_version}}),
         "would remove 1 node(s) of the stored graph: ArticleVersion "},
        {"an edge without an endpoint", Value::object({{"edges", unattachable}}), "would find no endpoint node and be dropped"},
    };
    // For every refused patch: success is false, the message matches, the graph size is unchanged,
    // and the chunk reads back identical to the snapshot.
    for (const auto& r : refused) {
        Value answer = indexer.update_chunk_metadata(cid, "file-p", r.patch, Kwargs());
        EXPECT_FALSE(answer["success"].get<bool>()) << r.what;
        EXPECT_NE(answer["error_message"].get<std::string>().find(r.message), std::string::npos) << r.what << ": " << answer.dump();
        EXPECT_EQ(graph_size(), before) << r.what;
        EXPECT_EQ(indexer.get_chunk(cid, "file-p", Kwargs()), stored) << r.what;
    }
    // The ArticleVersion is still attached to its Article and still has text after all the
    // refusals.
    EXPECT_EQ(count_of(*cap, "MATCH (:Article)-[:HAS_VERSION]->(v:ArticleVersion {id: $id}) WHERE v.text IS NOT NULL "
                             "RETURN count(v) AS n",
                       Value::object({{"id", ns + ":" + version_id}})),
              1);

    // A patch that only adds keeps the stored edges attached; the edge that never had its
    // endpoint is no loss of the patch.
    Value nodes = stored["metadata"]["nodes"];
    Value edges = stored["metadata"]["edges"];
    // The new Concept goes in before the last node, so the last stored node keeps its place.
    nodes.insert(nodes.end() - 1, fx::node("Pengawasan", "Concept", Value::object({{"id", "Pengawasan"}, {"name", "Pengawasan"}})));
    edges.push_back(fx::edge("MENTIONS", cid, "Pengawasan", "Chunk", "Concept"));
    Value added = indexer.update_chunk_metadata(cid, "file-p", Value::object({{"nodes", nodes}, {"edges", edges}}), Kwargs());
    ASSERT_TRUE(added["success"].get<bool>()) << added.dump();
    EXPECT_EQ(count_of(*cap, "MATCH (:Chunk {id: $id})-[:MENTIONS]->(:Concept {id: $c}) RETURN count(*) AS n",
                       Value::object({{"id", ns + ":" + cid}, {"c", ns + ":Pengawasan"}})),
              1);
    // Every node of the patch, the new Concept included, reads back.
    EXPECT_EQ(indexer.get_chunk(cid, "file-p", Kwargs())["metadata"]["nodes"].size(), nodes.size());
    // Removes the test's file, clearing what it wrote to the namespace.
    indexer.delete_file_chunks("file-p", Kwargs());
}
