// The vector search of the SQLite store: exact cosine on every road (one thread, several, a
// transaction, a filter), what it reads to get there, one snapshot while another process
// writes, stopping on request, and the vectors a write refuses or an earlier store holds.
#include <gtest/gtest.h>

#include <sqlite3.h>
#include <sys/wait.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <cmath>
#include <cstdio>
#include <filesystem>
#include <limits>
#include <map>
#include <optional>
#include <random>
#include <set>
#include <thread>
#include <tuple>

#include "platform/qavo_datastore/sqlite/schema.hpp"
#include "platform/qavo_datastore/sqlite/sqlite_data_store.hpp"
#include "platform/qavo_datastore/sqlite/vector_scan.hpp"
#include "platform/qavo_datastore/sqlite/vector_score.hpp"
#include "store_files.hpp"
#include "vector_index.hpp"
#include "support/system/interrupt.hpp"
#include "test_support.hpp"

namespace ds = qavo::platform::qavo_datastore;
namespace sd = qavo::platform::qavo_datastore::sqlite_detail;
using ds::Chunk;
using store_test::cosine;
using store_test::found;

namespace {

Chunk chunk(const std::string& id) { return store_test::record(id, "text " + id); }

std::shared_ptr<ds::SQLiteDataStore> open(const std::string& path) {
    auto s = std::make_shared<ds::SQLiteDataStore>(path);
    s->with_fulltext({});
    s->with_vector({});
    return s;
}

/// An index whose best vectors for `question` are made hard to tell apart: one scaled far
/// above and one far below what single precision carries, twenty that differ from one another
/// in the last bits of a few elements (four of them also scaled into the floats that keep a
/// few digits only), and twelve copies of one vector (equal scores).
struct HardIndex : store_test::VectorIndex {
    HardIndex(size_t dim, size_t plain) {
        std::mt19937 rng(54);
        std::normal_distribution<float> normal;
        auto random = [&] {
            ds::Vector v(dim);
            for (auto& x : v) x = normal(rng);
            return v;
        };
        auto near = [&](float spread) {
            ds::Vector v = question;
            for (auto& x : v) x += spread * normal(rng);
            return v;
        };
        question = random();
        const ds::Vector nudged = near(0.05f), copied = near(0.1f);
        std::vector<std::pair<std::string, ds::Vector>> planted;
        ds::Vector huge = question, tiny = question;
        for (auto& x : huge) x *= 1e30f;
        for (auto& x : tiny) x *= 1e-25f;
        planted.emplace_back("huge", huge);
        planted.emplace_back("tiny", tiny);
        planted.emplace_back("zeros", ds::Vector(dim, 0.0f));
        for (int k = 0; k < 20; ++k) {
            ds::Vector v = nudged;
            for (size_t i = k % 3; i < dim; i += 3 + k % 5) v[i] = std::nextafter(v[i], k % 2 ? 1e9f : -1e9f);
            planted.emplace_back("nudged" + std::to_string(k), v);
        }
        for (int k = 0; k < 12; ++k) planted.emplace_back("copy" + std::to_string(k), copied);
        // Near ties again, scaled into the floats that keep a few digits only.
        for (int k = 0; k < 4; ++k) {
            ds::Vector v = planted[3 + k].second;
            for (auto& x : v) x *= 1e-43f;
            planted.emplace_back("faint" + std::to_string(k), v);
        }
        // The largest floats, whose squares no float holds.
        planted.emplace_back("brim", ds::Vector(dim, 3e38f));
        ds::Vector mixed(dim, 3e38f);
        for (size_t i = 0; i < dim; i += 2) mixed[i] = -3e38f;
        planted.emplace_back("mixed brim", mixed);
        // The planted vectors go among the others, from the first written to the last, so that
        // every reader of a large index holds some.
        const size_t step = std::max<size_t>(1, plain / planted.size());
        for (size_t i = 0, p = 0; i < plain || p < planted.size(); ++i) {
            if (p < planted.size() && i % step == step / 2) {
                vectors.push_back(planted[p++]);
                continue;
            }
            if (i < plain) vectors.emplace_back("r" + std::to_string(i), random());
        }
    }
};

}  // namespace

