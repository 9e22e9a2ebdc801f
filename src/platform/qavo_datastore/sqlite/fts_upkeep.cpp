// Full-text index upkeep: the index's own counts, its levels kept few, and merging after records
// went out.
#include "platform/qavo_datastore/sqlite/fts_upkeep.hpp"

#include <algorithm>
#include <cstring>
#include <vector>

#include "platform/qavo_datastore/sqlite/schema.hpp"

namespace qavo::platform::qavo_datastore::sqlite_detail {

namespace {

// The segments beside the largest one merge into it once they hold this share of its pages.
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

/// The pages of each segment of an index, and the levels they stand on.
struct Structure {
    int64_t levels = 0;
    std::vector<int64_t> segment_pages;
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

/// The index's structure record (rowid 10): a cookie of 4 bytes (and a mark of 4 more where
/// later versions keep more about each segment), the numbers of levels and segments, a write
/// counter, then each level's merge state and segments (id, first and last page).
Structure read_structure(Connection& c, const std::string& fts, bool with_segments) {
    Structure out;
    read_record(c, fts, 10, "reading the full-text index's structure", [&](Varints v) {
        v.skip(4);
        const bool later = v.starts_with("\xff\x00\x00\x01", 4);
        if (later) v.skip(4);
        out.levels = v.next();
        if (!with_segments) return;
        v.next();  // segments
        v.next();  // write counter
        for (int64_t level = 0; level < out.levels && v.more(); ++level) {
            v.next();  // segments being merged
            const int64_t segments = v.next();
            for (int64_t s = 0; s < segments && v.more(); ++s) {
                v.next();  // id
                const int64_t first = v.next();
                const int64_t last = v.next();
                if (later)
                    for (int extra = 0; extra < 5; ++extra) v.next();
                out.segment_pages.push_back(std::max<int64_t>(0, last - first + 1));
            }
        }
    });
    return out;
}

/// Runs FTS5's own `command` on the full-text table `fts`, with `rank` as its argument (a
/// setting's value; the commands the upkeep runs take none).
void fts_command(Connection& c, const std::string& fts, const std::string& command, const std::string& rank = "NULL") {
    c.exec("INSERT INTO " + sql_name(fts) + " (" + sql_name(fts) + ", rank) VALUES ('" + command + "', " + rank + ")");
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

int64_t fts_level_count(Connection& c, const std::string& fts) { return read_structure(c, fts, false).levels; }

void keep_fts_levels(Connection& c, const std::string& fts) {
    // Made again from the records' texts, the index stands on as few levels as a first write
    // of as many records gives.
    if (fts_level_count(c, fts) > kMostFtsLevels) fts_command(c, fts, "rebuild");
}

void reuse_fts_space(Connection& c, const std::string& fts, int64_t churned) {
    if (churned <= 0) return;
    const Structure structure = read_structure(c, fts, true);
    int64_t total = 0, largest = 0;
    for (int64_t pages : structure.segment_pages) {
        total += pages;
        largest = std::max(largest, pages);
    }
    // Merging every segment into one adds two levels; an index that would stand on too many
    // is built anew instead, which drops the same postings.
    if (structure.segment_pages.size() > 1 && (total - largest) * kMergeShareDivisor >= largest)
        fts_command(c, fts, structure.levels + 2 > kMostFtsLevels ? "rebuild" : "optimize");
    // A store made to give pages back (see lay_out_new_store) moves its last pages into the
    // ones the merge and the write freed, so that the file does not keep the peak's size.
    c.exec("PRAGMA incremental_vacuum");
}

}  // namespace qavo::platform::qavo_datastore::sqlite_detail
