// Full-text ranking of one index: words looked up in the index's vocabulary, the records
// holding every word scored first, and the list widened rarest word first.
#include "platform/qavo_datastore/sqlite/text_rank.hpp"

#include "platform/qavo_datastore/sqlite/best_hits.hpp"
#include "platform/qavo_datastore/sqlite/fts_upkeep.hpp"
#include "platform/qavo_datastore/sqlite/index_words.hpp"
#include "platform/qavo_datastore/sqlite/schema.hpp"
#include "support/interrupt.hpp"

#include <algorithm>
#include <array>
#include <cmath>
#include <limits>
#include <memory>
#include <mutex>
#include <optional>
#include <set>
#include <string_view>
#include <unordered_map>
#include <unordered_set>

namespace qavo::platform::qavo_datastore::sqlite_detail {
namespace {

// bm25's parameters, those of FTS5's own bm25(), whose scores the ranking reproduces.
constexpr double kK1 = 1.2;
constexpr double kB = 0.75;
constexpr const char* kRankFunction = "qavo_rank";
constexpr const char* kRankQueryType = "qavo_rank_query";
// A stem that begins more terms of the index than this stays one prefix phrase.
constexpr size_t kMaxSpelledTerms = 8;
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

/// One word of a query as the index is asked for it: the terms that spell it (each an FTS5
/// phrase; a record holding any of them holds the word) and how many records hold it.
struct Word {
    std::vector<std::string> phrases;
    int64_t docs = -1;  // -1 until counted
    int64_t most = -1;  // no more records than this hold the word (-1: not known)

