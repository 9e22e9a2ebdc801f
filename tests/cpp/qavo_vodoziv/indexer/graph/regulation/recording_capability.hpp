// A Neo4j capability with no server behind it: it records every statement with its
// parameters and answers from a function the test gives.
#pragma once

#include <functional>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include "platform/qavo_datastore/graph/graph_capability.hpp"

namespace qavo::testing {

using platform::qavo_datastore::Neo4jGraphCapability;
using support::Value;

class RecordingCapability : public Neo4jGraphCapability {
public:
    struct Call {
        std::string kind;  // "query", "retrieve", "BEGIN", "COMMIT", "ROLLBACK"
        std::string statement;
        Value parameters;
        std::optional<long long> max_results;
    };
    /// Answers a call; the default answers no records.
    std::function<Value(const Call&)> answer;

    Value query(const std::string& statement, const Value& parameters) override {
        return record({"query", statement, parameters, std::nullopt});
    }
    Value retrieve(const std::string& statement, const Value& parameters,
                   std::optional<long long> max_results) override {
        return record({"retrieve", statement, parameters, max_results});
    }
    void begin_transaction() override { record({"BEGIN", "", Value(), std::nullopt}); }
    void commit_transaction() override { record({"COMMIT", "", Value(), std::nullopt}); }
    void rollback_transaction() override { record({"ROLLBACK", "", Value(), std::nullopt}); }
    std::string class_name() const override { return "RecordingCapability"; }

    std::vector<Call> calls() const {
        std::lock_guard lock(mutex_);
        return calls_;
    }
    /// The calls whose statement contains `needle`.
    std::vector<Call> calls_with(const std::string& needle) const {
        std::vector<Call> out;
        for (const Call& c : calls())
            if (c.statement.find(needle) != std::string::npos) out.push_back(c);
        return out;
    }
    std::vector<std::string> kinds() const {
        std::vector<std::string> out;
        for (const Call& c : calls()) out.push_back(c.kind);
        return out;
    }
    void clear() {
        std::lock_guard lock(mutex_);
        calls_.clear();
    }

private:
    Value record(const Call& call) {
        {
            std::lock_guard lock(mutex_);
            calls_.push_back(call);
        }
        if (answer) return answer(call);
        return Value::array();
    }
    mutable std::mutex mutex_;
    std::vector<Call> calls_;
};

}  // namespace qavo::testing
