// The index's own tokenizer, reached through SQLite's full-text engine.
#include "platform/qavo_datastore/sqlite/index_words.hpp"

#include <sqlite3.h>

#include <string>

#include "platform/qavo_datastore/sqlite/handle.hpp"

namespace qavo::platform::qavo_datastore::sqlite_detail {

fts5_api* fts5_of(sqlite3* db) {
    fts5_api* api = nullptr;
    StmtPtr s = prepare(db, "SELECT fts5(?1)", "reaching the full-text engine");
    sqlite3_bind_pointer(s.get(), 1, &api, "fts5_api_ptr", nullptr);
    sqlite3_step(s.get());
    if (api == nullptr) throw StoreError("this SQLite has no full-text engine (FTS5)");
    return api;
}

struct IndexWords::Tokenizer {
    fts5_tokenizer methods{};
    Fts5Tokenizer* handle = nullptr;
    ~Tokenizer() {
        if (handle) methods.xDelete(handle);
    }
};

IndexWords::IndexWords(sqlite3* db) : tokenizer_(std::make_unique<Tokenizer>()) {
    fts5_api* api = fts5_of(db);
    void* context = nullptr;
    int rc = api->xFindTokenizer(api, "unicode61", &context, &tokenizer_->methods);
    if (rc != SQLITE_OK) raise_sqlite(db, rc, "finding the full-text index's tokenizer");
    const char* arguments[] = {"remove_diacritics", "2"};
    rc = tokenizer_->methods.xCreate(context, arguments, 2, &tokenizer_->handle);
    if (rc != SQLITE_OK) raise_sqlite(db, rc, "making the full-text index's tokenizer");
}

IndexWords::~IndexWords() = default;

bool fold_ascii(std::string_view text, std::string& folded) {
    folded.resize(text.size());
    // Through plain pointers: a byte written through the string could alias its own fields.
    const auto* in = reinterpret_cast<const unsigned char*>(text.data());
    char* out = folded.data();
    const size_t n = text.size();
    unsigned char bytes = 0;
    for (size_t i = 0; i < n; ++i) {
        bytes |= in[i];
        out[i] = kAsciiWordBytes[in[i]];
    }
    return bytes < 0x80;
}

void IndexWords::each(std::string_view text, const std::function<bool(std::string_view word, size_t start, size_t end)>& word) const {
    if (text.empty()) return;
    // Most texts are of ASCII alone, whose words are read several times faster here.
    if (std::string folded; fold_ascii(text, folded)) {
        for (size_t at = 0, n = folded.size(); at < n;) {
            if (folded[at] == ' ') {
                ++at;
                continue;
            }
            const size_t start = at;
            while (at < n && folded[at] != ' ') ++at;
            if (!word(std::string_view(folded).substr(start, at - start), start, at)) return;
        }
        return;
    }
    auto call = [](void* context, int, const char* token, int size, int start, int end) -> int {
        return (*static_cast<const std::function<bool(std::string_view, size_t, size_t)>*>(context))(
                   std::string_view(token, size), static_cast<size_t>(start), static_cast<size_t>(end))
                   ? SQLITE_OK
                   : SQLITE_DONE;
    };
    const int rc = tokenizer_->methods.xTokenize(tokenizer_->handle, const_cast<std::function<bool(std::string_view, size_t, size_t)>*>(&word),
                                                 FTS5_TOKENIZE_DOCUMENT, text.data(), static_cast<int>(text.size()), call);
    if (rc != SQLITE_OK && rc != SQLITE_DONE) throw StoreError(std::string("reading words for the full-text index: ") + sqlite3_errstr(rc));
}

}  // namespace qavo::platform::qavo_datastore::sqlite_detail
