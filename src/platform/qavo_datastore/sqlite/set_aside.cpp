// Rows set aside by a StoreTransaction's deletes: kept when written again, deleted at the end.
#include "platform/qavo_datastore/sqlite/set_aside.hpp"

#include <algorithm>

#include "platform/qavo_datastore/sqlite/fts_upkeep.hpp"

namespace qavo::platform::qavo_datastore::sqlite_detail {

// Adds each rid to the table's set in the connection and returns how many were new, so a rid
// already set aside is not counted twice: with {3} held and rids {3, 5}, 1 is returned. An entry
// created for an empty rids list is erased again, so has_set_aside stays false.
int64_t set_aside(Connection& c, const std::string& table, const std::vector<int64_t>& rids) {
    auto& rows = c.set_aside[table];
    int64_t added = 0;
    for (int64_t rid : rids) added += rows.insert(rid).second ? 1 : 0;
    if (rows.empty()) c.set_aside.erase(table);
    return added;
}

// A rid written again leaves the set, so settle_set_aside will not delete it; the table's entry
// goes when its last rid does.
void written_again(Connection& c, const std::string& table, const std::vector<int64_t>& rids) {
    auto it = c.set_aside.find(table);
    if (it == c.set_aside.end()) return;
    for (int64_t rid : rids) it->second.erase(rid);
    if (it->second.empty()) c.set_aside.erase(it);
}

bool has_set_aside(const Connection& c, const std::string& table) { return c.set_aside.count(table) > 0; }

// Counts how many of the ids name a stored record whose content differs from its text; each id
// pairs with the text at the same position.
int64_t changed_texts(Connection& c, const std::string& table, const std::vector<std::string_view>& ids,
                      const std::vector<std::string_view>& texts) {
    // One statement for up to `kMost` records, its rows left unbound past the last.
    constexpr size_t kMost = 128;
    std::string sql = "SELECT count(*) FROM (VALUES ";
    for (size_t r = 0; r < kMost; ++r) sql += r ? ",(?,?)" : "(?,?)";
    // IS NOT also counts a record with NULL content as changed, where != would not.
    sql += ") AS v JOIN \"" + table + "\" AS t ON t.id = v.column1 WHERE t.content IS NOT v.column2";
    int64_t changed = 0;
    // Batches of kMost pairs: 300 ids run three steps, of 128, 128 and 44 bound pairs.
    for (size_t first = 0; first < ids.size(); first += kMost) {
        sqlite3_stmt* s = c.kept(sql);
        for (size_t r = 0; r < kMost && first + r < ids.size(); ++r) {
            const int at = static_cast<int>(2 * r);
            sqlite3_bind_text(s, at + 1, ids[first + r].data(), static_cast<int>(ids[first + r].size()), SQLITE_STATIC);
            sqlite3_bind_text64(s, at + 2, texts[first + r].data(), texts[first + r].size(), SQLITE_STATIC, SQLITE_UTF8);
        }
        const int rc = sqlite3_step(s);
        if (rc == SQLITE_ROW) changed += sqlite3_column_int64(s, 0);
        // The kept statement is reset before any raise, so a later call can reuse it.
        sqlite3_reset(s);
        if (rc != SQLITE_ROW) raise_sqlite(c.db(), rc, "comparing records with their stored texts");
    }
    return changed;
}

// Each table's entry is moved out and erased before its rows are deleted, so the loop ends when
// the map is empty.
void settle_set_aside(Connection& c) {
    while (!c.set_aside.empty()) {
        const std::string table = c.set_aside.begin()->first;
        const std::unordered_set<int64_t> rows = std::move(c.set_aside.begin()->second);
        c.set_aside.erase(c.set_aside.begin());
        std::vector<int64_t> rids(rows.begin(), rows.end());
        std::sort(rids.begin(), rids.end());
        keep_fts_levels(c, table + "_fts");
        // Many rows a statement: the full-text index flushes what a statement wrote when the
        // next one begins, and a segment per row would be as many to merge.
        constexpr size_t kMost = 256;
        std::string sql = "DELETE FROM \"" + table + "\" WHERE rid IN (";
        for (size_t r = 0; r < kMost; ++r) sql += r ? ",?" : "?";
        sql += ")";
        int64_t deleted = 0;
        // 600 rids run three DELETEs, of 256, 256 and 88 bound rids.
        for (size_t first = 0; first < rids.size(); first += kMost) {
            sqlite3_stmt* s = c.kept(sql);
            for (size_t r = 0; r < kMost && first + r < rids.size(); ++r)
                sqlite3_bind_int64(s, static_cast<int>(r + 1), rids[first + r]);
            const int rc = sqlite3_step(s);
            sqlite3_reset(s);
            if (rc != SQLITE_DONE) raise_sqlite(c.db(), rc, "deleting records");
            // Only rows the DELETE removed are counted, so a rid already gone adds 0 to what
            // reuse_fts_space is given.
            deleted += sqlite3_changes64(c.db());
        }
        reuse_fts_space(c, table + "_fts", deleted);
    }
}

}  // namespace qavo::platform::qavo_datastore::sqlite_detail
