// In-memory and SQLite result caches, and the cache key.
#include "platform/qavo_datastore/cache/hybrid_cache.hpp"

#include <algorithm>

#include "platform/qavo_datastore/sqlite/handle.hpp"
#include "support/ids/ids.hpp"
#include "support/json/pyjson.hpp"
#include "support/system/fs.hpp"

namespace qavo::platform::qavo_datastore {
namespace {

double unix_now() {
    return std::chrono::duration<double>(std::chrono::system_clock::now().time_since_epoch()).count();
}

}  // namespace

// Hashes the prefix length, a colon and the prefix, then the source under a "file:" or "text:"
// tag. For example, prefix "ab" feeds "2:" and then "ab". The length keeps ("abc", "d") apart from
// ("ab", "cd"), and the tags keep a file's digest apart from a source text that equals that
// digest.
std::string generate_cache_key(const std::string& source, const std::string& prefix) {
    support::ids::Sha256 key;
    // Lengths keep the two parts apart, so no source/prefix pair can imitate another.
    key.update(std::to_string(prefix.size()) + ":");
    key.update(prefix);
    bool from_file = false;
    // A source that names a regular file which cannot be read falls through to the text branch and
    // is keyed by the path string itself.
    if (support::fs::is_regular_file(source)) {
        support::ids::Sha256 file;
        if (file.update_with_file(source)) {
            key.update("file:");
            key.update(file.digest());
            from_file = true;
        }
    }
    if (!from_file) {
        key.update("text:");
        key.update(source);
    }
    // Hex form of the digest, so keys are plain text for either cache's string keys.
    return key.hex_digest();
}

// ---- in memory

Value InMemoryCache::retrieve(const std::string& key) {
    // The map is shared by all callers, so every lookup, and the erase of an expired entry,
    // happens under the mutex.
    std::lock_guard lock(mutex_);
    auto it = entries_.find(key);
    if (it == entries_.end()) return Value();
    // Expiry is checked lazily on lookup against steady_clock, so wall-clock changes do not move
    // it. A ttl of 0 sets expires to the store time, and "<=" makes the entry count as expired at
    // the next lookup.
    if (it->second.expires && *it->second.expires <= std::chrono::steady_clock::now()) {
        entries_.erase(it);
        return Value();
    }
    return it->second.value;
}

void InMemoryCache::store(const std::string& key, const Value& value, std::optional<std::int64_t> ttl) {
    // The entry and its expiry are built before taking the lock, keeping the critical section to
    // the map write. A negative ttl gives an expiry already in the past.
    Entry e{value, std::nullopt};
    if (ttl) e.expires = std::chrono::steady_clock::now() + std::chrono::seconds(*ttl);
    std::lock_guard lock(mutex_);
    // operator[] plus assignment replaces any earlier entry and its expiry under the same key.
    entries_[key] = std::move(e);
}

// Counts expired entries that have not yet been looked up, because only retrieve removes them.
size_t InMemoryCache::size() const {
    std::lock_guard lock(mutex_);
    return entries_.size();
}

// ---- SQLite

namespace sql = sqlite_detail;

// One connection and four statements prepared once and reused on every call. Members are destroyed
// in reverse order of declaration, so the statements go before the connection.
struct SQLiteCache::Db {
    sql::DbPtr db;
    sql::StmtPtr select, upsert, remove, purge;
};

namespace {

/// The damage error of the cache file at `path`: what SQLite found, and what to do.
StoreDamagedError damaged_cache(const std::string& path, const std::string& found) {
    return StoreDamagedError(path + " is damaged (" + found +
                                 "); the results cached in it cannot be read or written. Remove the file: a new "
                                 "cache is made in its place, and each result is loaded again once",
                             found);
}

/// Runs `fn` on the cache at `path`: damage met inside comes out naming the cache file.
template <class Fn>
decltype(auto) on_cache(const std::string& path, Fn&& fn) {
    // Only UnnamedDamage is translated, into an error naming this cache file; every other
    // exception passes through unchanged.
    try {
        return fn();
    } catch (const sql::UnnamedDamage& e) {
        throw damaged_cache(path, e.found());
    }
}

/// Steps `s` on `db` to its end; raises as the handle layer does, naming `what`.
void step_done(sqlite3* db, sqlite3_stmt* s, const std::string& what) {
    // The guard stays in scope across the step, so the reused statement is reset however this
    // returns, including through raise_sqlite.
    const sql::Resetting done{s};
    const int rc = sqlite3_step(s);
    // Any result but SQLITE_DONE, a returned row included, is raised as an error.
    if (rc != SQLITE_DONE) sql::raise_sqlite(db, rc, what);
}

}  // namespace

SQLiteCache::SQLiteCache(const std::string& path, double timeout)
    : path_(path), timeout_(timeout), db_(std::make_unique<Db>()) {
    on_cache(path_, [&] {
        const std::string what = "opening the result cache " + path_;
        db_->db = sql::open_database(path_, SQLITE_OPEN_READWRITE | SQLITE_OPEN_CREATE, what);
        sqlite3* db = db_->db.get();
        // The timeout is in seconds and SQLite's busy timeout in milliseconds: 2.5 becomes 2500,
        // and a negative timeout becomes 0.
        sqlite3_busy_timeout(db, static_cast<int>(std::max(0.0, timeout_) * 1000));
        // Another process may be switching a new cache file to its write-ahead log: SQLite then
        // answers "locked" at once, without waiting.
        sql::retry_while_busy(timeout_, [&] {
            // The WAL switch and the table creation run as one exec. retry_while_busy repeats it
            // for up to timeout_ seconds, because the busy handler above does not cover the
            // immediate "locked" answer.
            sql::exec(db,
                      "PRAGMA journal_mode=WAL;"
                      "CREATE TABLE IF NOT EXISTS cache_entries ("
                      " key TEXT PRIMARY KEY, value TEXT NOT NULL, expires_at REAL)",
                      what);
        });
        // All statements use numbered parameters (?1, ?2, ?3) that the bind calls below fill by
        // position.
        db_->select = sql::prepare(db, "SELECT value, expires_at FROM cache_entries WHERE key = ?1", what);
        db_->upsert = sql::prepare(db,
                                   "INSERT INTO cache_entries(key, value, expires_at) VALUES(?1, ?2, ?3) "
                                   "ON CONFLICT(key) DO UPDATE SET value = excluded.value, expires_at = excluded.expires_at",
                                   what);
        db_->remove = sql::prepare(db, "DELETE FROM cache_entries WHERE key = ?1", what);
        // Rows with a NULL expires_at were stored without a ttl and are never purged.
        db_->purge = sql::prepare(db, "DELETE FROM cache_entries WHERE expires_at IS NOT NULL AND expires_at <= ?1", what);
    });
}

SQLiteCache::~SQLiteCache() = default;

Value SQLiteCache::retrieve(const std::string& key) {
    std::optional<std::string> text;
    {
        // The lock covers the whole use of the shared connection and prepared statements,
        // including the delete of an expired row.
        std::lock_guard lock(mutex_);
        on_cache(path_, [&] {
            sqlite3* db = db_->db.get();
            bool expired = false;
            {
                sqlite3_stmt* s = db_->select.get();
                const sql::Resetting done{s};
                const std::string what = "reading the result cache " + path_;
                sql::bind_text(db, s, 1, key, what, SQLITE_TRANSIENT);
                const int rc = sqlite3_step(s);
                // No row leaves text empty, so the caller gets a null Value.
                if (rc == SQLITE_DONE) return;
                if (rc != SQLITE_ROW) sql::raise_sqlite(db, rc, what);
                // A row is expired when expires_at is set and is not later than now. Such a row is
                // deleted at once and reported as missing.
                expired = sqlite3_column_type(s, 1) != SQLITE_NULL && sqlite3_column_double(s, 1) <= unix_now();
                // The column text is copied before the guard resets the statement, since SQLite's
                // column text stays valid only until the next step or reset.
                if (!expired) text = std::string(sql::column_view(s, 0));
            }
            if (expired) {
                sqlite3_stmt* r = db_->remove.get();
                const std::string what = "writing to the result cache " + path_;
                sql::bind_text(db, r, 1, key, what, SQLITE_TRANSIENT);
                step_done(db, r, what);
            }
        });
        // Returning from inside the braces releases the mutex; on a hit the lock ends at the
        // brace, so JSON parsing runs unlocked.
        if (!text) return Value();
    }
    return support::pyjson::loads(*text);
}

void SQLiteCache::store(const std::string& key, const Value& value, std::optional<std::int64_t> ttl) {
    // Serialising happens before the lock, so other callers are not held up by it.
    std::string text = support::pyjson::dumps(value);
    std::lock_guard lock(mutex_);
    on_cache(path_, [&] {
        sqlite3* db = db_->db.get();
        sqlite3_stmt* s = db_->upsert.get();
        const std::string what = "writing to the result cache " + path_;
        sql::bind_text(db, s, 1, key, what, SQLITE_TRANSIENT);
        sql::bind_text(db, s, 2, text, what, SQLITE_TRANSIENT);
        // A ttl becomes an absolute wall-clock expiry: ttl 60 at now 1000.5 stores 1060.5. No ttl
        // binds NULL, so the entry lasts until replaced.
        sql::check_bound(db, ttl ? sqlite3_bind_double(s, 3, unix_now() + static_cast<double>(*ttl)) : sqlite3_bind_null(s, 3), what);
        // On an existing key the upsert replaces both the value and the expiry; a new store
        // without ttl clears an earlier expiry.
        step_done(db, s, what);
    });
}

int SQLiteCache::purge_expired() {
    std::lock_guard lock(mutex_);
    return on_cache(path_, [&] {
        sqlite3* db = db_->db.get();
        sqlite3_stmt* s = db_->purge.get();
        const std::string what = "writing to the result cache " + path_;
        sql::check_bound(db, sqlite3_bind_double(s, 1, unix_now()), what);
        step_done(db, s, what);
        // sqlite3_changes counts rows changed by the latest statement on this connection. It is
        // read while the mutex is still held, so no other statement of this cache can run in
        // between.
        return sqlite3_changes(db);
    });
}

}  // namespace qavo::platform::qavo_datastore
