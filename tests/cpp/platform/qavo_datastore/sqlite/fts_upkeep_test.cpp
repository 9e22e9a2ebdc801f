// The upkeep of the SQLite store's full-text index: its size and postings when files are
// written again, its merges and its levels.
#include <gtest/gtest.h>

#include <sqlite3.h>

#include <filesystem>
#include <random>

#include "platform/qavo_datastore/sqlite/schema.hpp"
#include "platform/qavo_datastore/sqlite/sqlite_data_store.hpp"
#include "store_tests.hpp"
#include "store_files.hpp"
#include "test_support.hpp"

namespace ds = qavo::platform::qavo_datastore;
using ds::Chunk;

using namespace store_test;

// Writing the same files again and again (each file's records deleted and written anew in one
// transaction, as an ingest does) reuses the space the old records took: the store stays
// within a tenth of its first size.
TEST(SQLiteDataStore, KeepsItsSizeWhenTheSameFilesAreWrittenAgain) {
    qavo::testing::TempDir dir;
    const std::string path = dir.file("s.db");
    auto store = open(path);
    std::mt19937 rng(54);
    const std::vector<std::string> words = {"river", "water", "pump", "tank", "gauge", "valve", "drain", "filter",
                                            "kestrel", "osprey", "heron", "layanan", "wajib", "setiap", "orang"};
    auto file_records = [&](int file) {
        std::vector<Chunk> out;
        for (int i = 0; i < 50; ++i) {
            std::string text;
            for (int w = 0; w < 150; ++w) text += words[rng() % words.size()] + std::to_string(rng() % 500) + " ";
            out.push_back(chunk("f" + std::to_string(file) + "_" + std::to_string(i), "f" + std::to_string(file), i, text));
        }
        return out;
    };
    auto write_all = [&] {
        for (int file = 0; file < 20; ++file) {
            auto tx = store->begin_transaction();
            store->fulltext()->delete_records(ds::F::eq("metadata.file_id", "f" + std::to_string(file)), std::nullopt);
            store->fulltext()->create(file_records(file));
            tx->commit();
        }
        store->checkpoint();
        return std::filesystem::file_size(path);
    };
    const auto first = write_all();
    for (int round = 0; round < 6; ++round) {
        const auto size = write_all();
        EXPECT_LE(size, first + first / 10) << "round " << round << ": " << size << " bytes, first " << first;
    }
    EXPECT_EQ(store->get_size(std::nullopt), 1000);
}

// A file written again in one transaction (its records deleted, then written, as an ingest
// does): the records it writes again keep their rows, and their postings where their text is
// the same; the others go. A read in between sees the store after the delete, and a transaction
// undone, or one undone inside another, leaves what it deleted.
TEST(SQLiteDataStore, AFileWrittenAgainKeepsTheRowsOfTheRecordsItWritesAgain) {
    qavo::testing::TempDir dir;
    const std::string path = dir.file("s.db");
    auto store = open(path);
    const auto file_f = ds::F::eq("metadata.file_id", "f");
    store->fulltext()->create(std::vector<Chunk>{chunk("a0", "f", 0, "alpha kestrel"), chunk("a1", "f", 1, "alpha osprey"),
                                                 chunk("a2", "f", 2, "alpha heron"), chunk("g0", "g", 0, "other words")});
    const auto rows_before = rows_of(path, "SELECT id, rid FROM chunks ORDER BY rid");
    {
        auto tx = store->begin_transaction();
        EXPECT_EQ(store->fulltext()->delete_records(file_f, std::nullopt)["deleted"], 3);
        EXPECT_EQ(store->fulltext()->delete_records(file_f, std::nullopt)["deleted"], 0);
        store->fulltext()->create(std::vector<Chunk>{chunk("a0", "f", 0, "alpha kestrel"), chunk("a1", "f", 1, "alpha falcon"),
                                                     chunk("a3", "f", 3, "alpha wren")});
        tx->commit();
    }
    const auto rows_after = rows_of(path, "SELECT id, rid FROM chunks ORDER BY rid");
    ASSERT_EQ(rows_after.size(), 4u);
    EXPECT_EQ(std::vector<std::string>(rows_after.begin(), rows_after.begin() + 2),
              std::vector<std::string>(rows_before.begin(), rows_before.begin() + 2));  // a0, a1 where they stood
    EXPECT_EQ(ids(store->fulltext()->retrieve(file_f, {})), (std::vector<std::string>{"a0", "a1", "a3"}));
    for (const auto& [word, found] : std::vector<std::pair<std::string, std::vector<std::string>>>{
             {"kestrel", {"a0"}}, {"falcon", {"a1"}}, {"wren", {"a3"}}, {"osprey", {}}, {"heron", {}}})
        EXPECT_EQ(hit_ids(store->fulltext()->search(word, 5)), found) << word;
    EXPECT_EQ(flaws_of(path), "");

    const auto rows_kept = rows_of(path, "SELECT id, rid, content FROM chunks ORDER BY rid");
    {
        auto tx = store->begin_transaction();
        store->fulltext()->delete_records(file_f, std::nullopt);
        EXPECT_EQ(store->get_size(file_f), 0);
        EXPECT_TRUE(store->fulltext()->search("kestrel", 5).empty());
        store->fulltext()->create(chunk("a0", "f", 0, "alpha kestrel"));
        // not committed: undone
    }
    EXPECT_EQ(rows_of(path, "SELECT id, rid, content FROM chunks ORDER BY rid"), rows_kept);
    {
        auto tx = store->begin_transaction();
        store->fulltext()->delete_records(ds::F::eq("metadata.file_id", "g"), std::nullopt);
        {
            auto inner = store->begin_transaction();
            store->fulltext()->delete_records(file_f, std::nullopt);
            // not committed: only the inner delete is undone
        }
        tx->commit();
    }
    EXPECT_EQ(ids(store->fulltext()->retrieve(std::nullopt, {})), (std::vector<std::string>{"a0", "a1", "a3"}));
    EXPECT_EQ(flaws_of(path), "");
}

