// The SQLite store file itself: telling a store of ours from any other file before anything
// writes to it, the mark that says whose it is (schema.hpp), and the names an index may take.
#pragma once

#include <sqlite3.h>

#include <cstdint>
#include <string>
#include <vector>

#include "platform/qavo_datastore/sqlite/schema.hpp"

namespace qavo::platform::qavo_datastore::sqlite_detail {

/// What is at a store path, found without writing to it.
enum class StoreFile {
    Missing,  // nothing: a write creates the store
    Empty,    // a zero-byte file: a write makes it a store
    Store,    // a file that carries the store mark
    Legacy,   // a store written before the mark existed: exactly the tables stores hold
};

/// Looks at `path` without writing to it or changing SQLite settings of the file: the header
/// is read as bytes (through SQLite's file layer, which keeps the process's locks on the file),
/// and only a database without a mark is asked, as a reader, to compare its tables with a
/// store's (waiting up to `timeout` seconds for a writer). ValueError for a folder, a FIFO, a
/// device or anything else that is not a regular file, and for a file that is not a store of
/// this library (saying why); a store of a later format than `reads` is refused too (this
/// version's format; an earlier version's format stands for that version, which refuses the same).
StoreFile inspect_store_file(const std::string& path, double timeout = 30, int32_t reads = kFormatVersion);

/// Inside a write transaction on a connection to a store file: checks the mark again (another
/// process may have written the file since it was inspected) and puts it on a file that has
/// none yet (a new store, or a store of an earlier version). Raises as `inspect_store_file`.
void mark_store(sqlite3* db, const std::string& path);

/// ValueError when `index_name` is no name an index can have: letters, digits and "_" only,
/// not starting with a digit, at most 64 bytes, and none of the names the store gives its own
/// tables ("..._fts", "..._fts_data", "sqlite_...").
void check_index_name(const std::string& index_name);

/// ValueError when creating the index `index_name` in the open store would clash with a table,
/// index or trigger the store holds already, compared as SQLite compares names (ignoring case);
/// nothing when that index exists under exactly this name.
void check_index_name_free(sqlite3* db, const std::string& path, const std::string& index_name);

/// The indexes of an open store, in name order.
std::vector<std::string> list_indexes(sqlite3* db);

}  // namespace qavo::platform::qavo_datastore::sqlite_detail
