// The result cache the pipeline loader keeps whole load results in, and its cache keys.
#pragma once

#include <chrono>
#include <cstdint>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <string>

#include "support/core/value.hpp"

namespace qavo::platform::qavo_datastore {

using support::Value;

/// A key-value cache of JSON values with an optional lifetime per entry.
class BaseHybridCache {
public:
    virtual ~BaseHybridCache() = default;
    /// The value stored under `key`, or null when there is none or it has expired.
    virtual Value retrieve(const std::string& key) = 0;
    /// Stores `value` under `key`, replacing any earlier entry. `ttl` is the lifetime in
    /// seconds; no ttl keeps the entry until it is replaced; a ttl of 0 or less is expired at once.
    virtual void store(const std::string& key, const Value& value, std::optional<std::int64_t> ttl) = 0;
};

using BaseHybridCachePtr = std::shared_ptr<BaseHybridCache>;

/// The cache key of `source` under `prefix`: a SHA-256 hex digest of the prefix and, when
/// `source` names a readable regular file, the file's content (so a moved or renamed file with
/// the same bytes gives the same key), else the source text itself.
std::string generate_cache_key(const std::string& source, const std::string& prefix);

/// Entries in process memory; safe to share between threads.
class InMemoryCache final : public BaseHybridCache {
public:
    Value retrieve(const std::string& key) override;
    void store(const std::string& key, const Value& value, std::optional<std::int64_t> ttl) override;
    /// Number of entries held (expired ones included until they are next looked up).
    size_t size() const;

private:
    struct Entry {
        Value value;
        std::optional<std::chrono::steady_clock::time_point> expires;
    };
    mutable std::mutex mutex_;
    std::map<std::string, Entry> entries_;
};

/// Entries in an SQLite database file, kept across processes. One connection guarded by a
/// mutex; values are stored as JSON text, so key order and number kinds survive. Its errors are
/// the stores' own: StoreDamagedError naming the file when SQLite finds it damaged (or no
/// database), StoreConnectionTimeout when another process holds it locked for longer than
/// `timeout` seconds (each call waits that long first, as a store does), StoreError otherwise.
class SQLiteCache final : public BaseHybridCache {
public:
    /// Opens (creating when needed) the database at `path`.
    explicit SQLiteCache(const std::string& path, double timeout = 30.0);
    ~SQLiteCache() override;
    SQLiteCache(const SQLiteCache&) = delete;
    SQLiteCache& operator=(const SQLiteCache&) = delete;

    Value retrieve(const std::string& key) override;
    void store(const std::string& key, const Value& value, std::optional<std::int64_t> ttl) override;
    /// Deletes the expired entries; answers how many went.
    int purge_expired();
    const std::string& path() const { return path_; }

private:
    struct Db;
    std::string path_;
    double timeout_;
    std::mutex mutex_;
    std::unique_ptr<Db> db_;
};

}  // namespace qavo::platform::qavo_datastore
