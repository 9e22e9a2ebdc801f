// The stamps kept per file id of an index: read all at once, written after the files' records.
#include "platform/qavo_datastore/sqlite/source_stamps.hpp"

#include "platform/qavo_datastore/sqlite/handle.hpp"
#include "platform/qavo_datastore/sqlite/schema.hpp"

namespace qavo::platform::qavo_datastore::sqlite_detail {

// An index with no stamps table reads as an empty map, not an error.
std::map<std::string, std::string> read_source_stamps(Connection& c, const std::string& index_name) {
    std::map<std::string, std::string> out;
    const std::string table = source_stamps_table(index_name);
    if (!table_exists(c.db(), table)) return out;
    StmtPtr s = c.prepare("SELECT file_id, stamp FROM " + sql_name(table));
    int rc;
    while ((rc = sqlite3_step(s.get())) == SQLITE_ROW) out.emplace(column_view(s.get(), 0), column_view(s.get(), 1));
    if (rc != SQLITE_DONE) raise_sqlite(c.db(), rc, "reading the stamps of the files");
    return out;
}

void write_source_stamps(Connection& c, const std::string& index_name,
                         const std::vector<std::pair<std::string, std::string>>& stamps) {
    sqlite3_stmt* s = c.kept("INSERT OR REPLACE INTO " + sql_name(source_stamps_table(index_name)) + " (file_id, stamp) VALUES (?1, ?2)");
    // Resets the kept statement when the function leaves, also when bind_text throws.
    const Resetting done{s};
    for (const auto& [file_id, stamp] : stamps) {
        const std::string what = "keeping the stamp of file '" + file_id + "'";
        bind_text(c.db(), s, 1, file_id, what);
        bind_text(c.db(), s, 2, stamp, what);
        const int rc = sqlite3_step(s);
        // Reset after each step, before any raise, so the next pair can be bound into the same
        // statement.
        sqlite3_reset(s);
        if (rc != SQLITE_DONE) raise_sqlite(c.db(), rc, what);
    }
}

}  // namespace qavo::platform::qavo_datastore::sqlite_detail
