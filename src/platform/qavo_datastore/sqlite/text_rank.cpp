// Full-text ranking of one index: words looked up in the index's vocabulary, the records
// holding every word scored first, and the list widened rarest word first.
#include "platform/qavo_datastore/sqlite/text_rank.hpp"

#include "platform/qavo_datastore/sqlite/best_hits.hpp"
#include "platform/qavo_datastore/sqlite/fts_upkeep.hpp"
#include "platform/qavo_datastore/sqlite/index_tables.hpp"
#include "platform/qavo_datastore/sqlite/index_text.hpp"
#include "platform/qavo_datastore/sqlite/index_vocabulary.hpp"
#include "platform/qavo_datastore/sqlite/index_words.hpp"
#include "platform/qavo_datastore/sqlite/phrase_match.hpp"
#include "platform/qavo_datastore/sqlite/schema.hpp"
#include "platform/qavo_datastore/sqlite/text_score.hpp"
#include "support/system/interrupt.hpp"

#include <algorithm>
#include <limits>
#include <optional>
#include <string_view>
#include <unordered_set>

namespace qavo::platform::qavo_datastore::sqlite_detail {
namespace {

// The widening scans the records of this many words one word at a time, rarest first; then
// in groups that double.
constexpr size_t kWordsScannedAlone = 8;
// A question of more words than that finds the records holding all of them through its rarest
// few when its rarest word is held by no more records than this.
constexpr int64_t kMostHoldingTheRarest = 2000;
// A stem spelled by several terms is asked for as one prefix when no more records than this
// hold them.
constexpr int64_t kFewRecordsAskedAsPrefix = 256;
// The loops over records ask whether to stop once every this many records (a power of two).
constexpr int64_t kRecordsBetweenStopChecks = 1024;

bool plain_token(const std::string& s) {
    return !s.empty() && std::all_of(s.begin(), s.end(), [](char ch) { return (ch >= 'a' && ch <= 'z') || (ch >= '0' && ch <= '9'); });
}

class Ranker {
public:
    /// `vocabulary`: the index's vocabulary as the search reads it. `texts_as_stored`: the store
    /// keeps its texts in UTF-8, so that a record's text is read as its table stores it. `reading`:
    /// how the index reads texts (a record of split texts is scored by the text the index read of
    /// it, with the index's tokenizer).
    Ranker(Connection& c, const std::string& fts, const RowFilter* filter, int64_t limit, RankWork& work, IndexVocabulary& vocabulary,
           bool texts_as_stored, IndexReading reading)
        : c_(c), fts_(fts), table_(index_of(fts)), filter_(filter), best_(limit), work_(work), vocabulary_(vocabulary),
          texts_as_stored_(texts_as_stored), split_(reading.split), marks_(reading.marks) {}

    /// After the search: what it counted is known to the connection's later searches.
    void keep_counts() {
        for (const Word& word : stats_.words)
            if (word.docs >= 0 && !word.phrases.empty()) vocabulary_.keep_count(word.expression(), word.docs);
    }

