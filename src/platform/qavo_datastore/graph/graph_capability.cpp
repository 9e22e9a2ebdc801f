// Graph store capabilities: the generic upserts and Neo4j's Cypher over HTTP
// (see graph_capability.hpp).
#include "platform/qavo_datastore/graph/graph_capability.hpp"

#include <chrono>

#include "platform/qavo_datastore/store_request.hpp"
#include "support/ids/ids.hpp"
#include "support/json/value_write.hpp"
#include "support/net/url.hpp"

namespace qavo::platform::qavo_datastore {

namespace http = support::http;

namespace {

std::string strip_trailing_slashes(std::string url) {
    while (!url.empty() && url.back() == '/') url.pop_back();
    return url;
}

[[noreturn]] void raise_neo4j_error(const std::string& code, const std::string& message) {
    if (code.rfind("Neo.ClientError.Security.", 0) == 0) throw Neo4jAuthError(code, message);
    if (code == "Neo.ClientError.Schema.ConstraintValidationFailed") throw Neo4jConstraintError(code, message);
    if (code.rfind("Neo.ClientError.", 0) == 0) throw Neo4jClientError(code, message);
    if (code.rfind("Neo.TransientError.", 0) == 0) throw Neo4jTransientError(code, message);
    throw Neo4jError(code, message);
}

/// Raises the first error of an answer; HTTP failures without an error list by status.
void check_answer(const http::Response& response, const Value& answer) {
    if (answer.is_object() && answer.contains("errors") && answer["errors"].is_array() && !answer["errors"].empty()) {
        const Value& e = answer["errors"][0];
        std::string code = e.is_object() && e.contains("code") && e["code"].is_string() ? e["code"].get<std::string>()
                                                                                        : "Neo.DatabaseError.Unknown";
        std::string message = e.is_object() && e.contains("message") && e["message"].is_string()
                                  ? e["message"].get<std::string>()
                                  : std::string("no message");
        raise_neo4j_error(code, message);
    }
    if (response.status == 401 || response.status == 403) {
        raise_neo4j_error("Neo.ClientError.Security.Unauthorized",
                          "the server refused the credentials (HTTP " + std::to_string(response.status) + ")");
    }
    if (!response.ok()) {
        std::string body = response.body.substr(0, 300);
        throw StoreError("Neo4j answered HTTP " + std::to_string(response.status) + ": " + body);
    }
}

}  // namespace

Neo4jSettings Neo4jSettings::from_url(const std::string& url) {
    Neo4jSettings s;
    s.url = url;
    size_t scheme = url.find("://");
    if (scheme == std::string::npos) return s;
    size_t host_start = scheme + 3;
    size_t path_start = url.find('/', host_start);
    size_t at = url.rfind('@', path_start == std::string::npos ? std::string::npos : path_start);
    if (at == std::string::npos || at < host_start) return s;
    std::string userinfo = url.substr(host_start, at - host_start);
    s.url = url.substr(0, host_start) + url.substr(at + 1);
    size_t colon = userinfo.find(':');
    s.username = support::url::unquote(userinfo.substr(0, colon));
    if (colon != std::string::npos) s.password = support::url::unquote(userinfo.substr(colon + 1));
    return s;
}

std::string escape_cypher_identifier(const std::string& identifier) {
    std::string out = "`";
    for (char ch : identifier) {
        out.push_back(ch);
        if (ch == '`') out.push_back('`');
    }
    out.push_back('`');
    return out;
}

Neo4jGraphCapability::Neo4jGraphCapability() = default;

Neo4jGraphCapability::Neo4jGraphCapability(Neo4jSettings settings) {
    if (settings.username.empty()) {
        Neo4jSettings parsed = Neo4jSettings::from_url(settings.url);
        settings.url = parsed.url;
        settings.username = parsed.username;
        if (settings.password.empty()) settings.password = parsed.password;
    }
    settings.url = strip_trailing_slashes(settings.url);
    if (settings.url.empty()) throw support::ValueError("Neo4j settings need a url");
    if (settings.database.empty()) throw support::ValueError("Neo4j settings need a database name");
    settings_ = std::move(settings);
    http::SessionOptions options;
    options.connect_timeout = settings_.connect_timeout;
    options.timeout = settings_.timeout;
    options.ca_file = settings_.ca_file;
    options.verify_tls = settings_.verify_tls;
    session_ = std::make_unique<http::Session>(options);
    if (!settings_.username.empty()) {
        authorization_ = "Basic " + support::ids::base64_encode(settings_.username + ":" + settings_.password);
    }
}

Neo4jGraphCapability::~Neo4jGraphCapability() {
    // Transactions left open by a thread that died mid-way are rolled back by the server.
}

Value Neo4jGraphCapability::post(const std::string& url, const Value& body, bool read_only, http::Response* raw) {
    if (!session_) throw StoreError("Neo4jGraphCapability has no server to send statements to");
    http::Request request;
    request.method = "POST";
    request.url = url;
    request.headers.emplace_back("Content-Type", "application/json");
    request.headers.emplace_back("Accept", "application/json;charset=UTF-8");
    if (!authorization_.empty()) request.headers.emplace_back("Authorization", authorization_);
    if (read_only) request.headers.emplace_back("access-mode", "READ");
    try {
        request.body = support::write_value(body);
    } catch (const nlohmann::json::type_error& e) {
        throw support::ValueError(std::string("statement parameters cannot be sent to Neo4j: ") + e.what());
    }
    http::Response response = send_store_request(*session_, request);
    Value answer = parse_store_answer<Value>(response);
    check_answer(response, answer);
    if (raw != nullptr) *raw = std::move(response);
    return answer;
}

void Neo4jGraphCapability::forget_transaction(bool open) {
    // The server rolls a transaction back on any failed statement.
    if (!open) return;
    std::lock_guard lock(mutex_);
    transactions_.erase(std::this_thread::get_id());
}

std::optional<std::string> Neo4jGraphCapability::open_transaction() const {
    std::lock_guard lock(mutex_);
    auto it = transactions_.find(std::this_thread::get_id());
    if (it == transactions_.end()) return std::nullopt;
    return it->second;
}

Value Neo4jGraphCapability::run(const std::string& statement, const Value& parameters, bool read_only,
                                std::optional<long long> max_results) {
    Value st = Value::object();
    st["statement"] = statement;
    st["parameters"] = parameters.is_null() ? Value::object() : parameters;
    if (!st["parameters"].is_object()) throw support::TypeError("statement parameters must be a map");
    Value body = Value::object();
    body["statements"] = Value::array({st});
    std::optional<std::string> tx = open_transaction();
    std::string url = tx ? *tx : settings_.url + "/db/" + http::url_encode(settings_.database) + "/tx/commit";
    Value answer;
    for (int attempt = 0;; ++attempt) {
        try {
            answer = post(url, body, read_only && !tx);
            break;
        } catch (const Neo4jTransientError&) {
            if (!tx && attempt < settings_.transient_retries) {
                std::this_thread::sleep_for(std::chrono::milliseconds(20 << attempt));
                continue;
            }
            forget_transaction(tx.has_value());
            throw;
        } catch (...) {
            forget_transaction(tx.has_value());
            throw;
        }
    }
    Value rows = Value::array();
    if (!answer.is_object() || !answer.contains("results") || !answer["results"].is_array() ||
        answer["results"].empty()) {
        return rows;
    }
    const Value& result = answer["results"][0];
    const Value& columns = result.value("columns", Value::array());
    if (!result.contains("data")) return rows;
    for (const Value& item : result["data"]) {
        if (max_results && static_cast<long long>(rows.size()) >= *max_results) break;
        const Value& row = item.contains("row") ? item["row"] : Value::array();
        Value record = Value::object();
        for (size_t i = 0; i < columns.size(); ++i) {
            record[columns[i].get<std::string>()] = i < row.size() ? row[i] : Value();
        }
        rows.push_back(std::move(record));
    }
    return rows;
}

Value Neo4jGraphCapability::query(const std::string& statement, const Value& parameters) {
    return run(statement, parameters, false, std::nullopt);
}

Value Neo4jGraphCapability::retrieve(const std::string& statement, const Value& parameters,
                                     std::optional<long long> max_results) {
    return run(statement, parameters, true, max_results);
}

void Neo4jGraphCapability::upsert_node(const Node& node) {
    std::string label = node.type.empty() ? "Node" : node.type;
    Value params = Value::object();
    params["id"] = node.id;
    params["properties"] = node.metadata.is_object() ? node.metadata : Value::object();
    query("MERGE (n:" + escape_cypher_identifier(label) + " {id: $id}) SET n += $properties", params);
}

std::optional<Value> Neo4jGraphCapability::upsert_relationship(const Edge& edge) {
    auto endpoint = [](const char* var, const std::optional<std::string>& type) {
        std::string head = var;
        if (type && !type->empty()) head += ":" + escape_cypher_identifier(*type);
        return head;
    };
    Value params = Value::object();
    params["source"] = edge.source_id;
    params["target"] = edge.target_id;
    params["properties"] = edge.metadata.is_object() ? edge.metadata : Value::object();
    Value rows = query("MATCH (" + endpoint("a", edge.source_type) + " {id: $source}) MATCH (" +
                           endpoint("b", edge.target_type) + " {id: $target}) MERGE (a)-[r:" +
                           escape_cypher_identifier(edge.type) +
                           "]->(b) SET r += $properties RETURN count(r) AS written",
                       params);
    long long written = 0;
    if (!rows.empty() && rows[0].contains("written") && rows[0]["written"].is_number()) {
        written = rows[0]["written"].get<long long>();
    }
    if (written == 0) return std::nullopt;
    return Value(true);
}

void Neo4jGraphCapability::begin_transaction() {
    if (!session_) return;  // a subclass that answers statements itself keeps its own transactions
    if (open_transaction()) throw StoreError("a Neo4j transaction is already open on this thread");
    Value body = Value::object();
    body["statements"] = Value::array();
    http::Response raw;
    Value answer = post(settings_.url + "/db/" + http::url_encode(settings_.database) + "/tx", body, false, &raw);
    std::string tx = raw.header("location");
    if (tx.empty() && answer.is_object() && answer.contains("commit") && answer["commit"].is_string()) {
        tx = answer["commit"].get<std::string>();
        if (tx.size() > 7 && tx.compare(tx.size() - 7, 7, "/commit") == 0) tx.resize(tx.size() - 7);
    }
    if (tx.empty()) throw StoreError("Neo4j opened a transaction without telling its address");
    // The server names itself as it sees its host; keep our own base address.
    size_t at = tx.find("/db/");
    if (at != std::string::npos) tx = settings_.url + tx.substr(at);
    std::lock_guard lock(mutex_);
    transactions_[std::this_thread::get_id()] = tx;
}

void Neo4jGraphCapability::commit_transaction() {
    if (!session_) return;
    std::optional<std::string> tx = open_transaction();
    if (!tx) throw StoreError("no Neo4j transaction is open on this thread (a failed statement rolls it back)");
    {
        std::lock_guard lock(mutex_);
        transactions_.erase(std::this_thread::get_id());
    }
    Value body = Value::object();
    body["statements"] = Value::array();
    post(*tx + "/commit", body, false);
}

void Neo4jGraphCapability::rollback_transaction() {
    std::optional<std::string> tx = open_transaction();
    if (!tx) return;
    {
        std::lock_guard lock(mutex_);
        transactions_.erase(std::this_thread::get_id());
    }
    if (!session_) return;
    http::Request request;
    request.method = "DELETE";
    request.url = *tx;
    if (!authorization_.empty()) request.headers.emplace_back("Authorization", authorization_);
    request.headers.emplace_back("Accept", "application/json;charset=UTF-8");
    http::Response response = send_store_request(*session_, request);
    // 404: the server already rolled it back (a failed statement, an expired transaction).
    if (response.status != 404) check_answer(response, parse_store_answer<Value>(response));
}

}  // namespace qavo::platform::qavo_datastore
