// Filters as SQL over an index's table, and the values statements bind: a filter's condition,
// the columns that mirror a record's indexed metadata, and metadata as stored JSON text.
#pragma once

#include <sqlite3.h>

#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "platform/qavo_datastore/filters.hpp"
#include "platform/qavo_datastore/sqlite/schema.hpp"

namespace qavo::platform::qavo_datastore::sqlite_detail {

/// A statement and the values it binds, in order.
struct BoundSql {
    std::string sql;
    std::vector<Value> params;
};

/// `v` as the JSON text the store keeps; ValueError when it cannot be written as JSON.
std::string json_text(const Value& v);

/// The JSON path of the metadata key `key` ("$.\"key\""); ValueError for a key no path can name.
std::string json_path(const std::string& key);

/// The SQL of the value at `path` (an SQL expression: a bound parameter, or a literal from
/// `json_path`) of a record's metadata, NULL where the metadata is not JSON: SQLite's
/// json_extract fails the whole statement on one such record (another program may have written
/// it so), which a read leaves out instead.
std::string metadata_field_sql(const std::string& path);

/// `metadata_field_sql` of the metadata key `key`, its path written into the SQL as a literal
/// (quotes in the key doubled, as SQL asks).
std::string metadata_key_sql(const std::string& key);

/// Binds `v` to parameter `index` of `s` (a map or a list as its JSON text); raises as
/// `check_bound`, naming `what`, when SQLite refuses it.
void bind_value(sqlite3* db, sqlite3_stmt* s, int index, const Value& v, std::string_view what = "binding a value");

/// Binds `params` to the parameters of `s` from `first` on.
void bind_values(sqlite3* db, sqlite3_stmt* s, int first, const std::vector<Value>& params);

/// The columns that mirror metadata "file_id", "chunk_id" and "order" (indexed), bound from
/// `first` on; a key that is absent or not a scalar stays NULL, as json_extract would give for
/// a lookup. Raises as `bind_value`, naming `what`.
void bind_identity(sqlite3* db, sqlite3_stmt* s, int first, const Value& metadata, std::string_view what);

/// A WHERE expression for `filter` over the index's table, and the values it binds, in order.
std::string where(const Filter& filter, std::vector<Value>& params);

/// " WHERE <expression>" for a filter, "" for none.
std::string where_clause(const std::optional<Filter>& filter, std::vector<Value>& params);

}  // namespace qavo::platform::qavo_datastore::sqlite_detail
