// The words of a text as a store's full-text index holds them, read with the index's own
// tokenizer, so that what is looked up is exactly what was indexed, in any script.
#pragma once

#include <sqlite3.h>

#include <array>
#include <functional>
#include <memory>
#include <cstddef>
#include <string>
#include <string_view>

namespace qavo::platform::qavo_datastore::sqlite_detail {

/// The most bytes of a word that the full-text index keeps: FTS5 cuts a longer word there (also
/// in the middle of a character), when it indexes a text and when it reads a query alike.
inline constexpr size_t kIndexedWordBytes = 32768;

/// The full-text engine (FTS5) of the connection `db`. StoreError when SQLite has none.
fts5_api* fts5_of(sqlite3* db);

/// Each ASCII byte as the index's tokenizer folds it into a word (upper-case letters to lower
/// case, letters and digits as they are), or a space where it parts words. (Bytes beyond ASCII
/// are spaces here: a text that holds one is read by the tokenizer.)
inline constexpr std::array<char, 256> kAsciiWordBytes = [] {
    std::array<char, 256> t{};
    t.fill(' ');
    for (int ch = '0'; ch <= '9'; ++ch) t[ch] = static_cast<char>(ch);
    for (int ch = 'a'; ch <= 'z'; ++ch) t[ch] = static_cast<char>(ch);
    for (int ch = 'A'; ch <= 'Z'; ++ch) t[ch] = static_cast<char>(ch - 'A' + 'a');
    return t;
}();

/// A text of ASCII alone as the index's tokenizer reads it, into `folded`: letters in lower
/// case, digits as they are, every other byte a space, so that its words are the runs of bytes
/// other than spaces, where they stood; `words`, when given, is told how many words it holds.
/// False for a text holding a byte beyond ASCII.
bool fold_ascii(std::string_view text, std::string& folded, size_t* words = nullptr);

/// The tokenizer of a store's full-text index on one connection (FTS5's unicode61 with
/// diacritics removed, as every index of a store is made): each word folded as the index
/// holds it. Used by one thread at a time, as its connection is.
class IndexWords {
public:
    explicit IndexWords(sqlite3* db);
    ~IndexWords();
    IndexWords(const IndexWords&) = delete;
    IndexWords& operator=(const IndexWords&) = delete;

    /// Calls `word` for each word of `text`, in order (repeats included), with the byte range of
    /// `text` it was read from, until it answers false. A word is given whole: the index keeps
    /// its first `kIndexedWordBytes` bytes.
    void each(std::string_view text, const std::function<bool(std::string_view word, size_t start, size_t end)>& word) const;

private:
    struct Tokenizer;
    std::unique_ptr<Tokenizer> tokenizer_;
};

}  // namespace qavo::platform::qavo_datastore::sqlite_detail