    std::string expression() const {
        if (phrases.size() == 1) return phrases[0];
        std::string out = "(";
        for (size_t i = 0; i < phrases.size(); ++i) out += (i ? " OR " : "") + phrases[i];
        return out + ")";
    }
};

/// What every ranking query of one search shares: its words and, once the first record has
/// been scored, the index's figures bm25 needs.
struct RankStats {
    std::vector<Word> words;
    bool ready = false;
    double avgdl = 0;
    std::vector<double> idf;
};

/// The argument of qavo_rank() (bound as a pointer): the word each phrase of the MATCH
/// expression stands for (-1 for a phrase that only selects records), and how many words the
/// record scored last holds.
struct RankQuery {
    RankStats* stats = nullptr;
    std::vector<int> phrase_word;
    std::vector<double> freq;
    int held = 0;
};

/// bm25 of a record of `length` tokens over the query's words, `hits[w]` the times word w
/// stands in it; `held` is told how many of the words it holds.
double bm25(const RankStats& stats, const std::vector<double>& hits, double length, int& held) {
    double score = 0;
    held = 0;
    for (size_t w = 0; w < stats.words.size(); ++w) {
        const double f = hits[w];
        if (f > 0) ++held;
        score += stats.idf[w] * ((f * (kK1 + 1.0)) / (f + kK1 * (1 - kB + kB * length / stats.avgdl)));
    }
    return score;
}

/// More than bm25 gives any record for a word of inverse document frequency `idf`, however
/// often it stands there.
double bm25_bound(double idf) { return idf * (kK1 + 1.0); }

/// Makes the figures bm25 needs from the index's number of records and of tokens, every
/// word's records counted.
void ready_stats(RankStats& stats, int64_t rows, int64_t tokens) {
    stats.avgdl = static_cast<double>(tokens) / static_cast<double>(rows);
    stats.idf.assign(stats.words.size(), 0);
    for (size_t w = 0; w < stats.words.size(); ++w) {
        const int64_t hits = stats.words[w].docs;
        double idf = std::log((rows - hits + 0.5) / (hits + 0.5));
        if (idf <= 0.0) idf = 1e-6;
        stats.idf[w] = idf;
    }
    stats.ready = true;
}

int count_record(const Fts5ExtensionApi*, Fts5Context*, void* count) {
    ++*static_cast<int64_t*>(count);
    return SQLITE_OK;
}

int collect_record(const Fts5ExtensionApi* api, Fts5Context* fts, void* rowids) {
    static_cast<std::vector<int64_t>*>(rowids)->push_back(api->xRowid(fts));
    return SQLITE_OK;
}

/// The number of records holding any of `phrases` (of the current MATCH expression), read the
/// way FTS5's bm25() counts a phrase's records.
int count_records(const Fts5ExtensionApi* api, Fts5Context* fts, const std::vector<int>& phrases, int64_t& docs) {
    docs = 0;
    if (phrases.size() == 1) return api->xQueryPhrase(fts, phrases[0], &docs, count_record);
    std::vector<int64_t> rowids;
    for (int p : phrases)
        if (int rc = api->xQueryPhrase(fts, p, &rowids, collect_record); rc != SQLITE_OK) return rc;
    std::sort(rowids.begin(), rowids.end());
    docs = std::unique(rowids.begin(), rowids.end()) - rowids.begin();
    return SQLITE_OK;
}

/// qavo_rank(fts, query): bm25 of the current record over the query's words, a word standing
/// for all of its phrases together (their hits summed, its document count that of the word),
/// so that a word spelled as several terms scores as its stem as one prefix phrase would. The
/// expression holds every word some record holds; their counts are taken at the first record.
void rank_function(const Fts5ExtensionApi* api, Fts5Context* fts, sqlite3_context* ctx, int argc, sqlite3_value** argv) {
    auto* q = argc == 1 ? static_cast<RankQuery*>(sqlite3_value_pointer(argv[0], kRankQueryType)) : nullptr;
    if (q == nullptr) {
        sqlite3_result_error(ctx, "qavo_rank() ranks the records of a store search only", -1);
        return;
    }
    RankStats& stats = *q->stats;
    const size_t words = stats.words.size();
    int rc = SQLITE_OK;
    if (!stats.ready) {
        sqlite3_int64 rows = 0, tokens = 0;
        rc = api->xRowCount(fts, &rows);
        if (rc == SQLITE_OK) rc = api->xColumnTotalSize(fts, -1, &tokens);
        if (rc != SQLITE_OK) {
            sqlite3_result_error_code(ctx, rc);
            return;
        }
        const int phrases = std::min(api->xPhraseCount(fts), static_cast<int>(q->phrase_word.size()));
        std::vector<std::vector<int>> own(words);  // each word's phrases, gathered in one pass
        for (int p = 0; p < phrases; ++p)
            if (const int w = q->phrase_word[p]; w >= 0) own[static_cast<size_t>(w)].push_back(p);
        for (size_t w = 0; w < words; ++w) {
            if (stats.words[w].docs >= 0) continue;
            rc = count_records(api, fts, own[w], stats.words[w].docs);
            if (rc != SQLITE_OK) {
                sqlite3_result_error_code(ctx, rc);
                return;
            }
        }
        ready_stats(stats, rows, tokens);
    }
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
        for (; column >= 0; api->xPhraseNext(fts, &it, &column, &offset)) q->freq[w] += 1.0;
    }
    int tokens = 0;
    rc = api->xColumnSize(fts, -1, &tokens);
    if (rc != SQLITE_OK) {
        sqlite3_result_error_code(ctx, rc);
        return;
    }
    sqlite3_result_double(ctx, bm25(stats, q->freq, tokens, q->held));
}

/// A term of the index and the number of records holding it.
struct Term {
    std::string text;
    int64_t docs = 0;
};

/// What a connection has read of one index's vocabulary, good for as long as the index stands
/// as it stood then (`state`): the terms each key spells, with their records, and the records
/// holding each word's phrases. Counting a word's records reads its every posting, which for the
/// commonest words of a large index is most of a search's work, every time they are asked for.
struct Spellings {
    std::string state;                                         // see database_state
    std::unordered_map<std::string, std::vector<Term>> terms;  // by key: "*" and a stem, or "=" and a word
    std::unordered_map<std::string, int64_t> records;          // by a word's expression
};

/// What a connection keeps between searches: what it read of each index's vocabulary.
struct ConnectionKnows {
    std::unordered_map<std::string, Spellings> spellings;  // by full-text table
    int utf8 = -1;  // the store keeps its texts in UTF-8 (1) or in UTF-16 (0); -1 until asked
};

/// True when the store on `c` keeps its texts in UTF-8 (a store made by another program may
/// keep them in UTF-16, which SQLite converts as it reads them).
bool texts_in_utf8(Connection& c) {
    StmtPtr s = c.prepare("PRAGMA encoding");
    const int rc = sqlite3_step(s.get());
    if (rc != SQLITE_ROW) raise_sqlite(c.db(), rc, "reading the store's text encoding");
    return column_view(s.get(), 0) == "UTF-8";
}

// The connections qavo_rank() is registered on, with what each knows; FTS5 drops the
// registration (and calls forget_connection) when the connection closes. A connection is used
// by one thread at a time, which alone reads and writes what it knows.
std::mutex g_registered_mutex;
std::unordered_map<sqlite3*, std::unique_ptr<ConnectionKnows>> g_registered;

void forget_connection(void* db) {
    std::lock_guard lock(g_registered_mutex);
    g_registered.erase(static_cast<sqlite3*>(db));
}

ConnectionKnows& ensure_rank_function(sqlite3* db) {
    {
        std::lock_guard lock(g_registered_mutex);
        if (auto it = g_registered.find(db); it != g_registered.end()) return *it->second;
    }
    fts5_api* api = fts5_of(db);
    const int rc = api->xCreateFunction(api, kRankFunction, db, rank_function, forget_connection);
    if (rc != SQLITE_OK) raise_sqlite(db, rc, "registering the ranking function");
    std::lock_guard lock(g_registered_mutex);
    return *g_registered.emplace(db, std::make_unique<ConnectionKnows>()).first->second;
}

/// What tells whether the store changed between two reads through the connection `c`: the
/// writes committed by other connections (SQLite's data_version) and the rows this one changed.
std::string database_state(Connection& c) {
    sqlite3_stmt* s = c.kept("PRAGMA data_version");
    const Resetting done{s};
    const int rc = sqlite3_step(s);
    if (rc != SQLITE_ROW) raise_sqlite(c.db(), rc, "reading the store's version");
    return std::to_string(sqlite3_column_int64(s, 0)) + " " + std::to_string(sqlite3_total_changes64(c.db()));
}

/// A phrase as tokens: it matches where its tokens stand in a row, the last one as a prefix
/// when `prefix`.
struct Phrase {
    std::vector<std::string> tokens;
    bool prefix = false;