// Each road answers what scoring every vector exactly answers, to the bit: a small index read by
// the calling thread, a large one read by several threads, either inside a transaction of the
// store's own and through a filter. The near ties lie far closer than single precision tells
// apart, the equal scores straddle the limit, and the scaled vectors lie outside what single
// precision carries.
TEST(SQLiteVectorSearch, EveryRoadAnswersAsEveryVectorScoredExactly) {
    struct Case {
        const char* name;
        size_t dim;
        size_t plain;
    };
    for (const Case& c : {Case{"small index", 13, 300}, Case{"large index", 384, 12000}}) {
        SCOPED_TRACE(c.name);
        qavo::testing::TempDir dir;
        const HardIndex index(c.dim, c.plain);
        auto store = open(dir.file("s.db"));
        index.write(*store);
        for (size_t limit : {10u, 28u}) {
            SCOPED_TRACE("limit " + std::to_string(limit));
            const auto expected = index.best(limit);
            ASSERT_EQ(std::set<std::string>({expected[0].first, expected[1].first}), std::set<std::string>({"huge", "tiny"}));
            EXPECT_EQ(found(store->vector()->search_by_vector(index.question, static_cast<int64_t>(limit))), expected);
            EXPECT_EQ(found(store->vector()->search_by_vector(index.question, static_cast<int64_t>(limit), ds::F::eq("metadata.file_id", "f"))),
                      expected)
                << "through a filter";
            auto tx = store->begin_transaction();
            EXPECT_EQ(found(store->vector()->search_by_vector(index.question, static_cast<int64_t>(limit))), expected)
                << "inside a transaction";
            tx->commit();
        }
    }
}

// An index written before it had a vector table keeps its vectors in its records: a search of it
// answers, to the bit, what scoring every vector exactly answers on the vector table's roads.
TEST(SQLiteVectorSearch, TheFirstFormatsVectorsScoreAsTheVectorTablesDo) {
    qavo::testing::TempDir dir;
    const HardIndex index(13, 300);
    std::vector<std::string> sql = store_test::earlier_store_statements(1);
    for (size_t i = 0; i < index.vectors.size(); ++i) {
        const auto& [id, v] = index.vectors[i];
        std::string hex;
        char digits[3];
        const auto* bytes = reinterpret_cast<const unsigned char*>(v.data());
        for (size_t b = 0; b < v.size() * sizeof(float); ++b) {
            std::snprintf(digits, sizeof digits, "%02X", bytes[b]);
            hex += digits;
        }
        sql.push_back("INSERT INTO chunks (id, content, metadata, vector, file_id, chunk_id, ord) VALUES ('" + id +
                      "', 'text', '{\"file_id\": \"f\", \"chunk_id\": \"" + id + "\"}', X'" + hex + "', 'f', '" + id +
                      "', " + std::to_string(i) + ")");
    }
    store_test::make_database(dir.file("old.db"), sql);
    ds::SQLiteDataStore store(dir.file("old.db"), "chunks", 30.0, /*read_only=*/true);
    store.with_vector({});
    for (int64_t limit : {10, 28})
        EXPECT_EQ(found(store.vector()->search_by_vector(index.question, limit)), index.best(static_cast<size_t>(limit)));
}

// A large index is read by several connections at once, while another process writes it: every
// write moves the one vector that matches the question from the first record to the last or
// back, so a search that read part of the blocks before a write and part after finds two
// matches or none. Every search finds one, and the searches see the writes.
TEST(SQLiteVectorSearch, ALargeIndexIsReadInOneSnapshotWhileAnotherProcessWrites) {
    qavo::testing::TempDir dir;
    const std::string path = dir.file("s.db");
    constexpr size_t kDim = 384;
    constexpr int kRecords = 12000;
    ds::Vector question(kDim, 0.0f), other(kDim, 0.0f);
    question[0] = 1;
    other[1] = 1;
    auto pair = [&](int i, bool match) { return std::make_pair(chunk("r" + std::to_string(i)), match ? question : other); };
    {
        auto store = open(path);
        for (int first = 0; first < kRecords; first += 2000) {
            std::vector<std::pair<Chunk, ds::Vector>> pairs;
            for (int i = first; i < first + 2000; ++i) pairs.push_back(pair(i, i == 0));
            store->vector()->create_from_vector(pairs);
        }
    }
    const std::string stop = dir.file("stop");
    const pid_t writer = ::fork();
    ASSERT_GE(writer, 0);
    if (writer == 0) {
        int code = 0;
        try {
            auto store = open(path);
            for (int round = 1; !std::filesystem::exists(stop) && round < 1000000; ++round)
                store->vector()->create_from_vector({pair(0, round % 2 == 0), pair(kRecords - 1, round % 2 == 1)});
        } catch (const std::exception& e) {
            std::fprintf(stderr, "writer: %s\n", e.what());
            code = 1;
        }
        ::_exit(code);
    }
    auto store = std::make_shared<ds::SQLiteDataStore>(path, "chunks", 30.0, /*read_only=*/true);
    store->with_vector({});
    std::map<std::string, int> seen;
    int mixed = 0;
    // Three seconds of searches, and on a slow machine more, until both states were seen (within
    // two minutes).
    const auto start = std::chrono::steady_clock::now();
    auto more = [&] {
        const auto now = std::chrono::steady_clock::now();
        const bool both = seen.count("r0") != 0 && seen.count("r" + std::to_string(kRecords - 1)) != 0;
        return now < start + std::chrono::seconds(3) || (!both && now < start + std::chrono::minutes(2));
    };
    while (more()) {
        const auto hits = store->vector()->search_by_vector(question, 2);
        ASSERT_EQ(hits.size(), 2u);
        mixed += !(hits[0].score == 1.0 && hits[1].score == 0.0);
        ++seen[hits[0].chunk.id];
    }
    { std::FILE* f = std::fopen(stop.c_str(), "w"); std::fclose(f); }
    int status = 0;
    ASSERT_EQ(::waitpid(writer, &status, 0), writer);
    EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0);
    EXPECT_EQ(mixed, 0) << "searches that mixed two states of the store, of " << seen["r0"] + seen["r" + std::to_string(kRecords - 1)];
    EXPECT_GT(seen["r0"], 0);
    EXPECT_GT(seen["r" + std::to_string(kRecords - 1)], 0);
}

