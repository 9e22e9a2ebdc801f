// The Chroma store against a loopback double of Chroma's HTTP API (v1).
#include <gtest/gtest.h>

#include <map>

#include "loopback_http_server.hpp"
#include "platform/qavo_datastore/chroma/chroma_data_store.hpp"

namespace ds = qavo::platform::qavo_datastore;
using qavo::support::Value;
using qavo::testing::HttpExchange;
using qavo::testing::HttpReply;
using qavo::testing::LoopbackHttpServer;

namespace {

// Keeps records in memory, keyed by id, and answers the Chroma v1 routes the store calls under the
// one collection id "c-1".
struct ChromaDouble {
    struct Record {
        std::string document;
        Value metadata;
        Value embedding;
    };
    // A std::map, so get and delete walk records in id order, never in insertion order.
    std::map<std::string, Record> records;

    // A null where matches everything, and $and needs every clause to match. Otherwise only the
    // first key of where is read, and its "$eq" operand must equal the metadata value; a missing
    // key fails. For example, {"$and":[{"file_id":{"$eq":"f"}},{"chunk_id":{"$eq":"b"}}]} matches
    // only chunk b of file f.
    static bool matches(const Value& where, const Value& meta) {
        if (where.is_null()) return true;
        if (where.contains("$and")) {
            for (const auto& w : where["$and"])
                if (!matches(w, meta)) return false;
            return true;
        }
        auto [key, cond] = *where.items().begin();
        return meta.contains(key) && meta[key] == cond["$eq"];
    }

    HttpReply handle(const HttpExchange& ex) {
        std::string p = ex.path();
        // Count requests carry no body, so an empty body becomes null instead of being parsed.
        Value body = ex.body.empty() ? Value() : Value::parse(ex.body);
        // Every collection request gets the fixed id "c-1", so all later routes are looked up
        // under that id.
        if (p == "/api/v1/collections") return {200, R"({"id":"c-1","name":"docs"})"};
        if (p == "/api/v1/collections/c-1/upsert" || p == "/api/v1/collections/c-1/update") {
            // Upsert and update share this code. Each record's metadata is replaced wholesale by
            // what is sent, while documents and embeddings are replaced only when sent. Records
            // before a rejected one are already written when the 400 returns.
            for (size_t i = 0; i < body["ids"].size(); ++i) {
                // Only scalar metadata values pass. A nested list or a null sent as is gets the
                // 400, so a write succeeds only if the store sends such values in some other form.
                for (auto& [k, v] : body["metadatas"][i].items())
                    if (!(v.is_string() || v.is_number() || v.is_boolean()))
                        return {400, R"x({"error":"ValueError('Expected metadata value to be a str, int, float or bool')"})x"};
                // operator[] creates the record when the id is new.
                auto& r = records[body["ids"][i]];
                r.metadata = body["metadatas"][i];
                if (body.contains("documents")) r.document = body["documents"][i];
                if (body.contains("embeddings")) r.embedding = body["embeddings"][i];
            }
            // The store expects this "true" body from a write. A different JSON body, as in the
            // bad-answer cases below, is not accepted as a write's answer.
            return {200, "true"};
        }
        if (p == "/api/v1/collections/c-1/get") {
            Value ids = Value::array(), docs = Value::array(), metas = Value::array();
            for (const auto& [id, r] : records) {
                // Only the first requested id is compared, so a get naming several ids returns at
                // most that one. No limit, offset or include is applied.
                if (body.contains("ids") && body["ids"][0] != id) continue;
                if (!matches(body.value("where", Value()), r.metadata)) continue;
                ids.push_back(id);
                docs.push_back(r.document);
                metas.push_back(r.metadata);
            }
            // ids, documents and metadatas are parallel arrays of the same length.
            return {200, Value{{"ids", ids}, {"documents", docs}, {"metadatas", metas}}.dump()};
        }
        if (p == "/api/v1/collections/c-1/delete") {
            Value gone = Value::array();
            // Removes every record that matches (all of them when there is no where) and answers
            // with the removed ids. erase returns the next iterator, so the walk continues safely.
            for (auto it = records.begin(); it != records.end();)
                if (matches(body.value("where", Value()), it->second.metadata)) {
                    gone.push_back(it->first);
                    it = records.erase(it);
                } else {
                    ++it;
                }
            return {200, gone.dump()};
        }
        // The count is a bare JSON number, such as 3.
        if (p == "/api/v1/collections/c-1/count") return {200, std::to_string(records.size())};
        return {404, R"({"error":"NotFoundError","message":"unknown route"})"};
    }
};

ds::Chunk chunk(const std::string& id, const std::string& file, double order) {
    ds::Chunk c;
    c.id = id;
    c.content = "content " + id;
    c.metadata = Value{{"file_id", file}, {"chunk_id", id}, {"order", order}, {"position", Value::array({1, 2})},
                       {"parent_chunk", nullptr}};
    return c;
}

}  // namespace

