// Shared by the graph strategies: the graph records, log calls that carry an error's text,
// and reading counts out of result records.
#pragma once

#include <exception>
#include <string>
#include <string_view>
#include <vector>

#include "platform/qavo_core/logger.hpp"
#include "platform/qavo_datastore/graph/graph_capability.hpp"
#include "support/core/value.hpp"
#include "support/json/pyfmt.hpp"
#include "support/system/interrupt.hpp"

namespace qavo_vodoziv::indexer::graph::regulation {

using qavo::platform::qavo_core::Edge;
using qavo::platform::qavo_core::LoggerPtr;
using qavo::platform::qavo_core::LogLevel;
using qavo::platform::qavo_core::Node;
using qavo::platform::qavo_datastore::BaseGraphCapability;
using qavo::platform::qavo_datastore::GraphCapabilityPtr;
using qavo::platform::qavo_datastore::Neo4jGraphCapability;
using qavo::support::Value;

inline constexpr int LOG_INFO = 20;
inline constexpr int LOG_WARNING = 30;

/// Logs `fmt` % args at error level with the current exception's text as its traceback.
inline void log_exception(const LoggerPtr& logger, std::string_view fmt, const std::vector<Value>& args) {
    qavo::support::rethrow_interruption();  // a request to stop is no failure to log
    std::string trace;
    try {
        throw;
    } catch (const std::exception& e) {
        trace = e.what();
    } catch (...) {
    }
    logger->error(qavo::support::pyfmt::format(fmt, args), trace);
}

/// The text of the exception being handled.
inline std::string current_error_text() {
    qavo::support::rethrow_interruption();
    try {
        throw;
    } catch (const std::exception& e) {
        return e.what();
    } catch (...) {
        return "unknown error";
    }
}

/// `rows[0][key]` as a count: 0 when there is no row, the key is missing, null or false.
inline long long first_row_count(const Value& rows, const char* key) {
    if (!rows.is_array() || rows.empty() || !rows[0].is_object()) return 0;
    auto it = rows[0].find(key);
    if (it == rows[0].end() || it->is_null()) return 0;
    if (it->is_number_integer()) return it->get<long long>();
    if (it->is_number()) return static_cast<long long>(it->get<double>());
    if (it->is_boolean()) return it->get<bool>() ? 1 : 0;
    return 0;
}

/// The Neo4j capability behind `capability`, or null for any other store.
inline Neo4jGraphCapability* as_neo4j(const GraphCapabilityPtr& capability) {
    return dynamic_cast<Neo4jGraphCapability*>(capability.get());
}

}  // namespace qavo_vodoziv::indexer::graph::regulation
