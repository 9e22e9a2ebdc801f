// Records another program wrote that the store cannot decode (text that is not UTF-8, metadata
// that is not JSON): every answer leaves them out with one warning each, and fills its limit
// from the records that follow them, as if they were not there.
#include <gtest/gtest.h>

#include <sqlite3.h>

#include <algorithm>
#include <cstdio>
#include <new>
#include <optional>
#include <random>
#include <string>
#include <vector>

#include "platform/qavo_core/logger.hpp"
#include "platform/qavo_datastore/sqlite/sqlite_data_store.hpp"
#include "store_files.hpp"
#include "test_support.hpp"

namespace ds = qavo::platform::qavo_datastore;
using ds::Chunk;
using qavo::support::Value;

namespace {

std::shared_ptr<ds::SQLiteDataStore> open(const std::string& path) {
    auto s = std::make_shared<ds::SQLiteDataStore>(path);
    s->with_fulltext({});
    s->with_vector({});
    return s;
}

/// The ids of the records answered (with their scores, where a search gave them).
std::vector<std::string> ids(const std::vector<Chunk>& chunks) {
    std::vector<std::string> out;
    for (const auto& c : chunks) out.push_back(c.id);
    return out;
}
std::vector<std::pair<std::string, double>> found(const std::vector<ds::ScoredChunk>& hits) {
    std::vector<std::pair<std::string, double>> out;
    for (const auto& h : hits) out.emplace_back(h.chunk.id, h.score);
    return out;
}

/// The warnings `fn` gave, in order, each cut at its "(" (the record's name).
template <typename Fn>
std::vector<std::string> warnings_of(Fn&& fn) {
    ds::LeftOutRecords gathered;
    fn();
    std::vector<std::string> said = gathered.take();
    for (auto& s : said) s = s.substr(s.find(": record ") + 2, s.find(" (") - s.find(": record ") - 2);
    return said;
}
std::vector<std::string> said(const std::vector<std::string>& records) {
    std::vector<std::string> out;
    for (const auto& r : records) out.push_back("record '" + r + "' cannot be decoded");
    return out;
}

/// Two stores of the same records: in "bad.db", another program left `bad` undecodable (the
/// first one's text, the others' metadata); in "clean.db" it deleted them.
struct Pair {
    std::string bad, clean;
};
template <typename Write>
Pair two_stores(const qavo::testing::TempDir& dir, const std::vector<std::string>& bad, Write&& write) {
    const Pair p{dir.file("bad.db"), dir.file("clean.db")};
    for (const std::string& path : {p.bad, p.clean}) write(path);
    std::vector<std::string> spoil, drop;
    for (size_t i = 0; i < bad.size(); ++i) {
        spoil.push_back(i == 0 ? "UPDATE chunks SET content = CAST(X'9A' AS TEXT) || content WHERE id = '" + bad[i] + "'"
                               : "UPDATE chunks SET metadata = 'not json {' WHERE id = '" + bad[i] + "'");
        drop.push_back("DELETE FROM chunks WHERE id = '" + bad[i] + "'");
    }
    store_test::make_database(p.bad, spoil);
    store_test::make_database(p.clean, drop);
    return p;
}

/// A random direction at right angles to `q`: q + t * it lies ever further from q as t grows.
ds::Vector away(const ds::Vector& q, std::mt19937& rng) {
    std::normal_distribution<float> normal;
    ds::Vector n(q.size());
    double along = 0, qq = 0;
    for (size_t d = 0; d < q.size(); ++d) {
        n[d] = normal(rng);
        along += double(n[d]) * q[d];
        qq += double(q[d]) * q[d];
    }
    for (size_t d = 0; d < q.size(); ++d) n[d] -= static_cast<float>(along / qq) * q[d];
    return n;
}

}  // namespace