TEST(ChromaProtocol, WritesFlatMetadataAndReadsTheWholeMapBackInOrder) {
    ChromaDouble chroma;
    // The lambda holds chroma by reference and runs on the server thread.
    LoopbackHttpServer server([&](const HttpExchange& ex) { return chroma.handle(ex); });
    ds::ChromaDataStore store("docs", server.url(), "tok");
    store.with_fulltext({});
    store.with_vector({});
    // b is written before a, so a first place for a below comes from its order value or the id
    // order, not from write order.
    store.vector()->create_from_vector({{chunk("b", "f", 2), {0.0f, 1.0f}}, {chunk("a", "f", 1), {1.0f, 0.0f}}});
    store.fulltext()->create(chunk("z", "g", 1));

    // The token given to the constructor comes back as a Bearer authorization header on the very
    // first request.
    EXPECT_EQ(server.requests().front().header("authorization"), "Bearer tok");
    EXPECT_EQ(chroma.records["a"].embedding, Value::parse("[1.0, 0.0]"));
    ds::QueryOptions o;
    o.order_by = "metadata.order";
    auto got = store.fulltext()->retrieve(ds::F::eq("metadata.file_id", "f"), o);
    ASSERT_EQ(got.size(), 2u);
    EXPECT_EQ(got[0].id, "a");
    // The list and the null in the metadata come back with their original order and kinds, even
    // though the double accepts only scalar values.
    EXPECT_EQ(got[0].metadata.dump(), chunk("a", "f", 1).metadata.dump());
    EXPECT_EQ(store.get_size(ds::F::and_(ds::F::eq("metadata.chunk_id", "b"), ds::F::eq("metadata.file_id", "f"))), 1);
    // Three records (a, b and z), because the full-text and vector sides write into the same
    // collection c-1.
    EXPECT_EQ(store.get_size(std::nullopt), 3);

    store.fulltext()->update(Value{{"metadata", Value{{"tag", Value::array({"x"})}}}}, ds::F::eq("metadata.chunk_id", "a"));
    // The double replaces metadata with what the update sends, so tag is found here only because
    // it was part of the metadata sent.
    EXPECT_EQ(store.fulltext()->retrieve(ds::F::eq("metadata.chunk_id", "a"), {})[0].metadata["tag"], Value::array({"x"}));

    Value answer = store.vector()->delete_records(ds::F::eq("metadata.file_id", "f"));
    // The double answers with the removed ids, and the store's answer reports how many there were:
    // a and b, so 2.
    EXPECT_EQ(answer["deleted"], 2);
    EXPECT_EQ(store.get_size(std::nullopt), 1);
}

