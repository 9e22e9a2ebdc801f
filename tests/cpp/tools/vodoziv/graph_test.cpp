// The host's regulation road writing the regulation graph into a real Neo4j (ctest fixture
// "neo4j") beside the SQLite store.
#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>

#include "real_server.hpp"
#include "host.hpp"
#include "platform/qavo_datastore/graph/graph_capability.hpp"
#include "test_support.hpp"

namespace ds = qavo::platform::qavo_datastore;
using qavo::support::Value;

namespace {

long long count_of(ds::Neo4jGraphCapability& cap, const std::string& statement, const std::string& ns) {
    return cap.query(statement, Value::object({{"ns", ns}})).at(0).at("n").get<long long>();
}

}  // namespace

TEST(Neo4jVodozivHost, IngestRegulationWritesItsGraph) {
    QAVO_REAL_SERVER(url, "neo4j");
    qavo::testing::TempDir dir;
    vodoziv::StoreOptions store;
    store.path = dir.file("index.db");
    store.index_name = qavo::testing::unique_store_name("host");
    std::replace(store.index_name.begin(), store.index_name.end(), '-', '_');  // the SQLite store's table name
    store.graph = vodoziv::GraphOptions{url};
    const std::string sample = dir.file("UU_11_2008_ITE.pdf");
    std::filesystem::copy_file(qavo::testing::source_dir() + "/samples/UU_11_2008_ITE.pdf", sample);
    auto reports = vodoziv::ingest_regulation_files({sample}, store, 1);
    ASSERT_TRUE(reports[0].ok()) << reports[0].error;

    ds::Neo4jGraphCapability cap(ds::Neo4jSettings::from_url(url));
    // The regulation itself, and the one it rests on (a stub).
    Value regulations = cap.query("MATCH (r:Regulation {index_name: $ns}) RETURN r.id AS id ORDER BY id",
                                  Value::object({{"ns", store.index_name}}));
    EXPECT_EQ(regulations.dump(), "[{\"id\":\"" + store.index_name + ":UU 11/2008\"},{\"id\":\"" + store.index_name +
                                      ":UUD 1945\"}]");
    const long long articles = count_of(cap, "MATCH (a:Article {index_name: $ns}) RETURN count(a) AS n", store.index_name);
    EXPECT_GE(articles, 54);
    // Its articles hang from it (through its chapters).
    EXPECT_GE(count_of(cap,
                       "MATCH (:Regulation {index_name: $ns, id: $ns + ':UU 11/2008'})-[*1..3]-(a:Article {index_name: $ns}) "
                       "RETURN count(DISTINCT a) AS n",
                       store.index_name),
              54);

    // Ingesting the file again replaces its subgraph: nothing is doubled.
    ASSERT_TRUE(vodoziv::ingest_regulation_files({sample}, store, 1)[0].ok());
    EXPECT_EQ(count_of(cap, "MATCH (a:Article {index_name: $ns}) RETURN count(a) AS n", store.index_name), articles);

    // Emptied, the file has no chunks and no graph: both go.
    std::filesystem::resize_file(sample, 0);
    const vodoziv::FileReport emptied = vodoziv::ingest_regulation_files({sample}, store, 1)[0];
    EXPECT_TRUE(emptied.emptied);
    EXPECT_FALSE(emptied.graph_failed) << emptied.graph_note;
    EXPECT_EQ(count_of(cap, "MATCH (a:Article {index_name: $ns}) RETURN count(a) AS n", store.index_name), 0);
    EXPECT_TRUE(vodoziv::search(store, "informasi elektronik", 5).empty());
    cap.query("MATCH (n {index_name: $ns}) DETACH DELETE n", Value::object({{"ns", store.index_name}}));
}
