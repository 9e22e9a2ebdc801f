// Elasticsearch and OpenSearch stores against a loopback double of their REST API.
#include <gtest/gtest.h>

#include <map>
#include <sstream>

#include "loopback_http_server.hpp"
#include "platform/qavo_datastore/search_engine/search_engine_data_store.hpp"
#include "support/ids/ids.hpp"

namespace ds = qavo::platform::qavo_datastore;
using qavo::support::Value;
using qavo::testing::HttpExchange;
using qavo::testing::HttpReply;
using qavo::testing::LoopbackHttpServer;

namespace {

/// Keeps documents of one index in memory and answers the calls the store makes, with the
/// error bodies the engines send.
struct SearchEngineDouble {
    bool exists = false;
    Value mapping;
    std::map<std::string, Value> docs;  // by _id, in id order
    std::string fail_bulk_id;           // an item error for this id
    long long conflicts = 0;            // reported by the next delete by query
    int conditional_writes = 0;         // writes made only if the record was unchanged

    static bool matches(const Value& q, const std::string& id, const Value& doc) {
        if (q.contains("match_all")) return true;
        if (q.contains("ids")) return q["ids"]["values"][0] == id;
        if (q.contains("bool")) {
            for (const auto& f : q["bool"].value("filter", Value::array()))
                if (!matches(f, id, doc)) return false;
            return true;
        }
        if (q.contains("term")) {
            auto [field, value] = *q["term"].items().begin();
            std::string key = field.substr(field.find('.') + 1);
            return doc["metadata"].contains(key) && doc["metadata"][key] == value;
        }
        return false;
    }

    static HttpReply json(int status, const Value& v) { return {status, v.dump()}; }

    static HttpReply not_found() {
        return json(404, Value::parse(R"({"error":{"type":"index_not_found_exception","reason":"no such index [idx]"},"status":404})"));
    }

    HttpReply handle(const HttpExchange& ex) {
        std::string path = ex.path();
        if (path == "/idx" && ex.method == "HEAD") return {exists ? 200 : 404, ""};
        if (path == "/idx" && ex.method == "PUT") {
            if (exists)
                return json(400, Value::parse(R"({"error":{"type":"resource_already_exists_exception","reason":"exists"}})"));
            exists = true;
            mapping = Value::parse(ex.body);
            return json(200, Value::parse(R"({"acknowledged":true})"));
        }
        if (path == "/_bulk") {
            exists = true;
            std::istringstream lines(ex.body);
            std::string action, source;
            Value items = Value::array();
            bool errors = false;
            while (std::getline(lines, action) && std::getline(lines, source)) {
                std::string id = Value::parse(action)["index"]["_id"];
                if (Value::parse(action)["index"].contains("if_seq_no")) ++conditional_writes;
                if (id == fail_bulk_id) {
                    errors = true;
                    items.push_back(Value::parse(R"({"index":{"_id":")" + id +
                                                 R"(","status":400,"error":{"type":"mapper_parsing_exception","reason":"failed to parse"}}})"));
                    continue;
                }
                docs[id] = Value::parse(source);
                items.push_back(Value::parse(R"({"index":{"_id":")" + id + R"(","status":201}})"));
            }
            return json(200, Value{{"took", 1}, {"errors", errors}, {"items", items}});
        }
        if (!exists && path != "/_search/scroll") return not_found();
        Value body = ex.body.empty() ? Value::object() : Value::parse(ex.body);
        Value query = body.value("query", Value{{"match_all", Value::object()}});
        if (path == "/idx/_search") {
            std::vector<std::pair<std::string, Value>> hits;
            for (const auto& [id, doc] : docs)
                if (matches(query, id, doc)) hits.emplace_back(id, doc);
            if (body.contains("sort"))
                std::stable_sort(hits.begin(), hits.end(), [](const auto& a, const auto& b) {
                    return a.second["metadata"].value("order", 0.0) < b.second["metadata"].value("order", 0.0);
                });
            size_t from = body.value("from", 0), size = body.value("size", 10);
            Value out = Value::array();
            for (size_t i = from; i < hits.size() && out.size() < size; ++i) {
                Value src = hits[i].second;
                src.erase("vector");
                Value hit = Value{{"_id", hits[i].first}, {"_score", 1.5}, {"_source", src}};
                if (body.value("seq_no_primary_term", false)) hit["_seq_no"] = 3, hit["_primary_term"] = 1;
                out.push_back(std::move(hit));
            }
            Value answer = Value{{"hits", Value{{"hits", out}}}};
            if (ex.target.find("scroll=") != std::string::npos) answer["_scroll_id"] = "scroll-1";
            return json(200, answer);
        }
        if (path == "/_search/scroll")
            return json(200, ex.method == "DELETE" ? Value{{"succeeded", true}} : Value{{"hits", Value{{"hits", Value::array()}}}});
        if (path == "/idx/_refresh") return json(200, Value{{"_shards", Value{{"failed", 0}}}});
        if (path == "/idx/_count") {
            long long n = 0;
            for (const auto& [id, doc] : docs) n += matches(query, id, doc);
            return json(200, Value{{"count", n}});
        }
        if (path == "/idx/_delete_by_query") {
            long long n = 0;
            for (auto it = docs.begin(); it != docs.end();) {
                if (matches(query, it->first, it->second)) {
                    it = docs.erase(it);
                    ++n;
                } else {
                    ++it;
                }
            }
            return json(200, Value{{"deleted", n}, {"version_conflicts", conflicts}, {"failures", Value::array()}});
        }
        if (path == "/idx/_update_by_query") {
            long long n = 0;
            for (auto& [id, doc] : docs)
                if (matches(query, id, doc)) {
                    for (auto& [k, v] : body["script"]["params"]["patch"].items()) doc["metadata"][k] = v;
                    ++n;
                }
            return json(200, Value{{"updated", n}});
        }
        return json(400, Value{{"error", Value{{"type", "illegal_argument_exception"}, {"reason", "unexpected " + path}}}});
    }
};

