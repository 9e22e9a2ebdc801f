// The vector search's road through the codes against near ties: vectors whose exact scores lie
// closer together than what a code tells of them, each answer checked against every vector
// scored exactly; and how few vectors that road scores exactly.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <random>
#include <string>
#include <tuple>
#include <utility>
#include <vector>

#include "platform/qavo_datastore/sqlite/sqlite_data_store.hpp"
#include "platform/qavo_datastore/sqlite/vector_scan.hpp"
#include "platform/qavo_datastore/sqlite/vector_score.hpp"
#include "store_files.hpp"
#include "test_support.hpp"

namespace ds = qavo::platform::qavo_datastore;
namespace sd = qavo::platform::qavo_datastore::sqlite_detail;

namespace {

/// The cosine the store gives: the dot product in four running sums of doubles (element i into
/// sum i % 4), added as (s0 + s1) + (s2 + s3), over the norms summed in order.
double cosine(const ds::Vector& v, const ds::Vector& q) {
    double s[4] = {0, 0, 0, 0}, nv = 0, nq = 0;
    for (size_t i = 0; i < v.size(); ++i) {
        s[i < v.size() / 4 * 4 ? i % 4 : 0] += double(v[i]) * q[i];
        nv += double(v[i]) * v[i];
        nq += double(q[i]) * q[i];
    }
    return ((s[0] + s[1]) + (s[2] + s[3])) / (std::sqrt(nv) * std::sqrt(nq));
}

/// An index of `plain` random vectors and `ties` small perturbations of a question (each element
/// moved by about `spread`), mixed in among them; and the answer of every vector scored exactly.
struct TiedIndex {
    ds::Vector question;
    std::vector<ds::Vector> vectors;  // record "v<i>" holds vectors[i]

    TiedIndex(size_t dim, size_t plain, size_t ties, float spread, unsigned seed) {
        std::mt19937 rng(seed);
        std::normal_distribution<float> normal;
        question.resize(dim);
        for (auto& x : question) x = normal(rng);
        for (size_t i = 0; i < plain + ties; ++i) {
            ds::Vector v(dim);
            const bool tie = i % ((plain + ties) / ties) == 0;
            for (size_t d = 0; d < dim; ++d) v[d] = tie ? question[d] + spread * normal(rng) : normal(rng);
            vectors.push_back(std::move(v));
        }
    }

    void write(ds::SQLiteDataStore& store) const {
        for (size_t first = 0; first < vectors.size(); first += 2000) {
            std::vector<std::pair<ds::Chunk, ds::Vector>> pairs;
            for (size_t i = first; i < std::min(vectors.size(), first + 2000); ++i)
                pairs.emplace_back(store_test::record("v" + std::to_string(i), "text"), vectors[i]);
            store.vector()->create_from_vector(pairs);
        }
    }

    /// The best `limit` of every vector scored exactly (of equal scores the first written kept,
    /// and listed last first), as (id, score).
    std::vector<std::pair<std::string, double>> best(size_t limit) const {
        std::vector<std::pair<double, size_t>> all;
        for (size_t i = 0; i < vectors.size(); ++i) all.emplace_back(cosine(vectors[i], question), i);
        std::sort(all.begin(), all.end(), [](const auto& a, const auto& b) { return a.first != b.first ? a.first > b.first : a.second < b.second; });
        all.resize(std::min(limit, all.size()));
        std::stable_sort(all.begin(), all.end(), [](const auto& a, const auto& b) { return a.first != b.first ? a.first > b.first : a.second > b.second; });
        std::vector<std::pair<std::string, double>> out;
        for (const auto& [score, i] : all) out.emplace_back("v" + std::to_string(i), score);
        return out;
    }
};

std::vector<std::pair<std::string, double>> found(const std::vector<ds::ScoredChunk>& hits) {
    std::vector<std::pair<std::string, double>> out;
    for (const auto& h : hits) out.emplace_back(h.chunk.id, h.score);
    return out;
}

}  // namespace

// Near ties: a few hundred perturbations of the question, whose exact scores differ by less than
// a code's bounds around them, among random vectors. On the codes' road (no filter), by the
// calling thread for a small index and by several for a large one, every answer is the one of
// every vector scored exactly, to the bit.
TEST(SQLiteVectorTies, TheCodesRoadAnswersNearTiesAsEveryVectorScoredExactly) {
    struct Case {
        const char* name;
        size_t dim, plain, ties;
    };
    for (const Case& c : {Case{"small index", 48, 1500, 300}, Case{"large index", 384, 12000, 400}}) {
        for (float spread : {0.002f, 0.01f, 0.05f}) {
            SCOPED_TRACE(std::string(c.name) + ", spread " + std::to_string(spread));
            qavo::testing::TempDir dir;
            const TiedIndex index(c.dim, c.plain, c.ties, spread, 17);
            auto store = std::make_shared<ds::SQLiteDataStore>(dir.file("s.db"));
            store->with_vector({});
            index.write(*store);
            for (size_t limit : {1u, 7u, 50u, 250u}) {
                SCOPED_TRACE("limit " + std::to_string(limit));
                EXPECT_EQ(found(store->vector()->search_by_vector(index.question, static_cast<int64_t>(limit))), index.best(limit));
            }
        }
    }
}