// Records among the best of a text search and at the head of every order the reads know: the
// answer is the one of the store without them, the limit filled from the next records, and each
// is said once; a window past them neither repeats nor skips a record, nor says them again.
TEST(SQLiteUndecodableRecords, TextSearchesAndReadsFillTheirLimitFromTheNextRecords) {
    qavo::testing::TempDir dir;
    // Record r<i> holds "kestrel" 30 - i times among as many other words: r00 ranks first.
    const std::vector<std::string> bad{"r00", "r02", "r03"};
    const Pair p = two_stores(dir, bad, [](const std::string& path) {
        std::vector<Chunk> chunks;
        for (int i = 0; i < 30; ++i) {
            std::string text;
            for (int k = 0; k < 30; ++k) text += k < 30 - i ? "kestrel " : "meadow ";
            char id[8];
            std::snprintf(id, sizeof id, "r%02d", i);
            chunks.push_back(store_test::record(id, text));
            chunks.back().metadata["order"] = 100 - i;  // the metadata's order is the rowids' backwards
        }
        open(path)->fulltext()->create(chunks);
    });
    auto bad_store = open(p.bad), clean = open(p.clean);

    for (int64_t limit : {1, 3, 5, 26, 27, 40}) {
        SCOPED_TRACE("search, limit " + std::to_string(limit));
        std::vector<ds::ScoredChunk> hits;
        EXPECT_EQ(warnings_of([&] { hits = bad_store->fulltext()->search("kestrel", limit); }),
                  said(limit == 1 ? std::vector<std::string>{"r00"} : bad));
        const auto expected = clean->fulltext()->search("kestrel", limit);
        ASSERT_EQ(hits.size(), expected.size());
        EXPECT_EQ(hits.size(), static_cast<size_t>(std::min<int64_t>(limit, 27)));
        for (size_t i = 0; i < hits.size(); ++i) EXPECT_EQ(hits[i].chunk.id, expected[i].chunk.id) << i;
    }

    struct Window {
        std::optional<int64_t> limit;
        int64_t offset;
        std::optional<std::string> order_by;
        std::vector<std::string> warned;
    };
    const std::vector<std::string> backwards{"r03", "r02", "r00"};  // the metadata's order
    for (const Window& w : {Window{5, 0, {}, bad}, Window{1, 0, {}, {"r00"}}, Window{5, 1, {}, {"r02", "r03"}},
                            Window{5, 5, {}, {}}, Window{10, 20, {}, {}}, Window{-1, 1, {}, {"r02", "r03"}},
                            Window{{}, 0, {}, bad}, Window{0, 0, {}, {}}, Window{5, 0, "metadata.order", {}},
                            Window{5, 25, "metadata.order", backwards}, Window{5, 0, "id", bad}}) {
        ds::QueryOptions o;
        o.limit = w.limit;
        o.offset = w.offset;
        o.order_by = w.order_by;
        SCOPED_TRACE("read, limit " + (w.limit ? std::to_string(*w.limit) : "none") + " offset " + std::to_string(w.offset) +
                     " by " + w.order_by.value_or("rowid"));
        std::vector<Chunk> got;
        EXPECT_EQ(warnings_of([&] { got = bad_store->fulltext()->retrieve(std::nullopt, o); }), said(w.warned));
        EXPECT_EQ(ids(got), ids(clean->fulltext()->retrieve(std::nullopt, o)));
    }
    // Windows one after another read every record that can be decoded once.
    ds::QueryOptions o;
    o.limit = 4;
    std::vector<std::string> paged;
    for (o.offset = 0; o.offset < 40; o.offset += 4)
        for (const auto& c : bad_store->fulltext()->retrieve(std::nullopt, o)) paged.push_back(c.id);
    EXPECT_EQ(paged, ids(clean->fulltext()->retrieve(std::nullopt, {})));
}

