// In-memory and SQLite result caches, and the cache key.
#include "platform/qavo_datastore/cache/hybrid_cache.hpp"

#include <openssl/evp.h>
#include <sqlite3.h>

#include <cstdio>
#include <fstream>

#include "support/errors.hpp"
#include "support/fs.hpp"
#include "support/pyjson.hpp"

namespace qavo::platform::qavo_datastore {
namespace {

using Md = std::unique_ptr<EVP_MD_CTX, decltype(&EVP_MD_CTX_free)>;

void update(EVP_MD_CTX* ctx, std::string_view data) {
    if (EVP_DigestUpdate(ctx, data.data(), data.size()) != 1) throw support::RuntimeError("digest failed");
}

/// Feeds the file's bytes to the digest; false when the file cannot be read.
bool update_with_file(EVP_MD_CTX* ctx, const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    if (!in) return false;
    char buf[1 << 16];
    while (in) {
        in.read(buf, sizeof buf);
        if (in.gcount() > 0) update(ctx, std::string_view(buf, static_cast<size_t>(in.gcount())));
    }
    return in.eof();
}

double unix_now() {
    return std::chrono::duration<double>(std::chrono::system_clock::now().time_since_epoch()).count();
}

}  // namespace

std::string generate_cache_key(const std::string& source, const std::string& prefix) {
    Md ctx(EVP_MD_CTX_new(), &EVP_MD_CTX_free);
    if (!ctx || EVP_DigestInit_ex(ctx.get(), EVP_sha256(), nullptr) != 1)
        throw support::RuntimeError("digest failed");
    // Lengths keep the two parts apart, so no source/prefix pair can imitate another.
    update(ctx.get(), std::to_string(prefix.size()) + ":");
    update(ctx.get(), prefix);
    bool from_file = false;
    if (support::fs::is_regular_file(source)) {
        Md file(EVP_MD_CTX_new(), &EVP_MD_CTX_free);
        EVP_DigestInit_ex(file.get(), EVP_sha256(), nullptr);
        if (update_with_file(file.get(), source)) {
            unsigned char d[EVP_MAX_MD_SIZE];
            unsigned int n = 0;
            EVP_DigestFinal_ex(file.get(), d, &n);
            update(ctx.get(), "file:");
            update(ctx.get(), std::string_view(reinterpret_cast<const char*>(d), n));
            from_file = true;
        }
    }
    if (!from_file) {
        update(ctx.get(), "text:");
        update(ctx.get(), source);
    }
    unsigned char out[EVP_MAX_MD_SIZE];
    unsigned int len = 0;
    EVP_DigestFinal_ex(ctx.get(), out, &len);
    static constexpr char kHex[] = "0123456789abcdef";
    std::string hex;
    hex.reserve(len * 2);
    for (unsigned i = 0; i < len; ++i) {
        hex.push_back(kHex[out[i] >> 4]);
        hex.push_back(kHex[out[i] & 0xF]);
    }
    return hex;
}

// ---- in memory

Value InMemoryCache::retrieve(const std::string& key) {
    std::lock_guard lock(mutex_);
    auto it = entries_.find(key);
    if (it == entries_.end()) return Value();
    if (it->second.expires && *it->second.expires <= std::chrono::steady_clock::now()) {
        entries_.erase(it);
        return Value();
    }
    return it->second.value;
}

void InMemoryCache::store(const std::string& key, const Value& value, std::optional<std::int64_t> ttl) {
    Entry e{value, std::nullopt};
    if (ttl) e.expires = std::chrono::steady_clock::now() + std::chrono::seconds(*ttl);
    std::lock_guard lock(mutex_);
    entries_[key] = std::move(e);
}

size_t InMemoryCache::size() const {
    std::lock_guard lock(mutex_);
    return entries_.size();
}

// ---- SQLite

struct SQLiteCache::Db {
    struct Close {
        void operator()(sqlite3* db) const { sqlite3_close_v2(db); }
    };
    struct Finalize {
        void operator()(sqlite3_stmt* s) const { sqlite3_finalize(s); }
    };
    using Stmt = std::unique_ptr<sqlite3_stmt, Finalize>;

    std::unique_ptr<sqlite3, Close> db;
    Stmt select, upsert, remove, purge;

