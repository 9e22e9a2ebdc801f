// The indexers over the OpenSearch and Elasticsearch stores when the engine fails in ways a real
// server cannot be made to: an answer cut mid-body, a storm of 503 answers, and success answers
// that cannot be read.
#include <gtest/gtest.h>

#include <atomic>

#include "deflate_support.hpp"
#include "fakes.hpp"
#include "loopback_http_server.hpp"
#include "platform/qavo_datastore/search_engine/search_engine_data_store.hpp"
#include "qavo_vodoziv/indexer/fulltext/fulltext_db_indexer.hpp"
#include "qavo_vodoziv/indexer/vector/vector_db_indexer.hpp"
#include "platform/qavo_core/logger.hpp"
#include "support/system/interrupt.hpp"
#include "test_support.hpp"

namespace ds = qavo::platform::qavo_datastore;
using qavo::support::Kwargs;
using qavo::support::Value;
using qavo::testing::HttpExchange;
using qavo::testing::HttpReply;
using qavo::testing::LoopbackHttpServer;
using qavo_vodoziv::indexer::fulltext::FulltextDBIndexer;
using qavo_vodoziv::indexer::vector::VectorDBIndexer;

namespace {

Kwargs store_kw(const std::string& url, const std::string& engine = "opensearch") {
    Kwargs kw;
    kw.set("db_engine", engine);
    kw.set("db_config", Value{{"url", url}, {"index_name", "idx"}, {"timeout", 5}});
    return kw;
}

/// A success answer that cannot be read as what it answers, and what the error says of it.
struct Unreadable {
    const char* name;
    HttpReply reply;
    std::string problem;
};

HttpReply html_page() { return {200, "<html><body><h1>Down for maintenance</h1></body></html>", "text/html"}; }

/// A sound answer, gzip-compressed but sent without the header that says so.
HttpReply gzip_without_its_header(const std::string& json) { return {200, qavo::testing::deflate_bytes(json, 31)}; }

/// The bulk results the engine gives for records stored under `ids`.
std::string bulk_stored(const std::vector<std::string>& ids) {
    Value items = Value::array();
    for (const auto& id : ids) items.push_back(Value{{"index", Value{{"_index", "idx"}, {"_id", id}, {"status", 201}}}});
    return Value{{"took", 3}, {"errors", false}, {"items", items}}.dump();
}

/// Answers to a bulk write of g-c1 .. g-c5 that do not show each record stored.
std::vector<Unreadable> unreadable_bulk_answers() {
    const std::vector<std::string> sent = {"g-c1", "g-c2", "g-c3", "g-c4", "g-c5"};
    return {
        {"truncated", {200, R"({"took":5,"errors":false,"items":[{"index":{"_index":"x","_id":"a","_ver)"},
         R"(a body that is not JSON; the body begins '{"took":5,"errors":false,"items":[{"index":{"_index":"x","_id":"a","_ver')"},
         {"html", html_page(), "a body that is not JSON; the body begins '<html><body><h1>Down for maintenance"},
         {"empty", {200, ""}, "an empty body"},
         {"gzip without its header", gzip_without_its_header(bulk_stored(sent)),
          R"(a body that is not JSON; the body begins '\x1f)"},
         {"no results", {200, R"({"items":[]})"}, "results for 0 of the 5 records sent, none for record 'g-c1'"},
         {"fewer results than records", {200, bulk_stored({"g-c1", "g-c2", "g-c3", "g-c4"})},
          "results for 4 of the 5 records sent, none for record 'g-c5'"},
         {"more results than records", {200, bulk_stored({"g-c1", "g-c2", "g-c3", "g-c4", "g-c5", "g-c6"})},
          "results for 6 of the 5 records sent"},
         {"results for other records", {200, bulk_stored({"g-c1", "g-c2", "x", "g-c4", "g-c5"})},
          "result 3 not for record 'g-c3'"},
         {"a result given twice", {200, bulk_stored({"g-c1", "g-c1", "g-c3", "g-c4", "g-c5"})},
          "result 2 not for record 'g-c2'"},
         {"a result of status 500 without an error",
          {200, R"({"errors":true,"items":[{"index":{"_id":"g-c1","status":201}},{"index":{"_id":"g-c2","status":500}},)"
                R"({"index":{"_id":"g-c3","status":201}},{"index":{"_id":"g-c4","status":201}},{"index":{"_id":"g-c5","status":201}}]})"},
          "result 2 neither storing nor refusing record 'g-c2'"},
         {"a refusal, then a result of status 300",
          {200, R"({"errors":true,"items":[{"index":{"_id":"g-c1","status":400,"error":{"type":"mapper_parsing_exception",)"
                R"("reason":"failed to parse"}}},{"index":{"_id":"g-c2","status":300}},{"index":{"_id":"g-c3","status":201}},)"
                R"({"index":{"_id":"g-c4","status":201}},{"index":{"_id":"g-c5","status":201}}]})"},
          "record 'g-c1' refused (mapper_parsing_exception: failed to parse), and result 2 neither storing nor refusing "
          "record 'g-c2'"},
         {"a result without status", {200, R"({"errors":false,"items":[{"index":{"_id":"g-c1"}},{"index":{"_id":"g-c2"}},)"
                                           R"({"index":{"_id":"g-c3"}},{"index":{"_id":"g-c4"}},{"index":{"_id":"g-c5"}}]})"},
          "result 1 neither storing nor refusing record 'g-c1'"},
    };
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

// A request to stop that comes while a batch is on its way to the engine is no failed batch: it
// reaches the caller as it was raised, with neither an error nor a retry logged, and no batch
// is sent again.
TEST(SearchEngineFaultsProtocol, AStopDuringABulkWriteIsRaisedAsItIsAndNoBatchIsLoggedAsFailed) {
    std::atomic<int> bulks{0};
    const qavo::testing::CtrlC ctrl_c;
    // The stop comes once the batch has reached the engine, whose answer never comes.
    LoopbackHttpServer server([&](const HttpExchange& ex) {
        int n = ex.path() == "/_bulk" ? ++bulks : 0;
        return engine(ex, n, [&](int) {
            ctrl_c.press();
            return HttpReply(200, kBulkOk, "application/json", {}, qavo::testing::kNoAnswer);
        });
    });
    qavo::platform::qavo_core::CapturingSink sink;
    EXPECT_THROW(FulltextDBIndexer().index_chunks(qavo::testing::chunk_elements("g", 1), store_kw(server.url())),
                 qavo::support::Interrupted);
    EXPECT_EQ(sink.messages("FulltextDBIndexer", qavo::platform::qavo_core::LogLevel::Warning), std::vector<std::string>{});
    EXPECT_EQ(bulks.load(), 1);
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

TEST(SearchEngineFaultsProtocol, AnUnreadableBulkAnswerIsAnErrorAndClaimsNothing) {
    for (const char* db_engine : {"opensearch", "elasticsearch"}) {
        for (const auto& c : unreadable_bulk_answers()) {
            std::atomic<int> bulks{0};
            LoopbackHttpServer server([&](const HttpExchange& ex) {
                if (ex.path() == "/idx/_delete_by_query") return HttpReply(200, R"({"deleted":0,"version_conflicts":0})");
                if (ex.path() == "/idx/_mapping") return HttpReply(200, R"({"acknowledged":true})");
                int n = ex.path() == "/_bulk" ? ++bulks : 0;
                return engine(ex, n, [&](int) { return c.reply; });
            });
            FulltextDBIndexer indexer;
            const std::string server_name = std::string(db_engine[0] == 'o' ? "OpenSearch" : "Elasticsearch") + " at " +
                                            server.url();
            try {
                Value answer = indexer.index_file_chunks(qavo::testing::chunk_elements("g", 5), "g", store_kw(server.url(), db_engine));
                ADD_FAILURE() << db_engine << ", " << c.name << ": claimed " << answer.dump();
            } catch (const ds::StoreConnectionError& e) {
                EXPECT_EQ(std::string(e.what()).rfind(server_name + " answered POST /_bulk?refresh=wait_for with status 200 and " +
                                                          c.problem,
                                                      0),
                          0u)
                    << db_engine << ", " << c.name << ": " << e.what();
            }
            EXPECT_EQ(bulks.load(), 4) << c.name;  // retried as an answer lost on its way, then reported

            // The vector indexer answers the same error as its failure map.
            qavo::testing::FakeEmbedderProvider provider;
            Kwargs kw = store_kw(server.url(), db_engine);
            kw.set("em_invoker_kwargs", Value{{"model_id", "fake/small"}});
            Value answer = VectorDBIndexer().index_chunks(qavo::testing::chunk_elements("g", 5), kw);
            EXPECT_EQ(answer["success"], false) << c.name;
            EXPECT_NE(answer["error_message"].get<std::string>().find(c.problem), std::string::npos) << answer.dump();
        }
    }
}

TEST(SearchEngineFaultsProtocol, AnUnreadableAnswerOnceIsWrittenAgainAndThenClaimed) {
    std::atomic<int> bulks{0};
    LoopbackHttpServer server([&](const HttpExchange& ex) {
        int n = ex.path() == "/_bulk" ? ++bulks : 0;
        return engine(ex, n, [](int k) {
            return k == 1 ? HttpReply(200, R"({"items":[]})") : HttpReply(200, bulk_stored({"g-c1", "g-c2"}));
        });
    });
    Value answer = FulltextDBIndexer().index_chunks(qavo::testing::chunk_elements("g", 2), store_kw(server.url()));
    EXPECT_EQ(answer.dump(), R"({"success":true,"error_message":"","total":2})");
    EXPECT_EQ(bulks.load(), 2);
}

TEST(SearchEngineFaultsProtocol, AnUnreadableSearchAnswerIsAnErrorNeverNoHits) {
    const std::string sound = R"({"took":1,"hits":{"hits":[{"_id":"a","_score":1.5,"_source":{"content":"x","metadata":{}}}]}})";
    const std::vector<Unreadable> cases = {
        {"truncated", {200, sound.substr(0, 40)}, "a body that is not JSON"},
        {"html", html_page(), "a body that is not JSON"},
        {"empty", {200, ""}, "an empty body"},
        {"gzip without its header", gzip_without_its_header(sound), "a body that is not JSON"},
        {"no hits", {200, R"({"took":1,"timed_out":false})"}, "no list of hits"},
        {"a hit without its record", {200, R"({"hits":{"hits":[{"_id":"a","_score":1.5}]}})"}, "a hit without its id or its record"},
        {"not an object", {200, "[]"}, "a body that is not a JSON object"},
    };
    for (const auto& c : cases) {
        LoopbackHttpServer server([&](const HttpExchange& ex) {
            if (ex.path() == "/idx/_search") return c.reply;
            return HttpReply(400, R"({"error":{"type":"illegal_argument_exception","reason":"unexpected"}})");
        });
        ds::SearchEngineSettings s;
        s.index_name = "idx";
        s.url = "http://user:s3cret@127.0.0.1:" + std::to_string(server.port());  // credentials stay out of messages
        s.timeout = 5;
        ds::OpenSearchDataStore store(s);
        store.with_fulltext({});
        store.with_vector({});
        const std::string start = "OpenSearch at " + server.url() + " answered POST /idx/_search with status 200 and " + c.problem;
        std::vector<std::function<void()>> reads = {
            [&] { store.fulltext()->search("chunk", 3); },
            [&] { store.vector()->search_by_vector({1, 0}, 3); },
            [&] {
                ds::QueryOptions o;
                o.limit = 3;
                store.fulltext()->retrieve(std::nullopt, o);
            },
        };
        for (const auto& read : reads) {
            try {
                read();
                ADD_FAILURE() << c.name << ": answered as if read";
            } catch (const ds::StoreConnectionError& e) {
                EXPECT_EQ(std::string(e.what()).rfind(start, 0), 0u) << c.name << ": " << e.what();
                EXPECT_EQ(std::string(e.what()).find("s3cret"), std::string::npos);
            }
        }
    }
}