TEST(ChromaProtocol, ErrorAnswersRaiseTheirKinds) {
    LoopbackHttpServer server([](const HttpExchange& ex) {
        if (ex.path() == "/api/v1/collections") return HttpReply{200, R"({"id":"c-1"})"};
        // A 500 on get has to surface as a StoreError whose text joins the status, the error kind
        // and the message.
        if (ex.path().ends_with("/get")) return HttpReply{500, R"({"error":"InternalError","message":"disk full"})"};
        // Every other route gets a 404 NotFoundError, which the delete below must raise as
        // ds::NotFoundError.
        return HttpReply{404, R"({"error":"NotFoundError","message":"Collection c-1 does not exist."})"};
    });
    ds::ChromaDataStore store("docs", server.url());
    store.with_fulltext({});
    try {
        store.fulltext()->retrieve(std::nullopt, {});
        FAIL();
    } catch (const ds::StoreError& e) {
        EXPECT_STREQ(e.what(), "[500] InternalError disk full");
    }
    EXPECT_THROW(store.fulltext()->delete_records(ds::F::eq("metadata.file_id", "f")), ds::NotFoundError);
    // An equality filter on a null value is refused with ValueError.
    EXPECT_THROW(store.fulltext()->retrieve(ds::F::eq("metadata.x", Value()), {}), qavo::support::ValueError);
}

TEST(ChromaProtocol, AnUnreadableSuccessAnswerIsAnErrorNeverASuccess) {
    struct Case {
        const char* op;  // the route answered badly
        HttpReply reply;
        std::string problem;
    } cases[] = {
        {"upsert", {200, "<html><body>Bad gateway</body></html>", "text/html"},
         "a body that is not JSON; the body begins '<html><body>Bad gateway</body></html>'"},
        {"upsert", {200, ""}, "an empty body"},
        {"upsert", {200, "nu"}, "a body that is not JSON; the body begins 'nu'"},
        {"upsert", {200, R"({"items":[]})"}, "an answer that is not a write's"},
        {"get", {200, R"({"ids":["a"],"documents":["x"],"metadatas":null})"}, "no list of metadatas beside the ids"},
        {"get", {200, R"({"ids":["a","b"],"documents":["x"],"metadatas":[{},{}]})"}, "no list of documents beside the ids"},
        {"query", {200, R"({"ids":[["a"]],"documents":[["x"]],"metadatas":[[{}]]})"}, "no list of distances beside the ids"},
        {"count", {200, R"("many")"}, "no count"},
        {"delete", {200, R"({"deleted":1)"}, "a body that is not JSON"},
    };
    // Each case gets a new double and server, so writes from earlier cases cannot leak into later
    // ones.
    for (const auto& c : cases) {
        ChromaDouble chroma;
        LoopbackHttpServer server([&](const HttpExchange& ex) {
            // Only the route named by op gets the bad reply. "/get" does not match "/upsert", so
            // the collection request and the other routes still reach the double.
            if (ex.path().ends_with("/" + std::string(c.op))) return c.reply;
            return chroma.handle(ex);
        });
        ds::ChromaDataStore store("docs", server.url());
        store.with_fulltext({});
        store.with_vector({});
        const std::string op = c.op;
        // The expected opening of the message: count is a GET and every other route a POST.
        // rfind(start, 0) == 0 checks a prefix only, so the message may continue after it.
        const std::string start = "Chroma at " + server.url() + " answered " + (op == "count" ? "GET" : "POST") +
                                  " /api/v1/collections/c-1/" + op + " with status 200 and " + c.problem;
        try {
            if (op == "upsert") store.fulltext()->create(chunk("a", "f", 1));
            if (op == "get") store.fulltext()->retrieve(std::nullopt, {});
            // The double has no query route; here it is answered only by the case's reply.
            if (op == "query") store.vector()->search_by_vector({1, 0}, 3);
            if (op == "count") store.get_size(std::nullopt);
            if (op == "delete") store.fulltext()->delete_records(ds::F::eq("metadata.file_id", "f"));
            // Reached only when the operation returned without throwing, that is, when a bad
            // answer was taken as a good one.
            ADD_FAILURE() << op << " answered as if read: " << c.reply.body;
        } catch (const ds::StoreConnectionError& e) {
            EXPECT_EQ(std::string(e.what()).rfind(start, 0), 0u) << e.what();
        }
    }
}