// A request to stop (Ctrl-C from Python) ends a search on every road with Interrupted, the
// threads of a large one included; the store answers the next search in full.
TEST(SQLiteVectorSearch, ARequestToStopEndsTheSearchOnEveryRoad) {
    static std::atomic<bool> stop{false};
    qavo::support::set_interrupt_check([] { return stop.load(); });
    for (const auto& [name, plain] : {std::pair{"small index", size_t{300}}, std::pair{"large index", size_t{12000}}}) {
        SCOPED_TRACE(name);
        qavo::testing::TempDir dir;
        const HardIndex index(384, plain);
        auto store = open(dir.file("s.db"));
        index.write(*store);
        stop = true;
        EXPECT_THROW(store->vector()->search_by_vector(index.question, 10), qavo::support::Interrupted);
        EXPECT_THROW(store->vector()->search_by_vector(index.question, 10, ds::F::eq("metadata.file_id", "f")),
                     qavo::support::Interrupted);
        stop = false;
        EXPECT_EQ(found(store->vector()->search_by_vector(index.question, 10)), index.best(10));
        // The stopped readers hold no snapshot back: a write goes through and is seen.
        store->vector()->create_from_vector({{chunk("new"), index.question}});
        const auto after = found(store->vector()->search_by_vector(index.question, 3));
        EXPECT_TRUE(std::any_of(after.begin(), after.end(), [](const auto& h) { return h.first == "new"; }));
    }
    qavo::support::set_interrupt_check(nullptr);
}

namespace {

/// The text of the ValueError `fn` raises ("(no error)", or what else it raised, otherwise).
template <class Fn>
std::string value_error_of(Fn&& fn) {
    try {
        fn();
    } catch (const qavo::support::ValueError& e) {
        return e.what();
    } catch (const std::exception& e) {
        return std::string("not a ValueError: ") + e.what();
    }
    return "(no error)";
}

/// Runs `sql` on the store at `path` as another program would, `value` bound to its one
/// parameter when it has one.
void another_program(const std::string& path, const std::string& sql, std::optional<int64_t> value = std::nullopt) {
    sqlite3* db = nullptr;
    ASSERT_EQ(sqlite3_open(path.c_str(), &db), SQLITE_OK);
    sqlite3_stmt* s = nullptr;
    ASSERT_EQ(sqlite3_prepare_v2(db, sql.c_str(), -1, &s, nullptr), SQLITE_OK) << sqlite3_errmsg(db);
    if (value) sqlite3_bind_int64(s, 1, *value);
    EXPECT_EQ(sqlite3_step(s), SQLITE_DONE) << sql << ": " << sqlite3_errmsg(db);
    sqlite3_finalize(s);
    sqlite3_close(db);
}

std::vector<std::string> stored_ids(const std::string& path) { return store_test::rows_of(path, "SELECT id FROM chunks ORDER BY id"); }

}  // namespace

