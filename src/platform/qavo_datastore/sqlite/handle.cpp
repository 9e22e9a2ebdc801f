// SQLite handles: opening, statements, and the one mapping of SQLite's answers to store errors.
#include "platform/qavo_datastore/sqlite/handle.hpp"

#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <filesystem>
#include <thread>

#include "support/net/url.hpp"

namespace qavo::platform::qavo_datastore::sqlite_detail {

bool is_damage_code(int rc) {
    const int primary = rc & 0xff;
    return primary == SQLITE_CORRUPT || primary == SQLITE_NOTADB;
}

StoreDamagedError damaged_store(const std::string& path, const std::string& found, StoreUse use) {
    std::string text = path + " is damaged (" + found + ")";
    switch (use) {
        case StoreUse::Write: text += "; nothing was written to it, and it is as it was"; break;
        case StoreUse::Read: text += "; it cannot be read"; break;
        case StoreUse::Open: text += "; it was left as it was"; break;
    }
    text += ". Ingest the documents again into a new store: they, not this file, are the source of its chunks";
    return StoreDamagedError(text, found);
}

namespace {

/// True when SQLite's answer `code` (an extended code) on `db` keeps a reader who may not write
/// the files beside the store out for a moment (see ReaderKeptOut): only on a connection whose
/// store file is open for reading, where "unable to open" and "attempt to write" are about the
/// log and its index (the log gone since the connection was opened, which SQLite would then
/// make; an index not there yet; one a writer has not set up).
bool keeps_reader_out(sqlite3* db, int code) {
    if (!db || sqlite3_db_readonly(db, "main") != 1) return false;
    return code == SQLITE_READONLY_DIRECTORY || code == SQLITE_READONLY_CANTINIT || code == SQLITE_READONLY_RECOVERY ||
           code == SQLITE_READONLY_CANTLOCK || (code & 0xff) == SQLITE_CANTOPEN;
}

}  // namespace

[[noreturn]] void raise_sqlite(sqlite3* db, int rc, const std::string& what) {
    const std::string said = db ? sqlite3_errmsg(db) : sqlite3_errstr(rc);
    if (is_damage_code(rc)) {
        std::string found = "SQLite: " + said;
        if (!what.empty()) found += ", while " + what;
        const char* file = db ? sqlite3_db_filename(db, "main") : nullptr;
        const std::string name = file && *file ? file : "the store";
        throw UnnamedDamage(damaged_store(name, found, StoreUse::Open).message(), found);
    }
    const std::string text = what.empty() ? said : what + ": " + said;
    const int primary = rc & 0xff;
    // The extended code is SQLite's last answer on `db`, which `rc` may not be (a file read
    // through SQLite's own file layer answers on no connection).
    const int extended = db && (sqlite3_extended_errcode(db) & 0xff) == primary ? sqlite3_extended_errcode(db) : rc;
    if (keeps_reader_out(db, extended)) {
        const char* file = sqlite3_db_filename(db, "main");
        throw ReaderKeptOut(text + " (a reader who may not write " + (file && *file ? std::string(file) : "the store") +
                            " cannot read it while the log and shared-memory files beside it are not set up for "
                            "readers, as while a writer begins or ends)");
    }
    if (primary == SQLITE_BUSY || primary == SQLITE_LOCKED) throw StoreConnectionTimeout(text);
    if (primary == SQLITE_CANTOPEN) throw StoreConnectionError(text);
    throw StoreError(text);
}

std::chrono::milliseconds busy_pause(int attempt) { return std::chrono::milliseconds(std::min(5 + 5 * attempt, 50)); }

[[noreturn]] void kept_out_too_long(const ReaderKeptOut& e, double timeout) {
    char seconds[32];
    std::snprintf(seconds, sizeof seconds, "%g", std::max(0.0, timeout));
    throw StoreConnectionTimeout(std::string(e.what()) + "; tried again for " + seconds + " s, the store's timeout");
}

void retry_while_busy(double timeout, const std::function<void()>& step) {
    // Two processes opening a new store at once race for the switch to the write-ahead log;
    // SQLite may answer the loser "database is locked" at once, without waiting on the busy
    // handler.
    const auto deadline = std::chrono::steady_clock::now() +
                          std::chrono::milliseconds(static_cast<int64_t>(std::max(0.0, timeout) * 1000));
    for (int attempt = 0;; ++attempt) {
        try {
            step();
            return;
        } catch (const ReaderKeptOut& e) {
            if (std::chrono::steady_clock::now() >= deadline) kept_out_too_long(e, timeout);
        } catch (const StoreConnectionTimeout&) {
            if (std::chrono::steady_clock::now() >= deadline) throw;
        }
        std::this_thread::sleep_for(busy_pause(attempt));
    }
}

DbPtr open_database(const std::string& name, int flags, const std::string& what) {
    sqlite3* raw = nullptr;
    const int rc = sqlite3_open_v2(name.c_str(), &raw, flags | SQLITE_OPEN_NOMUTEX, nullptr);
    DbPtr db(raw);
    if (rc != SQLITE_OK) raise_sqlite(raw, rc, what);
    return db;
}

DbPtr try_open_database(const std::string& name, int flags) {
    sqlite3* raw = nullptr;
    const int rc = sqlite3_open_v2(name.c_str(), &raw, flags | SQLITE_OPEN_NOMUTEX, nullptr);
    DbPtr db(raw);
    return rc == SQLITE_OK ? std::move(db) : nullptr;
}

StmtPtr prepare(sqlite3* db, std::string_view sql, const std::string& what) {
    sqlite3_stmt* s = nullptr;
    const int rc = sqlite3_prepare_v2(db, sql.data(), static_cast<int>(sql.size()), &s, nullptr);
    StmtPtr out(s);
    if (rc != SQLITE_OK) raise_sqlite(db, rc, what);
    return out;
}

void exec(sqlite3* db, const std::string& sql, const std::string& what) {
    const int rc = sqlite3_exec(db, sql.c_str(), nullptr, nullptr, nullptr);
    if (rc != SQLITE_OK) raise_sqlite(db, rc, what);
}

bool try_exec(sqlite3* db, const char* sql) { return sqlite3_exec(db, sql, nullptr, nullptr, nullptr) == SQLITE_OK; }

void check_bound(sqlite3* db, int rc, std::string_view what, std::optional<size_t> bytes) {
    if (rc == SQLITE_OK) return;
    if ((rc & 0xff) == SQLITE_TOOBIG) {
        const int limit = sqlite3_limit(db, SQLITE_LIMIT_LENGTH, -1);
        throw StoreError(std::string(what) + ": a value" + (bytes ? " of " + std::to_string(*bytes) + " bytes" : "") +
                         " is longer than the " + std::to_string(limit) + " bytes SQLite takes");
    }
    raise_sqlite(db, rc, std::string(what));
}

void bind_text(sqlite3* db, sqlite3_stmt* s, int index, std::string_view text, std::string_view what,
               sqlite3_destructor_type lifetime) {
    // A view of nothing has no address, which SQLite would take for NULL.
    const int rc = sqlite3_bind_text64(s, index, text.data() ? text.data() : "", text.size(), lifetime, SQLITE_UTF8);
    if (rc != SQLITE_OK) check_bound(db, rc, what, text.size());
}

void bind_blob(sqlite3* db, sqlite3_stmt* s, int index, const void* data, size_t size, std::string_view what,
               sqlite3_destructor_type lifetime) {
    const int rc = sqlite3_bind_blob64(s, index, data, size, lifetime);
    if (rc != SQLITE_OK) check_bound(db, rc, what, size);
}

std::string_view column_view(sqlite3_stmt* s, int column) {
    const unsigned char* text = sqlite3_column_text(s, column);
    return text ? std::string_view(reinterpret_cast<const char*>(text), static_cast<size_t>(sqlite3_column_bytes(s, column)))
                : std::string_view();
}

int point_blob(BlobPtr& blob, sqlite3* db, const std::string& table, const char* column, int64_t rowid, bool writable) {
    sqlite3_blob* raw = blob.release();
    const int rc = raw ? sqlite3_blob_reopen(raw, rowid) : sqlite3_blob_open(db, "main", table.c_str(), column, rowid, writable ? 1 : 0, &raw);
    blob.reset(raw);
    return rc;
}

bool table_exists(sqlite3* db, const std::string& name) {
    StmtPtr s = prepare(db, kTableExistsSql, "reading the store's tables");
    bind_text(db, s.get(), 1, name, "reading the store's tables", SQLITE_TRANSIENT);
    int rc = sqlite3_step(s.get());
    if (rc != SQLITE_ROW && rc != SQLITE_DONE) raise_sqlite(db, rc, "reading the store's tables");
    return rc == SQLITE_ROW;
}

std::string plain_uri(const std::string& path) {
    // What a URI reads as its query, its fragment or an escape, and the control characters.
    static const support::url::EscapedBytes escaped = [] {
        support::url::EscapedBytes bytes;
        for (size_t c = 0; c < 256; ++c) bytes[c] = c == '?' || c == '#' || c == '%' || c < 0x20;
        return bytes;
    }();
    return "file:" + support::url::percent_encode(path, escaped) + "?mode=ro";
}

bool folder_writable(const std::string& path) {
    std::filesystem::path folder = std::filesystem::path(path).parent_path();
    if (folder.empty()) folder = ".";
    return ::access(folder.c_str(), W_OK) == 0;
}

bool reads_as_immutable(const std::string& path) {
    if (::access(path.c_str(), W_OK) == 0 && folder_writable(path)) return false;
    std::error_code ec;
    return !std::filesystem::exists(path + "-wal", ec) && !std::filesystem::exists(path + "-journal", ec);
}

}  // namespace qavo::platform::qavo_datastore::sqlite_detail
