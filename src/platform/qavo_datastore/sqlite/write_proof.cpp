// Reading a write back through the full-text index before it commits.
#include "platform/qavo_datastore/sqlite/write_proof.hpp"

#include <algorithm>
#include <string_view>
#include <unordered_map>
#include <unordered_set>

#include "platform/qavo_datastore/sqlite/connection.hpp"
#include "platform/qavo_datastore/sqlite/handle.hpp"
#include "platform/qavo_datastore/sqlite/index_words.hpp"
#include "platform/qavo_datastore/sqlite/schema.hpp"

namespace qavo::platform::qavo_datastore::sqlite_detail {

namespace {

/// How many distinct words of a record's text, from its start, it can be found by: enough that
/// the few words most records of a write share are among them.
constexpr size_t kProofWords = 16;
/// How many words are chosen for the most records they cover before each record left takes a
/// word of its own.
constexpr size_t kSharedWords = 4;

/// The words of a write's records as the index holds them (folded), each numbered once, with
/// a spelling a record's text gives it (the index reads a query's words as it reads a record's,
/// so the text's spelling finds what was indexed).
class WriteWords {
public:
    /// The numbers of the first `kProofWords` distinct words of `text`.
    std::vector<uint32_t> first_words(const IndexWords& words, std::string_view text) {
        std::vector<uint32_t> out;
        ++record_;
        words.each(text, [&](std::string_view folded, size_t start, size_t end) {
            const uint32_t n = number(folded, text.substr(start, end - start));
            if (last_record_[n] == record_) return true;
            last_record_[n] = record_;
            out.push_back(n);
            return out.size() < kProofWords;
        });
        return out;
    }

    size_t size() const { return spelling_.size(); }
    std::string_view folded(uint32_t n) const { return *folded_[n]; }
    std::string_view spelling(uint32_t n) const { return spelling_[n]; }

private:
    struct Hash {
        using is_transparent = void;
        size_t operator()(std::string_view s) const { return std::hash<std::string_view>()(s); }
    };

    uint32_t number(std::string_view folded, std::string_view written) {
        auto it = numbers_.find(folded);
        if (it == numbers_.end()) {
            it = numbers_.emplace(std::string(folded), static_cast<uint32_t>(spelling_.size())).first;
            folded_.push_back(&it->first);
            spelling_.push_back(written);
            last_record_.push_back(0);
        }
        return it->second;
    }

    std::unordered_map<std::string, uint32_t, Hash, std::equal_to<>> numbers_;
    std::vector<const std::string*> folded_;  // keys of numbers_, whose nodes stay put
    std::vector<std::string_view> spelling_;
    std::vector<uint32_t> last_record_;  // by word: the last record it was counted for
    uint32_t record_ = 0;
};

/// Words that the records hold between them (`held`: each record's words), so that each record
/// holds one of them, and as few as it takes to look up: the word most records hold (of equal
/// counts, the first in byte order), then the word most of the records left hold, up to
/// `kSharedWords` of them; each record left then by the word most of those left share.
std::vector<std::string_view> covering_words(const WriteWords& words, const std::vector<std::vector<uint32_t>>& held) {
    std::vector<const std::vector<uint32_t>*> left;
    for (const auto& record : held)
        if (!record.empty()) left.push_back(&record);
    std::vector<uint32_t> records(words.size());  // by word: the records left that hold it
    auto count = [&] {
        std::fill(records.begin(), records.end(), 0);
        for (const auto* record : left)
            for (uint32_t w : *record) ++records[w];
    };
    auto better = [&](uint32_t a, uint32_t b) {  // a holds more records left than b
        return records[a] != records[b] ? records[a] > records[b] : words.folded(a) < words.folded(b);
    };
    auto most_shared = [&](const std::vector<uint32_t>& record) {
        uint32_t best = record.front();
        for (uint32_t w : record)
            if (better(w, best)) best = w;
        return best;
    };
    std::vector<uint32_t> chosen;
    for (size_t round = 0; round < kSharedWords && left.size() > 1; ++round) {
        count();
        uint32_t best = most_shared(*left.front());
        for (const auto* record : left)
            if (const uint32_t w = most_shared(*record); better(w, best)) best = w;
        if (records[best] < 2) break;
        chosen.push_back(best);
        std::erase_if(left, [&](const std::vector<uint32_t>* record) {
            return std::find(record->begin(), record->end(), best) != record->end();
        });
    }
    count();
    for (const auto* record : left) chosen.push_back(most_shared(*record));
    std::sort(chosen.begin(), chosen.end());
    chosen.erase(std::unique(chosen.begin(), chosen.end()), chosen.end());
    std::vector<std::string_view> out;
    out.reserve(chosen.size());
    for (uint32_t w : chosen) out.push_back(words.spelling(w));
    return out;
}

[[noreturn]] void not_given_back(const Connection& c, const std::string& id) {
    const std::string found = "the full-text index does not give back record '" + id + "' once written";
    throw UnnamedDamage(damaged_store(c.path, found, StoreUse::Write).message(), found);
}

}  // namespace

void prove_written(Connection& c, const std::string& fts, const std::vector<qavo::platform::qavo_core::Chunk>& chunks,
                   const std::vector<std::string_view>& indexed, const std::vector<int64_t>& rids, WordMarks marks) {
    if (chunks.empty()) return;
    // A record written twice in one write holds its last text.
    std::unordered_map<int64_t, size_t> last;
    for (size_t i = 0; i < chunks.size(); ++i) last[rids[i]] = i;
    WriteWords written;
    std::vector<std::vector<uint32_t>> held(chunks.size());
    int64_t low = INT64_MAX, high = INT64_MIN;
    for (const auto& [rid, i] : last) {
        held[i] = written.first_words(index_words(c, marks), indexed[i]);
        if (held[i].empty()) continue;
        low = std::min(low, rid);
        high = std::max(high, rid);
    }
    const std::vector<std::string_view> words = covering_words(written, held);
    if (words.empty()) return;
    std::string match;
    for (std::string_view word : words) match.append(match.empty() ? "\"" : " OR \"").append(word).push_back('"');
    const std::string sql = "SELECT rowid FROM " + sql_name(fts) + " WHERE " + sql_name(fts) + " MATCH ?1 AND rowid BETWEEN ?2 AND ?3";
    sqlite3_stmt* s = c.kept(sql);
    bind_text(c.db(), s, 1, match, "checking the written records in the full-text index", SQLITE_STATIC);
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