// The best vectors' records cannot be decoded: every road of the vector search (a small index
// read by the calling thread, a large one by several readers, a filter, a transaction of the
// store's own, and an index of the first format) answers as the store without them, to the
// score, and says each once.
TEST(SQLiteUndecodableRecords, VectorSearchesFillTheirLimitFromTheNextBest) {
    struct Road {
        const char* name;
        size_t dim, count;
    };
    const std::vector<std::string> bad{"v0", "v1", "v3"};
    std::mt19937 rng(7);
    std::normal_distribution<float> normal;
    for (const Road& road : {Road{"small index", 8, 200}, Road{"large index", 384, 12000}}) {
        SCOPED_TRACE(road.name);
        ds::Vector question(road.dim);
        for (auto& x : question) x = normal(rng);
        const ds::Vector aside = away(question, rng);
        std::vector<std::pair<Chunk, ds::Vector>> records;
        for (size_t i = 0; i < road.count; ++i) {
            ds::Vector v(road.dim);
            for (size_t d = 0; d < road.dim; ++d) v[d] = i < 10 ? question[d] + 0.1f * static_cast<float>(i + 1) * aside[d]
                                                                  : question[d] + 3.0f * normal(rng);
            records.emplace_back(store_test::record("v" + std::to_string(i), "text"), v);
        }
        qavo::testing::TempDir dir;
        const Pair p = two_stores(dir, bad, [&](const std::string& path) {
            auto store = open(path);
            for (size_t first = 0; first < records.size(); first += 2000)
                store->vector()->create_from_vector(std::vector<std::pair<Chunk, ds::Vector>>(
                    records.begin() + first, records.begin() + std::min(records.size(), first + 2000)));
        });
        auto bad_store = open(p.bad), clean = open(p.clean);
        for (int64_t limit : {1, 4, 8}) {
            SCOPED_TRACE("limit " + std::to_string(limit));
            const std::vector<std::string> warned = limit == 1 ? std::vector<std::string>{"v0", "v1"} : bad;
            const auto expected = found(clean->vector()->search_by_vector(question, limit));
            ASSERT_EQ(expected.size(), static_cast<size_t>(limit));
            std::vector<ds::ScoredChunk> hits;
            EXPECT_EQ(warnings_of([&] { hits = bad_store->vector()->search_by_vector(question, limit); }), said(warned));
            EXPECT_EQ(found(hits), expected);
            const auto filter = ds::F::eq("metadata.file_id", "f");
            EXPECT_EQ(warnings_of([&] { hits = bad_store->vector()->search_by_vector(question, limit, filter); }),
                      said(warned));
            EXPECT_EQ(found(hits), expected) << "through a filter";
            auto tx = bad_store->begin_transaction();
            EXPECT_EQ(warnings_of([&] { hits = bad_store->vector()->search_by_vector(question, limit); }), said(warned));
            EXPECT_EQ(found(hits), expected) << "inside a transaction";
            tx->commit();
        }
    }

    // The first format: the vectors stand in the records.
    qavo::testing::TempDir dir;
    ds::Vector question(8);
    for (auto& x : question) x = normal(rng);
    const ds::Vector aside = away(question, rng);
    const Pair p = two_stores(dir, bad, [&](const std::string& path) {
        std::mt19937 same(11);
        std::vector<std::string> sql = store_test::earlier_store_statements(1);
        for (int i = 0; i < 100; ++i) {
            std::string hex;
            char digits[3];
            for (size_t d = 0; d < question.size(); ++d) {
                const float x = i < 10 ? question[d] + 0.1f * static_cast<float>(i + 1) * aside[d]
                                       : question[d] + 3.0f * normal(same);
                const auto* bytes = reinterpret_cast<const unsigned char*>(&x);
                for (size_t b = 0; b < sizeof x; ++b) {
                    std::snprintf(digits, sizeof digits, "%02X", bytes[b]);
                    hex += digits;
                }
            }
            const std::string id = "v" + std::to_string(i);
            sql.push_back("INSERT INTO chunks (id, content, metadata, vector, file_id, chunk_id, ord) VALUES ('" + id +
                          "', 'text', '{\"file_id\": \"f\", \"chunk_id\": \"" + id + "\"}', X'" + hex + "', 'f', '" + id +
                          "', " + std::to_string(i) + ")");
        }
        store_test::make_database(path, sql);
    });
    for (int64_t limit : {1, 4, 8}) {
        SCOPED_TRACE("first format, limit " + std::to_string(limit));
        ds::SQLiteDataStore bad_store(p.bad, "chunks", 30.0, /*read_only=*/true), clean(p.clean, "chunks", 30.0, true);
        bad_store.with_vector({});
        clean.with_vector({});
        std::vector<ds::ScoredChunk> hits;
        EXPECT_EQ(warnings_of([&] { hits = bad_store.vector()->search_by_vector(question, limit); }),
                  said(limit == 1 ? std::vector<std::string>{"v0", "v1"} : bad));
        const auto expected = found(clean.vector()->search_by_vector(question, limit));
        ASSERT_EQ(expected.size(), static_cast<size_t>(limit));
        EXPECT_EQ(found(hits), expected);
    }
}

