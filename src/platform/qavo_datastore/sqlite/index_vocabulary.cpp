// An index's vocabulary read through the connection's own view of it (fts5vocab), and what a
// connection keeps of it between searches.
#include "platform/qavo_datastore/sqlite/index_vocabulary.hpp"

#include <unordered_map>

#include "platform/qavo_datastore/sqlite/schema.hpp"

namespace qavo::platform::qavo_datastore::sqlite_detail {

/// What a connection has read of one index's vocabulary, good for as long as the store stands
/// as it stood then (`version`, the connection's data version): the terms each key spells, with
/// their records, and the records holding each word's phrases.
struct IndexVocabulary::Kept {
    int64_t version = -1;
    std::unordered_map<std::string, std::vector<Term>> terms;  // by key: "*" and a stem, or "=" and a word
    std::unordered_map<std::string, int64_t> records;          // by a word's expression
};

/// What the vocabulary keeps on a connection, by full-text table.
struct IndexVocabulary::Part {
    std::unordered_map<std::string, Kept> by_index;
};

IndexVocabulary::IndexVocabulary(Connection& c, const std::string& fts) : c_(c), fts_(fts) {
    if (sqlite3_txn_state(c.db(), "main") == SQLITE_TXN_WRITE) return;
    const int64_t version = c.data_version();
    if (version < 0) return;  // no read transaction, no snapshot to stand for
    Kept& kept = c.part<Part>().by_index[fts];
    if (kept.version != version) kept = Kept{version, {}, {}};
    kept_ = &kept;
}

std::vector<Term> IndexVocabulary::terms(const std::string& key, bool prefix) {
    if (!kept_) return read_terms(key, prefix);
    const std::string kept_key = (prefix ? "*" : "=") + key;
    auto it = kept_->terms.find(kept_key);
    if (it == kept_->terms.end()) it = kept_->terms.emplace(kept_key, read_terms(key, prefix)).first;
    return it->second;
}

int64_t IndexVocabulary::records(const std::string& expression, const std::vector<Term>& terms) {
    if (!kept_) return read_records(terms);
    auto it = kept_->records.find(expression);
    if (it == kept_->records.end()) it = kept_->records.emplace(expression, read_records(terms)).first;
    return it->second;
}

int64_t IndexVocabulary::counted(const std::string& expression) const {
    if (!kept_) return -1;
    const auto it = kept_->records.find(expression);
    return it == kept_->records.end() ? -1 : it->second;
}

void IndexVocabulary::keep_count(const std::string& expression, int64_t docs) {
    if (kept_) kept_->records.emplace(expression, docs);
}

void IndexVocabulary::forget() {
    if (kept_) kept_->version = -1;
}

/// Makes the connection's own view of the index's vocabulary where it has none (a search
/// undone takes the one it made along). It lives in the temporary schema, which even a reader
/// that may not write the store may change.
void IndexVocabulary::create_view() {
    const std::string view = fts_ + "_term_docs";
    if (sqlite3_table_column_metadata(c_.db(), "temp", view.c_str(), nullptr, nullptr, nullptr, nullptr, nullptr, nullptr) ==
        SQLITE_OK)
        return;
    c_.exec_on_temp("CREATE VIRTUAL TABLE IF NOT EXISTS temp." + sql_name(view) + " USING fts5vocab(main, " + sql_name(fts_) +
                    ", row)");
}

std::vector<Term> IndexVocabulary::read_terms(const std::string& key, bool prefix) {
    create_view();
    sqlite3_stmt* next = c_.kept("SELECT term, doc FROM temp." + sql_name(fts_ + "_term_docs") + " WHERE term >= ?1 AND term < ?2 LIMIT " +
                                 std::to_string(kMaxSpelledTerms + 1));
    const Resetting done{next};
    std::string below = key;
    // UTF-8 holds no byte 0xff, so the last byte plus one bounds the key's prefix.
    if (prefix) below.back() = static_cast<char>(static_cast<unsigned char>(below.back()) + 1);
    else below.push_back('\x01');
    bind_text(c_.db(), next, 1, key, "reading the index's words", SQLITE_TRANSIENT);
    bind_text(c_.db(), next, 2, below, "reading the index's words", SQLITE_TRANSIENT);
    std::vector<Term> terms;
    int rc;
    while ((rc = sqlite3_step(next)) == SQLITE_ROW) terms.push_back({std::string(column_view(next, 0)), sqlite3_column_int64(next, 1)});
    if (rc != SQLITE_DONE) raise_sqlite(c_.db(), rc, "reading the index's vocabulary");
    return terms;
}

/// The records of the commonest term, and those holding one of the others without it (found by
/// stepping through the rarer terms' records and looking the commonest up at each, not by
/// reading all of its records again).
int64_t IndexVocabulary::read_records(const std::vector<Term>& terms) {
    size_t common = 0;
    for (size_t t = 1; t < terms.size(); ++t)
        if (terms[t].docs > terms[common].docs) common = t;
    std::string others;
    for (size_t t = 0; t < terms.size(); ++t)
        if (t != common) others += (others.empty() ? "" : " OR ") + term_phrase(terms[t].text);
    const std::string match = "(" + others + ") NOT " + term_phrase(terms[common].text);
    sqlite3_stmt* count = c_.kept("SELECT count(*) FROM " + sql_name(fts_) + " WHERE " + sql_name(fts_) + " MATCH ?1");
    const Resetting done{count};
    bind_text(c_.db(), count, 1, match, "counting the index's words", SQLITE_TRANSIENT);
    const int rc = sqlite3_step(count);
    if (rc != SQLITE_ROW) raise_sqlite(c_.db(), rc, "reading the index's vocabulary");
    return terms[common].docs + sqlite3_column_int64(count, 0);
}

}  // namespace qavo::platform::qavo_datastore::sqlite_detail
