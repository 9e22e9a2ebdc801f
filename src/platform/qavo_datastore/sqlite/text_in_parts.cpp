// A text written into its row in parts, through SQLite's incremental blob writes.
#include "platform/qavo_datastore/sqlite/text_in_parts.hpp"

#include <cstdlib>
#include <memory>
#include <new>

#include "platform/qavo_datastore/sqlite/handle.hpp"
#include "support/core/errors.hpp"

namespace qavo::platform::qavo_datastore::sqlite_detail {

namespace {

/// A text of `size` zero bytes to bind where a text written in parts goes. Its memory is asked
/// of the system zeroed and only ever read, so that it costs next to nothing until SQLite copies
/// it into the row.
class ZeroText {
public:
    explicit ZeroText(size_t size) : data_(static_cast<char*>(std::calloc(size == 0 ? 1 : size, 1))), size_(size) {
        if (data_ == nullptr) throw std::bad_alloc();
    }
    ~ZeroText() { std::free(data_); }
    ZeroText(const ZeroText&) = delete;
    ZeroText& operator=(const ZeroText&) = delete;

    const char* data() const { return data_; }
    size_t size() const { return size_; }

private:
    char* data_;
    size_t size_;
};

}  // namespace

void write_text_in_parts(sqlite3* db, const std::string& table, const std::string& key_column, const std::string& key,
                         const char* column, const qavo_core::TextInParts& text, const std::string& what) {
    StmtPtr find = prepare(db, "SELECT rowid FROM \"" + table + "\" WHERE \"" + key_column + "\" = ?", what);
    bind_text(db, find.get(), 1, key, what);
    int rc = sqlite3_step(find.get());
    if (rc != SQLITE_ROW) raise_sqlite(db, rc == SQLITE_DONE ? SQLITE_NOTFOUND : rc, what);
    const sqlite3_int64 rowid = sqlite3_column_int64(find.get(), 0);
    find.reset();
    {
        // A single row's update copies the value once, into the row (a statement over many rows
        // copies it more often).
        StmtPtr set = prepare(db, "UPDATE \"" + table + "\" SET \"" + column + "\" = ? WHERE rowid = ?", what);
        const ZeroText zeros(text.size);
        bind_text(db, set.get(), 1, std::string_view(zeros.data(), zeros.size()), what);
        check_bound(db, sqlite3_bind_int64(set.get(), 2, rowid), what);
        rc = sqlite3_step(set.get());
        if (rc != SQLITE_DONE) raise_sqlite(db, rc, what);
    }

    sqlite3_blob* opened = nullptr;
    rc = sqlite3_blob_open(db, "main", table.c_str(), column, rowid, 1, &opened);
    BlobPtr blob(opened);
    if (rc != SQLITE_OK) raise_sqlite(db, rc, what);
    if (static_cast<size_t>(sqlite3_blob_bytes(opened)) != text.size)
        throw support::ValueError(what + ": the stored text is not of the size given for it");

    // Small parts are gathered so that each write covers many pages.
    constexpr size_t kWrite = size_t{1} << 20;
    std::string gathered;
    size_t at = 0;
    auto put = [&](std::string_view bytes) {
        if (at + bytes.size() > text.size)
            throw support::ValueError(what + ": the text's parts are longer than its size");
        rc = sqlite3_blob_write(opened, bytes.data(), static_cast<int>(bytes.size()), static_cast<int>(at));
        if (rc != SQLITE_OK) raise_sqlite(db, rc, what);
        at += bytes.size();
    };
    text.parts([&](std::string_view part) {
        if (gathered.size() + part.size() < kWrite) {
            gathered.append(part);
            return;
        }
        if (!gathered.empty()) put(gathered);
        gathered.clear();
        while (part.size() >= kWrite) {
            put(part.substr(0, kWrite));
            part.remove_prefix(kWrite);
        }
        gathered.append(part);
    });
    if (!gathered.empty()) put(gathered);
    if (at != text.size) throw support::ValueError(what + ": the text's parts are shorter than its size");
    rc = sqlite3_blob_close(blob.release());
    if (rc != SQLITE_OK) raise_sqlite(db, rc, what);
}

}  // namespace qavo::platform::qavo_datastore::sqlite_detail
