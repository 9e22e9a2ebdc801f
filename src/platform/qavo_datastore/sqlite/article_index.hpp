// The article references of one index: a table of the regulation articles its records stand
// for, kept by triggers as records are written, so that a question naming an article finds
// them through an index instead of reading every record's metadata: the table filled for an
// index that had none, a record's rows written anew, and the look-ups (its statements are in
// schema.hpp).
#pragma once

#include <cstdint>
#include <functional>
#include <string>
#include <utility>
#include <vector>

#include "platform/qavo_datastore/sqlite/connection.hpp"
#include "platform/qavo_datastore/sqlite/schema.hpp"
#include "platform/qavo_datastore/sqlite/text_query.hpp"

namespace qavo::platform::qavo_datastore::sqlite_detail {

/// Fills a new article table from the records the index holds (inside the write transaction
/// that created it).
void fill_article_table(Connection& c, const std::string& index_name);

/// Writes the article rows of the record `id` again from `metadata_json` (the record's
/// metadata as a JSON object), for a record whose metadata was written in parts, which no
/// trigger sees.
void refresh_article_rows(Connection& c, const std::string& index_name, const std::string& id,
                          const std::string& metadata_json);

/// The statement of `indexed_article_rows`: the article its parameter 1, the regulation's type,
/// number, number with its year and year 2 to 5 (with `with_regulation`), then the filter's.
std::string article_rows_sql(const std::string& index_name, bool with_regulation, const std::string& filter);

/// The records (rowid, and true for an article's own text) whose metadata names the article of
/// `ref` (and its regulation, with `with_regulation`), in rowid order. `filter` adds to the
/// WHERE clause over the index's table (" AND ..."), `bind` binds its values from the given
/// parameter number on.
std::vector<std::pair<int64_t, bool>> indexed_article_rows(Connection& c, const std::string& index_name,
                                                           const ArticleReference& ref, bool with_regulation,
                                                           const std::string& filter,
                                                           const std::function<void(sqlite3_stmt*, int)>& bind);

}  // namespace qavo::platform::qavo_datastore::sqlite_detail