namespace {

/// The number of levels the segments of the full-text index on `db` stand on: the first number
/// of its structure record, after a cookie of 4 bytes.
int64_t index_levels(sqlite3* db) {
    sqlite3_stmt* s = nullptr;
    sqlite3_prepare_v2(db, "SELECT block FROM chunks_fts_data WHERE id = 10", -1, &s, nullptr);
    int64_t levels = -1;
    if (sqlite3_step(s) == SQLITE_ROW && sqlite3_column_bytes(s, 0) > 4) {
        const auto* p = static_cast<const unsigned char*>(sqlite3_column_blob(s, 0)) + 4;
        levels = 0;
        for (int i = 0; i < 9; ++i) {
            levels = (levels << 7) | (p[i] & 0x7f);
            if (!(p[i] & 0x80)) break;
        }
    }
    sqlite3_finalize(s);
    return levels;
}

/// The number of segments of the full-text index on the store at `path`: the second number of
/// its structure record.
int64_t index_segments(const std::string& path) {
    sqlite3* db = nullptr;
    sqlite3_open_v2(path.c_str(), &db, SQLITE_OPEN_READONLY, nullptr);
    sqlite3_stmt* s = nullptr;
    sqlite3_prepare_v2(db, "SELECT block FROM chunks_fts_data WHERE id = 10", -1, &s, nullptr);
    int64_t numbers[2] = {-1, -1};
    if (sqlite3_step(s) == SQLITE_ROW && sqlite3_column_bytes(s, 0) > 4) {
        const auto* p = static_cast<const unsigned char*>(sqlite3_column_blob(s, 0)) + 4;
        for (int64_t& n : numbers) {
            n = 0;
            do n = (n << 7) | (*p & 0x7f);
            while (*p++ & 0x80);
        }
    }
    sqlite3_finalize(s);
    sqlite3_close(db);
    return numbers[1];
}

/// `n` words of made-up text from `rng`.
std::string prose(std::mt19937& rng, int n) {
    static const std::vector<std::string> words = {"river", "water", "pump", "tank", "gauge", "valve", "drain", "filter",
                                                   "kestrel", "osprey", "heron", "layanan", "wajib", "setiap", "orang"};
    std::string text;
    for (int w = 0; w < n; ++w) text += words[rng() % words.size()] + std::to_string(rng() % 300) + " ";
    return text;
}

}  // namespace

