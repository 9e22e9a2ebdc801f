// The triggers of an index's records: the records a write replaces, and the full-text index.
#include "platform/qavo_datastore/sqlite/record_triggers.hpp"

#include <map>

namespace qavo::platform::qavo_datastore::sqlite_detail {

namespace {

std::string quoted(const std::string& name) { return "\"" + name + "\""; }

constexpr const char* kCreate = "CREATE TRIGGER IF NOT EXISTS ";

/// The table that holds a row while the store's own upsert writes (see begin_own_writes).
std::string own_writes_table(const std::string& index_name) { return index_name + "_fts_own_writes"; }

/// The condition on a kept record `s` of the table of replaced records that the written row
/// replaced it (see `replaced_rids`).
std::string replaced_condition(const std::string& index_name, bool update) {
    std::string out;
    if (update) out.append(kIdentityChanged).append(" AND ");
    out += "(s.rid = new.rid OR NOT EXISTS (SELECT 1 FROM ";
    out += quoted(index_name);
    out += " WHERE rid = s.rid))";
    return out;
}

/// Copies the records the row may replace into the emptied table; `also` narrows the rows. A
/// text the row holds too is not copied (a file written again mostly writes its records with the
/// texts they have). (A DELETE without WHERE would clear the table's page on every row, empty or
/// not; an OR of the two keys would gather the rows of both through a temporary set.)
std::string keep_replaced(const std::string& index_name, const std::string& also) {
    const std::string kept = quoted(replaced_table(index_name));
    const std::string copy = "INSERT INTO " + kept + " (rid, content) SELECT rid, CASE WHEN content IS new.content THEN NULL ELSE "
                             "content END FROM " + quoted(index_name);
    return " BEGIN DELETE FROM " + kept + " WHERE rid IS NOT NULL; " + copy + " WHERE rid = new.rid" + also + "; " + copy +
           " WHERE id = new.id AND rid IS NOT new.rid" + also + "; END";
}

}  // namespace

std::string replaced_table(const std::string& index_name) { return index_name + "_fts_replaced"; }

std::string replaced_rids(const std::string& index_name, bool update) {
    return "(SELECT s.rid FROM " + quoted(replaced_table(index_name)) + " AS s WHERE " + replaced_condition(index_name, update) +
           ")";
}

std::vector<std::string> replaced_statements(const std::string& index_name) {
    const std::string t = quoted(index_name);
    return {
        "CREATE TABLE IF NOT EXISTS " + quoted(replaced_table(index_name)) + " (rid INTEGER PRIMARY KEY, content)",
        "CREATE TABLE IF NOT EXISTS " + quoted(own_writes_table(index_name)) + " (one INTEGER PRIMARY KEY)",
        kCreate + quoted(replaced_table(index_name) + "_bi") + " BEFORE INSERT ON " + t + " WHEN NOT EXISTS (SELECT 1 FROM " +
            quoted(own_writes_table(index_name)) + ")" + keep_replaced(index_name, ""),
        kCreate + quoted(replaced_table(index_name) + "_bu") + " BEFORE UPDATE OF " + kIdentityColumns + " ON " + t + " WHEN " +
            kIdentityChanged + keep_replaced(index_name, " AND rid <> old.rid"),
    };
}

std::vector<std::string> fulltext_triggers(const std::string& index_name) {
    const std::string t = quoted(index_name);
    const std::string f = quoted(index_name + "_fts");
    const std::string kept = quoted(replaced_table(index_name));
    auto take_out_replaced = [&](bool update) {
        return "INSERT INTO " + f + "(" + f + ", rowid, content) SELECT 'delete', s.rid, coalesce(s.content, new.content) FROM " +
               kept + " AS s WHERE " + replaced_condition(index_name, update) + "; ";
    };
    const std::string moved = "new.content IS NOT old.content OR new.rid IS NOT old.rid";
    return {
        kCreate + quoted(index_name + "_ai") + " AFTER INSERT ON " + t + " BEGIN " + take_out_replaced(false) +
            "INSERT INTO " + f + "(rowid, content) VALUES (new.rid, new.content); END",
        kCreate + quoted(index_name + "_ad") + " AFTER DELETE ON " + t + " BEGIN INSERT INTO " + f + "(" + f +
            ", rowid, content) VALUES ('delete', old.rid, old.content); DELETE FROM " + kept + " WHERE rid = old.rid; END",
        kCreate + quoted(index_name + "_au") + " AFTER UPDATE OF content, " + kIdentityColumns + " ON " + t + " WHEN " + moved +
            " OR new.id IS NOT old.id BEGIN " + take_out_replaced(true) + "INSERT INTO " + f + "(" + f + ", rowid, content) SELECT 'delete', old.rid, old.content WHERE " +
            moved + "; INSERT INTO " + f + "(rowid, content) SELECT new.rid, new.content WHERE " + moved + "; END",
    };
}

namespace {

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

void renew_triggers(Connection& c, const std::vector<std::string>& statements) {
    std::map<std::string, std::string> held;  // name: the statement SQLite keeps
    {
        StmtPtr s = c.prepare("SELECT name, sql FROM sqlite_master WHERE type = 'trigger'");
        int rc;
        while ((rc = sqlite3_step(s.get())) == SQLITE_ROW) {
            const auto* name = reinterpret_cast<const char*>(sqlite3_column_text(s.get(), 0));
            const auto* sql = reinterpret_cast<const char*>(sqlite3_column_text(s.get(), 1));
            held[name ? name : ""] = sql ? sql : "";
        }
        if (rc != SQLITE_DONE) raise_sqlite(c.db(), rc, "reading the store's triggers");
    }
    const std::string create = kCreate;
    for (const std::string& statement : statements) {
        if (statement.compare(0, create.size(), create) != 0) continue;
        // SQLite keeps the statement from the trigger's name on, "IF NOT EXISTS" left out.
        const std::string rest = statement.substr(create.size());
        const std::string name = rest.substr(1, rest.find('"', 1) - 1);
        auto it = held.find(name);
        if (it != held.end() && it->second == "CREATE TRIGGER " + rest) continue;
        if (it != held.end()) c.exec("DROP TRIGGER " + quoted(name));
        c.exec(statement);
    }
}

}  // namespace qavo::platform::qavo_datastore::sqlite_detail