ds::Chunk chunk(const std::string& id, const std::string& file, double order) {
    ds::Chunk c;
    c.id = id;
    c.content = "text of " + id;
    c.metadata = Value{{"file_id", file}, {"chunk_id", id}, {"order", order}, {"nested", Value{{"k", Value::array({1, 2})}}}};
    return c;
}

ds::SearchEngineSettings settings(const std::string& url) {
    ds::SearchEngineSettings s;
    s.index_name = "idx";
    s.url = url;
    s.timeout = 5;
    return s;
}

}  // namespace

TEST(SearchEngineProtocol, ElasticsearchCreatesIndexWritesAndPagesInOrder) {
    SearchEngineDouble engine;
    LoopbackHttpServer server([&](const HttpExchange& ex) { return engine.handle(ex); });
    auto s = settings(server.url());
    s.api_key = "k3y";
    ds::ElasticsearchDataStore store(s);
    store.with_fulltext({});
    store.fulltext()->create(std::vector<ds::Chunk>{chunk("c2", "f", 2), chunk("c1", "f", 1), chunk("g1", "g", 1)});

    ASSERT_TRUE(engine.exists);
    EXPECT_EQ(engine.mapping["mappings"]["properties"]["metadata"]["properties"]["file_id"]["type"], "keyword");
    auto requests = server.requests();
    EXPECT_EQ(requests.back().target, "/_bulk?refresh=wait_for");
    EXPECT_EQ(requests.back().header("content-type"), "application/x-ndjson");
    EXPECT_EQ(requests.back().header("authorization"), "ApiKey k3y");
    EXPECT_EQ(requests.back().header("accept-encoding"), "identity");  // answers whole: compressing costs more

    ds::QueryOptions o;
    o.order_by = "metadata.order";
    o.limit = 1;
    o.offset = 1;
    auto page = store.fulltext()->retrieve(ds::F::eq("metadata.file_id", "f"), o);
    ASSERT_EQ(page.size(), 1u);
    EXPECT_EQ(page[0].id, "c2");
    EXPECT_EQ(page[0].metadata.dump(), chunk("c2", "f", 2).metadata.dump());
    Value search = Value::parse(server.requests().back().body);
    EXPECT_EQ(search["sort"][0]["metadata.order"]["order"], "asc");
    EXPECT_EQ(search["query"]["term"]["metadata.file_id"], "f");
    EXPECT_EQ(store.get_size(ds::F::eq("metadata.file_id", "f")), 2);

    Value patch = Value{{"metadata", Value{{"tag", "new"}}}};
    store.fulltext()->update(patch, ds::F::and_(ds::F::eq("metadata.chunk_id", "c1"), ds::F::eq("metadata.file_id", "f")));
    EXPECT_EQ(engine.docs["c1"]["metadata"]["tag"], "new");
    EXPECT_EQ(engine.docs["c1"]["metadata"].begin().key(), "file_id");  // keys keep their order
    EXPECT_EQ(engine.conditional_writes, 1);
    EXPECT_EQ(engine.docs["c2"]["metadata"].count("tag"), 0u);
}