// A few records written anew after a first write of many segments leave the segments as they
// are (merging them whole would rewrite every posting for the sake of a few old ones); once the
// records whose old postings the index holds come to a quarter of those it holds, the write that
// brings them there merges the index whole.
TEST(SQLiteDataStore, MergesTheIndexWholeOnceAQuarterOfItsRecordsAreStale) {
    qavo::testing::TempDir dir;
    const std::string path = dir.file("s.db");
    auto store = open(path);
    std::mt19937 rng(12);
    std::vector<Chunk> records;
    for (int i = 0; i < 400; ++i) records.push_back(chunk("r" + std::to_string(i), "f" + std::to_string(i / 50), i, prose(rng, 40)));
    for (size_t first = 0; first < records.size(); first += 50)
        store->fulltext()->create(std::vector<Chunk>(records.begin() + first, records.begin() + first + 50));
    const int64_t written = index_segments(path);
    ASSERT_GT(written, 4);
    auto write_anew = [&](int from, int to) {
        std::vector<Chunk> anew;
        for (int i = from; i < to; ++i) {
            records[i].content = prose(rng, 40);
            anew.push_back(records[i]);
        }
        store->fulltext()->create(anew);
    };
    write_anew(0, 20);
    EXPECT_GT(index_segments(path), written) << "a few records written anew merged the index whole";
    write_anew(20, 99);
    EXPECT_GT(index_segments(path), 1);
    write_anew(99, 100);  // the hundredth: a quarter
    EXPECT_EQ(index_segments(path), 1);
    EXPECT_EQ(flaws_of(path), "");
    EXPECT_EQ(hit_ids(store->fulltext()->search(records[5].content, 1)), std::vector<std::string>{"r5"});
}

// One file written again and again, its text changing each time, beside a larger one (as
// ingests after edits write it): every write is taken, and the store stays whole. SQLite 3.40's
// full-text index breaks once its segments stand on more than 2,000 levels, and merging every
// segment into one after each write, as the store did, added two levels a write.
TEST(SQLiteDataStore, TakesEveryWriteOfAFileWrittenAgainAThousandTimes) {
    qavo::testing::TempDir dir;
    const std::string path = dir.file("s.db");
    auto store = open(path);
    std::mt19937 rng(68);
    std::vector<Chunk> big;
    for (int i = 0; i < 60; ++i) big.push_back(chunk("big" + std::to_string(i), "big", i, prose(rng, 80)));
    store->fulltext()->create(big);
    const auto note = ds::F::eq("metadata.file_id", "note");
    for (int write = 0; write < 1100; ++write) {
        const Chunk text = chunk("note", "note", 0, "note" + std::to_string(write) + " " + prose(rng, 20));
        ASSERT_NO_THROW({
            auto tx = store->begin_transaction();
            store->fulltext()->delete_records(note, std::nullopt);
            store->fulltext()->create(text);
            tx->commit();
        }) << "write " << write;
    }
    EXPECT_EQ(flaws_of(path), "");
    EXPECT_EQ(hit_ids(store->fulltext()->search("note1099", 5)), std::vector<std::string>{"note"});
    EXPECT_TRUE(store->fulltext()->search("note1098", 5).empty());
    EXPECT_EQ(store->get_size(std::nullopt), 61);
}

// A store whose full-text index an earlier version left standing on as many levels as SQLite
// 3.40 reads (its upkeep merged every segment into one after each write) takes writes again,
// and stays whole: the index is built anew before a write could add a level.
TEST(SQLiteDataStore, TakesWritesIntoAnIndexLeftOnTheMostLevelsSQLiteReads) {
    qavo::testing::TempDir dir;
    const std::string path = dir.file("s.db");
    std::mt19937 rng(40);
    std::vector<Chunk> records, others;
    for (int i = 0; i < 5; ++i) records.push_back(chunk("r" + std::to_string(i), "f", i, prose(rng, 60)));
    for (int i = 0; i < 200; ++i) others.push_back(chunk("o" + std::to_string(i), "g", i, prose(rng, 80)));
    open(path)->fulltext()->create(records);
    open(path)->fulltext()->create(others);
    {
        // The earlier upkeep, as its statements left the index: a record written with new text,
        // then every segment merged into one.
        sqlite3* db = nullptr;
        ASSERT_EQ(sqlite3_open(path.c_str(), &db), SQLITE_OK);
        ASSERT_EQ(sqlite3_exec(db, "BEGIN", nullptr, nullptr, nullptr), SQLITE_OK);
        for (int i = 0; index_levels(db) + 2 <= 2000 && i < 5000; ++i) {
            const std::string sql = "UPDATE chunks SET content = content || ' more' WHERE id = 'r" + std::to_string(i % 5) +
                                    "'; INSERT INTO chunks_fts(chunks_fts, rank) VALUES('merge', -100000)";
            ASSERT_EQ(sqlite3_exec(db, sql.c_str(), nullptr, nullptr, nullptr), SQLITE_OK) << sqlite3_errmsg(db);
        }
        EXPECT_GE(index_levels(db), 1999);
        ASSERT_EQ(sqlite3_exec(db, "COMMIT", nullptr, nullptr, nullptr), SQLITE_OK);
        sqlite3_close(db);
    }
    ASSERT_EQ(flaws_of(path), "");
    auto store = open(path);
    for (int round = 0; round < 3; ++round) {
        for (auto& r : records) r.content = "round" + std::to_string(round) + " " + prose(rng, 60);
        ASSERT_NO_THROW({
            auto tx = store->begin_transaction();
            store->fulltext()->delete_records(ds::F::eq("metadata.file_id", "f"), std::nullopt);
            store->fulltext()->create(records);
            tx->commit();
        }) << "round " << round;
    }
    EXPECT_EQ(flaws_of(path), "");
    EXPECT_EQ(store->fulltext()->search("round2", 100).size(), 5u);
    EXPECT_TRUE(store->fulltext()->search("round1", 100).empty());
    EXPECT_EQ(store->get_size(std::nullopt), 205);
}