// Metadata another program wrote with a number past a double's range (JSON's syntax allows it, a
// double cannot hold it): the record is left out and said, as undecodable metadata is, and the
// answer goes on instead of failing whole.
TEST(SQLiteUndecodableRecords, MetadataWithANumberPastADoubleIsLeftOut) {
    qavo::testing::TempDir dir;
    const std::string path = dir.file("store.db");
    open(path)->fulltext()->create({store_test::record("a", "kestrel"), store_test::record("b", "kestrel kestrel"),
                                    store_test::record("c", "kestrel")});
    store_test::make_database(path, {"UPDATE chunks SET metadata = '{\"order\": 1e400}' WHERE id = 'b'"});
    auto store = open(path);
    std::vector<ds::ScoredChunk> hits;
    EXPECT_EQ(warnings_of([&] { hits = store->fulltext()->search("kestrel", 5); }), said({"b"}));
    EXPECT_EQ(hits.size(), 2u);
    std::vector<Chunk> got;
    EXPECT_EQ(warnings_of([&] { got = store->fulltext()->retrieve(std::nullopt, {}); }), said({"b"}));
    EXPECT_EQ(ids(got), (std::vector<std::string>{"a", "c"}));
}

// Metadata nested past the bound a read goes to (1,000 levels, the map included) is left out
// and said, by a search and by a read, without walking it; metadata as deep as the bound is read.
TEST(SQLiteUndecodableRecords, MetadataNestedPastTheBoundIsLeftOut) {
    qavo::testing::TempDir dir;
    const std::string path = dir.file("store.db");
    open(path)->fulltext()->create({store_test::record("a", "kestrel"), store_test::record("deep", "kestrel kestrel"),
                                    store_test::record("deepest", "kestrel"), store_test::record("c", "kestrel")});
    auto nested = [](int lists) {
        return "{\"file_id\": \"f\", \"d\": " + std::string(lists, '[') + std::string(lists, ']') + "}";
    };
    store_test::make_database(path, {"UPDATE chunks SET metadata = '" + nested(999) + "' WHERE id = 'deepest'",
                                     "UPDATE chunks SET metadata = '" + nested(100000) + "' WHERE id = 'deep'"});
    auto store = open(path);
    std::vector<ds::ScoredChunk> hits;
    EXPECT_EQ(warnings_of([&] { hits = store->fulltext()->search("kestrel", 5); }), said({"deep"}));
    EXPECT_EQ(hits.size(), 3u);
    std::vector<Chunk> got;
    EXPECT_EQ(warnings_of([&] { got = store->fulltext()->retrieve(std::nullopt, {}); }), said({"deep"}));
    EXPECT_EQ(ids(got), (std::vector<std::string>{"a", "deepest", "c"}));
    const Value* d = &got[1].metadata["d"];
    int depth = 0;
    for (; d->is_array() && !d->empty(); d = &(*d)[0]) ++depth;
    EXPECT_EQ(depth, 998);
}

