// Phrases found in a record's text: through its tokens, or in place in a text of ASCII alone,
// with SSE2 or in plain C++.
#include "platform/qavo_datastore/sqlite/phrase_match.hpp"

#include <algorithm>

namespace qavo::platform::qavo_datastore::sqlite_detail {

namespace {

/// A text of ASCII alone is searched for each phrase of one token where the phrases are no more
/// than this many; for more, each of its words is looked up among them.
constexpr size_t kPhrasesFoundInPlace = 8;

}  // namespace

size_t Phrase::count_in(const std::vector<std::string>& text) const {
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

PhraseIndex::PhraseIndex(Kernel kernel) : kernel_(kernel) {}

void PhraseIndex::add(int word, Phrase p) {
    if (p.tokens.size() == 1) {
        (p.prefix ? prefix_ : exact_)[p.tokens[0]].push_back(word);
        if (p.prefix) prefix_sizes_.insert(p.tokens[0].size());
        if (!p.tokens[0].empty()) begins_[static_cast<unsigned char>(p.tokens[0][0])] = true;
    } else if (!p.tokens.empty()) {
        several_.emplace_back(word, std::move(p));
    }
}

void PhraseIndex::list_keys() {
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

std::vector<double> PhraseIndex::hits(std::string_view text, const IndexWords& index_words, size_t words, size_t& length) const {
    std::vector<double> f(words, 0.0);
    const bool in_place = several_.empty() && exact_.size() + prefix_.size() <= kPhrasesFoundInPlace;
    bool ascii = false;
#if defined(__SSE2__)
    if (in_place && kernel_ != Kernel::Portable) {
        if (ascii_hits(text, f, length)) return f;
        std::fill(f.begin(), f.end(), 0.0);  // a byte beyond ASCII: the tokenizer reads it below
    } else
#endif
    {
        size_t words_in = 0;
        ascii = fold_ascii(text, folded_, &words_in, kernel_);
        if (ascii && in_place) {
            folded_hits(folded_, f);
            length = words_in;
            return f;
        }
    }
    std::vector<std::string> tokens;
    size_t count = 0;
    auto take = [&](std::string_view t, size_t, size_t) {
        ++count;
        if (!several_.empty()) tokens.emplace_back(t);
        hits_of_token(t, f);
        return true;
    };
    if (ascii) each_folded_word(folded_, take);
    else index_words.tokenize(text, take);
    length = count;
    for (const auto& [w, p] : several_) f[static_cast<size_t>(w)] += static_cast<double>(p.count_in(tokens));
    return f;
}

/// Adds the phrases of one token that the token `t` is to `f`.
void PhraseIndex::hits_of_token(std::string_view t, std::vector<double>& f) const {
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
/// `hits` of a text of ASCII read in place with SSE2 (false, `f` partly counted, for one
/// holding a byte beyond): each word, where it begins, is compared with the phrases of its first
/// byte, folded as the index folds it, without a folded copy of the text.
bool PhraseIndex::ascii_hits(std::string_view text, std::vector<double>& f, size_t& length) const {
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
bool PhraseIndex::ascii_hits(std::string_view, std::vector<double>&, size_t&) const { return false; }
#endif

/// `hits` of a text of ASCII alone, folded as `fold_ascii` folds it, in plain C++: each phrase
/// is looked for where a word begins, which costs a few passes over the text, not a look-up per
/// word.
void PhraseIndex::folded_hits(std::string_view folded, std::vector<double>& f) const {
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

}  // namespace qavo::platform::qavo_datastore::sqlite_detail
