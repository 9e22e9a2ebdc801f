// The article table of an index: its statements, its filling and its look-ups.
#include "platform/qavo_datastore/sqlite/article_index.hpp"

#include <cstring>

#include "platform/qavo_datastore/sqlite/record_triggers.hpp"

namespace qavo::platform::qavo_datastore::sqlite_detail {

namespace {

std::string quoted(const std::string& name) { return "\"" + name + "\""; }

/// The rows that the record `rid` with metadata `meta` (SQL expressions) gives: one for each of
/// "article" and "target_article" it holds. Metadata that is no JSON, or that names no article
/// at all (the text is looked at before it is parsed), gives none.
std::string article_rows_of(const std::string& rid, const std::string& meta, const std::string& from = "") {
    auto field = [&](const char* key) { return "json_extract(" + meta + ", '$.\"" + std::string(key) + "\"')"; };
    return "SELECT " + rid + ", upper(CAST(j.value AS TEXT)), " + field("section_type") + " IS 'body', " +
           field("legislation_type") + ", " + field("regulation_number") + ", " + field("regulation_year") +
           " FROM " + from + "json_each(CASE WHEN instr(" + meta + ", 'article\"') > 0 AND json_valid(" + meta + ") THEN " + meta +
           " END) AS j WHERE j.key IN ('article', 'target_article') AND j.value IS NOT NULL";
}

std::string insert_into(const std::string& index_name) {
    return "INSERT INTO " + quoted(article_table(index_name)) +
           " (rid, article, body, legislation_type, regulation_number, regulation_year) ";
}

}  // namespace

std::string article_table(const std::string& index_name) { return index_name + "_fts_articles"; }

std::vector<std::string> article_statements(const std::string& index_name) {
    const std::string t = quoted(index_name);
    const std::string a = quoted(article_table(index_name));
    return {
        "CREATE TABLE IF NOT EXISTS " + a +
            " (rid INTEGER NOT NULL, article TEXT NOT NULL, body INTEGER NOT NULL, legislation_type, regulation_number,"
            " regulation_year)",
        "CREATE INDEX IF NOT EXISTS " + quoted(article_table(index_name) + "_article") + " ON " + a + " (article)",
        "CREATE INDEX IF NOT EXISTS " + quoted(article_table(index_name) + "_rid") + " ON " + a + " (rid)",
        // A record's rows are written anew whole, so that the triggers need no order among
        // them; rows of records a write replaced go with them. (The conditions that hold for
        // most writes come first, so that a subquery's temporary table is made only where it
        // is read.)
        "CREATE TRIGGER IF NOT EXISTS " + quoted(article_table(index_name) + "_ai") + " AFTER INSERT ON " + t +
            " WHEN instr(new.metadata, 'article\"') > 0 OR EXISTS (SELECT 1 FROM " + quoted(replaced_table(index_name)) +
            ") BEGIN DELETE FROM " + a + " WHERE rid = new.rid; DELETE FROM " + a + " WHERE EXISTS (SELECT 1 FROM " +
            quoted(replaced_table(index_name)) + ") AND rid IN " + replaced_rids(index_name, false) + "; " +
            insert_into(index_name) + article_rows_of("new.rid", "new.metadata") + "; END",
        "CREATE TRIGGER IF NOT EXISTS " + quoted(article_table(index_name) + "_au") + " AFTER UPDATE OF metadata, " +
            kIdentityColumns + " ON " + t +
            " WHEN new.metadata IS NOT old.metadata OR " + kIdentityChanged + " BEGIN DELETE FROM " + a +
            " WHERE rid = old.rid; DELETE FROM " + a + " WHERE " + kIdentityChanged + " AND (rid = new.rid OR rid IN " +
            replaced_rids(index_name, true) + "); " + insert_into(index_name) + article_rows_of("new.rid", "new.metadata") + "; END",
        "CREATE TRIGGER IF NOT EXISTS " + quoted(article_table(index_name) + "_ad") + " AFTER DELETE ON " + t +
            " BEGIN DELETE FROM " + a + " WHERE rid = old.rid; END",
    };
}

void fill_article_table(Connection& c, const std::string& index_name) {
    c.exec(insert_into(index_name) + article_rows_of("t.rid", "t.metadata", quoted(index_name) + " AS t, "));
}

void refresh_article_rows(Connection& c, const std::string& index_name, const std::string& id,
                          const std::string& metadata_json) {
    const std::string rid = "(SELECT rid FROM " + quoted(index_name) + " WHERE id = ?1)";
    StmtPtr drop = c.prepare("DELETE FROM " + quoted(article_table(index_name)) + " WHERE rid = " + rid);
    sqlite3_bind_text(drop.get(), 1, id.data(), static_cast<int>(id.size()), SQLITE_STATIC);
    if (const int rc = sqlite3_step(drop.get()); rc != SQLITE_DONE) raise_sqlite(c.db(), rc, "writing record '" + id + "'");
    StmtPtr add = c.prepare(insert_into(index_name) + article_rows_of(rid, "?2"));
    sqlite3_bind_text(add.get(), 1, id.data(), static_cast<int>(id.size()), SQLITE_STATIC);
    sqlite3_bind_text(add.get(), 2, metadata_json.data(), static_cast<int>(metadata_json.size()), SQLITE_STATIC);
    if (const int rc = sqlite3_step(add.get()); rc != SQLITE_DONE) raise_sqlite(c.db(), rc, "writing record '" + id + "'");
}

std::vector<std::pair<int64_t, bool>> indexed_article_rows(Connection& c, const std::string& index_name,
                                                           const ArticleReference& ref, bool with_regulation,
                                                           const std::string& filter,
                                                           const std::function<void(sqlite3_stmt*, int)>& bind) {
    // The table's own columns are named so that a filter over the index's table (id, content,
    // metadata, file_id, chunk_id, ord) reads them unqualified.
    std::string sql = "SELECT DISTINCT a.rid, a.body FROM " + quoted(article_table(index_name)) + " AS a";
    if (!filter.empty()) sql += " JOIN " + quoted(index_name) + " AS t ON t.rid = a.rid";
    sql += " WHERE a.article = ?1";
    if (with_regulation)
        sql += " AND lower(a.legislation_type) = lower(?2) AND CAST(a.regulation_number AS TEXT) IN (?3, ?4)"
               " AND a.regulation_year = ?5";
    sql += filter + " ORDER BY a.rid";
    StmtPtr s = c.prepare(sql);
    sqlite3_bind_text(s.get(), 1, ref.article.data(), static_cast<int>(ref.article.size()), SQLITE_STATIC);
    const std::string full_number = ref.number + "/" + std::to_string(ref.year);
    if (with_regulation) {
        sqlite3_bind_text(s.get(), 2, ref.legislation_type.data(), static_cast<int>(ref.legislation_type.size()), SQLITE_STATIC);
        sqlite3_bind_text(s.get(), 3, ref.number.data(), static_cast<int>(ref.number.size()), SQLITE_STATIC);
        sqlite3_bind_text(s.get(), 4, full_number.data(), static_cast<int>(full_number.size()), SQLITE_STATIC);
        sqlite3_bind_int64(s.get(), 5, ref.year);
    }
    if (bind) bind(s.get(), with_regulation ? 6 : 2);
    std::vector<std::pair<int64_t, bool>> out;
    int rc;
    while ((rc = sqlite3_step(s.get())) == SQLITE_ROW) {
        // A record whose two references both name the article gives one row per body value,
        // which is one value per record.
        if (!out.empty() && out.back().first == sqlite3_column_int64(s.get(), 0)) continue;
        out.emplace_back(sqlite3_column_int64(s.get(), 0), sqlite3_column_int(s.get(), 1) != 0);
    }
    if (rc != SQLITE_DONE) raise_sqlite(c.db(), rc, "searching articles");
    return out;
}

}  // namespace qavo::platform::qavo_datastore::sqlite_detail