    size_t count_in(const std::vector<std::string>& text) const {
        if (tokens.empty() || text.size() < tokens.size()) return 0;
        size_t n = 0;
        for (size_t at = 0; at + tokens.size() <= text.size(); ++at) {
            bool match = true;
            for (size_t k = 0; match && k < tokens.size(); ++k) {
                const std::string& t = text[at + k];
                match = prefix && k + 1 == tokens.size() ? t.compare(0, tokens[k].size(), tokens[k]) == 0 : t == tokens[k];
            }
            n += match;
        }
        return n;
    }
};

/// Hashes a text and a view of one alike, so that a token is looked up without a copy.
struct ViewHash {
    using is_transparent = void;
    size_t operator()(std::string_view v) const { return std::hash<std::string_view>{}(v); }
};

/// A text of ASCII alone is searched for each phrase of one token where the phrases are no more
/// than this many; for more, each of its words is looked up among them.
constexpr size_t kPhrasesFoundInPlace = 8;

/// The phrases of a query's words, found from a row's tokens: each token is looked up among
/// the phrases of one token (as a whole and by its beginnings, for prefixes), so that a row
/// costs its length, not its length times the phrases.
class PhraseIndex {
public:
    void add(int word, Phrase p) {
        if (p.tokens.size() == 1) {
            (p.prefix ? prefix_ : exact_)[p.tokens[0]].push_back(word);
            if (p.prefix) prefix_sizes_.insert(p.tokens[0].size());
            if (!p.tokens[0].empty()) begins_[static_cast<unsigned char>(p.tokens[0][0])] = true;
        } else if (!p.tokens.empty()) {
            several_.emplace_back(word, std::move(p));
        }
    }

