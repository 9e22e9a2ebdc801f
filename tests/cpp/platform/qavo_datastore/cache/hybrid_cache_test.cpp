// Result caches and their keys.
#include "platform/qavo_datastore/cache/hybrid_cache.hpp"

#include <gtest/gtest.h>

#include <sqlite3.h>

#include <atomic>
#include <chrono>
#include <functional>
#include <fstream>
#include <optional>
#include <thread>
#include <vector>

#include "platform/qavo_datastore/errors.hpp"
#include "support/core/errors.hpp"
#include "support/system/fs.hpp"
#include "test_support.hpp"

namespace qavo::platform::qavo_datastore {
namespace {

TEST(GenerateCacheKey, FileContentAndPrefixDecide) {
    testing::TempDir dir;
    support::fs::atomic_write(dir.file("a.pdf"), "same bytes");
    support::fs::atomic_write(dir.file("b.pdf"), "same bytes");
    support::fs::atomic_write(dir.file("c.pdf"), "other bytes");
    std::string a = generate_cache_key(dir.file("a.pdf"), "p");
    EXPECT_EQ(a, generate_cache_key(dir.file("b.pdf"), "p"));
    EXPECT_NE(a, generate_cache_key(dir.file("c.pdf"), "p"));
    EXPECT_NE(a, generate_cache_key(dir.file("a.pdf"), "q"));
    EXPECT_EQ(a.size(), 64u);
    // Not a file: the text itself counts; the two parts cannot be shifted into each other.
    EXPECT_NE(generate_cache_key("ab", "c"), generate_cache_key("a", "bc"));
    EXPECT_EQ(generate_cache_key("https://x.org", "p"), generate_cache_key("https://x.org", "p"));
}

// Keys name entries that earlier runs stored: the way a key is made stays as it was.
TEST(GenerateCacheKey, StaysTheKeyEarlierRunsStoredUnder) {
    testing::TempDir dir;
    support::fs::atomic_write(dir.file("a.pdf"), "same bytes");
    const std::string expected = testing::run_python(
        "import hashlib\n"
        "h = lambda b: hashlib.sha256(b)\n"
        "print(h(b'6:prefix' + b'file:' + h(b'same bytes').digest()).hexdigest())\n"
        "print(h(b'6:prefix' + b'text:' + b'https://x.org/a').hexdigest())\n");
    EXPECT_EQ(generate_cache_key(dir.file("a.pdf"), "prefix") + "\n" + generate_cache_key("https://x.org/a", "prefix") + "\n",
              expected);
}

void check_cache(BaseHybridCache& cache) {
    Value v = Value::parse(R"([{"text": "caf\u00e9", "n": 1, "f": 1.0, "b": true, "z": null}])");
    EXPECT_TRUE(cache.retrieve("k").is_null());
    cache.store("k", v, std::nullopt);
    Value back = cache.retrieve("k");
    EXPECT_EQ(back, v);
    EXPECT_TRUE(back[0]["f"].is_number_float());
    EXPECT_TRUE(back[0]["n"].is_number_integer());
    cache.store("k", Value::array(), 3600);
    EXPECT_EQ(cache.retrieve("k"), Value::array());
    cache.store("gone", v, 0);  // no lifetime left
    EXPECT_TRUE(cache.retrieve("gone").is_null());
}

TEST(InMemoryCache, StoresRetrievesAndExpires) {
    InMemoryCache cache;
    check_cache(cache);
}

TEST(SQLiteCache, StoresRetrievesExpiresAndPersists) {
    testing::TempDir dir;
    std::string path = dir.file("cache.db");
    {
        SQLiteCache cache(path);
        check_cache(cache);
        cache.store("kept", Value::parse(R"({"a": [1, 2]})"), std::nullopt);
        cache.store("old", Value(1), -5);
        EXPECT_EQ(cache.purge_expired(), 1);
    }
    SQLiteCache reopened(path);
    EXPECT_EQ(reopened.retrieve("kept").dump(), R"({"a":[1,2]})");
}

TEST(SQLiteCache, UnopenablePathIsAnError) {
    EXPECT_THROW(SQLiteCache{"/nonexistent-folder/x/cache.db"}, StoreConnectionError);
}

/// SQLite's heap held, while it lives, to what it uses now and `room` bytes more.
struct HeapLimit {
    explicit HeapLimit(sqlite3_int64 room) { sqlite3_hard_heap_limit64(sqlite3_memory_used() + room); }
    ~HeapLimit() { sqlite3_hard_heap_limit64(0); }
    HeapLimit(const HeapLimit&) = delete;
    HeapLimit& operator=(const HeapLimit&) = delete;
};

// A key or a value SQLite cannot take (here for want of memory to copy it) is an error: no
// entry is written under no key, the entry stored under the key keeps its value, and a lookup
// is no silent miss.
TEST(SQLiteCache, KeyOrValueSQLiteCannotTakeIsAnErrorAndWritesNothing) {
    testing::TempDir dir;
    const std::string path = dir.file("cache.db");
    SQLiteCache cache(path);
    cache.store("k", Value("before"), std::nullopt);
    const std::string big(size_t{4} << 20, 'x');
    {
        HeapLimit limit(1 << 20);
        EXPECT_THROW(cache.store(big, Value("v"), std::nullopt), StoreError);
        EXPECT_THROW(cache.store("k", Value(big), std::nullopt), StoreError);
        EXPECT_THROW(cache.retrieve(big), StoreError);
    }
    EXPECT_EQ(cache.retrieve("k"), Value("before"));
    sqlite3* db = nullptr;
    ASSERT_EQ(sqlite3_open_v2(path.c_str(), &db, SQLITE_OPEN_READONLY, nullptr), SQLITE_OK);
    sqlite3_stmt* s = nullptr;
    ASSERT_EQ(sqlite3_prepare_v2(db, "SELECT count(*), count(key) FROM cache_entries", -1, &s, nullptr), SQLITE_OK);
    ASSERT_EQ(sqlite3_step(s), SQLITE_ROW);
    EXPECT_EQ(sqlite3_column_int(s, 0), 1);
    EXPECT_EQ(sqlite3_column_int(s, 1), 1);
    sqlite3_finalize(s);
    sqlite3_close(db);
}

/// Overwrites `length` bytes of the file at `offset` with a pattern no page holds.
void scribble(const std::string& path, long offset, long length) {
    std::fstream f(path, std::ios::in | std::ios::out | std::ios::binary);
    f.seekp(offset);
    f << std::string(static_cast<size_t>(length), '\x5a');
}

// A damaged cache file is the stores' damage error naming the file, whether SQLite finds no
// database in it or meets a damaged page only when an entry is read.
TEST(SQLiteCache, DamagedFileIsTheStoreDamageErrorNamingIt) {
    testing::TempDir dir;
    const std::string not_a_database = dir.file("words.db");
    support::fs::atomic_write(not_a_database, std::string(8192, 'w'));
    const std::string damaged_page = dir.file("cache.db");
    {
        SQLiteCache cache(damaged_page);
        for (int i = 0; i < 40; ++i) cache.store("k" + std::to_string(i), Value(std::string(900, 'v')), std::nullopt);
    }
    scribble(damaged_page, 4096, 4096 * 3);
    struct Case {
        std::string path;
        std::function<void()> use;
    } cases[] = {
        {not_a_database, [&] { SQLiteCache{not_a_database}; }},
        {damaged_page, [&] { SQLiteCache(damaged_page).retrieve("k7"); }},
        {damaged_page, [&] { SQLiteCache(damaged_page).store("k8", Value(1), std::nullopt); }},
    };
    for (const auto& c : cases) {
        try {
            c.use();
            ADD_FAILURE() << c.path << ": no error";
        } catch (const StoreDamagedError& e) {
            EXPECT_EQ(std::string(e.what()).rfind(c.path + " is damaged (SQLite: ", 0), 0u) << e.what();
            EXPECT_NE(std::string(e.what()).find("Remove the file"), std::string::npos) << e.what();
        }
    }
}

/// Holds a write lock on the database at `path` from another connection, in the journal mode
/// the file has, until `held` has passed, or, without `held`, until `release` is set (at most
/// ten minutes, so that a cache that never gives up still ends).
void hold_lock(const std::string& path, const char* begin, std::optional<std::chrono::milliseconds> held,
               std::atomic<bool>& taken, const std::atomic<bool>& release) {
    sqlite3* db = nullptr;
    sqlite3_open_v2(path.c_str(), &db, SQLITE_OPEN_READWRITE | SQLITE_OPEN_CREATE, nullptr);
    sqlite3_exec(db, begin, nullptr, nullptr, nullptr);
    sqlite3_exec(db, "CREATE TABLE IF NOT EXISTS other(x)", nullptr, nullptr, nullptr);
    taken = true;
    if (held) {
        std::this_thread::sleep_for(*held);
    } else {
        const auto most = std::chrono::steady_clock::now() + std::chrono::minutes(10);
        while (!release && std::chrono::steady_clock::now() < most) std::this_thread::sleep_for(std::chrono::milliseconds(5));
    }
    sqlite3_exec(db, "COMMIT", nullptr, nullptr, nullptr);
    sqlite3_close(db);
}

// A cache file another process holds locked: the cache waits for it as a store does, and says
// so once it has waited its time-out.
TEST(SQLiteCache, LockedFileIsWaitedFor) {
    testing::TempDir dir;
    const std::string in_log = dir.file("in_log.db");
    SQLiteCache(in_log).store("k", Value("before"), std::nullopt);
    struct Case {
        const char* what;
        std::string path;
        const char* begin;  // the other connection's lock
        double timeout;
        bool succeeds;
    } cases[] = {
        // A new file another program writes in SQLite's own journal mode: the switch to the
        // write-ahead log waits. (A time-out no busy machine reaches: the lock goes after 0.4 s,
        // and the cache answers as soon as it has.)
        {"a new file", dir.file("new.db"), "BEGIN EXCLUSIVE", 600, true},
        {"a cache being written", in_log, "BEGIN IMMEDIATE", 600, true},
        {"a lock held past the time-out", dir.file("held.db"), "BEGIN EXCLUSIVE", 0.1, false},
    };
    for (const auto& c : cases) {
        // A lock the cache is to wait out goes after a while (well within its time-out); one it
        // is to give up on stays until it has, however slowly the machine runs.
        std::atomic<bool> taken{false}, gave_up{false};
        std::optional<std::chrono::milliseconds> held;
        if (c.succeeds) held = std::chrono::milliseconds(400);
        std::thread other(hold_lock, c.path, c.begin, held, std::ref(taken), std::cref(gave_up));
        while (!taken) std::this_thread::yield();
        const auto started = std::chrono::steady_clock::now();
        std::string error = "(no error)";
        bool timed_out = false;
        try {
            SQLiteCache cache(c.path, c.timeout);
            cache.store("k", Value("after"), std::nullopt);
            EXPECT_EQ(cache.retrieve("k"), Value("after")) << c.what;
        } catch (const StoreConnectionTimeout& e) {
            error = e.what();
            timed_out = true;
        } catch (const std::exception& e) {
            error = e.what();
        }
        const double waited = std::chrono::duration<double>(std::chrono::steady_clock::now() - started).count();
        gave_up = true;
        other.join();
        if (c.succeeds) {
            EXPECT_EQ(error, "(no error)") << c.what;
        } else {
            EXPECT_TRUE(timed_out) << c.what << ": " << error;
            EXPECT_NE(error.find("result cache " + c.path + ": database is locked"), std::string::npos) << error;
            EXPECT_GE(waited, c.timeout) << c.what;
        }
    }
}

// Processes opening one new cache file at once race for its switch to the write-ahead log: the
// loser is answered "locked" without waiting, and tries again.
TEST(SQLiteCache, NewFileOpenedTogetherIsShared) {
    testing::TempDir dir;
    for (int round = 0; round < 40; ++round) {
        const std::string path = dir.file("together" + std::to_string(round) + ".db");
        std::vector<std::string> errors(4);
        std::vector<std::thread> openers;
        std::atomic<int> ready{0};
        for (size_t i = 0; i < errors.size(); ++i) {
            openers.emplace_back([&, i] {
                ++ready;
                while (ready < static_cast<int>(errors.size())) std::this_thread::yield();
                errors[i] = testing::error_of([&] { SQLiteCache(path).store("k" + std::to_string(i), Value(1), std::nullopt); });
            });
        }
        for (auto& t : openers) t.join();
        for (const auto& e : errors) ASSERT_EQ(e, "(no error)") << "round " << round;
    }
}

}  // namespace
}  // namespace qavo::platform::qavo_datastore
