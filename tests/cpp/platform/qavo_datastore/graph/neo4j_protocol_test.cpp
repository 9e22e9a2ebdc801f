// The Neo4j capability's HTTP exchanges against a loopback stand-in: request shape and basic
// auth, typed rows, error kinds, time-outs, transient retries and explicit transactions.
#include <gtest/gtest.h>

#include <atomic>

#include "loopback_http_server.hpp"
#include "platform/qavo_datastore/graph/graph_capability.hpp"
#include "support/ids/ids.hpp"

namespace ds = qavo::platform::qavo_datastore;
using qavo::support::Value;
using qavo::testing::HttpExchange;
using qavo::testing::HttpReply;
using qavo::testing::LoopbackHttpServer;

namespace {
std::string rows_answer() {
    return R"({"results":[{"columns":["n","name"],"data":[{"row":[1,"a"],"meta":[null,null]},{"row":[2.5,null],"meta":[null,null]}]}],"errors":[]})";
}
std::string error_answer(const std::string& code) {
    return R"({"results":[],"errors":[{"code":")" + code + R"(","message":"it failed"}]})";
}
}  // namespace

TEST(Neo4jProtocol, RequestShapeAuthAndRows) {
    LoopbackHttpServer server([](const HttpExchange&) { return HttpReply(200, rows_answer()); });
    // Credentials in the URL's user part, percent-encoded.
    ds::Neo4jGraphCapability cap(ds::Neo4jSettings::from_url("http://neo4j:p%40ss@127.0.0.1:" +
                                                             std::to_string(server.port()) + "/"));
    Value rows = cap.query("MATCH (n) RETURN n", Value::object({{"k", 1}}));
    EXPECT_EQ(rows.dump(), R"([{"n":1,"name":"a"},{"n":2.5,"name":null}])");
    EXPECT_EQ(cap.retrieve("MATCH (n) RETURN n", Value::object(), 1).size(), 1u);
    auto requests = server.requests();
    ASSERT_EQ(requests.size(), 2u);
    EXPECT_EQ(requests[0].method, "POST");
    EXPECT_EQ(requests[0].target, "/db/neo4j/tx/commit");
    EXPECT_EQ(requests[0].header("authorization"), "Basic " + qavo::support::ids::base64_encode("neo4j:p@ss"));
    EXPECT_EQ(Value::parse(requests[0].body).dump(), R"({"statements":[{"statement":"MATCH (n) RETURN n","parameters":{"k":1}}]})");
    EXPECT_EQ(requests[0].header("access-mode"), "");
    EXPECT_EQ(requests[1].header("access-mode"), "READ");
}

TEST(Neo4jProtocol, ErrorsTimeoutsAndRetries) {
    std::atomic<int> calls{0};
    std::string answer;
    int status = 200;
    LoopbackHttpServer server([&](const HttpExchange&) {
        ++calls;
        return HttpReply(status, answer);
    });
    ds::Neo4jSettings s;
    s.url = server.url();
    s.username = "neo4j";
    s.password = "x";
    ds::Neo4jGraphCapability cap(s);
    struct Case {
        std::string code;
        int kind;  // 0 client, 1 constraint, 2 auth, 3 other
    };
    for (const Case& c : std::vector<Case>{{"Neo.ClientError.Statement.SyntaxError", 0},
                                           {"Neo.ClientError.Schema.ConstraintValidationFailed", 1},
                                           {"Neo.ClientError.Security.Unauthorized", 2},
                                           {"Neo.DatabaseError.General.UnknownError", 3}}) {
        answer = error_answer(c.code);
        try {
            cap.query("RETURN 1", Value::object());
            FAIL() << c.code;
        } catch (const ds::Neo4jConstraintError& e) {
            EXPECT_EQ(c.kind, 1);
        } catch (const ds::Neo4jClientError& e) {
            EXPECT_EQ(c.kind, 0);
            EXPECT_STREQ(e.what(), "Neo.ClientError.Statement.SyntaxError: it failed");
        } catch (const ds::Neo4jAuthError& e) {
            EXPECT_EQ(c.kind, 2);
        } catch (const ds::Neo4jError& e) {
            EXPECT_EQ(c.kind, 3);
            EXPECT_EQ(e.code(), c.code);
        }
    }
    status = 401;
    answer = "";
    EXPECT_THROW(cap.query("RETURN 1", Value::object()), ds::Neo4jAuthError);
    status = 500;
    answer = "<html>down</html>";
    EXPECT_THROW(cap.query("RETURN 1", Value::object()), ds::StoreError);

    // A transient failure is tried again; it succeeds on the third call.
    status = 200;
    calls = 0;
    LoopbackHttpServer flaky([&](const HttpExchange&) {
        return ++calls < 3 ? HttpReply(200, error_answer("Neo.TransientError.Transaction.DeadlockDetected"))
                           : HttpReply(200, rows_answer());
    });
    s.url = flaky.url();
    EXPECT_EQ(ds::Neo4jGraphCapability(s).query("RETURN 1", Value::object()).size(), 2u);
    EXPECT_EQ(calls.load(), 3);
    s.transient_retries = 0;
    calls = 0;
    EXPECT_THROW(ds::Neo4jGraphCapability(s).query("RETURN 1", Value::object()), ds::Neo4jTransientError);

    LoopbackHttpServer slow(
        [](const HttpExchange&) { return HttpReply(200, rows_answer(), "application/json", {}, qavo::testing::kNoAnswer); });
    s.url = slow.url();
    s.timeout = 0.2;
    EXPECT_THROW(ds::Neo4jGraphCapability(s).query("RETURN 1", Value::object()), ds::StoreConnectionTimeout);
}

TEST(Neo4jProtocol, ExplicitTransaction) {
    LoopbackHttpServer server([](const HttpExchange& x) {
        if (x.target == "/db/neo4j/tx")
            return HttpReply(201, R"({"results":[],"errors":[],"commit":"http://elsewhere:7474/db/neo4j/tx/42/commit"})",
                             "application/json", {{"Location", "http://elsewhere:7474/db/neo4j/tx/42"}});
        return HttpReply(200, rows_answer());
    });
    ds::Neo4jSettings s;
    s.url = server.url();
    ds::Neo4jGraphCapability cap(s);
    {
        ds::Neo4jGraphCapability::Transaction tx(cap);
        cap.query("CREATE (n)", Value::object());
        tx.commit();
    }
    {
        ds::Neo4jGraphCapability::Transaction tx(cap);
        cap.query("CREATE (n)", Value::object());
    }  // rolled back
    cap.query("RETURN 1", Value::object());
    std::vector<std::string> seen;
    for (const auto& r : server.requests()) seen.push_back(r.method + " " + r.target);
    EXPECT_EQ(seen, (std::vector<std::string>{"POST /db/neo4j/tx", "POST /db/neo4j/tx/42", "POST /db/neo4j/tx/42/commit",
                                              "POST /db/neo4j/tx", "POST /db/neo4j/tx/42", "DELETE /db/neo4j/tx/42",
                                              "POST /db/neo4j/tx/commit"}));
}
