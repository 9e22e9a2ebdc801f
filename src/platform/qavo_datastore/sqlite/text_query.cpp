// Query analysis of the SQLite store's full-text search.
#include "platform/qavo_datastore/sqlite/text_query.hpp"

#include <algorithm>
#include <set>
#include <string_view>
#include <unordered_set>

#include "platform/qavo_datastore/sqlite/index_text.hpp"
#include "support/regex/pyre.hpp"
#include "support/text/text.hpp"

namespace qavo::platform::qavo_datastore::sqlite_detail {

namespace {

namespace pyre = support::pyre;

// Function words of English and Indonesian questions and legal prose. Words that carry a
// rule's meaning ("tidak", "wajib", "harus", "dapat", "setiap") are kept.
const std::set<std::string, std::less<>>& stop_words() {
    // Built on the first call and kept for the process; lookups compare exact bytes, so a word
    // must already be lowered to be found.
    static const std::set<std::string, std::less<>> words = {
        // English
        "a", "about", "after", "again", "against", "am", "an", "and", "are", "as", "at", "be", "because", "been",
        "before", "being", "between", "both", "but", "by", "can", "could", "did", "do", "does", "doing", "during",
        "each", "for", "from", "had", "has", "have", "having", "he", "her", "here", "hers", "him", "his", "how", "i",
        "if", "in", "into", "is", "it", "its", "itself", "me", "my", "no", "nor", "not", "of", "off", "on", "or",
        "other", "our", "ours", "out", "over", "shall", "she", "should", "so", "some", "such", "than", "that", "the",
        "their", "theirs", "them", "then", "there", "these", "they", "this", "those", "through", "to", "too",
        "under", "until", "up", "very", "was", "we", "were", "what", "when", "where", "which", "while", "who", "whom",
        "whose", "why", "will", "with", "would", "you", "your", "yours", "may", "might", "must", "also", "any",
        // Indonesian
        "yang", "dan", "di", "ke", "dari", "untuk", "dengan", "atau", "pada", "dalam", "ini", "itu", "adalah",
        "ialah", "sebagai", "oleh", "akan", "juga", "karena", "bahwa", "tersebut", "para", "apa", "apakah",
        "bagaimana", "kapan", "siapa", "mengapa", "dimana", "ada", "telah", "sudah", "sedang", "masih", "bagi",
        "kepada", "terhadap", "antara", "agar", "supaya", "jika", "apabila", "maka", "serta", "namun", "tetapi",
        "yaitu", "yakni", "pun", "atas", "tentang", "seperti", "hal", "saat", "nya", "kah", "lah", "sang", "si",
    };
    return words;
}

bool is_ascii_letter(char c) { return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z'); }

// Lower-case only: capitals count as consonants, which suits the terms analyse_text_query passes,
// as it lowers ASCII letters before stemming.
bool is_vowel(char c) { return c == 'a' || c == 'e' || c == 'i' || c == 'o' || c == 'u'; }

/// The words of a query as FTS5's unicode61 tokenizer splits them: runs of letters and digits
/// (any non-ASCII byte counts as part of a word).
std::vector<std::string> words_of(std::string_view text) {
    std::vector<std::string> out;
    std::string word;
    for (unsigned char c : text) {
        // A byte of 0x80 or more is kept, so a UTF-8 character is never split across words; any
        // other byte ends the word, e.g. "Pasal 27(1)" gives "Pasal", "27", "1".
        if (std::isalnum(c) || c >= 0x80) {
            word.push_back(static_cast<char>(c));
        } else if (!word.empty()) {
            out.push_back(std::move(word));
            word.clear();
        }
    }
    if (!word.empty()) out.push_back(std::move(word));
    return out;
}

// Quotes the word and doubles each quote inside it, so FTS5 reads it as one string and never as an
// operator or column name: ab"c becomes "ab""c".
std::string fts_phrase(const std::string& word) {
    std::string out = "\"";
    for (char c : word) {
        if (c == '"') out += '"';
        out += c;
    }
    return out + "\"";
}

// "UU 11/2008 Pasal 27 ayat (1)", "PP Nomor 46 Tahun 2009, Pasal 3", "pasal 27A".
const pyre::PatternPtr& reference_pattern() {
    // The regulation part (type, "No."/"Nomor", number, then "/" or "Tahun" and a four-digit year)
    // is optional and only counts right before "Pasal"; the article is digits with an optional
    // letter, or a Roman numeral; IGNORECASE lets "pasal" and "AYAT" match too.
    static const pyre::PatternPtr p = pyre::Pattern::compile(
        R"((?:\b(?P<type>[A-Za-z]{2,12})\s+(?:(?:No\.?|Nomor)\s*)?(?P<number>\d{1,4})\s*(?:/|\s+Tahun\s+)\s*(?P<year>\d{4})\s*,?\s*)?)"
        R"(\bPasal\s+(?P<article>\d{1,4}[A-Za-z]?|[IVXLC]{1,6})\b(?:\s*,?\s*ayat\s*\(?\s*(?P<clause>\d{1,3}[a-z]?)\s*\)?)?)",
        pyre::IGNORECASE);
    return p;
}

}  // namespace

bool is_stop_word(const std::string& lower_word) { return stop_words().count(lower_word) > 0; }

std::vector<std::string> stop_words_only(std::string_view query) {
    std::vector<std::string> out;
    for (const auto& w : words_of(query)) {
        std::string lower = support::text::ascii_lower(w);
        // One word that is not a stop word answers none at all; a query of no words answers none
        // as well.
        if (!is_stop_word(lower)) return {};
        if (std::find(out.begin(), out.end(), lower) == out.end()) out.push_back(std::move(lower));
    }
    return out;
}

std::string word_stem(const std::string& word) {
    // Words with a digit or non-ASCII byte ("27a", "pasal2", non-Latin words) are left as they
    // are.
    if (!std::all_of(word.begin(), word.end(), is_ascii_letter)) return word;
    std::string w = word;
    // The word must be strictly longer than the suffix, so a bare "ies" or "ed" keeps its ending.
    auto ends = [&](std::string_view s) { return w.size() > s.size() && w.compare(w.size() - s.size(), s.size(), s) == 0; };
    auto has_vowel = [](std::string_view s) { return std::any_of(s.begin(), s.end(), is_vowel); };
    std::string stem = w;
    // "policies" (8 bytes) becomes "polic".
    if (ends("ies") && w.size() >= 6) {
        stem = w.substr(0, w.size() - 3);
    } else if (ends("ing") && w.size() >= 6 && has_vowel(std::string_view(w).substr(0, w.size() - 3))) {
        stem = w.substr(0, w.size() - 3);
    } else if (ends("ed") && w.size() >= 5 && has_vowel(std::string_view(w).substr(0, w.size() - 2))) {
        stem = w.substr(0, w.size() - 2);
    } else if (ends("es") && w.size() >= 5 && (ends("ches") || ends("shes") || ends("sses") || ends("xes"))) {
        stem = w.substr(0, w.size() - 2);
    } else if (ends("s") && w.size() >= 4 && !ends("ss") && !ends("us") && !ends("is")) {
        stem = w.substr(0, w.size() - 1);
    }
    // "stopped", "running": the doubled consonant belongs to the inflection.
    if (stem != w && stem.size() >= 4) {
        char last = stem.back();
        if (last == stem[stem.size() - 2] && !is_vowel(last) && last != 'l' && last != 's' && last != 'z')
            stem.pop_back();
    }
    return stem;
}

TextQuery analyse_text_query(const std::string& query, const IndexWords& words, bool find_article, bool split, WordMarks marks) {
    TextQuery q;
    std::string rest = query;
    if (find_article) {
        // Only the first reference in the query is taken.
        if (auto m = reference_pattern()->search(query)) {
            ArticleReference ref;
            // Upper-cased so "27a" and "iv" compare as "27A" and "IV"; the clause is lowered the
            // other way.
            ref.article = support::text::upper(m->group("article"));
            ref.clause = support::text::lower(m->group("clause"));
            // The regulation fields are filled only when the optional regulation part matched;
            // otherwise they keep their empty values.
            if (m->matched(reference_pattern()->group_number("type"))) {
                ref.legislation_type = m->group("type");
                ref.number = m->group("number");
                // At most four digits, so stoll cannot overflow.
                ref.year = std::stoll(m->group("year"));
            }
            q.article = ref;
            // The matched span becomes a space so the words on either side of it do not run
            // together.
            rest = query.substr(0, m->start_byte()) + " " + query.substr(m->end_byte());
        }
    }
    std::vector<std::string> phrases;
    if (split) {
        std::string spaced;
        if (split_text(rest, spaced, &phrases, marks)) rest = std::move(spaced);
    }
    std::vector<std::string> all, content;
    std::unordered_set<std::string> seen;  // a pasted page is thousands of words: no list search
    std::string held;
    for (const auto& w : words_of(rest)) {
        // Two words the index holds alike are one; a word of no letter the index keeps stands
        // for itself.
        held.clear();
        // The key is the tokenizer's tokens each followed by a space: "Rule rule" gives "rule "
        // twice, so the second is skipped.
        words.each(w, [&](std::string_view token, size_t, size_t) {
            held.append(token).push_back(' ');
            return true;
        });
        // A word giving no token is keyed by its own text.
        if (!seen.insert(held.empty() ? w : held).second) continue;
        all.push_back(support::text::ascii_lower(w));
        if (!is_stop_word(all.back())) content.push_back(all.back());
    }
    // When every word is a stop word they are all kept, so "what is it" still asks for three
    // terms.
    q.terms = content.empty() ? all : content;
    for (auto& phrase : phrases)
        if (seen.insert(phrase).second) q.terms.push_back(std::move(phrase));
    for (const auto& t : q.terms) {
        std::string stem = word_stem(t);
        // Stems under four bytes are not used as prefixes: "running" stems to "run" and is looked
        // for as "running" exactly, while "draining" becomes "drain"*.
        const bool prefix = stem.size() >= 4;
        q.expressions.push_back(prefix ? fts_phrase(stem) + "*" : fts_phrase(t));
        q.stems.push_back(prefix ? stem : t);
        q.prefix.push_back(prefix);
    }
    return q;
}

}  // namespace qavo::platform::qavo_datastore::sqlite_detail