    /// How often each of `words` words' phrases stand in `text` (as `index_words` reads it),
    /// and how many tokens it holds. Only a phrase of several tokens needs them kept.
    std::vector<double> hits(std::string_view text, const IndexWords& index_words, size_t words, size_t& length) const {
        std::vector<double> f(words, 0.0);
        std::vector<std::string> tokens;
        size_t count = 0;
        auto take = [&](std::string_view t) {
            ++count;
            if (!several_.empty()) tokens.emplace_back(t);
            hits_of_token(t, f);
        };
        const bool in_place = several_.empty() && exact_.size() + prefix_.size() <= kPhrasesFoundInPlace;
#if defined(__SSE2__)
        if (in_place) {
            if (ascii_hits(text, f, length)) return f;
            std::fill(f.begin(), f.end(), 0.0);  // a byte beyond ASCII: the tokenizer reads it below
        }
#endif
        std::string& folded = folded_;
        if (size_t words_in = 0; fold_ascii(text, folded, &words_in)) {
#if !defined(__SSE2__)
            if (in_place) {
                ascii_hits(folded, f);
                length = words_in;
                return f;
            }
#endif
            each_folded_word(folded, [&](std::string_view t, size_t, size_t) {
                take(t);
                return true;
            });
        } else {
            index_words.each(text, [&](std::string_view t, size_t, size_t) {
                take(t);
                return true;
            });
        }
        length = count;
        for (const auto& [w, p] : several_) f[static_cast<size_t>(w)] += static_cast<double>(p.count_in(tokens));
        return f;
    }

private:
    /// Adds the phrases of one token that the token `t` is to `f`.
    void hits_of_token(std::string_view t, std::vector<double>& f) const {
        // Most tokens begin as no phrase of one token does.
        if (t.empty() || !begins_[static_cast<unsigned char>(t[0])]) return;
        if (auto it = exact_.find(t); it != exact_.end())
            for (int w : it->second) f[static_cast<size_t>(w)] += 1.0;
        for (size_t n : prefix_sizes_) {
            if (n > t.size()) break;
            if (auto it = prefix_.find(t.substr(0, n)); it != prefix_.end())
                for (int w : it->second) f[static_cast<size_t>(w)] += 1.0;
        }
    }

#if defined(__SSE2__)
    /// `hits` of a text of ASCII (false, `f` partly counted, for one holding a byte beyond):
    /// each word, where it begins, is compared with the phrases of its first byte, folded as
    /// the index folds it, without a folded copy of the text.
    bool ascii_hits(std::string_view text, std::vector<double>& f, size_t& length) const {
        const auto* t = reinterpret_cast<const unsigned char*>(text.data());
        const size_t n = text.size();
        auto at_word = [&](size_t at) {
            const auto [from, to] = keys_of_[static_cast<unsigned char>(kAsciiWordBytes[t[at]])];
            for (size_t k = from; k < to; ++k) {
                const Key& key = keys_[k];
                const std::string& phrase = *key.text;
                const size_t size = phrase.size();
                if (size > n - at) continue;
                size_t b = 1;  // the first byte is the key's
                while (b < size && kAsciiWordBytes[t[at + b]] == phrase[b]) ++b;
                if (b < size || (key.whole && at + size < n && kAsciiWordBytes[t[at + size]] != ' ')) continue;
                for (int w : *key.words) f[static_cast<size_t>(w)] += 1.0;
            }
        };
        return ascii_word_starts(text, at_word, length);
    }
#else
    /// `hits` of a text of ASCII alone, folded as `fold_ascii` folds it: each phrase is looked
    /// for where a word begins, which costs a few passes over the text, not a look-up per word.
    void ascii_hits(std::string_view folded, std::vector<double>& f) const {
        auto count = [&](const std::string& key, bool whole) {
            size_t n = 0;
            if (key.empty()) return n;
            for (size_t at = folded.find(key); at != std::string_view::npos; at = folded.find(key, at + 1)) {
                const size_t end = at + key.size();
                n += (at == 0 || folded[at - 1] == ' ') && (!whole || end == folded.size() || folded[end] == ' ');
            }
            return n;
        };
        for (const auto& [key, ws] : exact_)
            if (const size_t n = count(key, true))
                for (int w : ws) f[static_cast<size_t>(w)] += static_cast<double>(n);
        for (const auto& [key, ws] : prefix_)
            if (const size_t n = count(key, false))
                for (int w : ws) f[static_cast<size_t>(w)] += static_cast<double>(n);
    }
#endif

public:
    /// Lists the phrases of one token for `ascii_hits`, once every phrase is added.
    void list_keys() {
        keys_.clear();
        for (const auto& [key, ws] : exact_)
            if (!key.empty()) keys_.push_back({&key, true, &ws});
        for (const auto& [key, ws] : prefix_)
            if (!key.empty()) keys_.push_back({&key, false, &ws});
        std::stable_sort(keys_.begin(), keys_.end(), [](const Key& a, const Key& b) {
            return static_cast<unsigned char>((*a.text)[0]) < static_cast<unsigned char>((*b.text)[0]);
        });
        keys_of_.fill({0, 0});
        for (size_t k = 0; k < keys_.size(); ++k) {
            auto& [from, to] = keys_of_[static_cast<unsigned char>((*keys_[k].text)[0])];
            if (from == to) from = k;
            to = k + 1;
        }
    }

private:
    /// A phrase of one token as `ascii_hits` compares it, with the words it stands for.
    struct Key {
        const std::string* text;
        bool whole;
        const std::vector<int>* words;
    };
    std::unordered_map<std::string, std::vector<int>, ViewHash, std::equal_to<>> exact_, prefix_;
    std::set<size_t> prefix_sizes_;  // the lengths of the prefixes, shortest first
    std::array<bool, 256> begins_{};  // the first bytes of the phrases of one token
    std::vector<std::pair<int, Phrase>> several_;
    mutable std::string folded_;  // the text folded, kept from one record to the next
    std::vector<Key> keys_;       // the phrases of one token by their first byte (see list_keys)
    std::array<std::pair<size_t, size_t>, 256> keys_of_{};  // the range of keys_ of each first byte
};

bool plain_token(const std::string& s) {
    return !s.empty() && std::all_of(s.begin(), s.end(), [](char ch) { return (ch >= 'a' && ch <= 'z') || (ch >= '0' && ch <= '9'); });
}

std::string quoted(const std::string& term) { return "\"" + term + "\""; }

class Ranker {
public:
    /// `known`: what the connection knows of the index's vocabulary as it stands now, or null
    /// where it is not to be trusted (a search inside the connection's own write).
    /// `texts_as_stored`: the store keeps its texts in UTF-8, so that a record's text is read as
    /// its table stores it.
    Ranker(Connection& c, const std::string& fts, const RowFilter* filter, int64_t limit, RankWork& work, Spellings* known,
           bool texts_as_stored)
        : c_(c), fts_(fts), table_(index_of(fts)), filter_(filter), best_(limit), work_(work), known_(known),
          texts_as_stored_(texts_as_stored) {}

