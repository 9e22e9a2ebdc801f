// bm25 and the FTS5 ranking function qavo_rank(), whose scores reproduce FTS5's own bm25().
#include "platform/qavo_datastore/sqlite/text_score.hpp"

#include <algorithm>
#include <cmath>

#include "platform/qavo_datastore/sqlite/index_words.hpp"

namespace qavo::platform::qavo_datastore::sqlite_detail {

namespace {

// bm25's parameters, those of FTS5's own bm25(), whose scores the ranking reproduces.
constexpr double kK1 = 1.2;
constexpr double kB = 0.75;

// Passed to xQueryPhrase, which calls it once for each record holding the phrase, so the int64_t
// behind `count` ends as the phrase's record count.
int count_record(const Fts5ExtensionApi*, Fts5Context*, void* count) {
    ++*static_cast<int64_t*>(count);
    return SQLITE_OK;
}

// Gathers the rowid of each record holding the phrase, so that a record holding several of one
// word's phrases can later be counted once.
int collect_record(const Fts5ExtensionApi* api, Fts5Context* fts, void* rowids) {
    static_cast<std::vector<int64_t>*>(rowids)->push_back(api->xRowid(fts));
    return SQLITE_OK;
}

/// The number of records holding any of `phrases` (of the current MATCH expression), read the
/// way FTS5's bm25() counts a phrase's records.
int count_records(const Fts5ExtensionApi* api, Fts5Context* fts, const std::vector<int>& phrases, int64_t& docs) {
    docs = 0;
    // A single phrase cannot report a record twice, so its records are only counted and no rowids
    // are stored.
    if (phrases.size() == 1) return api->xQueryPhrase(fts, phrases[0], &docs, count_record);
    std::vector<int64_t> rowids;
    // With no phrases the loop does nothing and the word's count stays 0.
    for (int p : phrases)
        if (int rc = api->xQueryPhrase(fts, p, &rowids, collect_record); rc != SQLITE_OK) return rc;
    // A record holding two of the word's phrases is listed twice; sorting and unique count it
    // once, e.g. rowids 3, 5, 3 give 2.
    std::sort(rowids.begin(), rowids.end());
    docs = std::unique(rowids.begin(), rowids.end()) - rowids.begin();
    return SQLITE_OK;
}

/// qavo_rank(fts, query): see ensure_rank_function.
void rank_function(const Fts5ExtensionApi* api, Fts5Context* fts, sqlite3_context* ctx, int argc, sqlite3_value** argv) {
    // The query reaches the function only as a pointer bound with type kRankQueryType; a missing
    // argument, or one bound any other way, reads back as null and the call fails.
    auto* q = argc == 1 ? static_cast<RankQuery*>(sqlite3_value_pointer(argv[0], kRankQueryType)) : nullptr;
    if (q == nullptr) {
        sqlite3_result_error(ctx, "qavo_rank() ranks the records of a store search only", -1);
        return;
    }
    RankStats& stats = *q->stats;
    const size_t words = stats.words.size();
    int rc = SQLITE_OK;
    // The index-wide figures are computed once, at the first record scored, and are shared through
    // `stats` by every ranking query of the search; later records go straight to counting hits.
    if (!stats.ready) {
        sqlite3_int64 rows = 0, tokens = 0;
        rc = api->xRowCount(fts, &rows);
        if (rc == SQLITE_OK) rc = api->xColumnTotalSize(fts, -1, &tokens);
        if (rc != SQLITE_OK) {
            sqlite3_result_error_code(ctx, rc);
            return;
        }
        // Phrases past the end of phrase_word have no word and are left out.
        const int phrases = std::min(api->xPhraseCount(fts), static_cast<int>(q->phrase_word.size()));
        std::vector<std::vector<int>> own(words);  // each word's phrases, gathered in one pass
        for (int p = 0; p < phrases; ++p)
            if (const int w = q->phrase_word[p]; w >= 0) own[static_cast<size_t>(w)].push_back(p);
        for (size_t w = 0; w < words; ++w) {
            // A word whose count is already known (not -1) is not asked of the index again.
            if (stats.words[w].docs >= 0) continue;
            rc = count_records(api, fts, own[w], stats.words[w].docs);
            if (rc != SQLITE_OK) {
                sqlite3_result_error_code(ctx, rc);
                return;
            }
        }
        ready_stats(stats, rows, tokens);
    }
    // freq is reused from record to record, so it is zeroed before each one is counted.
    q->freq.assign(words, 0.0);
    const int phrases = std::min(api->xPhraseCount(fts), static_cast<int>(q->phrase_word.size()));
    for (int p = 0; p < phrases; ++p) {
        const int w = q->phrase_word[p];
        if (w < 0) continue;
        Fts5PhraseIter it;
        int column = -1, offset = 0;
        rc = api->xPhraseFirst(fts, p, &it, &column, &offset);
        if (rc != SQLITE_OK) {
            sqlite3_result_error_code(ctx, rc);
            return;
        }
        // Each instance of a phrase adds one to its word's frequency, so a word's hits are summed
        // over all its phrases; the loop ends when column turns negative.
        for (; column >= 0; api->xPhraseNext(fts, &it, &column, &offset)) q->freq[w] += 1.0;
    }
    int tokens = 0;
    // Column -1 gives the record's length over all columns, the same measure xColumnTotalSize(-1)
    // gave for avgdl.
    rc = api->xColumnSize(fts, -1, &tokens);
    if (rc != SQLITE_OK) {
        sqlite3_result_error_code(ctx, rc);
        return;
    }
    sqlite3_result_double(ctx, bm25(stats, q->freq, tokens, q->held));
}

/// What the ranking function keeps on a connection: whether it is registered there.
struct RankFunctionPart {
    bool registered = false;
};

}  // namespace

std::string Word::expression() const {
    // A one-phrase word is left bare; otherwise the parentheses keep the OR group whole when it is
    // joined with other terms, e.g. phrases a and b give (a OR b).
    if (phrases.size() == 1) return phrases[0];
    std::string out = "(";
    for (size_t i = 0; i < phrases.size(); ++i) out += (i ? " OR " : "") + phrases[i];
    return out + ")";
}

double bm25(const RankStats& stats, const std::vector<double>& hits, double length, int& held) {
    double score = 0;
    held = 0;
    for (size_t w = 0; w < stats.words.size(); ++w) {
        const double f = hits[w];
        if (f > 0) ++held;
        // A word the record lacks (f 0) adds nothing and is not counted in `held`; longer records
        // than avgdl lower each word's share.
        score += stats.idf[w] * ((f * (kK1 + 1.0)) / (f + kK1 * (1 - kB + kB * length / stats.avgdl)));
    }
    return score;
}

// The limit of f(k1+1)/(f+k1·x) as f grows; it is never reached for finite f, e.g. idf 2 bounds a
// word's share below 4.4.
double bm25_bound(double idf) { return idf * (kK1 + 1.0); }

void ready_stats(RankStats& stats, int64_t rows, int64_t tokens) {
    // The mean record length in tokens, e.g. 1000 tokens over 10 records gives 100.
    stats.avgdl = static_cast<double>(tokens) / static_cast<double>(rows);
    stats.idf.assign(stats.words.size(), 0);
    for (size_t w = 0; w < stats.words.size(); ++w) {
        const int64_t hits = stats.words[w].docs;
        double idf = std::log((rows - hits + 0.5) / (hits + 0.5));
        // A word held by more than about half the records gives a log of zero or less, e.g. rows
        // 10, hits 8 give log(2.5/8.5); it is raised to a tiny positive idf so it still adds a
        // little and never lowers a score.
        if (idf <= 0.0) idf = 1e-6;
        stats.idf[w] = idf;
    }
    stats.ready = true;
}

void ensure_rank_function(Connection& c) {
    RankFunctionPart& part = c.part<RankFunctionPart>();
    // The flag lives in the connection's part, so the function is registered at most once per
    // connection.
    if (part.registered) return;
    fts5_api* api = fts5_of(c.db());
    // The registration lives as long as the handle, which the connection closes last.
    const int rc = api->xCreateFunction(api, kRankFunction, nullptr, rank_function, nullptr);
    if (rc != SQLITE_OK) raise_sqlite(c.db(), rc, "registering the ranking function");
    part.registered = true;
}

}  // namespace qavo::platform::qavo_datastore::sqlite_detail