// A write whose vector the index could never rank right is refused, naming the chunk, before
// anything of it is stored: an element that is no finite float, no elements at all, or a
// dimension other than that of the index's vectors or of the write's other vectors. A question
// is held to the same: not finite, or of a dimension no vector has, it is refused. An index
// whose vectors all went takes vectors of another dimension.
TEST(SQLiteVectorSearch, RefusesVectorsItCouldNotRankAndStoresNothingOfTheirWrite) {
    qavo::testing::TempDir dir;
    const std::string path = dir.file("s.db");
    auto store = open(path);
    store->vector()->create_from_vector({{chunk("a"), {1, 0, 0, 0}}, {chunk("b"), {0, 1, 0, 0}}});
    const float nan = std::numeric_limits<float>::quiet_NaN(), inf = std::numeric_limits<float>::infinity();
    const std::string nothing = "; nothing of this write is stored";
    struct Case {
        std::vector<std::pair<Chunk, ds::Vector>> write;
        std::string error;
    } cases[] = {
        {{{chunk("c"), {0, 0, 1, 0}}, {chunk("new"), {0, nan, 0, 0}}},
         "the vector of chunk 'new' is not finite as a 32-bit float (nan at element 1 of 4)" + nothing},
        {{{chunk("c"), {0, 0, 1, 0}}, {chunk("new"), {0, 0, -inf, 0}}},
         "the vector of chunk 'new' is not finite as a 32-bit float (-inf at element 2 of 4)" + nothing},
        {{{chunk("c"), {0, 0, 1, 0}}, {chunk("new"), {}}}, "the vector of chunk 'new' has no elements" + nothing},
        {{{chunk("c"), {0, 0, 1, 0}}, {chunk("new"), {0, 0, 1}}},
         "the vector of chunk 'new' has 3 dimensions, and that of chunk 'c' 4: the vectors of an index have one dimension" + nothing},
        {{{chunk("c"), {0, 0, 1, 0, 0}}, {chunk("new"), {1, 0, 0, 0, 0}}},
         "the vector of chunk 'c' has 5 dimensions, and the vectors of index 'chunks' have 4" + nothing},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(value_error_of([&] { store->vector()->create_from_vector(c.write); }), c.error);
        EXPECT_EQ(stored_ids(path), (std::vector<std::string>{"a", "b"}));
    }
    EXPECT_EQ(value_error_of([&] { store->vector()->search_by_vector({1, 0, 0}, 5); }),
              "the question's vector has 3 dimensions, and the vectors of index 'chunks' have 4");
    EXPECT_EQ(value_error_of([&] { store->vector()->search_by_vector({1, 0, 0}, 5, ds::F::eq("metadata.file_id", "f")); }),
              "the question's vector has 3 dimensions, and the vectors of index 'chunks' have 4");
    EXPECT_EQ(value_error_of([&] { store->vector()->search_by_vector({1, nan, 0, 0}, 5); }),
              "the question's vector is not finite as a 32-bit float (nan at element 1 of 4)");
    EXPECT_EQ(found(store->vector()->search_by_vector({0, 1, 0, 0}, 1)), (std::vector<std::pair<std::string, double>>{{"b", 1.0}}));

    store->vector()->delete_records(ds::F::eq("metadata.file_id", "f"));
    EXPECT_TRUE(store->vector()->search_by_vector({1, 0, 0}, 5).empty());  // an index of no vectors answers nothing
    store->vector()->create_from_vector({{chunk("d"), {0, 0, 2}}});
    EXPECT_EQ(found(store->vector()->search_by_vector({0, 0, 1}, 5)), (std::vector<std::pair<std::string, double>>{{"d", 1.0}}));
}

// Vectors of zeros and of the largest floats (whose squares no float holds) score as cosine
// defines them, on every road: the largest ones exactly, without overflow, where they are
// nearest; zeros, whose cosine nothing defines, never; and the other records keep their places.
TEST(SQLiteVectorSearch, VectorsOfZerosAndOfTheLargestFloatsScoreAsCosineDefinesThem) {
    for (const auto& [name, dim, plain] : {std::tuple{"small index", size_t{16}, size_t{300}}, std::tuple{"large index", size_t{384}, size_t{12000}}}) {
        SCOPED_TRACE(name);
        qavo::testing::TempDir dir;
        const HardIndex index(dim, plain);
        auto store = open(dir.file("s.db"));
        index.write(*store);
        ds::Vector ones(dim, 1.0f), alternating(dim, 1.0f), brim(dim, 3e38f);
        for (size_t i = 0; i < dim; i += 2) alternating[i] = -1.0f;
        for (const auto& [asked, nearest] : {std::pair{&ones, "brim"}, std::pair{&alternating, "mixed brim"}, std::pair{&brim, "brim"}}) {
            SCOPED_TRACE(nearest);
            const auto expected = index.best(10, {}, asked);
            ASSERT_EQ(expected[0].first, nearest);
            EXPECT_NEAR(expected[0].second, 1.0, 1e-12);
            EXPECT_EQ(found(store->vector()->search_by_vector(*asked, 10)), expected);
            EXPECT_EQ(found(store->vector()->search_by_vector(*asked, 10, ds::F::eq("metadata.file_id", "f"))), expected);
        }
    }
}

