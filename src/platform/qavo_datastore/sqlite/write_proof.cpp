// Reading a write back through the full-text index before it commits.
#include "platform/qavo_datastore/sqlite/write_proof.hpp"

#include <algorithm>
#include <string_view>
#include <unordered_map>
#include <unordered_set>

#include "platform/qavo_datastore/sqlite/connection.hpp"
#include "platform/qavo_datastore/sqlite/damage.hpp"
#include "platform/qavo_datastore/sqlite/index_words.hpp"

namespace qavo::platform::qavo_datastore::sqlite_detail {

namespace {

/// How many words of a record's text, from its start, it can be found by.
constexpr size_t kProofWords = 8;

/// A word as the index holds it (folded), and as the text spells it.
struct Word {
    std::string folded;
    std::string_view written;
};

/// The first `kProofWords` distinct words of `text` as the index holds them, with the text's own
/// spelling (the index reads a query's words as it reads a record's, so the text's spelling
/// finds what was indexed).
std::vector<Word> first_words(const IndexWords& words, std::string_view text) {
    std::vector<Word> out;
    words.each(text, [&](std::string_view folded, size_t start, size_t end) {
        for (const Word& w : out)
            if (w.folded == folded) return true;
        out.push_back({std::string(folded), text.substr(start, end - start)});
        return out.size() < kProofWords;
    });
    return out;
}

/// Words that the records hold between them (`held`: each record's words), so that each record
/// holds one of them: each record is found by the word most records share (of equal counts,
/// the first in byte order), so that a word is looked up once for many records.
std::vector<std::string_view> covering_words(const std::vector<std::vector<Word>>& held) {
    std::unordered_map<std::string_view, size_t> records;  // folded word: records holding it
    for (const auto& words : held)
        for (const Word& w : words) ++records[w.folded];
    std::unordered_map<std::string_view, std::string_view> chosen;  // folded: a spelling
    for (const auto& words : held) {
        const Word* best = nullptr;
        size_t best_count = 0;
        for (const Word& w : words) {
            const size_t count = records[w.folded];
            if (!best || count > best_count || (count == best_count && w.folded < best->folded)) {
                best = &w;
                best_count = count;
            }
        }
        if (best) chosen.emplace(best->folded, best->written);
    }
    std::vector<std::string_view> out;
    out.reserve(chosen.size());
    for (const auto& [folded, spelling] : chosen) out.push_back(spelling);
    return out;
}

[[noreturn]] void not_given_back(const Connection& c, const std::string& id) {
    const std::string found = "the full-text index does not give back record '" + id + "' once written";
    throw UnnamedDamage(damaged_store(c.path, found, StoreUse::Write).message(), found);
}

}  // namespace

void prove_written(Connection& c, const std::string& fts, const std::vector<qavo::platform::qavo_core::Chunk>& chunks,
                   const std::vector<int64_t>& rids) {
    if (chunks.empty()) return;
    // A record written twice in one write holds its last text.
    std::unordered_map<int64_t, size_t> last;
    for (size_t i = 0; i < chunks.size(); ++i) last[rids[i]] = i;
    std::vector<std::vector<Word>> held(chunks.size());
    int64_t low = INT64_MAX, high = INT64_MIN;
    for (const auto& [rid, i] : last) {
        held[i] = first_words(c.index_words(), chunks[i].content);
        if (held[i].empty()) continue;
        low = std::min(low, rid);
        high = std::max(high, rid);
    }
    const std::vector<std::string_view> words = covering_words(held);
    if (words.empty()) return;
    std::string match;
    for (std::string_view word : words) match.append(match.empty() ? "\"" : " OR \"").append(word).push_back('"');
    const std::string sql = "SELECT rowid FROM \"" + fts + "\" WHERE \"" + fts + "\" MATCH ?1 AND rowid BETWEEN ?2 AND ?3";
    sqlite3_stmt* s = c.kept(sql);
    sqlite3_bind_text(s, 1, match.data(), static_cast<int>(match.size()), SQLITE_STATIC);
    sqlite3_bind_int64(s, 2, low);
    sqlite3_bind_int64(s, 3, high);
    std::unordered_set<int64_t> found;
    int rc;
    while ((rc = sqlite3_step(s)) == SQLITE_ROW) found.insert(sqlite3_column_int64(s, 0));
    sqlite3_reset(s);
    if (rc != SQLITE_DONE) raise_sqlite(c.db(), rc, "reading the records written back through the full-text index");
    for (const auto& [rid, i] : last)
        if (!held[i].empty() && !found.count(rid)) not_given_back(c, chunks[i].id);
}

}  // namespace qavo::platform::qavo_datastore::sqlite_detail