    /// Looks each word of `q` up in the index's vocabulary, as the index's tokenizer folds it
    /// (lower case, diacritics taken off, whatever the script), in one read of the vocabulary
    /// per word, which also counts the records of each term: a stem that begins a few terms is
    /// asked for as those terms (FTS5 reads a prefix's every record before it answers), a word
    /// of one term has its count of records, and a word no term spells is held by no record and
    /// costs nothing more.
    void spell(const TextQuery& q) {
        // A term as long as the index keeps a word may be cut in the middle of a character,
        // which a query would read as another one: such a word is asked for as the query spells it.
        auto cut = [](const Term& t) { return t.text.size() >= kIndexedWordBytes; };
        for (size_t i = 0; i < q.expressions.size(); ++i) {
            Word word;
            const std::string& stem = q.stems[i];
            // Plain lower-case ASCII is its own token; anything else is folded by the tokenizer,
            // which may also split it into several tokens.
            std::vector<std::string> tokens = plain_token(stem) ? std::vector<std::string>{stem} : fold(stem);
            for (auto& token : tokens)
                if (token.size() > kIndexedWordBytes) token.resize(kIndexedWordBytes);
            if (tokens.size() == 1) {
                const std::vector<Term> terms = vocabulary_.terms(tokens[0], q.prefix[i]);
                if (terms.empty()) {
                    word.docs = 0;
                } else if (terms.size() > kMaxSpelledTerms || std::any_of(terms.begin(), terms.end(), cut)) {
                    word.phrases = {q.expressions[i]};
                } else {
                    // A record may hold several of the terms: their sum bounds the word's count.
                    word.most = 0;
                    for (const auto& t : terms) {
                        word.phrases.push_back(term_phrase(t.text));
                        word.most += t.docs;
                    }
                    word.docs = terms.size() == 1 ? terms[0].docs : vocabulary_.records(word.expression(), terms);
                    // A stem of several terms that few records hold is asked for as one prefix:
                    // FTS5 then looks it up once in each segment of the index, not once per term,
                    // and reading its few records before it answers costs next to nothing.
                    if (terms.size() > 1 && word.most <= kFewRecordsAskedAsPrefix) word.phrases = {q.expressions[i]};
                }
            } else {
                // No token (nothing a record can hold), or a phrase of several: held by no record
                // when one of its tokens is in no record.
                bool all = !tokens.empty();
                for (size_t t = 0; all && t < tokens.size(); ++t)
                    all = !vocabulary_.terms(tokens[t], q.prefix[i] && t + 1 == tokens.size()).empty();
                if (all) word.phrases = {q.expressions[i]};
                else word.docs = 0;
            }
            if (word.docs < 0) word.docs = vocabulary_.counted(word.expression());
            stats_.words.push_back(std::move(word));
        }
        for (size_t i = 0; i < stats_.words.size(); ++i)
            if (stats_.words[i].docs != 0) present_.push_back(i);
    }

    /// Puts the named article's records first (`step` above any count of words, twice that for
    /// the article's own text), each ordered further by the words it holds.
    void add_articles(const std::vector<std::pair<int64_t, bool>>& articles, double step) {
        if (articles.empty()) return;
        // The words' counts, as every later query sees them; then each record is scored from
        // its own text (a query per record would read the common words' postings each time).
        const bool scored = !present_.empty() && (stats_.ready || count_words()) && stats_.ready;
        for (const auto& [rid, own_text] : articles) {
            next_record();
            if (!seen_.insert(rid).second) continue;
            const double article = own_text ? 2 * step : step;
            double score = article;
            if (scored)
                if (const auto words = words_held(rid)) score = article + words->first + words->second;
            best_.offer(score, rid);
        }
    }

