// The searches of an index: a question's words ranked over its full-text index (the records of
// a regulation article the question names first), and the records nearest to a vector. Both
// read on a connection whose lock the caller holds; the ranking rules are in text_rank.hpp and
// vector_scan.hpp.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "platform/qavo_datastore/data_store.hpp"
#include "platform/qavo_datastore/sqlite/connection.hpp"

namespace qavo::platform::qavo_datastore::sqlite_detail {

/// The best `limit` (> 0) records of `table` (full-text table `fts`) for `query`, best first,
/// read in one snapshot. Records holding more of the query's words rank first, bm25 orders
/// those that hold as many; the chunks of an article the query names come before all others,
/// its own text before its elucidation.
std::vector<ScoredChunk> search_text(Connection& c, const std::string& table, const std::string& fts, const std::string& query,
                                     int64_t limit, const std::optional<Filter>& filters);

/// The `limit` records of `table` nearest to `query` by cosine similarity, best first.
std::vector<ScoredChunk> search_vectors(Connection& c, const std::string& table, const Vector& query, int64_t limit,
                                        const std::optional<Filter>& filters);

}  // namespace qavo::platform::qavo_datastore::sqlite_detail
