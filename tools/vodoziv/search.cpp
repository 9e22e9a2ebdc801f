// Search over the SQLite store: the ranked chunks as hits, with excerpts and where they stand.
#include "search.hpp"

#include <cctype>
#include <cmath>

#include "platform/qavo_datastore/sqlite/sqlite_data_store.hpp"
#include "platform/qavo_inference/em_invoker.hpp"
#include "names.hpp"
#include "regulation.hpp"
#include "store.hpp"
#include "support/core/errors.hpp"
#include "support/system/fs.hpp"
#include "support/json/pyfmt.hpp"
#include "support/text/text.hpp"

namespace vodoziv {

namespace ds = qavo::platform::qavo_datastore;

namespace {

// Collapses each run of newlines, carriage returns, tabs and spaces into one space and drops
// leading and trailing runs, then cuts to `max_bytes` and appends "...". For example, "  a\n\n b "
// gives "a b".
std::string excerpt(const std::string& text, size_t max_bytes) {
    std::string out;
    bool space = false;
    for (char c : text) {
        if (c == '\n' || c == '\r' || c == '\t' || c == ' ') {
            space = !out.empty();
            continue;
        }
        if (space) out.push_back(' ');
        space = false;
        out.push_back(c);
    }
    if (out.size() <= max_bytes) return out;
    const size_t cut = qavo::support::text::floor_char_boundary(out, max_bytes);  // whole characters only
    return out.substr(0, cut) + "...";
}

/// About `max_bytes` of the text, starting a little before a query word it holds.
std::string excerpt_around(const std::string& text, const std::string& query, size_t max_bytes) {
    // The limit is one no text reaches, so this call only flattens whitespace and never cuts.
    std::string flat = excerpt(text, std::string::npos - 4);
    std::string lower = qavo::support::text::ascii_lower(flat);
    // The longest query word the text holds is the likeliest to be the one that matters.
    size_t first = std::string::npos, best_length = 0;
    std::string word;
    auto consider = [&] {
        // Words under three bytes are skipped. Matching uses ASCII-lowered text, so non-ASCII
        // bytes compare as they stand. A word as long as the best so far wins only when it is
        // found earlier.
        size_t at = word.size() >= 3 ? lower.find(qavo::support::text::ascii_lower(word)) : std::string::npos;
        if (at != std::string::npos && (word.size() > best_length || (word.size() == best_length && at < first))) {
            first = at;
            best_length = word.size();
        }
        word.clear();
    };
    // Alphanumeric and non-ASCII bytes build a word, and any other byte ends it. The call after
    // the loop handles the last word.
    for (unsigned char c : query) {
        if (std::isalnum(c) || c >= 0x80) word.push_back(static_cast<char>(c));
        else consider();
    }
    consider();
    // A match inside the first third of the window shows from the text's start. With 300 bytes, a
    // match at byte 90 (under 100) gives the plain excerpt.
    if (first == std::string::npos || first < max_bytes / 3) return excerpt(flat, max_bytes);
    // The search for a space starts a quarter window before the match. Since `first` is at least a
    // third of the window here, the subtraction cannot wrap. For example, a match at 500 with 300
    // bytes searches back from 425 and starts just after the space found.
    size_t start = lower.rfind(' ', first - max_bytes / 4);
    start = start == std::string::npos ? 0 : start + 1;
    return "..." + excerpt(flat.substr(start), max_bytes);
}

/// A page number as the host prints it: the integer a metadata value holds, of any size (a
/// float by its whole part), or nullopt.
std::optional<std::string> page_text(const Value& v) {
    // Integers come first. A float is truncated toward zero (3.9 gives "3"). A non-finite value,
    // or one of magnitude 9.2e18 or more, gives nullopt so the cast stays in range.
    if (std::optional<std::string> text = qavo::support::integer_text(v)) return text;
    if (!v.is_number_float()) return std::nullopt;
    const double d = v.get<double>();
    if (!std::isfinite(d) || std::fabs(d) >= 9.2e18) return std::nullopt;
    return std::to_string(static_cast<long long>(d));
}

/// True when the integer written `a` is less than the one written `b`.
bool less_page(const std::string& a, const std::string& b) {
    // Compares decimal strings without parsing them, so numbers of any length order correctly.
    // Negatives come first, then shorter positives ("9" before "10") or longer negatives ("-10"
    // before "-9"), then plain string order at equal length.
    const bool a_negative = a.front() == '-', b_negative = b.front() == '-';
    if (a_negative != b_negative) return a_negative;
    if (a.size() != b.size()) return a_negative ? a.size() > b.size() : a.size() < b.size();
    return a_negative ? a > b : a < b;
}

SearchHit to_hit(const ds::ScoredChunk& scored) {
    SearchHit hit;
    hit.text = scored.chunk.content;
    hit.score = scored.score;
    const Value& m = scored.chunk.metadata;
    // `source_path` is used as given. Otherwise only the base name of `source` is kept.
    if (m.contains("source_path") && m["source_path"].is_string()) hit.source = m["source_path"].get<std::string>();
    else if (m.contains("source") && m["source"].is_string())
        hit.source = qavo::support::fs::base_name(m["source"].get<std::string>());
    // Across the positions, `page` becomes the smallest page number and `last_page` the largest.
    // Entries without a readable page number are skipped.
    if (m.contains("position") && m["position"].is_array()) {
        for (const auto& p : m["position"]) {
            if (!p.is_object() || !p.contains("page_number")) continue;
            const std::optional<std::string> n = page_text(p["page_number"]);
            if (!n) continue;
            if (!hit.page || less_page(*n, *hit.page)) hit.page = n;
            if (!hit.last_page || less_page(*hit.last_page, *n)) hit.last_page = n;
        }
        // A chunk on one page keeps no last page, so `format_hit` prints "page N" and not a range.
        if (hit.page && hit.last_page == hit.page) hit.last_page.reset();
    }
    // The top-level page number is read only when no position gave one.
    if (!hit.page && m.contains("page_number")) hit.page = page_text(m["page_number"]);
    // Order is title, then heading 1 to 6. Empty ones are skipped, and each is flattened and cut
    // to 80 bytes.
    for (const char* key : {"title", "heading 1", "heading 2", "heading 3", "heading 4", "heading 5", "heading 6"})
        if (m.contains(key) && m[key].is_string() && !m[key].get<std::string>().empty())
            hit.headings.push_back(excerpt(m[key].get<std::string>(), 80));
    return hit;
}

}  // namespace

std::vector<SearchHit> search(const StoreOptions& store, const std::string& query, long long limit) {
    if (!qavo::support::fs::exists(store.path))
        throw qavo::support::FileNotFoundError("no store at " + store.path + " (run 'vodoziv ingest' first)");
    ds::SQLiteDataStore db(store.path, store.index_name, 30.0, /*read_only=*/true);
    qavo::platform::qavo_inference::EMInvokerPtr invoker;
    // Without embedding options the invoker stays empty.
    if (store.embeddings)
        invoker = qavo::platform::qavo_inference::build_em_invoker_from_kwargs(em_invoker_kwargs(*store.embeddings));
    std::vector<SearchHit> hits;
    for (const auto& s : db.search(query, limit, invoker)) {
        hits.push_back(to_hit(s));
        hits.back().excerpt = excerpt_around(s.chunk.content, query, 300);
        hits.back().citation = regulation_citation(s.chunk.metadata, query);
    }
    return hits;
}

std::string format_hit(size_t rank, const SearchHit& hit) {
    std::string line = std::to_string(rank) + ". " + (hit.source.empty() ? "(unknown file)" : printable(hit.source));
    if (hit.page && hit.last_page) line += ", pages " + *hit.page + "-" + *hit.last_page;
    else if (hit.page) line += ", page " + *hit.page;
    // A regulation citation replaces the heading trail entirely.
    if (!hit.citation.empty()) {
        line += " - " + hit.citation;
    } else if (!hit.headings.empty()) {
        line += " - ";
        for (size_t i = 0; i < hit.headings.size(); ++i) line += (i ? " > " : "") + printable(hit.headings[i]);
    }
    line += qavo::support::pyfmt::format("  (score %.3f)", {hit.score});
    // A hit with no excerpt, such as one built by hand, shows the first 300 bytes of its text.
    return line + "\n   " + printable(hit.excerpt.empty() ? excerpt(hit.text, 300) : hit.excerpt) + "\n";
}

}  // namespace vodoziv
