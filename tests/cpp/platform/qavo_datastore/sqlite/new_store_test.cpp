// A new store file whose first write fails goes, but never from under another writer: one that
// filled it since it was created keeps it, and one that had opened it makes the store again.
#include <gtest/gtest.h>

#include <filesystem>
#include <functional>
#include <optional>
#include <string>

#include "platform/qavo_datastore/sqlite/connection.hpp"
#include "platform/qavo_datastore/sqlite/sqlite_data_store.hpp"
#include "store_files.hpp"
#include "test_support.hpp"

namespace {

namespace ds = qavo::platform::qavo_datastore;
namespace sd = qavo::platform::qavo_datastore::sqlite_detail;
using ds::Chunk;
using store_test::record;
using qavo::testing::error_of;

/// A record whose metadata cannot be stored (it is not UTF-8): the write that holds it fails.
Chunk unstorable() {
    Chunk c = record("bad", "a record that fails its write");
    c.metadata["name"] = std::string("\xff\xfe", 2);
    return c;
}

/// Runs `fn` once, when the next new store file has been created, before its first write.
class AfterCreate {
public:
    explicit AfterCreate(std::function<void()> fn) {
        sd::set_after_create_hook([this, fn = std::move(fn)](const std::string&) {
            if (ran_) return;
            ran_ = true;
            fn();
        });
    }
    ~AfterCreate() { sd::set_after_create_hook(nullptr); }
    bool ran() const { return ran_; }

private:
    bool ran_ = false;
};

/// The ids of the records in the store at `path`, in the order written.
std::vector<std::string> ids_in(const std::string& path) {
    ds::SQLiteDataStore store(path, "chunks", 30, /*read_only=*/true);
    store.with_fulltext({});
    std::vector<std::string> out;
    for (const Chunk& c : store.fulltext()->retrieve(std::nullopt, {})) out.push_back(c.id);
    return out;
}

}  // namespace

TEST(SQLiteNewStore, AFailedFirstWriteLeavesTheFileAnotherWriterFilledSinceItWasCreated) {
    qavo::testing::TempDir dir;
    const std::string path = dir.file("s.db");
    ds::SQLiteDataStore first(path);
    first.with_fulltext({});
    AfterCreate other_writes([&] {
        ds::SQLiteDataStore other(path);
        other.with_fulltext({});
        other.fulltext()->create({record("other", "written while the first write was under way")});
    });
    EXPECT_THROW(first.fulltext()->create({record("a", "rain water"), unstorable()}), qavo::support::ValueError);
    ASSERT_TRUE(other_writes.ran());
    EXPECT_EQ(ids_in(path), std::vector<std::string>{"other"});
    // The store stands as the other writer left it, and the first one writes to it again.
    first.fulltext()->create({record("a", "rain water")});
    EXPECT_EQ(ids_in(path), (std::vector<std::string>{"other", "a"}));
}

// Another store object opened the new file before the first write failed and removed it; it
// writes afterwards, alone and in a transaction, into the store it makes again.
TEST(SQLiteNewStore, AWriterThatOpenedANewFileItsCreatorRemovedMakesTheStoreAgain) {
    for (const bool transaction : {false, true}) {
        SCOPED_TRACE(transaction ? "in a transaction" : "alone");
        qavo::testing::TempDir dir;
        const std::string path = dir.file("s.db");
        ds::SQLiteDataStore first(path);
        first.with_fulltext({});
        std::optional<ds::SQLiteDataStore> other;
        {
            AfterCreate other_opens([&] {
                other.emplace(path);
                other->with_fulltext({});
                EXPECT_EQ(other->get_size(std::nullopt), 0);
            });
            EXPECT_THROW(first.fulltext()->create({record("a", "rain water"), unstorable()}), qavo::support::ValueError);
            ASSERT_TRUE(other_opens.ran());
        }
        EXPECT_FALSE(std::filesystem::exists(path));
        EXPECT_EQ(error_of([&] {
                      const std::vector<Chunk> records{record("other", "written after the first write failed")};
                      if (!transaction) return other->fulltext()->create(records);
                      ds::StoreTransactionPtr t = other->begin_transaction();
                      other->fulltext()->create(records);
                      t->commit();
                  }),
                  "(no error)");
        EXPECT_EQ(ids_in(path), std::vector<std::string>{"other"});
        first.fulltext()->create({record("a", "rain water")});
        EXPECT_EQ(ids_in(path), (std::vector<std::string>{"other", "a"}));
    }
}
