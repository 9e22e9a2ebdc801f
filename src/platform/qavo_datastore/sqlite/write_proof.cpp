// Reading a write back through the full-text index before it commits.
#include "platform/qavo_datastore/sqlite/write_proof.hpp"

#include <algorithm>
#include <string_view>
#include <unordered_map>

#include "platform/qavo_datastore/sqlite/connection.hpp"
#include "platform/qavo_datastore/sqlite/damage.hpp"
#include "platform/qavo_datastore/sqlite/index_words.hpp"

namespace qavo::platform::qavo_datastore::sqlite_detail {

namespace {

/// How much of a record's text is read for the words it is looked up by.
constexpr size_t kProofBytes = 4096;
/// How many words of each record are looked up.
constexpr size_t kProofWords = 2;

/// The longest words of `text` (at most `kProofWords`, distinct), as written in the text: the
/// index reads a query's words as it reads a record's, so the text's own spelling is what finds
/// it. A word that the reading cut off at `kProofBytes` is left out.
std::vector<std::string_view> proof_words(const IndexWords& words, std::string_view text) {
    size_t cut = std::min(text.size(), kProofBytes);
    while (cut < text.size() && cut > 0 && (static_cast<unsigned char>(text[cut]) & 0xC0) == 0x80) --cut;
    const std::string_view read = text.substr(0, cut);
    std::vector<std::pair<std::string_view, std::string_view>> best;  // (folded, as written)
    words.each(read, [&](std::string_view folded, size_t start, size_t end) {
        if (end >= read.size() && read.size() < text.size()) return;
        for (const auto& held : best)
            if (held.first == folded) return;
        best.emplace_back(folded, read.substr(start, end - start));
        std::stable_sort(best.begin(), best.end(),
                         [](const auto& a, const auto& b) { return a.first.size() > b.first.size(); });
        if (best.size() > kProofWords) best.pop_back();
    });
    std::vector<std::string_view> out;
    for (const auto& held : best) out.push_back(held.second);
    return out;
}

}  // namespace

void prove_written(Connection& c, const std::string& table, const std::string& fts,
                   const std::vector<qavo::platform::qavo_core::Chunk>& chunks) {
    if (chunks.empty()) return;
    if (!c.words) c.words = std::make_shared<IndexWords>(c.db());
    // A record written twice in one write holds its last text.
    std::unordered_map<std::string_view, size_t> last;
    for (size_t i = 0; i < chunks.size(); ++i) last[chunks[i].id] = i;
    const std::string sql = "SELECT 1 FROM \"" + fts + "\" WHERE \"" + fts + "\" MATCH ?1 AND rowid = (SELECT rid FROM \"" +
                            table + "\" WHERE id = ?2)";
    std::string phrase;
    for (size_t i = 0; i < chunks.size(); ++i) {
        if (last[chunks[i].id] != i) continue;
        const auto& chunk = chunks[i];
        for (std::string_view word : proof_words(*c.words, chunk.content)) {
            phrase.assign(1, '"').append(word).push_back('"');
            sqlite3_stmt* s = c.kept(sql);
            sqlite3_bind_text(s, 1, phrase.data(), static_cast<int>(phrase.size()), SQLITE_STATIC);
            sqlite3_bind_text(s, 2, chunk.id.data(), static_cast<int>(chunk.id.size()), SQLITE_STATIC);
            const int rc = sqlite3_step(s);
            sqlite3_reset(s);
            if (rc == SQLITE_ROW) continue;
            if (rc != SQLITE_DONE) raise_sqlite(c.db(), rc, "reading back record '" + chunk.id + "' through the full-text index");
            const std::string found = "the full-text index does not give back record '" + chunk.id +
                                      "' under its word '" + std::string(word) + "' once written";
            throw UnnamedDamage(damaged_store(c.path, found, StoreUse::Write).message(), found);
        }
    }
}

}  // namespace qavo::platform::qavo_datastore::sqlite_detail