    /// After the search: what it counted is known to the connection's later searches.
    void keep_counts() {
        if (!known_) return;
        for (const Word& word : stats_.words)
            if (word.docs >= 0 && !word.phrases.empty()) known_->records.emplace(word.expression(), word.docs);
    }

    /// Makes the connection's own view of the index's vocabulary where it has none (a search
    /// undone takes the one it made along). It lives in the temporary schema, which even a
    /// reader that may not write the store (`query_only`) may change: the setting is lifted for
    /// this one statement and put back, the store file untouched.
    void create_vocabulary(const std::string& vocabulary) {
        if (sqlite3_table_column_metadata(c_.db(), "temp", vocabulary.c_str(), nullptr, nullptr, nullptr, nullptr, nullptr,
                                          nullptr) == SQLITE_OK)
            return;
        bool query_only = false;
        {
            StmtPtr q = c_.prepare("PRAGMA query_only");
            if (sqlite3_step(q.get()) == SQLITE_ROW) query_only = sqlite3_column_int(q.get(), 0) != 0;
        }
        if (query_only) c_.exec("PRAGMA query_only=OFF");
        try {
            c_.exec("CREATE VIRTUAL TABLE IF NOT EXISTS temp." + sql_name(vocabulary) + " USING fts5vocab(main, " + sql_name(fts_) +
                    ", row)");
        } catch (...) {
            if (query_only) c_.exec("PRAGMA query_only=ON");
            throw;
        }
        if (query_only) c_.exec("PRAGMA query_only=ON");
    }