// Every count a store gives is the number of records its reads give: one that cannot be decoded,
// or that the read's check refuses, is not counted. A filter on a metadata key other than the
// indexed ones passes over metadata that is not JSON (SQLite's json_extract fails the whole
// statement on it), and does not take it for metadata without the key.
TEST(SQLiteUndecodableRecords, CountsAndFiltersPassOverWhatCannotBeDecoded) {
    qavo::testing::TempDir dir;
    const std::string path = dir.file("store.db");
    std::vector<Chunk> records;
    for (const char* id : {"a", "b", "c", "d", "e"}) {
        records.push_back(store_test::record(id, "kestrel"));
        records.back().metadata["shelf"] = std::string(id) == "e" ? Value() : Value(3);
    }
    open(path)->fulltext()->create(records);
    store_test::make_database(path, {"UPDATE chunks SET metadata = 'not json {' WHERE id = 'b'",
                                     "UPDATE chunks SET content = CAST(X'9A' AS TEXT) WHERE id = 'c'"});
    auto store = open(path);
    EXPECT_EQ(store->get_size(std::nullopt), 3);
    EXPECT_EQ(store->get_size(ds::F::eq("metadata.file_id", "f")), 3);
    const ds::RecordCheck not_d = [](const Chunk& c) -> std::optional<std::string> {
        if (c.id == "d") return "it is d";
        return std::nullopt;
    };
    EXPECT_EQ(store->get_size_checked(std::nullopt, not_d), 2);
    ds::QueryOptions checked;
    checked.check = not_d;
    EXPECT_EQ(warnings_of([&] { EXPECT_EQ(ids(store->fulltext()->retrieve(std::nullopt, checked)), (std::vector<std::string>{"a", "e"})); }),
              said({"b", "c", "d"}));

    const auto on_shelf = ds::F::eq("metadata.shelf", 3);
    EXPECT_EQ(store->get_size(on_shelf), 2);
    std::vector<Chunk> got;
    EXPECT_EQ(warnings_of([&] { got = store->fulltext()->retrieve(on_shelf, {}); }), said({"c"}));
    EXPECT_EQ(ids(got), (std::vector<std::string>{"a", "d"}));
    ds::QueryOptions by_shelf;
    by_shelf.order_by = "metadata.shelf";
    EXPECT_EQ(warnings_of([&] { got = store->fulltext()->retrieve(std::nullopt, by_shelf); }), said({"c", "b"}));  // b sorts with the records without a shelf
    EXPECT_EQ(ids(got), (std::vector<std::string>{"a", "d", "e"}));
    EXPECT_EQ(ids(store->fulltext()->retrieve(ds::F::eq("metadata.shelf", nullptr), {})), (std::vector<std::string>{"e"}));
    EXPECT_EQ(store->fulltext()->search("kestrel", 10, on_shelf).size(), 2u);
    // An update and a delete by such a filter leave the record they cannot read as it is.
    store->fulltext()->update(Value{{"metadata", {{"seen", true}}}}, on_shelf);
    EXPECT_EQ(store->fulltext()->delete_records(ds::F::eq("metadata.shelf", nullptr))["deleted"], 1);
    EXPECT_EQ(store_test::rows_of(path, "SELECT id, metadata FROM chunks WHERE id = 'b'"),
              (std::vector<std::string>{"b|not json {"}));
}

// A read that fails part-way (here its check, as memory running out would while a record before
// its window is read) leaves this thread's warnings where they were: the next read's are logged
// again, or gathered by the owner that lives then.
TEST(SQLiteUndecodableRecords, AReadThatFailsLeavesTheWarningsWhereTheyWere) {
    qavo::testing::TempDir dir;
    const std::string path = dir.file("store.db");
    open(path)->fulltext()->create({store_test::record("a", "kestrel"), store_test::record("b", "kestrel"),
                                    store_test::record("c", "kestrel")});
    store_test::make_database(path, {"UPDATE chunks SET metadata = 'not json {' WHERE id = 'c'"});
    auto store = open(path);
    ds::QueryOptions failing;
    failing.limit = 1;
    failing.offset = 1;
    failing.check = [](const Chunk& c) -> std::optional<std::string> {
        if (c.id == "a") throw std::bad_alloc();
        return std::nullopt;
    };
    EXPECT_THROW(store->fulltext()->retrieve(std::nullopt, failing), std::bad_alloc);
    for (int round = 0; round < 2; ++round) {
        qavo::platform::qavo_core::CapturingSink log;
        EXPECT_EQ(ids(store->fulltext()->retrieve(std::nullopt, {})), (std::vector<std::string>{"a", "b"}));
        const auto logged = log.messages("SQLiteDataStore");
        ASSERT_EQ(logged.size(), 1u);
        EXPECT_NE(logged[0].find("record 'c' cannot be decoded"), std::string::npos);
        EXPECT_EQ(warnings_of([&] { store->fulltext()->retrieve(std::nullopt, {}); }), said({"c"}));
    }
}

