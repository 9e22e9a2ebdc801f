// Writing an index's records: many records at once (each with its vector), metadata patched,
// and records deleted, each inside a write transaction the caller holds on `c` (its tables
// made, the store marked).
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "platform/qavo_datastore/data_store.hpp"
#include "platform/qavo_datastore/sqlite/connection.hpp"
#include "platform/qavo_datastore/sqlite/filter_sql.hpp"

namespace qavo::platform::qavo_datastore::sqlite_detail {

/// Writes `chunks` into `table` (full-text table `fts`), a record of the same id written again
/// in place; `vectors` (empty, or one for each chunk, null for none) go to the vector table.
/// What the write proves, and what a transaction spanning several writes holds back, are as
/// write_proof.hpp and held_back.hpp say.
void write_records(Connection& c, const std::string& table, const std::string& fts, const std::vector<Chunk>& chunks,
                   const std::vector<const Vector*>& vectors);

/// The metadata patch of `update_values` ({"metadata": {...}}); ValueError for anything else.
Value metadata_patch(const Value& update_values);

/// The statement that reads the records of `table` an update by `filters` patches.
BoundSql select_for_update(const std::string& table, const Filter& filters);

/// Merges `patch` into the metadata of the records `select` (from `select_for_update`) reads.
void update_metadata(Connection& c, const std::string& table, const BoundSql& select, const Value& patch);

/// The condition (" WHERE ...") of a delete by `filters`.
BoundSql select_for_delete(const Filter& filters);

/// Deletes the records of `table` that `where` (from `select_for_delete`) selects and answers
/// their number; inside a StoreTransaction they are set aside, to go when it commits.
int64_t delete_records(Connection& c, const std::string& table, const std::string& fts, const BoundSql& where);

}  // namespace qavo::platform::qavo_datastore::sqlite_detail