    /// The number of records holding any of `terms`: those of the commonest, and those holding
    /// one of the others without it (found by stepping through the rarer terms' records and
    /// looking the commonest up at each, not by reading all of its records again).
    int64_t records_of_terms(const std::vector<Term>& terms) {
        size_t common = 0;
        for (size_t t = 1; t < terms.size(); ++t)
            if (terms[t].docs > terms[common].docs) common = t;
        std::string others;
        for (size_t t = 0; t < terms.size(); ++t)
            if (t != common) others += (others.empty() ? "" : " OR ") + quoted(terms[t].text);
        const std::string match = "(" + others + ") NOT " + quoted(terms[common].text);
        sqlite3_stmt* count = c_.kept("SELECT count(*) FROM " + sql_name(fts_) + " WHERE " + sql_name(fts_) + " MATCH ?1");
        const Resetting done{count};
        sqlite3_bind_text(count, 1, match.data(), static_cast<int>(match.size()), SQLITE_TRANSIENT);
        const int rc = sqlite3_step(count);
        if (rc != SQLITE_ROW) raise_sqlite(c_.db(), rc, "reading the index's vocabulary");
        return terms[common].docs + sqlite3_column_int64(count, 0);
    }

    /// Looks each word of `q` up in the index's vocabulary, as the index's tokenizer folds it
    /// (lower case, diacritics taken off, whatever the script), in one read of the vocabulary
    /// per word, which also counts the records of each term: a stem that begins a few terms is
    /// asked for as those terms (FTS5 reads a prefix's every record before it answers), a word
    /// of one term has its count of records, and a word no term spells is held by no record and
    /// costs nothing more.
    void spell(const TextQuery& q) {
        const std::string vocabulary = fts_ + "_term_docs";
        // The terms that begin with `key` (or, for a whole word, the word alone), in the index's
        // order, with the records holding each; at most one more than kMaxSpelledTerms.
        auto read_terms = [&](const std::string& key, bool prefix) {
            create_vocabulary(vocabulary);
            sqlite3_stmt* next = c_.kept("SELECT term, doc FROM temp." + sql_name(vocabulary) + " WHERE term >= ?1 AND term < ?2 LIMIT " +
                                         std::to_string(kMaxSpelledTerms + 1));
            const Resetting done{next};
            std::string below = key;
            // UTF-8 holds no byte 0xff, so the last byte plus one bounds the key's prefix.
            if (prefix) below.back() = static_cast<char>(static_cast<unsigned char>(below.back()) + 1);
            else below.push_back('\x01');
            sqlite3_bind_text(next, 1, key.data(), static_cast<int>(key.size()), SQLITE_TRANSIENT);
            sqlite3_bind_text(next, 2, below.data(), static_cast<int>(below.size()), SQLITE_TRANSIENT);
            std::vector<Term> terms;
            int rc;
            while ((rc = sqlite3_step(next)) == SQLITE_ROW) terms.push_back({std::string(column_view(next, 0)), sqlite3_column_int64(next, 1)});
            if (rc != SQLITE_DONE) raise_sqlite(c_.db(), rc, "reading the index's vocabulary");
            return terms;
        };
        auto terms_of = [&](const std::string& key, bool prefix) {
            if (!known_) return read_terms(key, prefix);
            const std::string known_key = (prefix ? "*" : "=") + key;
            auto it = known_->terms.find(known_key);
            if (it == known_->terms.end()) it = known_->terms.emplace(known_key, read_terms(key, prefix)).first;
            return it->second;
        };
        // The records holding any of a word's several terms.
        auto records_of = [&](const Word& word, const std::vector<Term>& terms) {
            if (!known_) return records_of_terms(terms);
            const std::string expression = word.expression();
            auto it = known_->records.find(expression);
            if (it == known_->records.end()) it = known_->records.emplace(expression, records_of_terms(terms)).first;
            return it->second;
        };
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
                const std::vector<Term> terms = terms_of(tokens[0], q.prefix[i]);
                if (terms.empty()) {
                    word.docs = 0;
                } else if (terms.size() > kMaxSpelledTerms || std::any_of(terms.begin(), terms.end(), cut)) {
                    word.phrases = {q.expressions[i]};
                } else {
                    // A record may hold several of the terms: their sum bounds the word's count.
                    word.most = 0;
                    for (const auto& t : terms) {
                        word.phrases.push_back(quoted(t.text));
                        word.most += t.docs;
                    }
                    word.docs = terms.size() == 1 ? terms[0].docs : records_of(word, terms);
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
                    all = !terms_of(tokens[t], q.prefix[i] && t + 1 == tokens.size()).empty();
                if (all) word.phrases = {q.expressions[i]};
                else word.docs = 0;
            }
            if (word.docs < 0 && known_)
                if (auto it = known_->records.find(word.expression()); it != known_->records.end()) word.docs = it->second;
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
        if (any.empty()) {
            if (present_.empty()) return false;
            // Every word counted (some record holds each): outside a write of this connection,
            // whose sizes the index keeps in memory until it commits, they are read as the
            // ranking function reads them, with no query (one over a prefix would gather all its
            // postings first); inside, one record of the rarest word gives them.
            if (known_) {
                const FtsTotals totals = fts_totals(c_, fts_);
                ready_stats(stats_, totals.records, totals.tokens);
                return true;
            }
            const size_t w = *std::min_element(present_.begin(), present_.end(),
                                               [&](size_t a, size_t b) { return stats_.words[a].docs < stats_.words[b].docs; });
            any = stats_.words[w].expression();
            map.assign(stats_.words[w].phrases.size(), static_cast<int>(w));
        }
        RankQuery query{&stats_, std::move(map), {}, 0};
        Statement s = prepare_scan(any, &query, " LIMIT 1", false);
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
        sqlite3_bind_text(s.get(), 2, match.data(), static_cast<int>(match.size()), SQLITE_TRANSIENT);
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
        sqlite3_bind_text(s.get(), 1, match.data(), static_cast<int>(match.size()), SQLITE_TRANSIENT);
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
            content_ = c_.kept("SELECT content FROM " + sql_name(table_) + " WHERE rid = ?");
        }
        size_t length = 0;
        std::vector<double> hits;
        if (read_text(rid)) {
            hits = phrases_->hits(text_, c_.index_words(), stats_.words.size(), length);
        } else {
            sqlite3_stmt* text = content_;
            const Resetting done{text};
            sqlite3_bind_int64(text, 1, rid);
            const int rc = sqlite3_step(text);
            if (rc != SQLITE_ROW && rc != SQLITE_DONE) raise_sqlite(c_.db(), rc, "searching");
            if (rc != SQLITE_ROW) return std::nullopt;
            hits = phrases_->hits(column_view(text, 0), c_.index_words(), stats_.words.size(), length);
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
        return true;
    }

