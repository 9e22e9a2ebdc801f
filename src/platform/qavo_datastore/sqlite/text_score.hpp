// bm25 as FTS5's own bm25() scores a record, and qavo_rank(), the ranking function through which
// the full-text queries of a search score the records they find, a word standing for every term
// that spells it.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "platform/qavo_datastore/sqlite/connection.hpp"

namespace qavo::platform::qavo_datastore::sqlite_detail {

/// The name under which the ranking function is called in a query: qavo_rank(fts, query).
inline constexpr const char* kRankFunction = "qavo_rank";
/// The type of the pointer bound as the ranking function's second argument (a RankQuery).
inline constexpr const char* kRankQueryType = "qavo_rank_query";

/// One word of a query as the index is asked for it: the terms that spell it (each an FTS5
/// phrase; a record holding any of them holds the word) and how many records hold it.
struct Word {
    std::vector<std::string> phrases;
    int64_t docs = -1;  // -1 until counted
    int64_t most = -1;  // no more records than this hold the word (-1: not known)

    /// The word as a MATCH expression: its one phrase, or its phrases joined by OR.
    std::string expression() const;
};

/// What every ranking query of one search shares: its words and, once the first record has
/// been scored, the index's figures bm25 needs.
struct RankStats {
    std::vector<Word> words;
    bool ready = false;
    double avgdl = 0;
    std::vector<double> idf;
};

/// The argument of qavo_rank() (bound as a pointer of type kRankQueryType): the word each
/// phrase of the MATCH expression stands for (-1 for a phrase that only selects records), and
/// how many words the record scored last holds.
struct RankQuery {
    RankStats* stats = nullptr;
    std::vector<int> phrase_word;
    std::vector<double> freq;
    int held = 0;
};

/// bm25 of a record of `length` tokens over the query's words (k1 1.2, b 0.75, as FTS5's own
/// bm25()), `hits[w]` the times word w stands in it; `held` is told how many of the words it
/// holds. The figures of `stats` must be ready.
double bm25(const RankStats& stats, const std::vector<double>& hits, double length, int& held);

/// More than bm25 gives any record for a word of inverse document frequency `idf`, however
/// often it stands there.
double bm25_bound(double idf);

/// Makes the figures bm25 needs from the index's number of records and of tokens, every
/// word's records counted.
void ready_stats(RankStats& stats, int64_t rows, int64_t tokens);

/// Registers qavo_rank() on the connection `c` where it is not registered yet. The function
/// scores the current record by bm25 over the query's words, a word standing for all of its
/// phrases together (their hits summed, its document count that of the word), so that a word
/// spelled as several terms scores as its stem as one prefix phrase would; the expression holds
/// every word some record holds, and their counts are taken at the first record it scores.
void ensure_rank_function(Connection& c);

}  // namespace qavo::platform::qavo_datastore::sqlite_detail
