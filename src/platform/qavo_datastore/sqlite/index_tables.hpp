// The tables of one index as this version writes them, and the upgrade of an index written by
// an earlier version: its article references and its vectors in tables of their own.
#pragma once

#include <string>
#include <vector>

#include "platform/qavo_datastore/sqlite/connection.hpp"

namespace qavo::platform::qavo_datastore::sqlite_detail {

/// The page size of a new store file: a record of a few kilobytes (text, metadata) shares its
/// page with others instead of taking a small page to itself.
inline constexpr int kNewStorePageSize = 16384;

/// The statements of the tables that later versions added to an index (after
/// `schema_statements`, whose text stays that of the first version).
std::vector<std::string> later_statements(const std::string& index_name);

/// Gives a file that holds nothing yet the page size of a new store, on a connection that has
/// not begun a transaction on it (the first write then lays the file out so).
void lay_out_new_store(Connection& c);

/// Inside the write transaction on `c`, the store marked: creates the tables of `index_name`
/// that are missing, and upgrades an index written by an earlier version (its article
/// references gathered, its vectors packed into tables of their own, and its triggers made this
/// version's).
void ensure_index_tables(Connection& c, const std::string& index_name);

}  // namespace qavo::platform::qavo_datastore::sqlite_detail