    std::vector<std::string> fold(const std::string& word) { return tokens_of(word); }

    std::vector<std::string> tokens_of(std::string_view text) {
        std::vector<std::string> tokens;
        c_.index_words().each(text, [&](std::string_view word, size_t, size_t) {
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
    RankWork& work_;
    Spellings* known_;
    bool texts_as_stored_ = false;  // the store keeps its texts in UTF-8 (see read_text)
    BlobPtr text_blob_;             // the handle read_text moves from row to row
    std::string text_;              // the text read_text read last
    int64_t records_read_ = 0;
};

}  // namespace

std::vector<RankedRow> rank_text(Connection& c, const std::string& fts, const TextQuery& q,
                                 const std::vector<std::pair<int64_t, bool>>& articles, int64_t limit,
                                 const RowFilter* filter, int64_t widen_budget, RankWork* work) {
    if (limit <= 0) return {};
    ConnectionKnows& knows = ensure_rank_function(c.db());
    // What the connection read of the index before holds while nothing was written since, by
    // any connection; a search inside the connection's own write reads afresh.
    Spellings* known = nullptr;
    if (sqlite3_txn_state(c.db(), "main") != SQLITE_TXN_WRITE) {
        known = &knows.spellings[fts];
        const std::string state = database_state(c);
        if (known->state != state) *known = Spellings{state, {}, {}};
    }
    RankWork ignored;
    if (knows.utf8 < 0) knows.utf8 = texts_in_utf8(c) ? 1 : 0;
    Ranker ranker(c, fts, filter, limit, work ? *work : ignored, known, knows.utf8 == 1);
    try {
        ranker.spell(q);
        ranker.add_articles(articles, static_cast<double>(q.terms.size()) + 1);
        ranker.add_words(widen_budget);
    } catch (...) {
        // A read that failed (damage met, say) leaves nothing to go by.
        if (known) known->state.clear();
        throw;
    }
    ranker.keep_counts();
    return ranker.result();
}

}  // namespace qavo::platform::qavo_datastore::sqlite_detail