    /// Fills the list with the records holding the most words.
    void add_words(int64_t widen_budget) {
        if (present_.empty() || best_.full()) return;
        // Every word; the records found cannot be outranked by any holding fewer.
        if (present_.size() > kWordsScannedAlone && fewest_records() <= kMostHoldingTheRarest) {
            every_word_of_many();
        } else {
            std::string every;
            std::vector<int> map;
            for (size_t i = 0; i < present_.size(); ++i) {
                every += (i ? " AND " : "") + stats_.words[present_[i]].expression();
                for (size_t p = 0; p < stats_.words[present_[i]].phrases.size(); ++p) map.push_back(static_cast<int>(present_[i]));
            }
            scan(every, std::move(map), -1);
        }
        if (present_.size() == 1 || best_.full()) return;
        // The words' counts, where no record held them all, from one record holding any.
        if (!stats_.ready && !count_words()) return;
        present_.erase(std::remove_if(present_.begin(), present_.end(), [&](size_t w) { return stats_.words[w].docs == 0; }),
                       present_.end());
        std::stable_sort(present_.begin(), present_.end(),
                         [&](size_t a, size_t b) { return stats_.words[a].docs < stats_.words[b].docs; });

        // Fewer words: the records holding the rarest word, then the next, until no record left
        // unseen (holding none of the words scanned so far) can beat the list's worst. Past the
        // first few words, each scan takes as many words as all the scans before it. A scan
        // names its own words only and each record it finds is scored from its own text, so
        // that a long question opens each word's postings once, not once per scan.
        int64_t budget = widen_budget;
        const size_t n = present_.size();
        for (size_t j = 0; j < n && (budget > 0 || !best_.full());) {
            if (best_.full() && stats_.ready) {
                double most = 0;  // more than any bm25 share of the words an unseen record may hold
                for (size_t i = j; i < n; ++i) most += bm25_bound(stats_.idf[present_[i]]);
                const double held = static_cast<double>(std::min(n - 1, n - j));
                if (best_.worst() >= held + most / (1 + most)) return;
            }
            const size_t end = std::min(n, j < kWordsScannedAlone ? j + 1 : 2 * j);
            std::string group;
            for (size_t k = j; k < end; ++k) group += (k > j ? " OR " : "") + stats_.words[present_[k]].expression();
            const int64_t scanned = scan_texts(group, budget);
            if (scanned < 0) return;  // the list is full and the budget ran out before the words' records did
            budget -= scanned;
            j = end;
        }
    }

    std::vector<RankedRow> result() {
        std::vector<RankedRow> out;
        for (const auto& [score, rid] : best_.take(EqualScores::FirstWrittenFirst)) out.push_back({rid, score});
        return out;
    }

private:
    /// Counts a record read; a long ranking (a word every record holds, a large limit) stops
    /// here on request.
    void next_record() {
        if ((++records_read_ & (kRecordsBetweenStopChecks - 1)) == 0) support::check_interrupt();
    }

    /// Ranks one record holding any of the words, which counts the records of each word not
    /// counted yet (and reads the index's sizes); false when no record holds any.
    bool count_words() {
        std::string any;
        std::vector<int> map;
        for (size_t w : present_) {
            if (stats_.words[w].docs >= 0) continue;
            any += (any.empty() ? "" : " OR ") + stats_.words[w].expression();
            map.insert(map.end(), stats_.words[w].phrases.size(), static_cast<int>(w));
        }
        if (!any.empty()) {
            if (rank_one(any, std::move(map))) return true;
            // No record holds any of them (the words of a phrase, each held somewhere, that no
            // record holds side by side): they count for nothing, and the others as below.
            for (size_t w : present_)
                if (stats_.words[w].docs < 0) stats_.words[w].docs = 0;
        }
        // Every word counted: outside a write of this connection, whose sizes the index keeps in
        // memory until it commits, they are read as the ranking function reads them, with no
        // query (one over a prefix would gather all its postings first); inside, one record of
        // the rarest word gives them.
        const Word* rarest = nullptr;
        for (size_t w : present_)
            if (stats_.words[w].docs > 0 && (!rarest || stats_.words[w].docs < rarest->docs)) rarest = &stats_.words[w];
        if (!rarest) return false;
        if (vocabulary_.kept()) {
            const FtsTotals totals = fts_totals(c_, fts_);
            ready_stats(stats_, totals.records, totals.tokens);
            return true;
        }
        return rank_one(rarest->expression(), std::vector<int>(rarest->phrases.size(), static_cast<int>(rarest - stats_.words.data())));
    }

    /// Ranks one record matching `match` (the meaning of its phrases in `map`), which counts the
    /// records of each word not counted yet and readies the figures bm25 needs; false when no
    /// record matches.
    bool rank_one(const std::string& match, std::vector<int> map) {
        RankQuery query{&stats_, std::move(map), {}, 0};
        Statement s = prepare_scan(match, &query, " LIMIT 1", false);
        const int rc = sqlite3_step(s.get());
        if (rc != SQLITE_ROW && rc != SQLITE_DONE) raise_sqlite(c_.db(), rc, "searching");
        return rc == SQLITE_ROW;
    }

