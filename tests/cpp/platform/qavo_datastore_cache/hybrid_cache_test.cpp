// Result caches and their keys.
#include "platform/qavo_datastore/cache/hybrid_cache.hpp"

#include <gtest/gtest.h>

#include "support/errors.hpp"
#include "support/fs.hpp"
#include "test_support.hpp"

namespace qavo::platform::qavo_datastore {
namespace {

// The key follows the file's bytes, not its path: a.pdf and b.pdf hold the same bytes and share a
// key, while different bytes or a different prefix ("q" against "p") give a different key; here
// the key is 64 characters long.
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
    // A string that names no file, such as this URL, is keyed by its text, and the same text and
    // prefix give the same key on every call.
    EXPECT_EQ(generate_cache_key("https://x.org", "p"), generate_cache_key("https://x.org", "p"));
}

// Both cache kinds run these checks: a lookup of an absent key gives null; the JSON round trip
// keeps non-ASCII text, and 1.0 comes back a float while 1 comes back an integer; a later store
// under the same key replaces the value; std::nullopt stores with no expiry.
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
        // The test expects the purge to count one entry: a negative lifetime makes "old" expired
        // as soon as it is stored, and "gone" from check_cache is not counted.
        cache.store("old", Value(1), -5);
        EXPECT_EQ(cache.purge_expired(), 1);
    }
    // The first cache was destroyed with its scope, so "kept" can only come back from the file;
    // dump writes compact JSON without spaces.
    SQLiteCache reopened(path);
    EXPECT_EQ(reopened.retrieve("kept").dump(), R"({"a":[1,2]})");
}

TEST(SQLiteCache, UnopenablePathIsAnError) {
    // The constructor throws support::Error when the database cannot be opened under a missing
    // folder.
    EXPECT_THROW(SQLiteCache{"/nonexistent-folder/x/cache.db"}, support::Error);
}

}  // namespace
}  // namespace qavo::platform::qavo_datastore
