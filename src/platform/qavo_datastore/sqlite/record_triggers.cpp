// The mark of the store's own upsert, under which the triggers keep no replaced records.
#include "platform/qavo_datastore/sqlite/record_triggers.hpp"

#include "platform/qavo_datastore/sqlite/schema.hpp"

namespace qavo::platform::qavo_datastore::sqlite_detail {

namespace {

std::string quoted(const std::string& name) { return "\"" + name + "\""; }

void run_kept(Connection& c, const std::string& sql) {
    sqlite3_stmt* s = c.kept(sql);
    const int rc = sqlite3_step(s);
    sqlite3_reset(s);
    if (rc != SQLITE_DONE) raise_sqlite(c.db(), rc, "writing records");
}

}  // namespace

// Copies that a write left kept (an insert ignored, an upsert) stay unread: they are of records
// that stand, and a record that goes takes its copy along (its delete trigger, or the next
// BEFORE trigger, which empties the table first).
void begin_own_writes(Connection& c, const std::string& index_name) {
    run_kept(c, "INSERT OR REPLACE INTO " + quoted(own_writes_table(index_name)) + " (one) VALUES (1)");
}

void end_own_writes(Connection& c, const std::string& index_name) {
    run_kept(c, "DELETE FROM " + quoted(own_writes_table(index_name)));
}

}  // namespace qavo::platform::qavo_datastore::sqlite_detail