    /// No more records than this hold the word `w` (its count, or a bound of it).
    int64_t most_records(size_t w) const {
        const Word& word = stats_.words[w];
        return word.docs >= 0 ? word.docs : word.most >= 0 ? word.most : std::numeric_limits<int64_t>::max();
    }

    /// No more records than this hold the question's rarest word.
    int64_t fewest_records() const {
        int64_t fewest = std::numeric_limits<int64_t>::max();
        for (size_t w : present_) fewest = std::min(fewest, most_records(w));
        return fewest;
    }

    /// The records holding every word of a question of many: those holding its rarest few are
    /// read and kept when their text holds the rest too, so that the query opens a few words'
    /// postings and not every word's. (Where even the rarest word is common, one query of
    /// every word finds them with less reading.)
    void every_word_of_many() {
        if (!stats_.ready && !count_words()) return;
        std::vector<size_t> rarest = present_;
        std::stable_sort(rarest.begin(), rarest.end(), [&](size_t a, size_t b) { return most_records(a) < most_records(b); });
        rarest.resize(kWordsScannedAlone);
        std::string match;
        for (size_t w : rarest) match += (match.empty() ? "" : " AND ") + stats_.words[w].expression();
        Statement s = prepare_rowids(match);
        int rc;
        while ((rc = sqlite3_step(s.get())) == SQLITE_ROW) {
            next_record();
            const int64_t rid = sqlite3_column_int64(s.get(), 0);
            if (seen_.count(rid)) continue;
            const auto words = words_held(rid);
            if (!words || words->first < static_cast<int>(present_.size())) continue;
            ++work_.scored;
            seen_.insert(rid);
            best_.offer(words->first + words->second, rid);
        }
        if (rc != SQLITE_DONE) raise_sqlite(c_.db(), rc, "searching");
    }

    Statement prepare_scan(const std::string& match, RankQuery* query, const std::string& more, bool filtered) {
        const std::string f = sql_name(fts_);
        std::string sql = "SELECT " + f + ".rowid, " + kRankFunction + "(" + f + ", ?1) FROM " + f;
        if (filtered && filter_) sql += filter_->join;
        sql += " WHERE " + f + " MATCH ?2" + more;
        if (filtered && filter_) sql += filter_->where;
        Statement s(c_, sql, !(filtered && filter_));
        ++work_.queries;
        sqlite3_bind_pointer(s.get(), 1, query, kRankQueryType, nullptr);
        bind_text(c_.db(), s.get(), 2, match, "searching the full-text index", SQLITE_TRANSIENT);
        if (filtered && filter_ && filter_->bind) filter_->bind(s.get(), 3);
        return s;
    }

    /// Scores the records matching `match` (the meaning of its phrases in `map`) that are not
    /// in the list yet, up to `most` of them (-1: all) once the list is full. The number
    /// scored, or -1 when records were left.
    int64_t scan(const std::string& match, std::vector<int> map, int64_t most) {
        RankQuery query{&stats_, std::move(map), {}, 0};
        Statement s = prepare_scan(match, &query, "", true);
        return score_rows(s.get(), most, [&](int64_t rid) {
            const double rank = std::max(0.0, sqlite3_column_double(s.get(), 1));
            best_.offer(query.held + rank / (1 + rank), rid);
        });
    }

    /// Steps `s`, whose first column is a record's rowid, and calls `score` with each record
    /// not in the list yet, up to `most` of them (-1: all) once the list is full. The number
    /// of rows read, or -1 when rows were left.
    template <class Score>
    int64_t score_rows(sqlite3_stmt* s, int64_t most, Score&& score) {
        int64_t scored = 0;
        int rc;
        while ((rc = sqlite3_step(s)) == SQLITE_ROW) {
            next_record();
            if (most >= 0 && scored >= most && best_.full()) return -1;
            ++scored;
            ++work_.scored;
            const int64_t rid = sqlite3_column_int64(s, 0);
            if (seen_.insert(rid).second) score(rid);
        }
        if (rc != SQLITE_DONE) raise_sqlite(c_.db(), rc, "searching");
        return scored;
    }

