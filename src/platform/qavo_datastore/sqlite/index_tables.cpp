// An index's tables: those the first version wrote, those added since, and the upgrade.
#include "platform/qavo_datastore/sqlite/index_tables.hpp"

#include "platform/qavo_datastore/sqlite/article_index.hpp"
#include "platform/qavo_datastore/sqlite/store_file.hpp"
#include "platform/qavo_datastore/sqlite/vector_table.hpp"

namespace qavo::platform::qavo_datastore::sqlite_detail {

std::vector<std::string> later_statements(const std::string& index_name) {
    std::vector<std::string> out = article_statements(index_name);
    for (auto& s : vector_statements(index_name)) out.push_back(std::move(s));
    return out;
}

void lay_out_new_store(Connection& c) {
    StmtPtr pages = c.prepare("PRAGMA page_count");
    if (sqlite3_step(pages.get()) != SQLITE_ROW || sqlite3_column_int64(pages.get(), 0) != 0) return;
    pages.reset();
    // The connection's cache, set in kibibytes, would otherwise keep as many pages as it held
    // of the smaller ones (four times the memory): it is set again for the new size.
    std::string cache;
    {
        StmtPtr size = c.prepare("PRAGMA cache_size");
        if (sqlite3_step(size.get()) == SQLITE_ROW) cache = std::to_string(sqlite3_column_int64(size.get(), 0));
    }
    c.exec("PRAGMA page_size = " + std::to_string(kNewStorePageSize));
    // Pages freed by later writes can be given back to the disk (see reuse_fts_space).
    c.exec("PRAGMA auto_vacuum = INCREMENTAL");
    if (!cache.empty()) c.exec("PRAGMA cache_size = " + cache);
}

namespace {

/// The trigger that keeps the full-text index in step with a record's text, as this version
/// writes it: a record written again with the text it had leaves the index as it is, so that a
/// file ingested again unchanged rewrites none of its postings.
std::string content_trigger(const std::string& index_name) {
    const std::string t = "\"" + index_name + "\"";
    const std::string f = "\"" + index_name + "_fts\"";
    return "CREATE TRIGGER \"" + index_name + "_au\" AFTER UPDATE OF content ON " + t +
           " WHEN old.content IS NOT new.content BEGIN INSERT INTO " + f + "(" + f +
           ", rowid, content) VALUES ('delete', old.rid, old.content); INSERT INTO " + f +
           "(rowid, content) VALUES (new.rid, new.content); END";
}

/// Replaces the first version's trigger (which rewrote the postings of every record written
/// again) with `content_trigger`.
void update_content_trigger(Connection& c, const std::string& index_name) {
    const std::string want = content_trigger(index_name);
    StmtPtr s = c.prepare("SELECT sql FROM sqlite_master WHERE type = 'trigger' AND name = ?1");
    const std::string name = index_name + "_au";
    sqlite3_bind_text(s.get(), 1, name.data(), static_cast<int>(name.size()), SQLITE_STATIC);
    const int rc = sqlite3_step(s.get());
    if (rc != SQLITE_ROW && rc != SQLITE_DONE) raise_sqlite(c.db(), rc, "reading the store's triggers");
    const unsigned char* sql = rc == SQLITE_ROW ? sqlite3_column_text(s.get(), 0) : nullptr;
    if (sql && want == reinterpret_cast<const char*>(sql)) return;
    s.reset();
    c.exec("DROP TRIGGER IF EXISTS \"" + name + "\"");
    c.exec(want);
}

}  // namespace

void ensure_index_tables(Connection& c, const std::string& index_name) {
    const bool existed = table_exists(c.db(), index_name);
    const bool articles = table_exists(c.db(), article_table(index_name));
    const bool packed = table_exists(c.db(), vector_blocks_table(index_name));
    for (const auto& statement : schema_statements(index_name)) c.exec(statement);
    if (existed && !packed) pack_vectors(c, index_name);
    for (const auto& statement : article_statements(index_name)) c.exec(statement);
    if (existed && !articles) fill_article_table(c, index_name);
    for (const auto& statement : vector_statements(index_name)) c.exec(statement);
    update_content_trigger(c, index_name);
}

}  // namespace qavo::platform::qavo_datastore::sqlite_detail
