// How often the phrases of a question's words stand in a record's text, read as the full-text
// index reads it: for scoring a record from its own text rather than through a query.
#pragma once

#include <array>
#include <cstddef>
#include <functional>
#include <set>
#include <string>
#include <string_view>
#include <unordered_map>
#include <utility>
#include <vector>

#include "platform/qavo_datastore/sqlite/index_words.hpp"

namespace qavo::platform::qavo_datastore::sqlite_detail {

/// A phrase as tokens: it matches where its tokens stand in a row, the last one as a prefix
/// when `prefix`.
struct Phrase {
    std::vector<std::string> tokens;
    bool prefix = false;

    /// The places of `text` (a record's tokens, in order) where the phrase matches.
    size_t count_in(const std::vector<std::string>& text) const;
};

/// The phrases of a query's words, found from a record's tokens: each token is looked up among
/// the phrases of one token (as a whole and by its beginnings, for prefixes), so that a record
/// costs its length, not its length times the phrases. A text of ASCII alone searched for a few
/// phrases of one token is read in place, without the tokenizer; `kernel` says with which
/// instructions. Used by one thread at a time.
class PhraseIndex {
public:
    explicit PhraseIndex(Kernel kernel = Kernel::Best);

    /// Adds a phrase of the word numbered `word` (from 0).
    void add(int word, Phrase p);

    /// Lists the phrases of one token for the texts read in place, once every phrase is added.
    void list_keys();

    /// How often each of `words` words' phrases stand in `text` (as `index_words` reads it),
    /// and in `length` how many tokens it holds. The text is read once to learn whether it holds
    /// a byte beyond ASCII; one that does is then read by the tokenizer alone.
    std::vector<double> hits(std::string_view text, const IndexWords& index_words, size_t words, size_t& length) const;

private:
    /// Hashes a text and a view of one alike, so that a token is looked up without a copy.
    struct ViewHash {
        using is_transparent = void;
        size_t operator()(std::string_view v) const { return std::hash<std::string_view>{}(v); }
    };
    using Keys = std::unordered_map<std::string, std::vector<int>, ViewHash, std::equal_to<>>;
    /// A phrase of one token as the texts read in place compare it, with the words it stands for.
    struct Key {
        const std::string* text;
        bool whole;
        const std::vector<int>* words;
    };

    void hits_of_token(std::string_view t, std::vector<double>& f) const;
    bool ascii_hits(std::string_view text, std::vector<double>& f, size_t& length) const;
    void folded_hits(std::string_view folded, std::vector<double>& f) const;

    Kernel kernel_;
    Keys exact_, prefix_;
    std::set<size_t> prefix_sizes_;   // the lengths of the prefixes, shortest first
    std::array<bool, 256> begins_{};  // the first bytes of the phrases of one token
    std::vector<std::pair<int, Phrase>> several_;
    mutable std::string folded_;  // the text folded, kept from one record to the next
    std::vector<Key> keys_;       // the phrases of one token by their first byte (see list_keys)
    std::array<std::pair<size_t, size_t>, 256> keys_of_{};  // the range of keys_ of each first byte
};

}  // namespace qavo::platform::qavo_datastore::sqlite_detail