    /// The rowids of the records matching `match` (within the filter).
    Statement prepare_rowids(const std::string& match) {
        const std::string f = sql_name(fts_);
        std::string sql = "SELECT " + f + ".rowid FROM " + f;
        if (filter_) sql += filter_->join;
        sql += " WHERE " + f + " MATCH ?1";
        if (filter_) sql += filter_->where;
        Statement s(c_, sql, filter_ == nullptr);
        ++work_.queries;
        bind_text(c_.db(), s.get(), 1, match, "searching the full-text index", SQLITE_TRANSIENT);
        if (filter_ && filter_->bind) filter_->bind(s.get(), 2);
        return s;
    }

    /// Scores the records matching `match` that are not in the list yet from their own text,
    /// up to `most` of them once the list is full. The number found, or -1 when records were
    /// left.
    int64_t scan_texts(const std::string& match, int64_t most) {
        Statement s = prepare_rowids(match);
        return score_rows(s.get(), most, [&](int64_t rid) {
            if (const auto words = words_held(rid)) best_.offer(words->first + words->second, rid);
        });
    }

    /// The score of the record `rid` from its own text, as a scan with qavo_rank() scores it:
    /// the words it holds, and a fraction below one from their bm25. Nothing when the index
    /// holds no such record. The words' counts must be known.
    std::optional<std::pair<int, double>> words_held(int64_t rid) {
        if (!phrases_) {
            phrases_.emplace();
            for (size_t w = 0; w < stats_.words.size(); ++w)
                for (const auto& p : stats_.words[w].phrases) phrases_->add(static_cast<int>(w), phrase_of(p));
            phrases_->list_keys();
            // Read from the index's table itself, which the full-text table would read it from.
            content_ = c_.kept("SELECT " + indexed_text("", split_) + " FROM " + sql_name(table_) + " WHERE rid = ?");
        }
        size_t length = 0;
        std::vector<double> hits;
        if (read_text(rid)) {
            hits = phrases_->hits(text_, index_words(c_, marks_), stats_.words.size(), length);
        } else {
            sqlite3_stmt* text = content_;
            const Resetting done{text};
            sqlite3_bind_int64(text, 1, rid);
            const int rc = sqlite3_step(text);
            if (rc != SQLITE_ROW && rc != SQLITE_DONE) raise_sqlite(c_.db(), rc, "searching");
            if (rc != SQLITE_ROW) return std::nullopt;
            hits = phrases_->hits(column_view(text, 0), index_words(c_, marks_), stats_.words.size(), length);
        }
        int held = 0;
        const double rank = std::max(0.0, bm25(stats_, hits, static_cast<double>(length), held));
        return std::make_pair(held, rank / (1 + rank));
    }

    /// Reads the record's text into `text_` from where its table keeps it, through an
    /// incremental-read handle that moves from row to row without a statement's machinery.
    /// False where the store keeps its texts in another encoding than UTF-8, where the record's
    /// value is neither a text nor a blob (another program may store a number), or where no such
    /// record is: the statement reads those as it always has.
    bool read_text(int64_t rid) {
        if (!texts_as_stored_) return false;
        if (point_blob(text_blob_, c_.db(), table_, "content", rid, false) != SQLITE_OK) {
            text_blob_.reset();
            return false;
        }
        text_.resize(static_cast<size_t>(sqlite3_blob_bytes(text_blob_.get())));
        if (sqlite3_blob_read(text_blob_.get(), text_.data(), static_cast<int>(text_.size()), 0) != SQLITE_OK) {
            text_blob_.reset();
            return false;
        }
        // Only a text that may read otherwise can have a split text beside it.
        if (split_ && may_split(text_)) {
            if (!split_text_) split_text_ = c_.kept("SELECT " + std::string(kSplitColumn) + " FROM " + sql_name(table_) + " WHERE rid = ?");
            const Resetting done{split_text_};
            sqlite3_bind_int64(split_text_, 1, rid);
            const int rc = sqlite3_step(split_text_);
            if (rc != SQLITE_ROW && rc != SQLITE_DONE) raise_sqlite(c_.db(), rc, "searching");
            if (rc == SQLITE_ROW && sqlite3_column_type(split_text_, 0) != SQLITE_NULL) text_.assign(column_view(split_text_, 0));
        }
        return true;
    }

