// What a StoreTransaction holds back: rows kept when written again, deleted at the end, and the
// merge of the postings its writes replaced.
#include "platform/qavo_datastore/sqlite/held_back.hpp"

#include <algorithm>

#include "platform/qavo_datastore/sqlite/fts_upkeep.hpp"
#include "platform/qavo_datastore/sqlite/schema.hpp"

namespace qavo::platform::qavo_datastore::sqlite_detail {

// Adds each rid to the table's set and creates the table's entry where it is missing. A rid that
// is already held, including a repeat within `rids`, adds nothing. For example, with rows {5} and
// rids {5,7,7}, the answer is 1.
int64_t set_aside(Connection& c, const std::string& table, const std::vector<int64_t>& rids) {
    auto& rows = c.part<HeldBackWrites>().tables[table].rows;
    int64_t added = 0;
    for (int64_t rid : rids) added += rows.insert(rid).second ? 1 : 0;
    return added;
}

// A table that was never set aside gets no entry here, so the lookup uses find rather than
// operator[].
void written_again(Connection& c, const std::string& table, const std::vector<int64_t>& rids) {
    auto& held = c.part<HeldBackWrites>().tables;
    auto it = held.find(table);
    if (it == held.end()) return;
    for (int64_t rid : rids) it->second.rows.erase(rid);
}

bool has_set_aside(Connection& c, const std::string& table) {
    const auto& held = c.part<HeldBackWrites>().tables;
    auto it = held.find(table);
    // A table whose rows were all written again keeps its entry with an empty set, so the set's
    // emptiness is checked as well as its presence.
    return it != held.end() && !it->second.rows.empty();
}

void held_back_churn(Connection& c, const std::string& table, int64_t churned) {
    // A count of zero or less leaves the map untouched and creates no entry.
    if (churned > 0) c.part<HeldBackWrites>().tables[table].churned += churned;
}

int64_t changed_texts(Connection& c, const std::string& table, const std::vector<std::string_view>& ids,
                      const std::vector<std::string_view>& texts) {
    // One statement for up to `kMost` records, its rows left unbound past the last.
    constexpr size_t kMost = 128;
    // The text is the same for every batch, so the connection keeps one statement for all of them.
    // In a last batch of 3 records, rows 4 to 128 stay unbound; SQLite reads them as NULL, and no
    // id matches NULL in the join.
    std::string sql = "SELECT count(*) FROM (VALUES ";
    for (size_t r = 0; r < kMost; ++r) sql += r ? ",(?,?)" : "(?,?)";
    sql += ") AS v JOIN " + sql_name(table) + " AS t ON t.id = v.column1 WHERE t.content IS NOT v.column2";
    int64_t changed = 0;
    for (size_t first = 0; first < ids.size(); first += kMost) {
        sqlite3_stmt* s = c.kept(sql);
        const Resetting done{s};
        for (size_t r = 0; r < kMost && first + r < ids.size(); ++r) {
            const int at = static_cast<int>(2 * r);
            bind_text(c.db(), s, at + 1, ids[first + r], "comparing records with their stored texts");
            bind_text(c.db(), s, at + 2, texts[first + r], "comparing records with their stored texts");
        }
        // The step's result is held so that the statement is reset before any error is raised.
        const int rc = sqlite3_step(s);
        if (rc == SQLITE_ROW) changed += sqlite3_column_int64(s, 0);
        sqlite3_reset(s);
        if (rc != SQLITE_ROW) raise_sqlite(c.db(), rc, "comparing records with their stored texts");
    }
    return changed;
}

void settle_held_back(Connection& c) {
    auto& tables = c.part<HeldBackWrites>().tables;
    // Each pass moves the first table's entry out and erases it before deleting anything, so a
    // table whose deletion raises no longer holds its entry.
    while (!tables.empty()) {
        const std::string table = tables.begin()->first;
        const HeldBack held = std::move(tables.begin()->second);
        tables.erase(tables.begin());
        std::vector<int64_t> rids(held.rows.begin(), held.rows.end());
        std::sort(rids.begin(), rids.end());
        // Many rows a statement: the full-text index flushes what a statement wrote when the
        // next one begins, and a segment per row would be as many to merge.
        constexpr size_t kMost = 256;
        std::string sql = "DELETE FROM " + sql_name(table) + " WHERE rid IN (";
        for (size_t r = 0; r < kMost; ++r) sql += r ? ",?" : "?";
        sql += ")";
        int64_t deleted = 0;
        if (!rids.empty()) keep_fts_levels(c, table + "_fts");
        for (size_t first = 0; first < rids.size(); first += kMost) {
            sqlite3_stmt* s = c.kept(sql);
            for (size_t r = 0; r < kMost && first + r < rids.size(); ++r)
                sqlite3_bind_int64(s, static_cast<int>(r + 1), rids[first + r]);
            const int rc = sqlite3_step(s);
            sqlite3_reset(s);
            if (rc != SQLITE_DONE) raise_sqlite(c.db(), rc, "deleting records");
            // Sums the rows each batch deleted. For example, 600 rids take three statements
            // binding 256, 256 and 88 slots.
            deleted += sqlite3_changes64(c.db());
        }
        // Runs for every table in the map, even one whose rows were all written again, with its
        // churn alone.
        reuse_fts_space(c, table + "_fts", deleted + held.churned);
    }
}

}  // namespace qavo::platform::qavo_datastore::sqlite_detail