namespace {

/// A store at `path` of ten records (file "f") whose full-text index the test has brought to
/// stand on exactly `levels` levels: by SQLite's own merges of every segment (each adds two),
/// then, for one level more, by an empty level put on top in the index's structure record (its
/// number of levels, the varint after a cookie of 4 bytes, one more, and the empty level's
/// merge state and segment count, two zeros, after the others).
void store_on_levels(const std::string& path, int64_t levels) {
    std::filesystem::remove(path);
    std::mt19937 rng(7);
    std::vector<Chunk> records;
    for (int i = 0; i < 10; ++i) records.push_back(chunk("r" + std::to_string(i), "f", i, prose(rng, 60)));
    open(path)->fulltext()->create(records);
    sqlite3* db = nullptr;
    ASSERT_EQ(sqlite3_open(path.c_str(), &db), SQLITE_OK);
    ASSERT_EQ(sqlite3_exec(db, "BEGIN", nullptr, nullptr, nullptr), SQLITE_OK);
    for (int i = 0; index_levels(db) + 2 <= levels; ++i) {
        const std::string sql = "UPDATE chunks SET content = content || ' more' WHERE id = 'r" + std::to_string(i % 10) +
                                "'; INSERT INTO chunks_fts(chunks_fts, rank) VALUES('merge', -100000)";
        ASSERT_EQ(sqlite3_exec(db, sql.c_str(), nullptr, nullptr, nullptr), SQLITE_OK) << sqlite3_errmsg(db);
    }
    if (index_levels(db) + 1 == levels) {
        sqlite3_stmt* s = nullptr;
        sqlite3_prepare_v2(db, "SELECT block FROM chunks_fts_data WHERE id = 10", -1, &s, nullptr);
        ASSERT_EQ(sqlite3_step(s), SQLITE_ROW);
        std::string block(static_cast<const char*>(sqlite3_column_blob(s, 0)), static_cast<size_t>(sqlite3_column_bytes(s, 0)));
        sqlite3_finalize(s);
        ASSERT_LT(static_cast<unsigned char>(block[4]), 127);  // a varint of one byte stays one
        block[4] = static_cast<char>(block[4] + 1);
        block += std::string(2, '\0');
        sqlite3_prepare_v2(db, "UPDATE chunks_fts_data SET block = ? WHERE id = 10", -1, &s, nullptr);
        sqlite3_bind_blob(s, 1, block.data(), static_cast<int>(block.size()), SQLITE_TRANSIENT);
        ASSERT_EQ(sqlite3_step(s), SQLITE_DONE);
        sqlite3_finalize(s);
    }
    EXPECT_EQ(index_levels(db), levels);
    ASSERT_EQ(sqlite3_exec(db, "COMMIT; INSERT INTO chunks_fts(chunks_fts, rank) VALUES('integrity-check', 1)", nullptr, nullptr,
                           nullptr),
              SQLITE_OK)
        << sqlite3_errmsg(db);
    sqlite3_close(db);
}

int64_t index_levels(const std::string& path) {
    sqlite3* db = nullptr;
    sqlite3_open_v2(path.c_str(), &db, SQLITE_OPEN_READONLY, nullptr);
    const int64_t levels = index_levels(db);
    sqlite3_close(db);
    return levels;
}

}  // namespace