    std::vector<std::string> fold(const std::string& word) { return tokens_of(word); }

    std::vector<std::string> tokens_of(std::string_view text) {
        std::vector<std::string> tokens;
        index_words(c_, marks_).each(text, [&](std::string_view word, size_t, size_t) {
            tokens.emplace_back(word);
            return true;
        });
        return tokens;
    }

    /// An FTS5 phrase of the ranking's expressions (a quoted text, "*" after it for a prefix)
    /// as the tokens it matches.
    Phrase phrase_of(const std::string& expression) {
        Phrase p;
        std::string text;
        size_t end = expression.size();
        if (end && expression[end - 1] == '*') {
            p.prefix = true;
            --end;
        }
        for (size_t i = 1; i + 1 < end; ++i) {
            text += expression[i];
            if (expression[i] == '"') ++i;  // "" stands for one quote
        }
        p.tokens = tokens_of(text);
        return p;
    }

    Connection& c_;
    const std::string& fts_;
    const std::string table_;  // the index's table, which holds the records' texts
    const RowFilter* filter_;
    BestHits best_;
    RankStats stats_;
    std::vector<size_t> present_;  // the words some record may hold (rarest first once counted)
    std::unordered_set<int64_t> seen_;
    std::optional<PhraseIndex> phrases_;  // the words' phrases, for scoring a record from its text
    sqlite3_stmt* content_ = nullptr;     // reads a record's text (kept by the connection)
    sqlite3_stmt* split_text_ = nullptr;  // reads a record's split text (kept by the connection)
    RankWork& work_;
    IndexVocabulary& vocabulary_;
    bool texts_as_stored_ = false;  // the store keeps its texts in UTF-8 (see read_text)
    bool split_ = false;            // the index reads split texts
    WordMarks marks_;               // its words keep the marks of Thai, Lao, Khmer and Myanmar, or not
    BlobPtr text_blob_;             // the handle read_text moves from row to row
    std::string text_;              // the text read_text read last
    int64_t records_read_ = 0;
};

}  // namespace

std::vector<RankedRow> rank_text(Connection& c, const std::string& fts, const TextQuery& q,
                                 const std::vector<std::pair<int64_t, bool>>& articles, int64_t limit,
                                 const RowFilter* filter, int64_t widen_budget, RankWork* work) {
    if (limit <= 0) return {};
    ensure_rank_function(c);
    // The ranking's reads in one snapshot, for which what the connection read of the index
    // before stands while nothing was written since, by any connection.
    ReadSnapshot snapshot(c);
    IndexVocabulary vocabulary(c, fts);
    RankWork ignored;
    Ranker ranker(c, fts, filter, limit, work ? *work : ignored, vocabulary, c.texts_in_utf8(), index_reading(c, index_of(fts)));
    try {
        ranker.spell(q);
        ranker.add_articles(articles, static_cast<double>(q.terms.size()) + 1);
        ranker.add_words(widen_budget);
    } catch (...) {
        vocabulary.forget();
        throw;
    }
    ranker.keep_counts();
    return ranker.result();
}

}  // namespace qavo::platform::qavo_datastore::sqlite_detail
