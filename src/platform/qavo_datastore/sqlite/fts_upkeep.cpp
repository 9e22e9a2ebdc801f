// Full-text index upkeep: the index's own counts, its levels kept few, and merging after records
// went out.
#include "platform/qavo_datastore/sqlite/fts_upkeep.hpp"

#include <algorithm>
#include <cstring>
#include <vector>

#include "platform/qavo_datastore/sqlite/schema.hpp"

namespace qavo::platform::qavo_datastore::sqlite_detail {

namespace {

// The index is merged whole once it holds old postings of this share of the records it holds.
constexpr int64_t kMergeShareDivisor = 4;

/// Reads SQLite varints, as FTS5 writes its numbers, from a record.
class Varints {
public:
    Varints(const unsigned char* p, size_t n) : p_(p), n_(n) {}

    bool more() const { return at_ < n_; }
    void skip(size_t bytes) { at_ = std::min(n_, at_ + bytes); }
    bool starts_with(const char* bytes, size_t n) const {
        return at_ + n <= n_ && std::memcmp(p_ + at_, bytes, n) == 0;
    }

    /// The next number (0 past the end).
    int64_t next() {
        uint64_t v = 0;
        for (int i = 0; at_ < n_ && i < 9; ++i) {
            const unsigned char b = p_[at_++];
            if (i == 8) return static_cast<int64_t>((v << 8) | b);
            v = (v << 7) | (b & 0x7f);
            if (!(b & 0x80)) break;
        }
        return static_cast<int64_t>(v);
    }

private:
    const unsigned char* p_;
    size_t n_;
    size_t at_ = 0;
};

/// Runs `read` on the index's record `id` of its data table (nothing when it is missing).
template <class Read>
void read_record(Connection& c, const std::string& fts, int64_t id, const char* what, Read&& read) {
    sqlite3_stmt* s = c.kept("SELECT block FROM " + sql_name(fts + "_data") + " WHERE id = ?1");
    sqlite3_bind_int64(s, 1, id);
    const int rc = sqlite3_step(s);
    if (rc == SQLITE_ROW)
        read(Varints(static_cast<const unsigned char*>(sqlite3_column_blob(s, 0)),
                     static_cast<size_t>(sqlite3_column_bytes(s, 0))));
    sqlite3_reset(s);
    if (rc != SQLITE_ROW && rc != SQLITE_DONE) raise_sqlite(c.db(), rc, what);
}

/// Runs FTS5's own `command` on the full-text table `fts`, with `rank` as its argument (a
/// setting's value; the commands the upkeep runs take none).
void fts_command(Connection& c, const std::string& fts, const std::string& command, const std::string& rank = "NULL") {
    c.exec("INSERT INTO " + sql_name(fts) + " (" + sql_name(fts) + ", rank) VALUES ('" + command + "', " + rank + ")");
}

/// How many records the full-text table `fts` holds old postings of (0 for an index written
/// before they were counted).
int64_t stale_records(Connection& c, const std::string& fts) {
    sqlite3_stmt* s = c.kept("SELECT records FROM " + sql_name(stale_table(index_of(fts))));
    const int rc = sqlite3_step(s);
    const int64_t records = rc == SQLITE_ROW ? sqlite3_column_int64(s, 0) : 0;
    sqlite3_reset(s);
    if (rc != SQLITE_ROW && rc != SQLITE_DONE) raise_sqlite(c.db(), rc, "reading the full-text index's upkeep");
    return records;
}

void set_stale_records(Connection& c, const std::string& fts, int64_t records) {
    sqlite3_stmt* s = c.kept("INSERT OR REPLACE INTO " + sql_name(stale_table(index_of(fts))) + " (one, records) VALUES (1, ?1)");
    sqlite3_bind_int64(s, 1, records);
    const int rc = sqlite3_step(s);
    sqlite3_reset(s);
    if (rc != SQLITE_DONE) raise_sqlite(c.db(), rc, "writing the full-text index's upkeep");
}

}  // namespace

void set_fts_setting(Connection& c, const std::string& fts, const std::string& name, int64_t value) {
    fts_command(c, fts, name, std::to_string(value));
}

int64_t fts_record_count(Connection& c, const std::string& fts) {
    // The index's averages record (rowid 1 of its data table) begins with the number of rows.
    int64_t rows = 0;
    read_record(c, fts, 1, "reading the full-text index's size", [&](Varints v) { rows = v.next(); });
    return rows;
}

FtsTotals fts_totals(Connection& c, const std::string& fts) {
    // The averages record: the number of rows, then the tokens of each column.
    FtsTotals out;
    read_record(c, fts, 1, "reading the full-text index's size", [&](Varints v) {
        out.records = v.next();
        while (v.more()) out.tokens += v.next();
    });
    return out;
}

int64_t fts_level_count(Connection& c, const std::string& fts) {
    // The index's structure record (rowid 10): a cookie of 4 bytes (and a mark of 4 more where
    // later versions keep more about each segment), then the number of levels.
    int64_t levels = 0;
    read_record(c, fts, 10, "reading the full-text index's structure", [&](Varints v) {
        v.skip(4);
        if (v.starts_with("\xff\x00\x00\x01", 4)) v.skip(4);
        levels = v.next();
    });
    return levels;
}

void rebuild_fts(Connection& c, const std::string& fts) {
    fts_command(c, fts, "rebuild");
    set_stale_records(c, fts, 0);
}

void keep_fts_levels(Connection& c, const std::string& fts) {
    // Made again from the records' texts, the index stands on as few levels as a first write
    // of as many records gives, and holds no old postings.
    if (fts_level_count(c, fts) > kMostFtsLevels) rebuild_fts(c, fts);
}

void reuse_fts_space(Connection& c, const std::string& fts, int64_t churned) {
    if (churned <= 0) return;
    // The share is counted in records, not read off the segments: a first write leaves many
    // segments of live postings beside its largest, which a small rewrite after must not merge
    // whole.
    const int64_t stale = stale_records(c, fts) + churned;
    if (stale * kMergeShareDivisor >= fts_record_count(c, fts)) {
        // Merging every segment into one adds two levels; an index that would stand on too many
        // is built anew instead, which drops the same postings.
        fts_command(c, fts, fts_level_count(c, fts) + 2 > kMostFtsLevels ? "rebuild" : "optimize");
        set_stale_records(c, fts, 0);
    } else {
        set_stale_records(c, fts, stale);
    }
    // A store made to give pages back (see lay_out_new_store) moves its last pages into the
    // ones the merge and the write freed, so that the file does not keep the peak's size.
    c.exec("PRAGMA incremental_vacuum");
}

}  // namespace qavo::platform::qavo_datastore::sqlite_detail