// A record that another program moved to any rowid SQLite allows (0, negative ones, the least
// and the largest) is found by its vector on every road, its slot taken along.
TEST(SQLiteVectorSearch, ARecordAtAnyRowidIsFoundByItsVector) {
    const int64_t rowids[] = {0, -3, std::numeric_limits<int64_t>::min(), std::numeric_limits<int64_t>::max(), int64_t{1} << 32};
    for (const auto& [name, dim, plain] : {std::tuple{"small index", size_t{16}, size_t{300}}, std::tuple{"large index", size_t{384}, size_t{12000}}}) {
        SCOPED_TRACE(name);
        qavo::testing::TempDir dir;
        const std::string path = dir.file("s.db");
        const HardIndex index(dim, plain);
        {
            auto store = open(path);
            index.write(*store);
        }
        for (size_t k = 0; k < std::size(rowids); ++k)
            another_program(path, "UPDATE chunks SET rid = ?1 WHERE id = 'r" + std::to_string(40 + k) + "'", rowids[k]);
        auto store = open(path);
        for (size_t k = 0; k < std::size(rowids); ++k) {
            SCOPED_TRACE("rowid " + std::to_string(rowids[k]));
            const std::string id = "r" + std::to_string(40 + k);
            ASSERT_EQ(store_test::rows_of(path, "SELECT rid FROM chunks WHERE id = '" + id + "'"),
                      std::vector<std::string>{std::to_string(rowids[k])});
            const auto it = std::find_if(index.vectors.begin(), index.vectors.end(), [&](const auto& v) { return v.first == id; });
            const auto expected = index.best(3, {}, &it->second);
            ASSERT_EQ(expected[0].first, id);
            EXPECT_EQ(found(store->vector()->search_by_vector(it->second, 3)), expected);
            EXPECT_EQ(found(store->vector()->search_by_vector(it->second, 3, ds::F::eq("metadata.file_id", "f"))), expected);
        }
    }
}

// A store the previous format wrote (its vectors packed without codes) that holds vectors which
// are not finite (written before they were refused) answers as every other vector scored
// exactly, read as it is; its next write gives it codes and the current format, and it answers
// the same through them.
TEST(SQLiteVectorSearch, AStoreOfThePreviousFormatHoldingVectorsNotFiniteAnswersRightAndUpgrades) {
    for (const auto& [name, dim, plain] : {std::tuple{"small index", size_t{16}, size_t{300}}, std::tuple{"large index", size_t{384}, size_t{12000}}}) {
        SCOPED_TRACE(name);
        qavo::testing::TempDir dir;
        const std::string path = dir.file("s.db");
        HardIndex index(dim, plain);
        {
            auto store = open(path);
            index.write(*store);
        }
        // The record read first and one of the best get an element that is not a number and one
        // that is infinite (and the norm that gives), as a write before the check left them.
        const auto before = index.best(10);
        const std::set<std::string> spoiled{index.vectors[0].first, before[3].first};
        another_program(path, "DROP TABLE chunks_fts_vector_codes");
        another_program(path, "PRAGMA user_version = 3");
        store_test::make_database(path, store_test::earlier_article_indexes(3));
        {
            sqlite3* db = nullptr;
            ASSERT_EQ(sqlite3_open(path.c_str(), &db), SQLITE_OK);
            const float bad[] = {std::numeric_limits<float>::quiet_NaN(), std::numeric_limits<float>::infinity()};
            int k = 0;
            for (const auto& id : spoiled) {
                const auto where = store_test::rows_of(
                    path, "SELECT block, slot FROM chunks_fts_vector_slots WHERE rid = (SELECT rid FROM chunks WHERE id = '" + id + "')");
                ASSERT_EQ(where.size(), 1u);
                const int64_t block = std::stoll(where[0].substr(0, where[0].find('|')));
                const int64_t slot = std::stoll(where[0].substr(where[0].find('|') + 1));
                const size_t at = static_cast<size_t>(slot) * sd::vector_slot_bytes(dim);
                const double norm = bad[k];
                sqlite3_blob* blob = nullptr;
                ASSERT_EQ(sqlite3_blob_open(db, "main", "chunks_fts_vector_blocks", "entries", block, 1, &blob), SQLITE_OK);
                EXPECT_EQ(sqlite3_blob_write(blob, &norm, sizeof norm, static_cast<int>(at + 8)), SQLITE_OK);
                EXPECT_EQ(sqlite3_blob_write(blob, &bad[k], sizeof(float), static_cast<int>(at + sd::kVectorSlotHead + 4 * (k + 1))), SQLITE_OK);
                sqlite3_blob_close(blob);
                ++k;
            }
            sqlite3_close(db);
        }
        const auto expected = index.best(10, spoiled);
        {
            auto reader = std::make_shared<ds::SQLiteDataStore>(path, "chunks", 30.0, /*read_only=*/true);
            reader->with_vector({});
            EXPECT_EQ(found(reader->vector()->search_by_vector(index.question, 10)), expected) << "read as it is";
            EXPECT_EQ(found(reader->vector()->search_by_vector(index.question, 10, ds::F::eq("metadata.file_id", "f"))), expected);
        }
        auto store = open(path);
        store->vector()->create_from_vector({{chunk("late"), ds::Vector(dim, -1.0f)}});
        EXPECT_EQ(store_test::pragma_of(path, "user_version"), std::to_string(sd::kFormatVersion));
        EXPECT_EQ(store_test::rows_of(path, "SELECT count(*) = (SELECT count(*) FROM chunks_fts_vector_blocks) FROM chunks_fts_vector_codes"),
                  std::vector<std::string>{"1"});
        // The third format's index of the article alone is made anew as this version's.
        open(dir.file("fresh.db"))->vector()->create_from_vector({{chunk("a"), ds::Vector(dim, 1.0f)}});
        EXPECT_EQ(store_test::article_indexes(path), store_test::article_indexes(dir.file("fresh.db")));
        EXPECT_EQ(found(store->vector()->search_by_vector(index.question, 10)), expected) << "through the codes";
        EXPECT_GT(sd::last_vector_scan_counts().vectors, 0);
        EXPECT_LT(sd::last_vector_scan_counts().scored_exactly, sd::last_vector_scan_counts().vectors);
    }
}