TEST(SearchEngineProtocol, DeleteByQueryPassesConflictsAndAnswersCounts) {
    SearchEngineDouble engine;
    LoopbackHttpServer server([&](const HttpExchange& ex) { return engine.handle(ex); });
    ds::ElasticsearchDataStore store(settings(server.url()));
    store.with_fulltext({});
    EXPECT_THROW(store.fulltext()->delete_records(ds::F::eq("metadata.file_id", "f"), "proceed"), ds::NotFoundError);
    EXPECT_THROW(store.get_size(std::nullopt), ds::NotFoundError);

    store.fulltext()->create(std::vector<ds::Chunk>{chunk("a", "f", 1), chunk("b", "f", 2)});
    engine.conflicts = 1;
    Value answer = store.fulltext()->delete_records(ds::F::eq("metadata.file_id", "f"), "proceed");
    EXPECT_EQ(answer["deleted"], 2);
    EXPECT_EQ(answer["version_conflicts"], 1);
    auto requests = server.requests();
    EXPECT_EQ(requests[requests.size() - 2].target, "/idx/_delete_by_query?refresh=true&conflicts=proceed");
    EXPECT_EQ(requests.back().target, "/idx/_refresh");  // so that a retry sees the changed records
}

TEST(SearchEngineProtocol, BulkItemErrorsAndTransportFailuresRaiseTheirKinds) {
    SearchEngineDouble engine;
    engine.fail_bulk_id = "bad";
    LoopbackHttpServer server([&](const HttpExchange& ex) {
        if (ex.path() == "/slow/_count") return HttpReply{200, R"({"count":1})", "application/json", {}, qavo::testing::kNoAnswer};
        return engine.handle(ex);
    });
    ds::ElasticsearchDataStore store(settings(server.url()));
    store.with_fulltext({});
    try {
        store.fulltext()->create(std::vector<ds::Chunk>{chunk("ok", "f", 1), chunk("bad", "f", 2)});
        FAIL() << "expected a bulk error";
    } catch (const ds::StoreError& e) {
        EXPECT_STREQ(e.what(),
                     "Bulk write failed for 1 of 2 records; first error: record 'bad': mapper_parsing_exception: failed to parse");
    }

    ds::SearchEngineSettings refused = settings("http://127.0.0.1:" + std::to_string(qavo::testing::unused_loopback_port()));
    ds::OpenSearchDataStore down(refused);
    down.with_fulltext({});
    EXPECT_THROW(down.get_size(std::nullopt), ds::StoreConnectionError);

    ds::SearchEngineSettings slow = settings(server.url());
    slow.index_name = "slow";
    slow.timeout = 0.5;
    ds::ElasticsearchDataStore slow_store(slow);
    EXPECT_THROW(slow_store.get_size(std::nullopt), ds::StoreConnectionTimeout);
}

TEST(SearchEngineProtocol, OpenSearchMapsKnnVectorsAndSendsBasicAuth) {
    SearchEngineDouble engine;
    LoopbackHttpServer server([&](const HttpExchange& ex) { return engine.handle(ex); });
    auto s = settings(server.url());
    s.username = "elastic";
    s.password = "pw";
    ds::OpenSearchDataStore store(s);
    store.with_vector({});
    store.vector()->create_from_vector({{chunk("a", "f", 1), {0.5f, 0.25f}}});
    EXPECT_EQ(engine.mapping["settings"]["index"]["knn"], true);
    EXPECT_EQ(engine.mapping["mappings"]["properties"]["vector"]["type"], "knn_vector");
    EXPECT_EQ(engine.mapping["mappings"]["properties"]["vector"]["dimension"], 2);
    EXPECT_EQ(engine.docs["a"]["vector"], Value::parse("[0.5, 0.25]"));
    EXPECT_EQ(server.requests().back().header("authorization"),
              "Basic " + qavo::support::ids::base64_encode("elastic:pw"));
    EXPECT_NE(dynamic_cast<ds::OpenSearchVectorCapability*>(store.vector().get()), nullptr);

    auto hits = store.vector()->search_by_vector({1, 0}, 3, ds::F::eq("metadata.file_id", "f"));
    Value q = Value::parse(server.requests().back().body);
    EXPECT_EQ(q["query"]["knn"]["vector"]["k"], 3);
    EXPECT_EQ(q["query"]["knn"]["vector"]["filter"]["term"]["metadata.file_id"], "f");
}

