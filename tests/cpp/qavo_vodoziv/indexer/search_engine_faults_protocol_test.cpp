// The full-text indexer over the OpenSearch store when the engine fails in ways a real server
// cannot be made to: an answer cut mid-body and a storm of 503 answers.
#include <gtest/gtest.h>

#include <atomic>

#include "fakes.hpp"
#include "platform/qavo_datastore/loopback_http_server.hpp"
#include "qavo_vodoziv/indexer/fulltext/fulltext_db_indexer.hpp"

namespace ds = qavo::platform::qavo_datastore;
using qavo::support::Kwargs;
using qavo::support::Value;
using qavo::testing::HttpExchange;
using qavo::testing::HttpReply;
using qavo::testing::LoopbackHttpServer;
using qavo_vodoziv::indexer::fulltext::FulltextDBIndexer;

namespace {

Kwargs store_kw(const std::string& url) {
    Kwargs kw;
    kw.set("db_engine", "opensearch");
    kw.set("db_config", Value{{"url", url}, {"index_name", "idx"}, {"timeout", 5}});
    return kw;
}

const char* const kBulkOk = R"({"took":1,"errors":false,"items":[{"index":{"_id":"g-c1","status":201}}]})";

/// Answers the index check and the bulk writes; `bulk` decides each bulk answer by its number.
HttpReply engine(const HttpExchange& ex, int bulk_number, const std::function<HttpReply(int)>& bulk) {
    if (ex.method == "HEAD") return {200, ""};
    if (ex.path() == "/_bulk") return bulk(bulk_number);
    return {400, R"({"error":{"type":"illegal_argument_exception","reason":"unexpected"}})"};
}

}  // namespace

TEST(SearchEngineFaultsProtocol, AnAnswerCutMidBodyIsRetriedAsAConnectionError) {
    std::atomic<int> bulks{0};
    LoopbackHttpServer server([&](const HttpExchange& ex) {
        int n = ex.path() == "/_bulk" ? ++bulks : 0;
        return engine(ex, n, [](int k) {
            HttpReply r(200, kBulkOk);
            if (k == 1) r.cut_after = 20;  // the first answer breaks off
            return r;
        });
    });
    FulltextDBIndexer indexer;
    Value answer = indexer.index_chunks(qavo::testing::chunk_elements("g", 1), store_kw(server.url()));
    EXPECT_EQ(answer.dump(), R"({"success":true,"error_message":"","total":1})");
    EXPECT_EQ(bulks.load(), 2);

    // A store that always breaks off fails once the retries are spent, with the transport's error.
    LoopbackHttpServer broken([](const HttpExchange& ex) {
        return engine(ex, 0, [](int) {
            HttpReply r(200, kBulkOk);
            r.cut_after = 5;
            return r;
        });
    });
    EXPECT_THROW(indexer.index_chunks(qavo::testing::chunk_elements("g", 1), store_kw(broken.url())),
                 ds::StoreConnectionError);
}

TEST(SearchEngineFaultsProtocol, A503StormIsRetriedThenReported) {
    const std::string unavailable = R"({"error":{"type":"cluster_block_exception","reason":"overloaded"},"status":503})";
    for (int storm : {3, 10}) {
        std::atomic<int> bulks{0};
        LoopbackHttpServer server([&](const HttpExchange& ex) {
            int n = ex.path() == "/_bulk" ? ++bulks : 0;
            return engine(ex, n, [&](int k) { return k <= storm ? HttpReply(503, unavailable) : HttpReply(200, kBulkOk); });
        });
        FulltextDBIndexer indexer;
        Kwargs kw = store_kw(server.url());
        if (storm <= 3) {
            EXPECT_EQ(indexer.index_chunks(qavo::testing::chunk_elements("g", 1), kw)["success"], true);
            EXPECT_EQ(bulks.load(), storm + 1);
        } else {
            try {
                indexer.index_chunks(qavo::testing::chunk_elements("g", 1), kw);
                FAIL() << "expected the storm to be reported";
            } catch (const ds::StoreConnectionError& e) {
                EXPECT_STREQ(e.what(), "[503] cluster_block_exception: overloaded");
            }
            EXPECT_EQ(bulks.load(), 4);  // the first try and three retries
        }
    }
}
