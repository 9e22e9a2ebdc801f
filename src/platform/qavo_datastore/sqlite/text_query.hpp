// What a free-text query asks of the SQLite store: the words to rank by (stop words dropped,
// each matched by its stem as a prefix) and a reference to a regulation's article.
#pragma once

#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "platform/qavo_datastore/sqlite/index_words.hpp"

namespace qavo::platform::qavo_datastore::sqlite_detail {

/// "Pasal 27", "Pasal 27 ayat (1)", "UU 11/2008 Pasal 27": an article, maybe a clause of it and
/// the regulation it belongs to. Compared with the chunk metadata "article", "legislation_type",
/// "regulation_number" and "regulation_year".
struct ArticleReference {
    std::string article;           // "27", "27A", "IV"
    std::string clause;            // "1"; empty when none is named
    std::string legislation_type;  // "UU"; empty when no regulation is named
    std::string number;            // "11"
    long long year = 0;            // 2008; 0 when no regulation is named
    bool operator==(const ArticleReference&) const = default;
};

struct TextQuery {
    /// Distinct words, in query order: ASCII letters in lower case, any other letter as the
    /// query writes it, for the index's tokenizer to fold (two words it folds alike are one).
    /// English and Indonesian stop words are left out unless the query holds nothing else.
    std::vector<std::string> terms;
    /// The FTS5 expression of each term: its stem as a prefix ("drain"* for "draining") when the
    /// stem is long enough to be safe, else the word itself.
    std::vector<std::string> expressions;
    /// What each expression matches: the stem matched as a prefix (`prefix` true), or the word.
    std::vector<std::string> stems;
    std::vector<bool> prefix;
    std::optional<ArticleReference> article;
};

/// Reads a query. Its words are folded by `words`, the tokenizer of the index asked, and by
/// nothing else, so that a word is looked for as the index holds it whatever its script and case
/// (lowering its letters by another table would miss the letters the tokenizer keeps as they
/// are). With `find_article`, an article reference is taken out of the words and answered in
/// `article`; without, its words are ordinary terms. For an index that reads split texts
/// (`split`), the query is split as they are (index_text.hpp, the marks of Thai, Lao, Khmer and
/// Myanmar kept in words or taken off as `marks` says, as `words` reads them), and each run of a
/// script written without spaces that gives several words is also asked for as their phrase, so
/// that a record holding the run as the query writes it holds one word more than one holding its
/// words apart.
TextQuery analyse_text_query(const std::string& query, const IndexWords& words, bool find_article = true, bool split = false,
                             WordMarks marks = WordMarks::Kept);

/// The stem a word is matched by: English inflections ("-ing", "-ed", "-es", "-s", "-ies")
/// stripped, a doubled final consonant undone ("stopped" -> "stop"); always a prefix of the word.
std::string word_stem(const std::string& word);

/// True for the English and Indonesian function words a search ignores ("the", "what",
/// "yang", "dan", ...).
bool is_stop_word(const std::string& lower_word);

/// The distinct words of `query`, lowered, when every one is a stop word (a question that cannot
/// tell chunks apart by its words); else none.
std::vector<std::string> stop_words_only(std::string_view query);

}  // namespace qavo::platform::qavo_datastore::sqlite_detail