TEST(SearchEngineProtocol, ElasticsearchVectorMappingAndKnnQuery) {
    SearchEngineDouble engine;
    LoopbackHttpServer server([&](const HttpExchange& ex) { return engine.handle(ex); });
    auto s = settings(server.url());
    s.bearer_token = "tok";
    ds::ElasticsearchDataStore store(s);
    store.with_vector({});
    store.vector()->create_from_vector({{chunk("a", "f", 1), {1, 0, 0}}});
    EXPECT_EQ(engine.mapping["mappings"]["properties"]["vector"]["type"], "dense_vector");
    EXPECT_EQ(engine.mapping["mappings"]["properties"]["vector"]["dims"], 3);
    store.vector()->search_by_vector({1, 0, 0}, 4);
    Value q = Value::parse(server.requests().back().body);
    EXPECT_EQ(q["knn"]["field"], "vector");
    EXPECT_EQ(q["knn"]["k"], 4);
    EXPECT_EQ(server.requests().back().header("authorization"), "Bearer tok");
    EXPECT_NE(dynamic_cast<ds::ElasticsearchVectorCapability*>(store.vector().get()), nullptr);
}

TEST(SearchEngineProtocol, ARefreshComesBeforeADeleteOnlyWhenItMayMeetRecordsWrittenUnseen) {
    SearchEngineDouble engine;
    LoopbackHttpServer server([&](const HttpExchange& ex) { return engine.handle(ex); });
    auto refreshes = [&] {
        std::vector<std::string> seen;  // refreshes, deletes by query and searches, in order
        for (const auto& r : server.requests())
            if (r.path() == "/idx/_refresh" || r.path() == "/idx/_delete_by_query" || r.path() == "/idx/_search")
                seen.push_back(r.path().substr(5));
        return seen;
    };
    auto s = settings(server.url());
    s.refresh = "false";
    ds::OpenSearchDataStore store(s);
    store.with_fulltext({});
    auto file = [](const char* f) { return ds::F::eq("metadata.file_id", f); };
    store.fulltext()->create(std::vector<ds::Chunk>{chunk("f1", "f", 1), chunk("f2", "f", 2)});
    store.fulltext()->create(chunk("g1", "g", 1));
    store.fulltext()->delete_records(file("h"), "proceed");  // a file not written: no refresh
    EXPECT_EQ(refreshes(), (std::vector<std::string>{"_delete_by_query"}));
    store.fulltext()->delete_records(file("f"), "proceed");  // written unseen: refreshed first
    EXPECT_EQ(refreshes(), (std::vector<std::string>{"_delete_by_query", "_refresh", "_delete_by_query"}));
    store.fulltext()->delete_records(file("g"), "proceed");  // that refresh showed g as well
    EXPECT_EQ(refreshes().size(), 4u);

    // Another store on the same index knows what this one wrote; a filter naming no file may
    // meet any record written unseen.
    store.fulltext()->create(chunk("k1", "k", 1));
    ds::OpenSearchDataStore other(s);
    other.with_fulltext({});
    other.fulltext()->update(Value{{"metadata", Value{{"tag", 1}}}}, ds::F::eq("id", "x"));
    EXPECT_EQ(refreshes().back(), "_search");
    EXPECT_EQ(refreshes()[refreshes().size() - 2], "_refresh");

    // Writes that wait for their refresh leave nothing unseen.
    s.refresh = "wait_for";
    ds::OpenSearchDataStore waiting(s);
    waiting.with_fulltext({});
    waiting.fulltext()->create(chunk("m1", "m", 1));
    size_t before = refreshes().size();
    waiting.fulltext()->delete_records(file("m"), "proceed");
    EXPECT_EQ(refreshes().size(), before + 1);
}
