// Full-text ranking of one index: the records holding every word of a query are asked for
// first; records holding fewer words are looked for only while the list is not full.
#pragma once

#include <sqlite3.h>

#include <cstdint>
#include <functional>
#include <string>
#include <utility>
#include <vector>

#include "platform/qavo_datastore/sqlite/connection.hpp"
#include "platform/qavo_datastore/sqlite/text_query.hpp"

namespace qavo::platform::qavo_datastore::sqlite_detail {

/// Keeps a search to some records: `join` joins the index's table to the full-text table
/// (" JOIN ... ON ... = <fts>.rowid"), `where` adds to the WHERE clause (" AND ..."), and
/// `bind` binds its values from the given parameter number on.
struct RowFilter {
    std::string join;
    std::string where;
    std::function<void(sqlite3_stmt*, int first)> bind;
};

struct RankedRow {
    int64_t rid = 0;
    double score = 0;
};

/// How many records holding only some of a query's words one search scores at most, once
/// those holding all of them are too few to fill the answer.
inline constexpr int64_t kWidenBudget = 1000;

/// The best `limit` records of the full-text table `fts` for `q`, best first. A record's score
/// is the number of the query's words it holds plus a fraction from bm25 (k1 1.2, b 0.75,
/// each word one phrase: its stem matched as a prefix); the records in `articles` (rowid, and
/// true for an article's own text) rank above all others, an article's own text first. Equal
/// scores keep the order the records were written in.
///
/// The answer is exact wherever `limit` records hold every word; the records holding fewer
/// words that fill the rest are found rarest word first, and are exact too unless the words
/// left are so common that more than `widen_budget` records would have to be scored (then the
/// best of the first ones found stand in for them). Words that no record holds cost an index
/// look-up each, never a scan.
///
/// `work`, when given, is told what the ranking cost: the full-text queries run and the
/// records they scored.
struct RankWork {
    int64_t queries = 0;
    int64_t scored = 0;
};
std::vector<RankedRow> rank_text(Connection& c, const std::string& fts, const TextQuery& q,
                                 const std::vector<std::pair<int64_t, bool>>& articles, int64_t limit,
                                 const RowFilter* filter, int64_t widen_budget = kWidenBudget,
                                 RankWork* work = nullptr);

}  // namespace qavo::platform::qavo_datastore::sqlite_detail
