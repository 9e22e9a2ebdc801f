// The vector search of the SQLite store: exact cosine on every road (one thread, several, a
// transaction, a filter), one snapshot while another process writes, and stopping on request.
#include <gtest/gtest.h>

#include <sys/wait.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <cmath>
#include <cstdio>
#include <filesystem>
#include <map>
#include <set>
#include <random>
#include <thread>

#include "platform/qavo_datastore/sqlite/sqlite_data_store.hpp"
#include "store_files.hpp"
#include "support/interrupt.hpp"
#include "test_support.hpp"

namespace ds = qavo::platform::qavo_datastore;
using ds::Chunk;

namespace {

Chunk chunk(const std::string& id) { return store_test::record(id, "text " + id); }

std::shared_ptr<ds::SQLiteDataStore> open(const std::string& path) {
    auto s = std::make_shared<ds::SQLiteDataStore>(path);
    s->with_fulltext({});
    s->with_vector({});
    return s;
}

/// The cosine the store has always given: the dot product in four running sums of doubles
/// (element i into sum i % 4), added as (s0 + s1) + (s2 + s3), over the norms summed in order.
double cosine(const ds::Vector& v, const ds::Vector& q) {
    double s[4] = {0, 0, 0, 0}, nv = 0, nq = 0;
    for (size_t i = 0; i < v.size(); ++i) {
        s[i < v.size() / 4 * 4 ? i % 4 : 0] += double(v[i]) * q[i];
        nv += double(v[i]) * v[i];
        nq += double(q[i]) * q[i];
    }
    return ((s[0] + s[1]) + (s[2] + s[3])) / (std::sqrt(nv) * std::sqrt(nq));
}

/// An index whose best vectors for `question` are made hard to tell apart: one scaled far
/// above and one far below what single precision carries, twenty that differ from one another
/// in the last bits of a few elements (four of them also scaled into the floats that keep a
/// few digits only), and twelve copies of one vector (equal scores).
struct HardIndex {
    ds::Vector question;
    std::vector<std::pair<std::string, ds::Vector>> vectors;  // in the order written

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

    void write(ds::SQLiteDataStore& store) const {
        for (size_t first = 0; first < vectors.size(); first += 2000) {
            std::vector<std::pair<Chunk, ds::Vector>> pairs;
            for (size_t i = first; i < std::min(vectors.size(), first + 2000); ++i)
                pairs.emplace_back(chunk(vectors[i].first), vectors[i].second);
            store.vector()->create_from_vector(pairs);
        }
    }

    /// Every vector scored: of equal scores the first written are kept, and listed last first.
    std::vector<std::pair<std::string, double>> best(size_t limit) const {
        std::vector<std::tuple<double, size_t, std::string>> all;
        for (size_t i = 0; i < vectors.size(); ++i) {
            const double score = cosine(vectors[i].second, question);
            if (!std::isnan(score)) all.emplace_back(score, i, vectors[i].first);
        }
        std::sort(all.begin(), all.end(), [](const auto& a, const auto& b) {
            return std::get<0>(a) != std::get<0>(b) ? std::get<0>(a) > std::get<0>(b) : std::get<1>(a) < std::get<1>(b);
        });
        all.resize(std::min(limit, all.size()));
        std::stable_sort(all.begin(), all.end(), [](const auto& a, const auto& b) {
            return std::get<0>(a) != std::get<0>(b) ? std::get<0>(a) > std::get<0>(b) : std::get<1>(a) > std::get<1>(b);
        });
        std::vector<std::pair<std::string, double>> out;
        for (const auto& [score, i, id] : all) out.emplace_back(id, score);
        return out;
    }
};

std::vector<std::pair<std::string, double>> found(const std::vector<ds::ScoredChunk>& hits) {
    std::vector<std::pair<std::string, double>> out;
    for (const auto& h : hits) out.emplace_back(h.chunk.id, h.score);
    return out;
}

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
    const auto until = std::chrono::steady_clock::now() + std::chrono::seconds(3);
    while (std::chrono::steady_clock::now() < until) {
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
