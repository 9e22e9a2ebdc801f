// What one full-text index's vocabulary says of a question's words: the terms a word or a stem
// spells, with the records holding each, read from the index and kept on the connection for its
// next searches while the store stays as it was.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

#include "platform/qavo_datastore/sqlite/connection.hpp"

namespace qavo::platform::qavo_datastore::sqlite_detail {

/// A stem that begins more terms of the index than this stays one prefix phrase.
inline constexpr size_t kMaxSpelledTerms = 8;

/// A term of the index and the number of records holding it.
struct Term {
    std::string text;
    int64_t docs = 0;
};

/// A term of the index as an FTS5 phrase (the tokenizer parts words at a quote, so that no term
/// holds one).
inline std::string term_phrase(const std::string& term) { return "\"" + term + "\""; }

/// The vocabulary of the full-text table `fts` as one search on a connection reads it, in the
/// read transaction open on the connection. Counting a word's records reads its every posting,
/// which for the commonest words of a large index is most of a search's work, every time they
/// are asked for: so what the connection read of the vocabulary before serves while the store
/// is as it was then (its data version, which every commit changes, the connection's own too).
/// Inside a write transaction of the connection's own, whose changes are not committed yet,
/// nothing is kept or taken from what was kept.
class IndexVocabulary {
public:
    IndexVocabulary(Connection& c, const std::string& fts);
    IndexVocabulary(const IndexVocabulary&) = delete;
    IndexVocabulary& operator=(const IndexVocabulary&) = delete;

    /// True when what the connection keeps of the vocabulary stands for the store as this
    /// search reads it (outside a write of the connection's own).
    bool kept() const { return kept_ != nullptr; }

    /// The terms that begin with `key` (`prefix`), or the term `key` alone, in the index's
    /// order, with the records holding each; at most one more than kMaxSpelledTerms.
    std::vector<Term> terms(const std::string& key, bool prefix);

    /// The number of records holding any of `terms` (two or more), those that spell the word
    /// whose MATCH expression is `expression`.
    int64_t records(const std::string& expression, const std::vector<Term>& terms);

    /// The number of records holding the word `expression` as a search counted it before, or -1.
    int64_t counted(const std::string& expression) const;

    /// Keeps the number of records holding the word `expression`, counted by this search.
    void keep_count(const std::string& expression, int64_t docs);

    /// Forgets what the connection keeps of the vocabulary: a read that failed (damage met, say)
    /// leaves nothing to go by.
    void forget();

private:
    struct Kept;
    struct Part;
    std::vector<Term> read_terms(const std::string& key, bool prefix);
    int64_t read_records(const std::vector<Term>& terms);
    void create_view();

    Connection& c_;
    const std::string& fts_;
    Kept* kept_ = nullptr;
};

}  // namespace qavo::platform::qavo_datastore::sqlite_detail
