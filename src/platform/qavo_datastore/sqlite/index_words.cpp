// The index's own tokenizer, reached through SQLite's full-text engine.
#include "platform/qavo_datastore/sqlite/index_words.hpp"

#include <sqlite3.h>

#include <string>
#include <vector>

#include "platform/qavo_datastore/sqlite/handle.hpp"
#include "platform/qavo_datastore/sqlite/schema.hpp"

namespace qavo::platform::qavo_datastore::sqlite_detail {

// Asks SQLite for its FTS5 API: the fts5() SQL function writes the API's address through a pointer
// bound with the "fts5_api_ptr" type, so the step's result is not checked, only whether `api` was
// filled in.
fts5_api* fts5_of(sqlite3* db) {
    fts5_api* api = nullptr;
    StmtPtr s = prepare(db, "SELECT fts5(?1)", "reaching the full-text engine");
    sqlite3_bind_pointer(s.get(), 1, &api, "fts5_api_ptr", nullptr);
    sqlite3_step(s.get());
    if (api == nullptr) throw StoreError("this SQLite has no full-text engine (FTS5)");
    return api;
}

// Owns the tokenizer's method table and the instance made from it; the instance is deleted only if
// xCreate made one.
struct IndexWords::Tokenizer {
    fts5_tokenizer methods{};
    Fts5Tokenizer* handle = nullptr;
    ~Tokenizer() {
        if (handle) methods.xDelete(handle);
    }
};

// `tokenizer(marks)` gives the tokenizer's name first, then its arguments, the same list the index
// was made with, so that words come out as the index holds them.
IndexWords::IndexWords(sqlite3* db, WordMarks marks) : tokenizer_(std::make_unique<Tokenizer>()) {
    fts5_api* api = fts5_of(db);
    void* context = nullptr;
    const std::vector<std::string> named = tokenizer(marks);
    int rc = api->xFindTokenizer(api, named[0].c_str(), &context, &tokenizer_->methods);
    if (rc != SQLITE_OK) raise_sqlite(db, rc, "finding the full-text index's tokenizer");
    std::vector<const char*> arguments;
    for (size_t i = 1; i < named.size(); ++i) arguments.push_back(named[i].c_str());
    rc = tokenizer_->methods.xCreate(context, arguments.data(), static_cast<int>(arguments.size()), &tokenizer_->handle);
    if (rc != SQLITE_OK) raise_sqlite(db, rc, "making the full-text index's tokenizer");
}

IndexWords::~IndexWords() = default;


// Folding keeps every byte where it stood, so a word's offsets in `folded` are its offsets in
// `text`.
bool fold_ascii(std::string_view text, std::string& folded, size_t* words, Kernel kernel) {
    folded.resize(text.size());
    // Through plain pointers: a byte written through the string could alias its own fields.
    const auto* in = reinterpret_cast<const unsigned char*>(text.data());
    char* out = folded.data();
    const size_t n = text.size();
    size_t i = 0, starts = 0;
    bool in_word = false;  // the byte before `i` is part of a word
#if defined(__SSE2__)
    // Sixteen bytes at a time.
    __m128i beyond = _mm_setzero_si128();
    const __m128i space = _mm_set1_epi8(' ');
    // Each block ORs its bytes into `beyond`; a byte from 0x80 on sets its high bit, which the
    // check after the loop tests.
    for (; kernel != Kernel::Portable && i + 16 <= n; i += 16) {
        const __m128i c = _mm_loadu_si128(reinterpret_cast<const __m128i*>(in + i));
        beyond = _mm_or_si128(beyond, c);
        __m128i lower;
        const __m128i word = ascii_word_lanes(c, lower);
        // Word lanes take the lower-cased byte and the other lanes take a space, which matches
        // what `kAsciiWordBytes` gives in the plain loop.
        _mm_storeu_si128(reinterpret_cast<__m128i*>(out + i), _mm_or_si128(_mm_and_si128(word, lower), _mm_andnot_si128(word, space)));
        // A word begins at a byte of a word after one that is none.
        const unsigned mask = static_cast<unsigned>(_mm_movemask_epi8(word));
        // A word starts at a set bit whose lower neighbour is clear, and bit 0 looks at the last
        // block's final byte. For mask 0b0110 with `in_word` false: mask<<1 is 0b1100, its
        // complement ANDed with mask leaves 0b0010, so one start.
        starts += bits_set16(mask & ~((mask << 1) | (in_word ? 1u : 0u)) & 0xffffu);
        in_word = (mask >> 15) != 0;
    }
    // Returns before the tail loop, with `words` left untouched.
    if (_mm_movemask_epi8(beyond) != 0) return false;
#else
    (void)kernel;
#endif
    unsigned char bytes = 0;
    for (; i < n; ++i) {
        bytes |= in[i];
        out[i] = kAsciiWordBytes[in[i]];
        const bool word = out[i] != ' ';
        starts += word && !in_word;
        in_word = word;
    }
    if (words) *words = starts;
    return bytes < 0x80;
}

void IndexWords::each(std::string_view text, const std::function<bool(std::string_view word, size_t start, size_t end)>& word) const {
    if (text.empty()) return;
    // Most texts are of ASCII alone, whose words are read several times faster here.
    if (std::string folded; fold_ascii(text, folded)) {
        each_folded_word(folded, word);
        return;
    }
    tokenize(text, word);
}

void IndexWords::tokenize(std::string_view text, const std::function<bool(std::string_view word, size_t start, size_t end)>& word) const {
    if (text.empty()) return;
    // The callback maps false to SQLITE_DONE, which makes FTS5 stop tokenizing; the check below
    // does not count that as an error.
    auto call = [](void* context, int, const char* token, int size, int start, int end) -> int {
        return (*static_cast<const std::function<bool(std::string_view, size_t, size_t)>*>(context))(
                   std::string_view(token, size), static_cast<size_t>(start), static_cast<size_t>(end))
                   ? SQLITE_OK
                   : SQLITE_DONE;
    };
    // xTokenize takes a void* context, so constness is cast away here; the callback reads `word`
    // only through a const pointer.
    const int rc = tokenizer_->methods.xTokenize(tokenizer_->handle, const_cast<std::function<bool(std::string_view, size_t, size_t)>*>(&word),
                                                 FTS5_TOKENIZE_DOCUMENT, text.data(), static_cast<int>(text.size()), call);
    if (rc != SQLITE_OK && rc != SQLITE_DONE) throw StoreError(std::string("reading words for the full-text index: ") + sqlite3_errstr(rc));
}

}  // namespace qavo::platform::qavo_datastore::sqlite_detail