    [[noreturn]] void fail(const std::string& what) const {
        throw support::RuntimeError("cache database: " + what + ": " + sqlite3_errmsg(db.get()));
    }
    Stmt prepare(const char* sql) {
        sqlite3_stmt* s = nullptr;
        if (sqlite3_prepare_v2(db.get(), sql, -1, &s, nullptr) != SQLITE_OK) fail("prepare");
        return Stmt(s);
    }
};

SQLiteCache::SQLiteCache(const std::string& path) : path_(path), db_(std::make_unique<Db>()) {
    sqlite3* raw = nullptr;
    int rc = sqlite3_open_v2(path.c_str(), &raw, SQLITE_OPEN_READWRITE | SQLITE_OPEN_CREATE | SQLITE_OPEN_FULLMUTEX,
                             nullptr);
    db_->db.reset(raw);
    if (rc != SQLITE_OK) db_->fail("open " + path);
    sqlite3_busy_timeout(raw, 5000);
    const char* schema =
        "PRAGMA journal_mode=WAL;"
        "CREATE TABLE IF NOT EXISTS cache_entries ("
        " key TEXT PRIMARY KEY, value TEXT NOT NULL, expires_at REAL)";
    char* err = nullptr;
    if (sqlite3_exec(raw, schema, nullptr, nullptr, &err) != SQLITE_OK) {
        std::string msg = err ? err : "unknown error";
        sqlite3_free(err);
        throw support::RuntimeError("cache database: create " + path + ": " + msg);
    }
    db_->select = db_->prepare("SELECT value, expires_at FROM cache_entries WHERE key = ?1");
    db_->upsert = db_->prepare(
        "INSERT INTO cache_entries(key, value, expires_at) VALUES(?1, ?2, ?3) "
        "ON CONFLICT(key) DO UPDATE SET value = excluded.value, expires_at = excluded.expires_at");
    db_->remove = db_->prepare("DELETE FROM cache_entries WHERE key = ?1");
    db_->purge = db_->prepare("DELETE FROM cache_entries WHERE expires_at IS NOT NULL AND expires_at <= ?1");
}

SQLiteCache::~SQLiteCache() = default;

Value SQLiteCache::retrieve(const std::string& key) {
    std::string text;
    {
        std::lock_guard lock(mutex_);
        sqlite3_stmt* s = db_->select.get();
        sqlite3_reset(s);
        sqlite3_bind_text(s, 1, key.data(), static_cast<int>(key.size()), SQLITE_TRANSIENT);
        int rc = sqlite3_step(s);
        if (rc == SQLITE_DONE) return Value();
        if (rc != SQLITE_ROW) db_->fail("read");
        bool expired = sqlite3_column_type(s, 1) != SQLITE_NULL && sqlite3_column_double(s, 1) <= unix_now();
        if (!expired) {
            text.assign(reinterpret_cast<const char*>(sqlite3_column_text(s, 0)),
                        static_cast<size_t>(sqlite3_column_bytes(s, 0)));
        }
        sqlite3_reset(s);
        if (expired) {
            sqlite3_stmt* r = db_->remove.get();
            sqlite3_reset(r);
            sqlite3_bind_text(r, 1, key.data(), static_cast<int>(key.size()), SQLITE_TRANSIENT);
            if (sqlite3_step(r) != SQLITE_DONE) db_->fail("delete");
            sqlite3_reset(r);
            return Value();
        }
    }
    return support::pyjson::loads(text);
}

void SQLiteCache::store(const std::string& key, const Value& value, std::optional<std::int64_t> ttl) {
    std::string text = support::pyjson::dumps(value);
    std::lock_guard lock(mutex_);
    sqlite3_stmt* s = db_->upsert.get();
    sqlite3_reset(s);
    sqlite3_bind_text(s, 1, key.data(), static_cast<int>(key.size()), SQLITE_TRANSIENT);
    sqlite3_bind_text(s, 2, text.data(), static_cast<int>(text.size()), SQLITE_TRANSIENT);
    if (ttl) sqlite3_bind_double(s, 3, unix_now() + static_cast<double>(*ttl));
    else sqlite3_bind_null(s, 3);
    int rc = sqlite3_step(s);
    sqlite3_reset(s);
    if (rc != SQLITE_DONE) db_->fail("write");
}

int SQLiteCache::purge_expired() {
    std::lock_guard lock(mutex_);
    sqlite3_stmt* s = db_->purge.get();
    sqlite3_reset(s);
    sqlite3_bind_double(s, 1, unix_now());
    int rc = sqlite3_step(s);
    sqlite3_reset(s);
    if (rc != SQLITE_DONE) db_->fail("purge");
    return sqlite3_changes(db_->db.get());
}

}  // namespace qavo::platform::qavo_datastore
