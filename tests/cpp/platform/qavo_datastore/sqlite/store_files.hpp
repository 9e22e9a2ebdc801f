// What the store tests read of a store file with SQLite itself, beside the store, what the
// store cost to read, the records they write, and the store files that other programs and
// earlier versions wrote.
#pragma once

#include <gtest/gtest.h>
#include <sqlite3.h>

#include <fstream>
#include <string>
#include <vector>

#include "platform/qavo_core/schema.hpp"
#include "platform/qavo_datastore/sqlite/store_file.hpp"
#include "platform/qavo_datastore/sqlite/text_query.hpp"

namespace store_test {

/// A question read as the store reads it, its words folded by the store's tokenizer (on a
/// database in memory), split as an index of split texts reads it with `split`.
inline qavo::platform::qavo_datastore::sqlite_detail::TextQuery text_query(const std::string& query, bool find_article = true,
                                                                            bool split = false) {
    namespace sd = qavo::platform::qavo_datastore::sqlite_detail;
    static sqlite3* db = [] {
        sqlite3* opened = nullptr;
        sqlite3_open(":memory:", &opened);
        return opened;
    }();
    static sd::IndexWords words(db);
    return sd::analyse_text_query(query, words, find_article, split);
}

/// The value of SQLite's `PRAGMA name` on the file at `path`, read-only ("?" when none).
inline std::string pragma_of(const std::string& path, const std::string& name) {
    sqlite3* db = nullptr;
    sqlite3_open_v2(path.c_str(), &db, SQLITE_OPEN_READONLY, nullptr);
    sqlite3_stmt* s = nullptr;
    sqlite3_prepare_v2(db, ("PRAGMA " + name).c_str(), -1, &s, nullptr);
    std::string value = sqlite3_step(s) == SQLITE_ROW ? reinterpret_cast<const char*>(sqlite3_column_text(s, 0)) : "?";
    sqlite3_finalize(s);
    sqlite3_close(db);
    return value;
}

/// Bytes this process has read from files so far (-1 where the system does not say): what the
/// pages a store operation read cost, counted whether or not the system had them cached.
inline long long bytes_read() {
    std::ifstream in("/proc/self/io");
    std::string key;
    long long value = 0;
    while (in >> key >> value)
        if (key == "rchar:") return value;
    return -1;
}

/// A record `id` of the file "f" holding `text`.
inline qavo::platform::qavo_core::Chunk record(const std::string& id, const std::string& text) {
    qavo::platform::qavo_core::Chunk c;
    c.id = id;
    c.content = text;
    c.metadata["file_id"] = "f";
    c.metadata["chunk_id"] = id;
    return c;
}

/// The rows `sql` answers on the store at `path`, each row's columns joined by "|".
inline std::vector<std::string> rows_of(const std::string& path, const std::string& sql) {
    sqlite3* db = nullptr;
    sqlite3_open_v2(path.c_str(), &db, SQLITE_OPEN_READONLY, nullptr);
    sqlite3_stmt* s = nullptr;
    EXPECT_EQ(sqlite3_prepare_v2(db, sql.c_str(), -1, &s, nullptr), SQLITE_OK) << sqlite3_errmsg(db);
    std::vector<std::string> out;
    while (s && sqlite3_step(s) == SQLITE_ROW) {
        std::string row;
        for (int i = 0; i < sqlite3_column_count(s); ++i) {
            const unsigned char* text = sqlite3_column_text(s, i);
            row += (i ? "|" : "") + (text ? std::string(reinterpret_cast<const char*>(text)) : std::string("NULL"));
        }
        out.push_back(row);
    }
    sqlite3_finalize(s);
    sqlite3_close(db);
    return out;
}

/// A database written by SQLite itself with `statements`, as another program would.
inline void make_database(const std::string& path, const std::vector<std::string>& statements) {
    sqlite3* db = nullptr;
    ASSERT_EQ(sqlite3_open(path.c_str(), &db), SQLITE_OK);
    for (const auto& sql : statements) ASSERT_EQ(sqlite3_exec(db, sql.c_str(), nullptr, nullptr, nullptr), SQLITE_OK) << sql;
    sqlite3_close(db);
}

/// The first statements of a store of the index "chunks" that the store's `format` wrote: its
/// mark and the tables every format has.
inline std::vector<std::string> earlier_store_statements(int format) {
    namespace sd = qavo::platform::qavo_datastore::sqlite_detail;
    std::vector<std::string> out{"PRAGMA application_id = " + std::to_string(sd::kApplicationId),
                                 "PRAGMA user_version = " + std::to_string(format)};
    for (const auto& sql : sd::schema_statements("chunks")) out.push_back(sql);
    return out;
}

/// The article table of the index "chunks" as the store's formats 2 and 3 wrote it, with the
/// triggers that kept it before they followed a REPLACE.
inline std::vector<std::string> earlier_article_statements() {
    const std::string rows =
        "INSERT INTO \"chunks_fts_articles\" (rid, article, body, legislation_type, regulation_number, regulation_year) "
        "SELECT new.rid, upper(CAST(j.value AS TEXT)), json_extract(new.metadata, '$.\"section_type\"') IS 'body', "
        "json_extract(new.metadata, '$.\"legislation_type\"'), json_extract(new.metadata, '$.\"regulation_number\"'), "
        "json_extract(new.metadata, '$.\"regulation_year\"') FROM json_each(CASE WHEN instr(new.metadata, 'article\"') > 0 "
        "AND json_valid(new.metadata) THEN new.metadata END) AS j WHERE j.key IN ('article', 'target_article') AND "
        "j.value IS NOT NULL; END";
    return {
        "CREATE TABLE IF NOT EXISTS \"chunks_fts_articles\" (rid INTEGER NOT NULL, article TEXT NOT NULL, body INTEGER "
        "NOT NULL, legislation_type, regulation_number, regulation_year)",
        "CREATE INDEX IF NOT EXISTS \"chunks_fts_articles_article\" ON \"chunks_fts_articles\" (article)",
        "CREATE INDEX IF NOT EXISTS \"chunks_fts_articles_rid\" ON \"chunks_fts_articles\" (rid)",
        "CREATE TRIGGER IF NOT EXISTS \"chunks_fts_articles_ai\" AFTER INSERT ON \"chunks\" WHEN instr(new.metadata, "
        "'article\"') > 0 BEGIN " + rows,
        "CREATE TRIGGER IF NOT EXISTS \"chunks_fts_articles_au\" AFTER UPDATE OF metadata ON \"chunks\" BEGIN DELETE FROM "
        "\"chunks_fts_articles\" WHERE rid = old.rid; " + rows,
        "CREATE TRIGGER IF NOT EXISTS \"chunks_fts_articles_ad\" AFTER DELETE ON \"chunks\" BEGIN DELETE FROM "
        "\"chunks_fts_articles\" WHERE rid = old.rid; END",
    };
}

/// Statements that put back the indexes of the article table of "chunks" as the store's `format`
/// made them (2 to 4): an index of the article alone, and from the fourth one of the article and
/// its regulation's year, each read beside the table.
inline std::vector<std::string> earlier_article_indexes(int format) {
    std::vector<std::string> out = {
        "DROP INDEX IF EXISTS \"chunks_fts_articles_article\"",
        "CREATE INDEX \"chunks_fts_articles_article\" ON \"chunks_fts_articles\" (article)",
    };
    if (format >= 4)
        out.push_back("CREATE INDEX \"chunks_fts_articles_regulation\" ON \"chunks_fts_articles\" (article, regulation_year)");
    return out;
}

/// The indexes of the article table of "chunks" in the store at `path` ("name|statement"), by name.
inline std::vector<std::string> article_indexes(const std::string& path) {
    return rows_of(path, "SELECT name, sql FROM sqlite_master WHERE type = 'index' AND tbl_name = 'chunks_fts_articles' ORDER BY name");
}

/// The vector triggers of the index "chunks" as the store's format 3 wrote them before they
/// followed a REPLACE.
inline std::vector<std::string> earlier_vector_triggers() {
    const std::string body =
        " BEGIN INSERT OR IGNORE INTO \"chunks_fts_vector_free\" (dim, block, slot) SELECT dim, block, slot FROM "
        "\"chunks_fts_vector_slots\" WHERE rid = old.rid; DELETE FROM \"chunks_fts_vector_slots\" WHERE rid = old.rid; END";
    return {
        "CREATE TRIGGER IF NOT EXISTS \"chunks_fts_vector_slots_au\" AFTER UPDATE OF vector ON \"chunks\"" + body,
        "CREATE TRIGGER IF NOT EXISTS \"chunks_fts_vector_slots_ad\" AFTER DELETE ON \"chunks\"" + body,
    };
}

}  // namespace store_test