// What the codes cannot rule out is scored exactly only while it may still make the list: with
// the best vectors written first, the many whose codes reach the list's floor (the limit-th best
// low bound) but whose bounds lie wholly below the best exact scores found are never read whole.
// So the vectors scored exactly are those that any search by these bounds must score (a high
// bound that reaches the limit-th best exact score), and at most the limit more.
TEST(SQLiteVectorTies, OnlyVectorsThatMayStillMakeTheListAreScoredExactly) {
    constexpr size_t kDim = 384, kLimit = 10;
    std::mt19937 rng(29);
    std::normal_distribution<float> normal;
    ds::Vector question(kDim);
    for (auto& x : question) x = normal(rng);
    std::vector<ds::Vector> vectors;
    for (size_t i = 0; i < kLimit; ++i) vectors.push_back(question);  // the best, written first
    for (size_t i = 0; i < 12000; ++i) {
        ds::Vector v(kDim);
        // Every fourth near the best (a cosine about 0.991, which the codes' bounds cannot tell
        // from the best's), the others random.
        const float spread = i % 4 == 0 ? 0.13f : 0.0f;
        for (size_t d = 0; d < kDim; ++d) v[d] = spread > 0 ? question[d] + spread * normal(rng) : normal(rng);
        vectors.push_back(std::move(v));
    }
    // The bounds the codes give, as the search sees them.
    const sd::VectorScorer scorer(question);
    const size_t bytes = sd::vector_code_bytes(kDim);
    std::vector<unsigned char> codes(vectors.size() * bytes);
    std::vector<double> low(vectors.size()), high(vectors.size()), exact(vectors.size());
    for (size_t k = 0; k < vectors.size(); ++k) {
        const double norm = sd::vector_norm(vectors[k].data(), kDim);
        sd::encode_vector(vectors[k].data(), kDim, norm, codes.data() + k * bytes);
        exact[k] = scorer.exact(vectors[k].data(), norm);
    }
    scorer.code_bounds(codes.data(), vectors.size(), low.data(), high.data());
    auto limit_th_best = [&](std::vector<double> v) {
        std::nth_element(v.begin(), v.begin() + (kLimit - 1), v.end(), std::greater<>());
        return v[kLimit - 1];
    };
    const double floor = limit_th_best(low), best = limit_th_best(exact);
    int64_t reaching_floor = 0, must_score = 0;
    for (size_t k = 0; k < vectors.size(); ++k) {
        reaching_floor += high[k] >= floor;
        must_score += high[k] >= best;
    }
    ASSERT_GT(reaching_floor, must_score + 200) << "the fixture's codes leave many vectors to the exact scores";

    qavo::testing::TempDir dir;
    auto store = std::make_shared<ds::SQLiteDataStore>(dir.file("s.db"));
    store->with_vector({});
    for (size_t first = 0; first < vectors.size(); first += 2000) {
        std::vector<std::pair<ds::Chunk, ds::Vector>> pairs;
        for (size_t i = first; i < std::min(vectors.size(), first + 2000); ++i)
            pairs.emplace_back(store_test::record("v" + std::to_string(i), "text"), vectors[i]);
        store->vector()->create_from_vector(pairs);
    }
    for (const char* road : {"several threads", "one thread"}) {
        SCOPED_TRACE(road);
        auto tx = std::string(road) == "one thread" ? store->begin_transaction() : nullptr;
        const auto hits = store->vector()->search_by_vector(question, kLimit);
        ASSERT_EQ(hits.size(), kLimit);
        for (const auto& h : hits) EXPECT_EQ(h.score, best);
        const auto counts = sd::last_vector_scan_counts();
        EXPECT_EQ(counts.vectors, static_cast<int64_t>(vectors.size()));
        EXPECT_GE(counts.scored_exactly, static_cast<int64_t>(kLimit));
        EXPECT_LE(counts.scored_exactly, must_score + static_cast<int64_t>(kLimit))
            << reaching_floor << " reach the floor, " << must_score << " must be scored";
        if (tx) tx->commit();
    }
}