// The codes rule out nearly every vector: of random vectors (384 dimensions), only a small share
// is read whole and scored exactly, and the search reads little more than the codes, on the road
// of one thread and on the road of several.
TEST(SQLiteVectorSearch, OnlyAFewVectorsAreReadWholeAndScoredExactly) {
    qavo::testing::TempDir dir;
    constexpr size_t kDim = 384;
    constexpr int64_t kVectors = 12000;
    const HardIndex index(kDim, kVectors);
    auto store = open(dir.file("s.db"));
    index.write(*store);
    const int64_t held = static_cast<int64_t>(index.vectors.size()) - 1;  // the vector of zeros is none
    const int64_t codes = static_cast<int64_t>(index.vectors.size() * sd::vector_code_bytes(kDim));
    auto check = [&](const char* road) {
        SCOPED_TRACE(road);
        const auto counts = sd::last_vector_scan_counts();
        EXPECT_EQ(counts.vectors, held + 1);
        EXPECT_LT(counts.scored_exactly, held / 50) << "of " << held;
        EXPECT_LT(counts.bytes_read, codes + codes / 4) << "the codes take " << codes;
    };
    ASSERT_EQ(found(store->vector()->search_by_vector(index.question, 10)), index.best(10));
    check("several threads");
    auto tx = store->begin_transaction();
    ASSERT_EQ(found(store->vector()->search_by_vector(index.question, 10)), index.best(10));
    check("one thread");
    tx->commit();
}