// The store keeps its full-text index on at most 64 levels. A plain write of new records (which
// merges nothing) into an index on more levels builds it anew first, and leaves one on 64 as it
// is; a write that takes records out of an index one level below the cap, and so merges it,
// builds it anew rather than add the two levels a merge of every segment adds. The levels are
// read by the test's own reading of the index's structure record.
TEST(SQLiteDataStore, KeepsTheFullTextIndexWithinItsLevelsByPlainWritesAndByMerges) {
    qavo::testing::TempDir dir;
    const std::string path = dir.file("s.db");
    std::mt19937 rng(11);
    for (const int64_t levels : {int64_t{64}, int64_t{65}}) {
        SCOPED_TRACE(std::to_string(levels) + " levels, then new records written");
        store_on_levels(path, levels);
        ASSERT_EQ(index_levels(path), levels);
        std::vector<Chunk> fresh;
        for (int i = 0; i < 5; ++i) fresh.push_back(chunk("n" + std::to_string(i), "n", i, "zfresh " + prose(rng, 30)));
        open(path)->fulltext()->create(fresh);
        if (levels == 64) EXPECT_EQ(index_levels(path), 64);
        else EXPECT_LE(index_levels(path), 4);
        EXPECT_EQ(flaws_of(path), "");
        EXPECT_EQ(open(path)->fulltext()->search("zfresh", 10).size(), 5u);
    }
    {
        SCOPED_TRACE("63 levels, then every record written with new text");
        store_on_levels(path, 63);
        std::vector<Chunk> changed = open(path)->fulltext()->retrieve(std::nullopt, {});
        for (Chunk& c : changed) c.content = "zchanged " + prose(rng, 60);
        open(path)->fulltext()->create(changed);
        EXPECT_LE(index_levels(path), 4);
        EXPECT_EQ(flaws_of(path), "");
        EXPECT_EQ(open(path)->fulltext()->search("zchanged", 100).size(), changed.size());
    }
}

// A small write that takes a record out of a large index merges nothing: the segments beside the
// largest are far from a quarter of it, so the write reads a few pages, not the whole index.
TEST(SQLiteDataStore, ASmallEditOfALargeStoreReadsAFewPagesNotTheWholeIndex) {
    if (store_test::bytes_read() < 0) GTEST_SKIP() << "no count of bytes read on this system";
    qavo::testing::TempDir dir;
    const std::string path = dir.file("s.db");
    std::mt19937 rng(5);
    std::vector<Chunk> records;
    for (int i = 0; i < 3000; ++i) records.push_back(chunk("r" + std::to_string(i), "f" + std::to_string(i / 10), i % 10, prose(rng, 120)));
    open(path)->fulltext()->create(records);
    const long long page = std::stoll(pragma_of(path, "page_size"));
    const long long index = std::stoll(rows_of(path, "SELECT sum(length(block)) FROM chunks_fts_data")[0]);
    ASSERT_GT(index, 64 * page);
    auto cost_of = [&](const Chunk& record) {
        auto store = open(path);
        ds::SQLiteDataStore(path).check_before_writing();
        const long long before = store_test::bytes_read();
        store->fulltext()->create(record);
        return store_test::bytes_read() - before;
    };
    const long long added = cost_of(chunk("new", "new", 0, "zadded " + prose(rng, 120)));
    const long long edited = cost_of(chunk("r17", "f1", 7, "zedited " + prose(rng, 120)));
    EXPECT_LT(edited, added + 16 * page) << "an index of " << index / page << " pages";
    EXPECT_EQ(open(path)->fulltext()->search("zedited", 5).size(), 1u);
}

// A store the previous version wrote (its trigger rewrote the postings of every record written
// again) takes this version's by its next write: a file written again unchanged then leaves the
// full-text index as it was, byte for byte.
TEST(SQLiteDataStore, AStoreOfThePreviousVersionLeavesThePostingsOfUnchangedRecordsAlone) {
    qavo::testing::TempDir dir;
    const std::string path = dir.file("s.db");
    const std::vector<Chunk> records = {chunk("a", "f", 0, "alpha kestrel"), chunk("b", "f", 1, "beta osprey")};
    open(path)->fulltext()->create(records);
    std::vector<std::string> previous = {"DROP TRIGGER chunks_au"};
    for (const auto& sql : ds::sqlite_detail::schema_statements("chunks"))
        if (sql.find("\"chunks_au\"") != std::string::npos) previous.push_back(sql);
    ASSERT_EQ(previous.size(), 2u);
    make_database(path, previous);
    const auto index = rows_of(path, "SELECT id, hex(block) FROM chunks_fts_data ORDER BY id");
    for (int round = 0; round < 2; ++round) {
        auto store = open(path);
        auto tx = store->begin_transaction();
        store->fulltext()->delete_records(ds::F::eq("metadata.file_id", "f"), std::nullopt);
        store->fulltext()->create(records);
        tx->commit();
    }
    EXPECT_EQ(rows_of(path, "SELECT id, hex(block) FROM chunks_fts_data ORDER BY id"), index);
    EXPECT_EQ(flaws_of(path), "");
    EXPECT_EQ(hit_ids(open(path)->fulltext()->search("osprey", 5)), std::vector<std::string>{"b"});
}