// Windows at every depth of a file of 1,500 records in the order of "metadata.order" (orders
// repeated, of several types, and missing, none of them the rowids' order), 40 of them
// undecodable: each answers, and says, what stepping over every record before it gives, whether
// the store object counted the file first or not, after a write moved every record's place, and
// inside a transaction of its own.
TEST(SQLiteUndecodableRecords, WindowsAtAnyDepthAnswerAsSteppingOverTheRecordsBeforeThem) {
    qavo::testing::TempDir dir;
    const std::string path = dir.file("store.db");
    std::mt19937 rng(7);
    std::vector<int> place(1500);
    for (int i = 0; i < 1500; ++i) place[i] = i;
    std::shuffle(place.begin(), place.end(), rng);  // written in an order of their own
    std::vector<Chunk> records;
    for (int i : place) {
        char id[8];
        std::snprintf(id, sizeof id, "r%04d", i);
        records.push_back(store_test::record(id, "kestrel " + std::to_string(i)));
        Value& order = records.back().metadata["order"];
        if (i % 50 == 7) records.back().metadata.erase("order");
        else if (i % 97 == 3) order = "text " + std::to_string(i % 5);
        else if (i % 13 == 0) order = i / 26 + 0.5;
        else order = i / 3;  // three records to an order, tied by their rowids
    }
    for (int i = 0; i < 200; ++i) {  // another file, which no window of "f" meets
        records.push_back(store_test::record("g" + std::to_string(i), "kestrel"));
        records.back().metadata["file_id"] = "g";
        records.back().metadata["order"] = i;
    }
    open(path)->fulltext()->create(records);
    std::vector<std::string> spoil;
    for (int i = 0; i < 1500; i += 37)
        spoil.push_back(i % 2 ? "UPDATE chunks SET metadata = 'not json {' WHERE id = 'r" + std::to_string(10000 + i).substr(1) + "'"
                              : "UPDATE chunks SET content = CAST(X'9A' AS TEXT) WHERE id = 'r" + std::to_string(10000 + i).substr(1) + "'");
    store_test::make_database(path, spoil);

    // What stepping over the records gives: every row of the file in the order, each marked
    // undecodable or not; a window skips `offset` records that decode, then says each it meets
    // until it holds `limit` of them.
    struct Expected {
        std::vector<std::string> ids, warned;
    };
    auto expected = [&](int64_t offset, std::optional<int64_t> limit) {
        const auto rows = store_test::rows_of(path, "SELECT id, json_valid(metadata) AND content NOT GLOB '*' || CAST(X'9A' AS TEXT) || '*' "
                                                    "FROM chunks WHERE file_id = 'f' ORDER BY ord IS NULL, ord, rid");
        Expected e;
        for (const auto& row : rows) {
            const std::string id = row.substr(0, row.find('|'));
            const bool good = row.back() == '1';
            if (offset > 0) {
                offset -= good;
                continue;
            }
            if (limit && static_cast<int64_t>(e.ids.size()) >= *limit) break;
            (good ? e.ids : e.warned).push_back(id);
        }
        return e;
    };
    auto check_windows = [&](ds::SQLiteDataStore& store, const std::string& when) {
        for (const std::optional<int64_t> limit : {std::optional<int64_t>(20), std::optional<int64_t>(1), std::optional<int64_t>(300),
                                                   std::optional<int64_t>()}) {
            for (int64_t offset : {0, 1, 19, 255, 256, 257, 300, 701, 1000, 1279, 1400, 1440, 1445, 1460, 1500}) {
                SCOPED_TRACE(when + ": offset " + std::to_string(offset) + " limit " + (limit ? std::to_string(*limit) : "none"));
                ds::QueryOptions o;
                o.limit = limit;
                o.offset = offset;
                o.order_by = "metadata.order";
                std::vector<Chunk> got;
                const auto warned = warnings_of([&] { got = store.fulltext()->retrieve(ds::F::eq("metadata.file_id", "f"), o); });
                const Expected e = expected(offset, limit);
                EXPECT_EQ(ids(got), e.ids);
                EXPECT_EQ(warned, said(e.warned));
            }
        }
    };
    const std::vector<std::string> all = store_test::rows_of(path, "SELECT count(*) FROM chunks WHERE file_id = 'f'");
    ASSERT_EQ(all, (std::vector<std::string>{"1500"}));
    check_windows(*open(path), "not counted");
    auto counted = open(path);
    EXPECT_EQ(counted->get_size(ds::F::eq("metadata.file_id", "f")), 1500 - static_cast<int64_t>(spoil.size()));
    check_windows(*counted, "counted");
    // A write that puts a record at the head of the file moves every other one place on.
    counted->fulltext()->create(std::vector<Chunk>{[] {
        Chunk c = store_test::record("first", "kestrel");
        c.metadata["order"] = -1;
        return c;
    }()});
    check_windows(*counted, "after a write");
    auto transaction = counted->begin_transaction();
    check_windows(*counted, "in a transaction");
}
