// The searches of an index: a question's words ranked over the full-text index (the records of
// an article it names first), and a vector's nearest records.
#include "platform/qavo_datastore/sqlite/search.hpp"

#include <cmath>
#include <cstring>

#include "platform/qavo_datastore/sqlite/article_index.hpp"
#include "platform/qavo_datastore/sqlite/best_hits.hpp"
#include "platform/qavo_datastore/sqlite/filter_sql.hpp"
#include "platform/qavo_datastore/sqlite/handle.hpp"
#include "platform/qavo_datastore/sqlite/index_tables.hpp"
#include "platform/qavo_datastore/sqlite/record_reads.hpp"
#include "platform/qavo_datastore/sqlite/index_words.hpp"
#include "platform/qavo_datastore/sqlite/text_query.hpp"
#include "platform/qavo_datastore/sqlite/text_rank.hpp"
#include "platform/qavo_datastore/sqlite/vector_scan.hpp"
#include "platform/qavo_datastore/sqlite/vector_score.hpp"
#include "platform/qavo_datastore/sqlite/vector_table.hpp"
#include "support/system/interrupt.hpp"

namespace qavo::platform::qavo_datastore::sqlite_detail {

namespace {

/// Rowids of the records whose metadata names the referenced article (and its regulation
/// when the reference names one), with their section: true for the article's own text.
std::vector<std::pair<int64_t, bool>> article_rows(Connection& c, const std::string& table, const ArticleReference& ref,
                                                   bool with_regulation, const std::optional<Filter>& filters) {
    if (c.has_table(article_table(table))) {
        std::vector<Value> params;
        const std::string filter = filters ? " AND " + where(*filters, params) : std::string();
        return indexed_article_rows(c, table, ref, with_regulation, filter, [&](sqlite3_stmt* s, int first) {
            for (size_t i = 0; i < params.size(); ++i) bind_value(c.db(), s, first + static_cast<int>(i), params[i]);
        });
    }
    // An index written before it had an article table: every record's metadata is read.
    std::vector<Value> params;
    auto field = [](const char* key) { return metadata_key_sql(key); };
    std::string sql = "SELECT rid, " + field("section_type") + " FROM " + sql_name(table) + " WHERE (upper(CAST(" +
                      field("article") + " AS TEXT)) = ? OR upper(CAST(" + field("target_article") + " AS TEXT)) = ?)";
    params.push_back(ref.article);
    params.push_back(ref.article);
    if (with_regulation) {
        sql += " AND lower(" + field("legislation_type") + ") = lower(?) AND CAST(" + field("regulation_number") +
               " AS TEXT) IN (?, ?) AND " + field("regulation_year") + " = ?";
        params.push_back(ref.legislation_type);
        params.push_back(ref.number);
        params.push_back(ref.number + "/" + std::to_string(ref.year));
        params.push_back(ref.year);
    }
    if (filters) sql += " AND " + where(*filters, params);
    StmtPtr s = c.prepare(sql);
    for (size_t i = 0; i < params.size(); ++i) bind_value(c.db(), s.get(), static_cast<int>(i + 1), params[i]);
    std::vector<std::pair<int64_t, bool>> out;
    int rc;
    while ((rc = sqlite3_step(s.get())) == SQLITE_ROW) {
        const unsigned char* section = sqlite3_column_text(s.get(), 1);
        out.emplace_back(sqlite3_column_int64(s.get(), 0),
                         section != nullptr && std::strcmp(reinterpret_cast<const char*>(section), "body") == 0);
    }
    if (rc != SQLITE_DONE) raise_sqlite(c.db(), rc, "searching articles");
    return out;
}

/// Records holding more of the query's words rank first, bm25 orders those that hold as
/// many; the chunks of an article the query names come before all others, its own text
/// before its elucidation. A score is the number of words held plus a fraction from bm25
/// (plus a step above every word count for the named article), so scores order the hits.
std::vector<ScoredChunk> ranked_search(Connection& c, const std::string& table, const std::string& fts, const std::string& query,
                                       int64_t limit, const std::optional<Filter>& filters) {
    const IndexReading reading = index_reading(c, table);
    TextQuery q = analyse_text_query(query, index_words(c, reading.marks), true, reading.split, reading.marks);
    std::vector<std::pair<int64_t, bool>> articles;
    if (q.article) {
        if (!q.article->legislation_type.empty()) articles = article_rows(c, table, *q.article, true, filters);
        if (articles.empty()) articles = article_rows(c, table, *q.article, false, filters);
        // No chunk stands for that article: the reference's words are searched as words.
        // A query that is only a reference also finds, after the article, the chunks that
        // cite it.
        if (articles.empty() || q.terms.empty()) {
            std::optional<ArticleReference> article = std::move(q.article);
            q = analyse_text_query(query, index_words(c, reading.marks), false, reading.split, reading.marks);
            q.article = std::move(article);
        }
    }
    std::vector<Value> params;
    RowFilter filter;
    if (filters) {
        filter.join = " JOIN " + sql_name(table) + " AS t ON t.rid = " + sql_name(fts) + ".rowid";
        filter.where = " AND " + where(*filters, params);
        filter.bind = [&](sqlite3_stmt* s, int first) {
            for (size_t i = 0; i < params.size(); ++i) bind_value(c.db(), s, first + static_cast<int>(i), params[i]);
        };
    }
    // A record that cannot be decoded is left out and the next one ranked takes its place.
    return fill_answer(
        c, table, limit,
        [&](int64_t n) {
            std::vector<Hit> hits;
            for (const auto& [rid, score] : rank_text(c, fts, q, articles, n, filters ? &filter : nullptr))
                hits.emplace_back(score, rid);
            return hits;
        },
        [&](int64_t rid) {
            // The index and the records are read in one snapshot: a record the index names and
            // the table does not hold was lost.
            const std::string found = "the full-text index names record " + std::to_string(rid) + ", which is not there";
            throw UnnamedDamage(damaged_store("the store", found, StoreUse::Read).message(), found);
        });
}

/// A vector whose record is not there is left out, as it always was.
void left_unsaid(int64_t) {}

}  // namespace

std::vector<ScoredChunk> search_text(Connection& c, const std::string& table, const std::string& fts, const std::string& query,
                                     int64_t limit, const std::optional<Filter>& filters) {
    // One snapshot for the several reads below (unless this thread's own transaction
    // holds the connection, which is a snapshot already).
    const bool own_snapshot = sqlite3_get_autocommit(c.db());
    if (own_snapshot) c.exec("BEGIN");
    try {
        auto out = ranked_search(c, table, fts, query, limit, filters);
        if (own_snapshot) c.exec("COMMIT");
        return out;
    } catch (...) {
        if (own_snapshot) try_exec(c.db(), "ROLLBACK");
        throw;
    }
}

std::vector<ScoredChunk> search_vectors(Connection& c, const std::string& table, const Vector& query, int64_t limit,
                                        const std::optional<Filter>& filters) {
    if (limit <= 0 || query.empty()) return {};
    check_question(query);
    if (has_vector_tables(c, table)) {
        std::vector<Value> params;
        const std::string filter = filters ? where(*filters, params) : std::string();
        const auto bind = [&](sqlite3_stmt* s) {
            for (size_t i = 0; i < params.size(); ++i) bind_value(c.db(), s, static_cast<int>(i + 1), params[i]);
        };
        // The first search begins the snapshot the records found are read in, and any search
        // for more (past records that cannot be decoded) reads in it too; it ends here.
        ReadSnapshot snapshot(c, /*begin_now=*/false);
        return fill_answer(
            c, table, limit, [&](int64_t n) { return nearest_vectors(c, table, query, n, filter, bind, /*hold_snapshot=*/true); },
            left_unsaid);
    }
    // An index written before it had a vector table: the vectors stand in its records, and are
    // scored as the vector table's are.
    const VectorScorer scorer(query);
    if (!scorer.usable()) return {};
    std::vector<Value> params;
    std::string sql = "SELECT rid, vector FROM " + sql_name(table) + where_clause(filters, params);
    sql += filters ? " AND vector IS NOT NULL" : " WHERE vector IS NOT NULL";
    const auto scan_records = [&](int64_t most) {
        BestHits best(most);
        bool seen = false;
        {
            StmtPtr s = c.prepare(sql);
            for (size_t i = 0; i < params.size(); ++i) bind_value(c.db(), s.get(), static_cast<int>(i + 1), params[i]);
            std::vector<float> stored;
            int rc;
            for (size_t row = 0; (rc = sqlite3_step(s.get())) == SQLITE_ROW; ++row) {
                if (row % 4096 == 0) support::check_interrupt();
                const size_t n = sqlite3_column_bytes(s.get(), 1) / sizeof(float);
                if (n != scorer.size()) continue;
                seen = true;
                stored.resize(n);  // a blob need not be aligned for floats
                std::memcpy(stored.data(), sqlite3_column_blob(s.get(), 1), n * sizeof(float));
                const double norm = vector_norm(stored.data(), n);
                if (norm == 0) continue;
                const double score = scorer.exact(stored.data(), norm);
                // A vector that holds an element that is not finite matches nothing.
                if (std::isnan(score)) continue;
                best.offer(score, sqlite3_column_int64(s.get(), 0));
            }
            if (rc != SQLITE_DONE) raise_sqlite(c.db(), rc, "searching vectors");
        }
        if (!seen)
            check_question_dimension(
                c, table, "SELECT DISTINCT length(vector) / 4 FROM " + sql_name(table) + " WHERE vector IS NOT NULL",
                query.size());
        return best.take(EqualScores::LastWrittenFirst);
    };
    // The scores and the records are read in one snapshot; records that cannot be decoded are
    // left out and the next best take their place.
    ReadSnapshot snapshot(c);
    return fill_answer(c, table, limit, scan_records, left_unsaid);
}

}  // namespace qavo::platform::qavo_datastore::sqlite_detail
