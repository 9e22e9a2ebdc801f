// What a StoreTransaction holds back until it commits. A file written again deletes its records
// and writes its new ones in one transaction; the deleted rows are only set aside until the end,
// so that a record written again (the same id) is updated in place: its row stays, and when its
// text did not change neither do its postings in the full-text index. A file ingested again
// unchanged then costs less than its first write, and leaves nothing behind to merge away. The
// merge of the postings that the transaction's writes did replace is left to its end as well:
// once for all of them, and outside the savepoints of its writes, which would otherwise keep a
// copy of every page it rewrites.
#pragma once

#include <cstdint>
#include <map>
#include <string>
#include <string_view>
#include <unordered_set>
#include <vector>

#include "platform/qavo_datastore/sqlite/connection.hpp"

namespace qavo::platform::qavo_datastore::sqlite_detail {

/// What a StoreTransaction holds back on one index until it commits: the deletions whose postings
/// it has not taken out of the full-text index yet, and how much of the index its writes churned.
struct HeldBack {
    std::unordered_set<int64_t> rows;  // rows it deleted: they go, unless it writes them again
    int64_t churned = 0;               // records whose postings its writes replaced
};

/// What the write transaction under way on a connection holds back, by table (a part of the
/// connection, dropped when the transaction is undone).
struct HeldBackWrites {
    static constexpr bool kOfTransaction = true;
    std::map<std::string, HeldBack> tables;
};

/// Inside a StoreTransaction on `c`: the rows `rids` of `table` are deleted when the transaction
/// commits (or a read or another kind of write comes first), unless the transaction writes them
/// again before. Answers how many of them were not set aside already.
int64_t set_aside(Connection& c, const std::string& table, const std::vector<int64_t>& rids);

/// The rows `rids` of `table` were written: none of them goes when the transaction commits.
void written_again(Connection& c, const std::string& table, const std::vector<int64_t>& rids);

/// True when rows of `table` are set aside on `c`.
bool has_set_aside(Connection& c, const std::string& table);

/// Inside a StoreTransaction on `c`: `churned` more records of `table` had their postings
/// replaced, to be merged away when it commits.
void held_back_churn(Connection& c, const std::string& table, int64_t churned);

/// How many of the records `ids` (with the texts `texts`, in step) `table` holds with another
/// text: those whose postings a write of them replaces.
int64_t changed_texts(Connection& c, const std::string& table, const std::vector<std::string_view>& ids,
                      const std::vector<std::string_view>& texts);

/// Deletes the rows set aside on `c` (nothing when none are), and merges the full-text index of each table written by
/// as many records as that and the writes took out (see reuse_fts_space).
void settle_held_back(Connection& c);

}  // namespace qavo::platform::qavo_datastore::sqlite_detail
