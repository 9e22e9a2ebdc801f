// Full-text index upkeep: the index's own record count, and merging after records went out.
#include "platform/qavo_datastore/sqlite/fts_upkeep.hpp"

#include <cstdlib>

namespace qavo::platform::qavo_datastore::sqlite_detail {

namespace {

// Pages of merging per record taken out (a page holds the postings of several records, so
// each round of a whole store written again merges the index through a few times), and at
// least this many for any write that took records out.
constexpr int64_t kMergePagesPerRecord = 4;
constexpr int64_t kLeastMergePages = 16;

/// A SQLite varint at `p` (at most `n` bytes), as FTS5 writes its numbers.
int64_t varint(const unsigned char* p, int n) {
    uint64_t v = 0;
    for (int i = 0; i < n && i < 9; ++i) {
        if (i == 8) return static_cast<int64_t>((v << 8) | p[i]);
        v = (v << 7) | (p[i] & 0x7f);
        if (!(p[i] & 0x80)) break;
    }
    return static_cast<int64_t>(v);
}

}  // namespace

int64_t fts_record_count(Connection& c, const std::string& fts) {
    // The index's averages record (rowid 1 of its data table) begins with the number of rows.
    sqlite3_stmt* s = c.kept("SELECT block FROM \"" + fts + "_data\" WHERE id = 1");
    int64_t rows = 0;
    const int rc = sqlite3_step(s);
    if (rc == SQLITE_ROW)
        rows = varint(static_cast<const unsigned char*>(sqlite3_column_blob(s, 0)), sqlite3_column_bytes(s, 0));
    sqlite3_reset(s);
    if (rc != SQLITE_ROW && rc != SQLITE_DONE) raise_sqlite(c.db(), rc, "reading the full-text index's size");
    return rows;
}

void reuse_fts_space(Connection& c, const std::string& fts, int64_t churned) {
    if (churned <= 0) return;
    const int64_t pages = kLeastMergePages + churned * kMergePagesPerRecord;
    // A negative amount merges every segment towards one, continuing where the last merge of
    // the kind stopped; an index of one segment costs nothing.
    c.exec("INSERT INTO \"" + fts + "\" (\"" + fts + "\", rank) VALUES ('merge', " + std::to_string(-pages) + ")");
    // A store made to give pages back (see lay_out_new_store) moves its last pages into the
    // ones the merge and the write freed, so that the file does not keep the peak's size.
    c.exec("PRAGMA incremental_vacuum");
}

}  // namespace qavo::platform::qavo_datastore::sqlite_detail