// The bounds by which the codes rule vectors out hold whatever the vectors and the processor:
// for the codes of random, lopsided and extreme vectors (one large element among small ones,
// every element alike, the largest floats, the least), of dimensions that end each kernel's
// loops at every place and outgrow its 32-bit sums, in a number that leaves a last group of the
// kernels that bound several codes at once part empty, each kernel's bounds hold the exact
// score, and the kernels agree to the bit. Asked for the codes that reach a floor, each answers
// those whose high bound reaches it, in order, with the same bounds.
TEST(SQLiteVectorSearch, EveryKernelBoundsTheExactScoreOfEachCode) {
    std::mt19937 rng(7);
    std::normal_distribution<float> normal;
    const double none = -std::numeric_limits<double>::infinity();
    for (size_t dim : {1u, 13u, 16u, 47u, 384u, 1000u, 2048u, 3072u, 4100u, 10000u}) {
        SCOPED_TRACE(std::to_string(dim) + " dimensions");
        auto random = [&](float scale) {
            ds::Vector v(dim);
            for (auto& x : v) x = normal(rng) * scale;
            return v;
        };
        ds::Vector lopsided = random(1e-3f), alternating(dim, 1.0f);
        lopsided[dim / 2] = 50;
        for (size_t i = 0; i < dim; i += 2) alternating[i] = -1;
        std::vector<ds::Vector> vectors{random(1), random(1), lopsided, alternating, ds::Vector(dim, 1.0f), ds::Vector(dim, 3e38f),
                                        ds::Vector(dim, -3e38f), random(1e-44f)};
        for (int k = 0; k < 13; ++k) vectors.push_back(random(1));
        vectors.push_back(ds::Vector(dim, 0.0f));
        const size_t bytes = sd::vector_code_bytes(dim);
        std::vector<unsigned char> codes(vectors.size() * bytes);
        for (size_t k = 0; k < vectors.size(); ++k)
            sd::encode_vector(vectors[k].data(), dim, sd::vector_norm(vectors[k].data(), dim), codes.data() + k * bytes);
        for (const ds::Vector& question : {random(1), ds::Vector(dim, 1.0f), alternating, lopsided, ds::Vector(dim, 3e38f)}) {
            std::vector<double> first_low, first_high;
            for (auto kernel : {sd::Kernel::Best, sd::Kernel::AtMostAvx2, sd::Kernel::Portable}) {
                const sd::VectorScorer scorer(question, kernel);
                SCOPED_TRACE(scorer.code_kernel());
                const size_t n = vectors.size();
                std::vector<uint32_t> at(n);
                std::vector<double> low(n), high(n);
                ASSERT_EQ(scorer.code_bounds(codes.data(), n, none, at.data(), low.data(), high.data()), n);
                for (size_t k = 0; k < n; ++k) {
                    EXPECT_EQ(at[k], k);
                    const double exact = scorer.exact(vectors[k].data(), sd::vector_norm(vectors[k].data(), dim));
                    if (std::isnan(exact)) {  // of norm zero, or the least floats, whose norm rounds to zero
                        EXPECT_EQ(high[k], none) << "vector " << k;
                        continue;
                    }
                    EXPECT_LE(low[k], exact) << "vector " << k;
                    EXPECT_GE(high[k], exact) << "vector " << k;
                    EXPECT_LT(high[k] - low[k], 0.05) << "vector " << k;
                }
                if (first_low.empty()) {
                    first_low = low;
                    first_high = high;
                } else {
                    EXPECT_EQ(low, first_low);
                    EXPECT_EQ(high, first_high);
                }
                // A floor among the high bounds: the codes that reach it, and only those.
                std::vector<double> sorted = first_high;
                std::sort(sorted.begin(), sorted.end());
                for (double floor : {sorted[n / 2], sorted[n - 1], std::nextafter(sorted[n - 1], 2.0)}) {
                    std::vector<uint32_t> want;
                    for (size_t k = 0; k < n; ++k)
                        if (first_high[k] >= floor) want.push_back(static_cast<uint32_t>(k));
                    const size_t reached = scorer.code_bounds(codes.data(), n, floor, at.data(), low.data(), high.data());
                    ASSERT_EQ(std::vector<uint32_t>(at.begin(), at.begin() + static_cast<std::ptrdiff_t>(reached)), want) << "floor " << floor;
                    for (size_t i = 0; i < reached; ++i) {
                        EXPECT_EQ(low[i], first_low[want[i]]);
                        EXPECT_EQ(high[i], first_high[want[i]]);
                    }
                }
            }
        }
    }
}

// A large index's readers keep the codes they read in memory from the second search of a store
// object on (the first, which may be its only one, reads them a part at a time and keeps
// nothing): the next search of the same store object scores them from there and reads from the
// store only the few vectors it scores exactly, until another connection commits, after which
// the codes are read again and the write is seen.
TEST(SQLiteVectorSearch, ALargeIndexKeepsItsCodesInMemoryUntilAnotherConnectionWrites) {
    qavo::testing::TempDir dir;
    const std::string path = dir.file("s.db");
    constexpr size_t kDim = 384;
    const HardIndex index(kDim, 12000);
    auto writer = open(path);
    index.write(*writer);
    const int64_t codes = static_cast<int64_t>(index.vectors.size() * sd::vector_code_bytes(kDim));
    auto reader = std::make_shared<ds::SQLiteDataStore>(path, "chunks", 30.0, /*read_only=*/true);
    reader->with_vector({});
    std::mt19937 rng(3);
    std::normal_distribution<float> normal;
    ds::Vector asked(kDim);
    for (auto& x : asked) x = normal(rng);
    const auto expected = index.best(10, {}, &asked);
    for (int round = 0; round < 4; ++round) {
        SCOPED_TRACE("search " + std::to_string(round));
        EXPECT_EQ(found(reader->vector()->search_by_vector(asked, 10)), expected);
        const auto counts = sd::last_vector_scan_counts();
        EXPECT_GE(counts.codes_scored, codes);
        if (round < 2) EXPECT_GE(counts.bytes_read, codes);
        else EXPECT_LT(counts.bytes_read, codes / 20);
    }
    writer->vector()->create_from_vector({{chunk("r100"), asked}});
    const auto after = found(reader->vector()->search_by_vector(asked, 3));
    ASSERT_FALSE(after.empty());
    EXPECT_EQ(after[0].first, "r100");
    EXPECT_GE(sd::last_vector_scan_counts().bytes_read, codes);
}

