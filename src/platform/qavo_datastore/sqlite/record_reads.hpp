// Reading an index's records: a record from its row (damage named where its bytes are no
// record), the records a filter selects in the order asked for, their number, and the records
// a search found.
#pragma once

#include <sqlite3.h>

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "platform/qavo_datastore/data_store.hpp"
#include "platform/qavo_datastore/sqlite/connection.hpp"
#include "platform/qavo_datastore/sqlite/filter_sql.hpp"

namespace qavo::platform::qavo_datastore::sqlite_detail {

/// The metadata of record `id` from its stored text; damage when it is not JSON.
Value decoded_metadata(std::string_view text, const std::string& id);

/// The record whose id, text and metadata stand in the columns of `s` from `first_column` on.
Chunk read_chunk(sqlite3_stmt* s, int first_column);

/// The statement that reads the records of `table` that `filters` selects, ordered and windowed
/// as `options` says (by rowid where it names no order); ValueError for a field it cannot sort
/// or filter by.
BoundSql select_records(const std::string& table, const std::optional<Filter>& filters, const QueryOptions& options);

/// The statement that counts the records of `table` that `filters` selects.
BoundSql count_records(const std::string& table, const std::optional<Filter>& filters);

/// The records `select` (from `select_records`) reads, and the number `count` (from
/// `count_records`) gives.
std::vector<Chunk> read_records(Connection& c, const BoundSql& select);
int64_t read_count(Connection& c, const BoundSql& count);

/// The records of `table` that `hits` (score, rowid) name, in that order; a record deleted
/// since it was scored is left out.
std::vector<ScoredChunk> chunks_of(Connection& c, const std::string& table,
                                   const std::vector<std::pair<double, int64_t>>& hits);

}  // namespace qavo::platform::qavo_datastore::sqlite_detail
