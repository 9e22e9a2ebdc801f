// A write of the SQLite store proves itself before it commits: every record it wrote is read
// back through the full-text index, at the cost of a few pages however large the store is.
#include <gtest/gtest.h>

#include <sqlite3.h>

#include <string>
#include <vector>

#include "platform/qavo_datastore/sqlite/connection.hpp"
#include "platform/qavo_datastore/sqlite/damage.hpp"
#include "platform/qavo_datastore/sqlite/sqlite_data_store.hpp"
#include "platform/qavo_datastore/sqlite/write_proof.hpp"
#include "store_files.hpp"
#include "test_support.hpp"

namespace {

namespace ds = qavo::platform::qavo_datastore;
namespace sd = qavo::platform::qavo_datastore::sqlite_detail;
using ds::Chunk;
using store_test::record;
using store_test::bytes_read;

/// `text` repeated `times` times, with spaces between.
std::string repeated(const std::string& text, int times) {
    std::string out;
    for (int i = 0; i < times; ++i) out += (i ? " " : "") + text;
    return out;
}

/// "a01" ... : words of the large store below.
std::string word(int k) { return (k < 10 ? "a0" : "a") + std::to_string(k); }

}  // namespace

// Each record of a write is found again, not only the first: one the index lost, wherever it
// stands, undoes the write as damage naming it.
TEST(SQLiteWriteProof, ARecordTheIndexDoesNotGiveBackIsDamageWhereverItStandsInTheWrite) {
    qavo::testing::TempDir dir;
    const std::string path = dir.file("s.db");
    {
        ds::SQLiteDataStore store(path);
        store.with_fulltext({});
        store.fulltext()->create({record("old", "an older record about gutters")});
    }
    const std::vector<Chunk> written = {record("r0", "rain water in the tank"), record("r1", "the tank overflows in spring"),
                                        record("r2", "a pump lifts the water")};
    for (int lost = -1; lost < 3; ++lost) {
        SCOPED_TRACE("lost record " + std::to_string(lost));
        sd::ConnectionPtr c = sd::open_connection(path, 30, /*read_only=*/false, /*create=*/false);
        c->exec("BEGIN");
        std::vector<int64_t> rids;
        for (const Chunk& r : written) {
            sd::StmtPtr s = c->prepare("INSERT INTO chunks (id, content, metadata) VALUES (?, ?, '{}') RETURNING rid");
            sqlite3_bind_text(s.get(), 1, r.id.c_str(), -1, SQLITE_TRANSIENT);
            sqlite3_bind_text(s.get(), 2, r.content.c_str(), -1, SQLITE_TRANSIENT);
            ASSERT_EQ(sqlite3_step(s.get()), SQLITE_ROW) << sqlite3_errmsg(c->db());
            rids.push_back(sqlite3_column_int64(s.get(), 0));
        }
        if (lost >= 0) {
            // The record's words go out of the index; the record stays.
            sd::StmtPtr s = c->prepare("INSERT INTO chunks_fts (chunks_fts, rowid, content) VALUES ('delete', ?, ?)");
            sqlite3_bind_int64(s.get(), 1, rids[lost]);
            sqlite3_bind_text(s.get(), 2, written[lost].content.c_str(), -1, SQLITE_TRANSIENT);
            ASSERT_EQ(sqlite3_step(s.get()), SQLITE_DONE) << sqlite3_errmsg(c->db());
        }
        std::string found = "(no damage)";
        try {
            std::vector<std::string_view> texts;
            for (const Chunk& r : written) texts.emplace_back(r.content);
            sd::prove_written(*c, "chunks_fts", written, texts, rids);
        } catch (const sd::UnnamedDamage& e) {
            found = e.found();
        }
        c->exec("ROLLBACK");
        EXPECT_EQ(found, lost < 0 ? "(no damage)"
                                  : "the full-text index does not give back record '" + written[lost].id + "' once written");
    }
}

// A write into a large store reads the index only where its own records stand: a word every
// record of the store holds many times costs a few pages, and so does a write of records that
// share one new word while each holds a word of the store (before or after it). Each is compared with the same
// write of words the store does not hold.
TEST(SQLiteWriteProof, ASmallWriteIntoALargeStoreReadsAFewPagesNotTheWordsOfTheStore) {
    if (bytes_read() < 0) GTEST_SKIP() << "no count of bytes read on this system";
    qavo::testing::TempDir dir;
    const std::string path = dir.file("s.db");
    {
        // Each record holds "a00" 300 times and a01 ... a40 three times each: the postings of
        // every word span several of the index's pages, and "a00"'s span many.
        std::string words;
        for (int k = 1; k <= 40; ++k) words += " " + repeated(word(k), 3);
        std::vector<Chunk> records;
        for (int i = 0; i < 1000; ++i) records.push_back(record("s" + std::to_string(i), repeated("a00", 300) + words));
        ds::SQLiteDataStore store(path);
        store.with_fulltext({});
        store.fulltext()->create(records);
        // One segment, as a store whose index has been merged holds its postings.
        sd::ConnectionPtr c = sd::open_connection(path, 30, /*read_only=*/false, /*create=*/false);
        c->exec("INSERT INTO chunks_fts (chunks_fts) VALUES ('optimize')");
    }
    const long long page = std::stoll(store_test::pragma_of(path, "page_size"));
    // What the write of `records` reads, through a store that has found the file sound already.
    auto cost_of = [&](const std::vector<Chunk>& records) {
        ds::SQLiteDataStore store(path);
        store.with_fulltext({});
        ds::SQLiteDataStore(path).check_before_writing();
        const long long before = bytes_read();
        store.fulltext()->create(records);
        return bytes_read() - before;
    };
    std::vector<Chunk> sharing, sharing_late, sharing_new;
    for (int k = 1; k <= 40; ++k) {
        sharing.push_back(record("m" + std::to_string(k), "zshared " + word(k)));
        sharing_late.push_back(record("l" + std::to_string(k), word(k) + " zshared"));
        sharing_new.push_back(record("n" + std::to_string(k), "zshared zu" + std::to_string(k)));
    }
    const long long common = cost_of({record("c", "a00 zq")}), fresh = cost_of({record("d", "zr zq")});
    const long long each_held = cost_of(sharing), none_held = cost_of(sharing_new);
    const long long shared_late = cost_of(sharing_late);
    EXPECT_LT(common, fresh + 4 * page) << "a record holding a word of every record";
    EXPECT_LT(each_held, none_held + 4 * page) << "records sharing a word, each holding a word of the store";
    // The word they share is looked up once, not each record's first word.
    EXPECT_LT(shared_late, none_held + 4 * page) << "records sharing a word after a word of the store";
    // The postings a write would read past its own rows are many pages.
    sd::ConnectionPtr c = sd::open_connection(path, 30, /*read_only=*/true, /*create=*/false);
    const long long before = bytes_read();
    c->exec("SELECT count(*) FROM chunks_fts WHERE chunks_fts MATCH 'a00'");
    EXPECT_GT(bytes_read() - before, 16 * page);
}