// What a search reads of an index's blocks (which slots hold vectors) is kept for the next
// searches only while the store is as it was: a vector this store object writes, or another one,
// is found by the next search, and one another program deletes is not, on a small index and on
// a large one, whose searches keep the blocks' codes too.
TEST(SQLiteVectorSearch, WhatASearchKeptOfTheIndexStandsOnlyUntilTheStoreChanges) {
    for (const auto& [name, dim, plain] : {std::tuple{"small index", size_t{13}, size_t{300}}, std::tuple{"large index", size_t{384}, size_t{12000}}}) {
        SCOPED_TRACE(name);
        qavo::testing::TempDir dir;
        const std::string path = dir.file("s.db");
        const HardIndex index(dim, plain);
        auto store = open(path);
        index.write(*store);
        const auto best = index.best(3);
        auto nearest = [&] { return found(store->vector()->search_by_vector(index.question, 3)); };
        ASSERT_EQ(nearest(), best);
        ASSERT_EQ(nearest(), best);
        store->vector()->create_from_vector({{chunk("own"), index.question}});
        EXPECT_EQ(nearest()[0].first, "own") << "written by this store object";
        another_program(path, "DELETE FROM chunks WHERE id = 'own'");
        EXPECT_EQ(nearest(), best) << "deleted by another program";
        open(path)->vector()->create_from_vector({{chunk("other"), index.question}});
        EXPECT_EQ(nearest()[0].first, "other") << "written by another store object";
    }
}

// Stores of the first two formats (vectors in the records, or one per row) are held to the same
// rules as they are read: a vector that is not finite is nobody's nearest and spoils no other
// answer, and a question of a dimension none of their vectors has is refused (such a store may
// hold vectors of two dimensions: a question of either is answered, whatever its filter keeps).
TEST(SQLiteVectorSearch, StoresOfTheFirstFormatsRankAndRefuseAsTheCurrentOne) {
    // Little-endian floats: (1, 0, 0), (0, 1, 0), (inf, 0, 0), (nan, 1, 0), and five ones.
    const std::vector<std::pair<std::string, std::string>> vectors = {{"a", "X'0000803F0000000000000000'"},
                                                                      {"b", "X'000000000000803F00000000'"},
                                                                      {"inf", "X'0000807F0000000000000000'"},
                                                                      {"nan", "X'0000C07F0000803F00000000'"},
                                                                      {"wide", "X'0000803F0000803F0000803F0000803F0000803F'"}};
    for (const int format : {1, 2}) {
        SCOPED_TRACE("format " + std::to_string(format));
        qavo::testing::TempDir dir;
        const std::string path = dir.file("old.db");
        std::vector<std::string> old = store_test::earlier_store_statements(format);
        if (format == 2) old.push_back("CREATE TABLE chunks_fts_vectors (rid INTEGER PRIMARY KEY, norm REAL NOT NULL, vector BLOB NOT NULL)");
        for (const auto& [id, blob] : vectors) {
            old.push_back("INSERT INTO chunks (id, content, metadata, vector, file_id, chunk_id, ord) VALUES ('" + id + "', 'text', '{\"file_id\": \"f\", "
                          "\"chunk_id\": \"" + id + "\"}', " + (format == 1 ? blob : "NULL") + ", 'f', '" + id + "', 1.0)");
            if (format == 2)
                old.push_back("INSERT INTO chunks_fts_vectors SELECT rid, " + std::string(id == "inf" ? "9e999" : id == "wide" ? "2.23606797749979" : "1.0") + ", " + blob +
                              " FROM chunks WHERE id = '" + id + "'");
        }
        store_test::make_database(path, old);
        auto store = std::make_shared<ds::SQLiteDataStore>(path, "chunks", 30.0, /*read_only=*/true);
        store->with_vector({});
        for (const auto& filter : {std::optional<ds::Filter>(), std::optional<ds::Filter>(ds::F::eq("metadata.file_id", "f"))}) {
            const auto hits = found(store->vector()->search_by_vector({1, 0.5f, 0}, 5, filter));
            ASSERT_EQ(hits.size(), 2u);
            EXPECT_EQ(hits[0].first, "a");
            EXPECT_EQ(hits[1].first, "b");
            EXPECT_EQ(value_error_of([&] { store->vector()->search_by_vector({1, 0}, 3, filter); }),
                      "the question's vector has 2 dimensions, and the vectors of index 'chunks' have 3 and 5");
        }
        const auto wide = found(store->vector()->search_by_vector({1, 1, 1, 1, 1}, 3));
        ASSERT_EQ(wide.size(), 1u);
        EXPECT_EQ(wide[0].first, "wide");
        EXPECT_TRUE(store->vector()->search_by_vector({1, 0, 0}, 3, ds::F::eq("metadata.file_id", "none")).empty());
    }
}
