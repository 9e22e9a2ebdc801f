// An index's tables: those the first version wrote, those added since, and the upgrade.
#include "platform/qavo_datastore/sqlite/index_tables.hpp"

#include "platform/qavo_datastore/sqlite/article_index.hpp"
#include "platform/qavo_datastore/sqlite/record_triggers.hpp"
#include "platform/qavo_datastore/sqlite/store_file.hpp"
#include "platform/qavo_datastore/sqlite/vector_table.hpp"

namespace qavo::platform::qavo_datastore::sqlite_detail {

std::vector<std::string> later_statements(const std::string& index_name) {
    std::vector<std::string> out = replaced_statements(index_name);
    for (auto& s : article_statements(index_name)) out.push_back(std::move(s));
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

void ensure_index_tables(Connection& c, const std::string& index_name) {
    const bool existed = table_exists(c.db(), index_name);
    const bool articles = table_exists(c.db(), article_table(index_name));
    const bool packed = table_exists(c.db(), vector_blocks_table(index_name));
    // An index of an earlier format is upgraded, and the store compacted once it commits.
    if (existed && (!packed || !articles)) c.compact = true;
    // The first version's tables; its triggers are this version's, made below.
    for (const auto& statement : schema_statements(index_name))
        if (statement.rfind("CREATE TRIGGER", 0) != 0) c.exec(statement);
    if (existed && !packed) pack_vectors(c, index_name);
    for (const auto& statement : article_statements(index_name)) c.exec(statement);
    if (existed && !articles) fill_article_table(c, index_name);
    for (const auto& statement : vector_statements(index_name)) c.exec(statement);
    // After the upgrade, whose update of every record a BEFORE UPDATE trigger would make SQLite
    // gather in memory first.
    for (const auto& statement : replaced_statements(index_name)) c.exec(statement);
    // The triggers as this version writes them, also where an earlier one wrote its own.
    std::vector<std::string> triggers = fulltext_triggers(index_name);
    for (const auto& statement : later_statements(index_name)) triggers.push_back(statement);
    renew_triggers(c, triggers);
}

}  // namespace qavo::platform::qavo_datastore::sqlite_detail
