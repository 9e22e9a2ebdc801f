// An index's tables made where they are missing, a new store laid out, and the upgrade of an
// index an earlier version wrote.
#include "platform/qavo_datastore/sqlite/index_tables.hpp"

#include <map>
#include <optional>
#include <unordered_map>

#include "platform/qavo_datastore/sqlite/article_index.hpp"
#include "platform/qavo_datastore/sqlite/fts_upkeep.hpp"
#include "platform/qavo_datastore/sqlite/index_text.hpp"
#include "platform/qavo_datastore/sqlite/schema.hpp"
#include "platform/qavo_datastore/sqlite/store_file.hpp"
#include "platform/qavo_datastore/sqlite/vector_table.hpp"

namespace qavo::platform::qavo_datastore::sqlite_detail {

namespace {

/// Inside the write transaction on `c`: makes every trigger and index of `statements` ("CREATE
/// TRIGGER IF NOT EXISTS" and "CREATE INDEX IF NOT EXISTS" statements) stand as the statement
/// says. One that an earlier version made under the same name is replaced: keeping the names lets
/// an earlier version, which creates its triggers and indexes only where their names are missing,
/// write the store without adding its own.
void renew_objects(Connection& c, const std::vector<std::string>& statements) {
    std::map<std::string, std::string> held;  // name: the statement SQLite keeps
    {
        StmtPtr s = c.prepare("SELECT name, sql FROM sqlite_master WHERE type IN ('trigger', 'index')");
        int rc;
        while ((rc = sqlite3_step(s.get())) == SQLITE_ROW) {
            const auto* name = reinterpret_cast<const char*>(sqlite3_column_text(s.get(), 0));
            const auto* sql = reinterpret_cast<const char*>(sqlite3_column_text(s.get(), 1));
            held[name ? name : ""] = sql ? sql : "";
        }
        if (rc != SQLITE_DONE) raise_sqlite(c.db(), rc, "reading the store's triggers and indexes");
    }
    for (const std::string& statement : statements) {
        for (const std::string create : {kCreateTrigger, kCreateIndex}) {
            if (statement.compare(0, create.size(), create) != 0) continue;
            // SQLite keeps the statement from the name on, "IF NOT EXISTS" left out.
            const std::string rest = statement.substr(create.size());
            const std::string name = rest.substr(1, rest.find('"', 1) - 1);
            const std::string kept = create.substr(0, create.size() - std::string_view("IF NOT EXISTS ").size()) + rest;
            auto it = held.find(name);
            if (it != held.end() && it->second == kept) continue;
            if (it != held.end()) c.exec((create == kCreateIndex ? "DROP INDEX " : "DROP TRIGGER ") + sql_name(name));
            c.exec(statement);
        }
    }
}

/// The marks each index's tokenizer keeps, as this connection last read them from the store's
/// schema, by index, with the store's data version then: read again once any connection wrote the
/// store, and dropped with a write transaction undone (an upgrade of an index goes with it).
struct KeptMarks {
    static constexpr bool kOfTransaction = true;
    std::unordered_map<std::string, std::pair<int64_t, WordMarks>> of;
};

/// The triggers and indexes of `index_name` as this version writes them, for an index that
/// reads split texts or the texts themselves.
std::vector<std::string> own_objects(const std::string& index_name, bool split) {
    std::vector<std::string> objects = fulltext_triggers(index_name, split);
    for (const auto& statement : later_statements(index_name, split)) objects.push_back(statement);
    return objects;
}

/// Gives each record of `index_name` the split text this version's index reads of it, a few
/// hundred records at a time in the order of their rows: a split text where its text reads
/// otherwise, none where it reads as it stands. `had_column`: the records hold the split texts an
/// earlier format gave them, each written again only where it differs.
void fill_split_texts(Connection& c, const std::string& index_name, bool had_column) {
    const std::string t = sql_name(index_name);
    StmtPtr read = c.prepare("SELECT rid, content" + std::string(had_column ? ", " : "") + (had_column ? kSplitColumn : "") +
                             " FROM " + t + " WHERE rid > ?1 ORDER BY rid LIMIT 256");
    StmtPtr write = c.prepare("UPDATE " + t + " SET " + kSplitColumn + " = ?1 WHERE rid = ?2");
    std::vector<std::pair<int64_t, std::optional<std::string>>> split;
    std::string text;
    for (int64_t after = INT64_MIN;;) {
        sqlite3_reset(read.get());
        sqlite3_bind_int64(read.get(), 1, after);
        split.clear();
        int rc, rows = 0;
        while ((rc = sqlite3_step(read.get())) == SQLITE_ROW) {
            ++rows;
            after = sqlite3_column_int64(read.get(), 0);
            const bool made = split_text(column_view(read.get(), 1), text);
            const bool held = had_column && sqlite3_column_type(read.get(), 2) != SQLITE_NULL;
            if (made && !(held && column_view(read.get(), 2) == text)) split.emplace_back(after, std::move(text));
            else if (!made && held) split.emplace_back(after, std::nullopt);
        }
        if (rc != SQLITE_DONE) raise_sqlite(c.db(), rc, "reading records to split their words");
        for (const auto& [rid, words] : split) {
            sqlite3_reset(write.get());
            if (words) bind_text(c.db(), write.get(), 1, *words, "writing the split text of a record");
            else sqlite3_bind_null(write.get(), 1);
            sqlite3_bind_int64(write.get(), 2, rid);
            if ((rc = sqlite3_step(write.get())) != SQLITE_DONE) raise_sqlite(c.db(), rc, "writing the split text of a record");
        }
        if (rows == 0) return;
    }
}

}  // namespace

bool splits_texts(Connection& c, const std::string& index_name) {
    // From the schema the connection holds, which the first read of a transaction takes anew
    // where another connection changed it: that read is begun here where it has not been.
    c.data_version();
    return sqlite3_table_column_metadata(c.db(), "main", index_name.c_str(), kSplitColumn, nullptr, nullptr, nullptr, nullptr,
                                         nullptr) == SQLITE_OK;
}

IndexReading index_reading(Connection& c, const std::string& index_name) {
    IndexReading reading;
    reading.split = splits_texts(c, index_name);
    // Read once while the store stays as it was (every search asks).
    const int64_t version = c.data_version();
    auto& kept = c.part<KeptMarks>().of;
    if (const auto it = kept.find(index_name); version >= 0 && it != kept.end() && it->second.first == version) {
        reading.marks = it->second.second;
        return reading;
    }
    // An index of this version names the marks its tokenizer keeps, in the statement of its
    // full-text table; one of an earlier format names none.
    const std::string fts = index_name + "_fts";
    sqlite3_stmt* s = c.kept("SELECT instr(sql, ' tokenchars ') > 0 FROM sqlite_master WHERE type = 'table' AND name = ?1");
    const Resetting done{s};
    bind_text(c.db(), s, 1, fts, "reading the store's tables", SQLITE_STATIC);
    const int rc = sqlite3_step(s);
    if (rc != SQLITE_ROW && rc != SQLITE_DONE) raise_sqlite(c.db(), rc, "reading the store's tables");
    reading.marks = rc == SQLITE_ROW && sqlite3_column_int(s, 0) == 1 ? WordMarks::Kept : WordMarks::TakenOff;
    if (version >= 0) kept[index_name] = {version, reading.marks};
    return reading;
}

void split_index_texts(Connection& c, const std::string& index_name) {
    const std::string fts = index_name + "_fts";
    const std::vector<std::string> split = split_statements(index_name);
    const bool had_column = splits_texts(c, index_name);
    // The triggers that name the full-text table go before it, and before the column is added
    // (SQLite checks them as it adds it): those of an index that read split texts would write
    // into it at each split text written below. The trigger that takes a file's stamp out at any
    // update of its records goes too, since the split texts written below are no change of them.
    // All come back below.
    for (const char* trigger : {"_ai", "_ad", "_au"}) c.exec("DROP TRIGGER IF EXISTS " + sql_name(index_name + trigger));
    if (!had_column) c.exec(split[0]);
    c.exec(split[1]);
    c.exec("DROP TABLE " + sql_name(fts));
    c.exec("DROP TRIGGER IF EXISTS " + sql_name(source_stamps_table(index_name) + "_au"));
    fill_split_texts(c, index_name, had_column);
    c.exec(split[2]);
    set_fts_setting(c, fts, "hashsize", kPendingPostingsBytes);
    rebuild_fts(c, fts);
    renew_objects(c, own_objects(index_name, true));
    // Inside this write the store's data version stands as it was.
    c.part<KeptMarks>().of.erase(index_name);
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
    const bool coded = has_vector_codes(c.db(), index_name);
    // An index of an earlier format is upgraded, and the store compacted once it commits.
    if (existed && (!packed || !articles)) c.compact = true;
    // The first version's tables; its triggers are this version's, made below. A new index
    // reads split texts, through a full-text table of its own.
    for (const auto& statement : schema_statements(index_name))
        if (statement.rfind("CREATE TRIGGER", 0) != 0 && (existed || statement.rfind("CREATE VIRTUAL TABLE", 0) != 0))
            c.exec(statement);
    if (!existed)
        for (const auto& statement : split_statements(index_name)) c.exec(statement);
    const bool split = !existed || splits_texts(c, index_name);
    if (split) c.exec(split_statements(index_name)[1]);  // the view, which another program may have dropped
    if (!existed) set_fts_setting(c, index_name + "_fts", "hashsize", kPendingPostingsBytes);
    if (existed && !packed) pack_vectors(c, index_name);
    // Indexes an earlier version kept go before the article index is made anew over their
    // pages.
    for (const auto& name : retired_indexes(index_name)) c.exec("DROP INDEX IF EXISTS " + sql_name(name));
    for (const auto& statement : article_statements(index_name)) c.exec(statement);
    if (existed && !articles) fill_article_table(c, index_name);
    for (const auto& statement : vector_statements(index_name)) c.exec(statement);
    // Packed vectors without codes (the codes are written as vectors are packed).
    if (existed && packed && !coded) code_vectors(c, index_name);
    // After the upgrade, whose update of every record a BEFORE UPDATE trigger would make SQLite
    // gather in memory first.
    for (const auto& statement : replaced_statements(index_name, split)) c.exec(statement);
    c.exec(source_stamp_statements(index_name).front());  // the table; its triggers below
    c.exec(stale_statement(index_name));
    // The triggers and indexes as this version writes them, also where an earlier one wrote
    // its own.
    renew_objects(c, own_objects(index_name, split));
}

}  // namespace qavo::platform::qavo_datastore::sqlite_detail
