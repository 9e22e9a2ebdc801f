// Reading an index's records: a record from its row (one that cannot be decoded left out, with
// a warning), the records a filter selects in the order asked for, their number, and the
// records a search found.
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

/// The metadata of record `id` of the store on `c` from its stored text; nullopt when it is not
/// JSON, said as `left_out` says.
std::optional<Value> decoded_metadata(const Connection& c, std::string_view text, const std::string& id);

/// The record whose id, text and metadata stand in the columns of `s` from `first_column` on;
/// nullopt for a record that cannot be decoded (its text is not UTF-8, its metadata not JSON),
/// said as `left_out` says.
std::optional<Chunk> read_chunk(const Connection& c, sqlite3_stmt* s, int first_column);

/// A record the library cannot decode is that record's fault, not the store's: another program
/// may have written it so (SQLite checks neither), and the store around it is sound. The read
/// leaves it out and says so, naming the store, the record and why: to this thread's
/// `RecordWarnings` where one lives, else as a warning of the "SQLiteDataStore" logger.
void left_out(const Connection& c, const std::string& id, const std::string& why);

/// Where `left_out` tells this thread's warnings while it is set (nullptr: logged); answers the
/// one set before.
std::vector<std::string>* gather_left_out(std::vector<std::string>* into);

/// The statement that reads the records of `table` that `filters` selects, ordered and windowed
/// as `options` says (by rowid where it names no order); ValueError for a field it cannot sort
/// or filter by.
BoundSql select_records(const std::string& table, const std::optional<Filter>& filters, const QueryOptions& options);

/// The statement that counts the records of `table` that `filters` selects.
BoundSql count_records(const std::string& table, const std::optional<Filter>& filters);

/// The records `select` (from `select_records`) reads (those that cannot be decoded left out,
/// see `left_out`), and the number `count` (from
/// `count_records`) gives.
std::vector<Chunk> read_records(Connection& c, const BoundSql& select);
int64_t read_count(Connection& c, const BoundSql& count);

/// The records of `table` that `hits` (score, rowid) name, in that order; a record deleted
/// since it was scored is left out, and so is one that cannot be decoded (see `left_out`).
std::vector<ScoredChunk> chunks_of(Connection& c, const std::string& table,
                                   const std::vector<std::pair<double, int64_t>>& hits);

}  // namespace qavo::platform::qavo_datastore::sqlite_detail
