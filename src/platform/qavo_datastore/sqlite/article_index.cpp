// The article table of an index: its filling and its look-ups.
#include "platform/qavo_datastore/sqlite/article_index.hpp"

#include <algorithm>
#include <cstring>

#include "platform/qavo_datastore/sqlite/schema.hpp"

namespace qavo::platform::qavo_datastore::sqlite_detail {

namespace {

constexpr std::string_view kArticleRows = "finding the articles a question names";

}  // namespace

void fill_article_table(Connection& c, const std::string& index_name) {
    c.exec(insert_article_rows(index_name) + article_rows_of("t.rid", "t.metadata", sql_name(index_name) + " AS t, "));
}

void refresh_article_rows(Connection& c, const std::string& index_name, const std::string& id,
                          const std::string& metadata_json) {
    const std::string rid = "(SELECT rid FROM " + sql_name(index_name) + " WHERE id = ?1)";
    const std::string what = "writing record '" + id + "'";
    StmtPtr drop = c.prepare("DELETE FROM " + sql_name(article_table(index_name)) + " WHERE rid = " + rid);
    bind_text(c.db(), drop.get(), 1, id, what);
    if (const int rc = sqlite3_step(drop.get()); rc != SQLITE_DONE) raise_sqlite(c.db(), rc, what);
    StmtPtr add = c.prepare(insert_article_rows(index_name) + article_rows_of(rid, "?2"));
    bind_text(c.db(), add.get(), 1, id, what);
    bind_text(c.db(), add.get(), 2, metadata_json, what);
    if (const int rc = sqlite3_step(add.get()); rc != SQLITE_DONE) raise_sqlite(c.db(), rc, what);
}

std::string article_rows_sql(const std::string& index_name, bool with_regulation, const std::string& filter) {
    // The table's own columns are named so that a filter over the index's table (id, content,
    // metadata, file_id, chunk_id, ord) reads them unqualified. Every column of the article table
    // named here is one its article index holds.
    std::string sql = "SELECT a.rid, a.body FROM " + sql_name(article_table(index_name)) + " AS a";
    if (!filter.empty()) sql += " JOIN " + sql_name(index_name) + " AS t ON t.rid = a.rid";
    sql += " WHERE a.article = ?1";
    // A question names the type in ASCII letters, which NOCASE compares as lower() would, without
    // a lowered copy of each row's type.
    if (with_regulation)
        sql += " AND a.legislation_type = ?2 COLLATE NOCASE AND CAST(a.regulation_number AS TEXT) IN (?3, ?4)"
               " AND a.regulation_year = ?5";
    // Put in order of rowid by the caller: a few rows, which SQLite would sort in a temporary
    // b-tree.
    return sql + filter;
}

std::vector<std::pair<int64_t, bool>> indexed_article_rows(Connection& c, const std::string& index_name,
                                                           const ArticleReference& ref, bool with_regulation,
                                                           const std::string& filter,
                                                           const std::function<void(sqlite3_stmt*, int)>& bind) {
    const Statement statement(c, article_rows_sql(index_name, with_regulation, filter), filter.empty());
    sqlite3_stmt* s = statement.get();
    bind_text(c.db(), s, 1, ref.article, kArticleRows, SQLITE_STATIC);
    const std::string full_number = ref.number + "/" + std::to_string(ref.year);
    if (with_regulation) {
        bind_text(c.db(), s, 2, ref.legislation_type, kArticleRows, SQLITE_STATIC);
        bind_text(c.db(), s, 3, ref.number, kArticleRows, SQLITE_STATIC);
        bind_text(c.db(), s, 4, full_number, kArticleRows, SQLITE_STATIC);
        sqlite3_bind_int64(s, 5, ref.year);
    }
    if (bind) bind(s, with_regulation ? 6 : 2);
    std::vector<std::pair<int64_t, bool>> out;
    int rc;
    while ((rc = sqlite3_step(s)) == SQLITE_ROW) out.emplace_back(sqlite3_column_int64(s, 0), sqlite3_column_int(s, 1) != 0);
    if (rc != SQLITE_DONE) raise_sqlite(c.db(), rc, "searching articles");
    // A record whose two references both name the article gives a row for each, with the same
    // body value (one value per record).
    std::sort(out.begin(), out.end());
    out.erase(std::unique(out.begin(), out.end(), [](const auto& a, const auto& b) { return a.first == b.first; }), out.end());
    return out;
}

}  // namespace qavo::platform::qavo_datastore::sqlite_detail
