// The vectors of one index in a table of their own (rowid, norm, vector), so that a vector
// search reads the vectors alone and not the records' text and metadata beside them.
#pragma once

#include <cstdint>
#include <functional>
#include <string>
#include <utility>
#include <vector>

#include "platform/qavo_datastore/sqlite/connection.hpp"

namespace qavo::platform::qavo_datastore::sqlite_detail {

/// The name of the vector table of `index_name` ("..._fts_..." names are the store's own).
std::string vector_table(const std::string& index_name);

/// The statements that create the vector table of `index_name` and the triggers that drop a
/// record's vector when the record is deleted or written again.
std::vector<std::string> vector_statements(const std::string& index_name);

/// Creates the vector table of an index written before it had one and moves the vectors its
/// records hold into it (inside the write transaction that upgrades the index).
void move_vectors(Connection& c, const std::string& index_name);

/// Writes the vector of the record `id` (written just before, in the same transaction).
void write_vector(Connection& c, const std::string& index_name, const std::string& id, const std::vector<float>& vector);

/// The best `limit` records by cosine similarity to `query` (score, rowid), best first.
/// `filter` is a condition over the
/// index's table (empty: every record), `bind` binds its values from parameter 1 on.
std::vector<std::pair<double, int64_t>> nearest_vectors(Connection& c, const std::string& index_name,
                                                        const std::vector<float>& query, int64_t limit,
                                                        const std::string& filter,
                                                        const std::function<void(sqlite3_stmt*)>& bind);

/// The Euclidean norm of a vector, summed in order in double precision.
double vector_norm(const float* v, size_t n);

}  // namespace qavo::platform::qavo_datastore::sqlite_detail
