// Graph store capabilities: the generic one (upsert a node, upsert a relationship) and the
// Neo4j one, which runs Cypher over Neo4j's HTTP transactional API.
#pragma once

#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "platform/qavo_datastore/errors.hpp"
#include "platform/qavo_datastore/graph/graph_records.hpp"
#include "support/core/value.hpp"
#include "support/net/http.hpp"

namespace qavo::platform::qavo_datastore {

using qavo_core::Edge;
using qavo_core::Node;
using support::Value;

/// Any graph store that can create-or-update a node by id and store a relationship between
/// two existing nodes.
class BaseGraphCapability {
public:
    virtual ~BaseGraphCapability() = default;
    /// Creates the node, or updates the node that has the same id.
    virtual void upsert_node(const Node& node) = 0;
    /// Stores the relationship; answers no value when an endpoint node does not exist (and
    /// nothing was stored), any value (also false or 0) when it was stored.
    virtual std::optional<Value> upsert_relationship(const Edge& edge) = 0;
    /// The capability's class name, as error messages name it.
    virtual std::string class_name() const { return "BaseGraphCapability"; }
};

using GraphCapabilityPtr = std::shared_ptr<BaseGraphCapability>;

/// A Neo4j error answered by the server: `code()` is Neo4j's status code, such as
/// "Neo.ClientError.Statement.SyntaxError".
class Neo4jError : public StoreError {
public:
    Neo4jError(std::string code, const std::string& message)
        : StoreError(code + ": " + message), code_(std::move(code)) {}
    const std::string& code() const noexcept { return code_; }

private:
    std::string code_;
};
/// The statement is wrong (syntax, unknown parameter, type mismatch) or the request invalid.
class Neo4jClientError : public Neo4jError {
public:
    using Neo4jError::Neo4jError;
    ::qavo::support::ErrorKind kind() const noexcept override { return ::qavo::support::ErrorKind::ValueError; }
};
/// A write broke a constraint (two nodes of one label with the same id, ...).
class Neo4jConstraintError : public Neo4jClientError {
public:
    using Neo4jClientError::Neo4jClientError;
};
/// The credentials were refused or are missing.
class Neo4jAuthError : public Neo4jError {
public:
    using Neo4jError::Neo4jError;
    ::qavo::support::ErrorKind kind() const noexcept override { return ::qavo::support::ErrorKind::PermissionError; }
};
/// A failure the server says may pass on another try (deadlock, lock time-out, leader switch).
class Neo4jTransientError : public Neo4jError {
public:
    using Neo4jError::Neo4jError;
};

/// Where and how to reach a Neo4j server over HTTP.
struct Neo4jSettings {
    /// Base address, "http://host:7474" or "https://host:7473". A user part
    /// ("http://user:password@host:7474") gives the credentials when `username` is empty.
    std::string url;
    std::string database = "neo4j";
    std::string username;
    std::string password;
    double connect_timeout = 10.0;  // seconds
    double timeout = 60.0;          // seconds for one call, 0 for none
    std::string ca_file;            // PEM bundle for https; empty means the system's
    bool verify_tls = true;
    /// Further tries of a single-statement call that the server failed with a transient error
    /// (a deadlock between concurrent writers, a lock time-out): such a call took no effect.
    int transient_retries = 4;

    /// Settings from a URL whose user part carries the credentials.
    static Neo4jSettings from_url(const std::string& url);
};

/// Neo4j through its HTTP transactional Cypher API. `query` and `retrieve` run one statement
/// each as one transaction (whole or not at all); inside a `Transaction` opened on the same
/// thread they join that transaction instead. Rows come back as maps keyed by the statement's
/// RETURN names, values as JSON (nodes and relationships as their property maps).
class Neo4jGraphCapability : public BaseGraphCapability {
public:
    explicit Neo4jGraphCapability(Neo4jSettings settings);
    ~Neo4jGraphCapability() override;

    /// Read-write: runs one statement with its parameters; answers the list of records.
    virtual Value query(const std::string& statement, const Value& parameters);
    /// Read-only: runs one statement; answers at most `max_results` rows when given.
    virtual Value retrieve(const std::string& statement, const Value& parameters,
                           std::optional<long long> max_results = std::nullopt);

    void upsert_node(const Node& node) override;
    std::optional<Value> upsert_relationship(const Edge& edge) override;
    std::string class_name() const override { return "Neo4jGraphCapability"; }

    /// Opens a transaction for the calling thread: its `query` calls join it until it is
    /// committed or rolled back. One transaction per thread at a time. Without a server (a
    /// subclass answering statements itself) the three do nothing unless overridden.
    virtual void begin_transaction();
    virtual void commit_transaction();
    virtual void rollback_transaction();

    /// Commits on `commit()`; rolls back when left without it (an error on the way).
    class Transaction {
    public:
        explicit Transaction(Neo4jGraphCapability& capability) : capability_(capability) {
            capability_.begin_transaction();
        }
        ~Transaction() {
            if (open_) {
                try {
                    capability_.rollback_transaction();
                } catch (...) {
                }
            }
        }
        Transaction(const Transaction&) = delete;
        Transaction& operator=(const Transaction&) = delete;
        void commit() {
            open_ = false;
            capability_.commit_transaction();
        }

    private:
        Neo4jGraphCapability& capability_;
        bool open_ = true;
    };

    const Neo4jSettings& settings() const { return settings_; }

protected:
    /// For subclasses that answer statements themselves (no server behind them).
    Neo4jGraphCapability();

private:
    Value run(const std::string& statement, const Value& parameters, bool read_only,
              std::optional<long long> max_results);
    Value post(const std::string& path, const Value& body, bool read_only, support::http::Response* raw = nullptr);
    std::optional<std::string> open_transaction() const;
    void forget_transaction(bool open);

    Neo4jSettings settings_;
    std::unique_ptr<support::http::Session> session_;
    std::string authorization_;
    mutable std::mutex mutex_;
    std::map<std::thread::id, std::string> transactions_;  // thread -> transaction path
};

using Neo4jGraphCapabilityPtr = std::shared_ptr<Neo4jGraphCapability>;

/// A label or relationship type as a Cypher identifier: in backticks, backticks doubled.
std::string escape_cypher_identifier(const std::string& identifier);

}  // namespace qavo::platform::qavo_datastore
