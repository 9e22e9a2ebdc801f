// The vector search's road through the codes against near ties: vectors whose exact scores lie
// closer together than what a code tells of them, each answer checked against every vector
// scored exactly; and how few vectors that road scores exactly.
#include <gtest/gtest.h>

#include <algorithm>
#include <limits>
#include <random>
#include <string>
#include <utility>
#include <vector>

#include "platform/qavo_datastore/sqlite/sqlite_data_store.hpp"
#include "platform/qavo_datastore/sqlite/vector_scan.hpp"
#include "platform/qavo_datastore/sqlite/vector_score.hpp"
#include "test_support.hpp"
#include "vector_index.hpp"

namespace ds = qavo::platform::qavo_datastore;
namespace sd = qavo::platform::qavo_datastore::sqlite_detail;

namespace {

/// `plain` random vectors ("v<i>"), among which `ties` small perturbations of the question
/// (each element moved by about `spread`) are mixed.
store_test::VectorIndex tied_index(size_t dim, size_t plain, size_t ties, float spread, unsigned seed) {
    std::mt19937 rng(seed);
    std::normal_distribution<float> normal;
    store_test::VectorIndex index;
    index.question.resize(dim);
    for (auto& x : index.question) x = normal(rng);
    for (size_t i = 0; i < plain + ties; ++i) {
        ds::Vector v(dim);
        const bool tie = i % ((plain + ties) / ties) == 0;
        for (size_t d = 0; d < dim; ++d) v[d] = tie ? index.question[d] + spread * normal(rng) : normal(rng);
        index.vectors.emplace_back("v" + std::to_string(i), std::move(v));
    }
    return index;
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
            const store_test::VectorIndex index = tied_index(c.dim, c.plain, c.ties, spread, 17);
            auto store = std::make_shared<ds::SQLiteDataStore>(dir.file("s.db"));
            store->with_vector({});
            index.write(*store);
            for (size_t limit : {1u, 7u, 50u, 250u}) {
                SCOPED_TRACE("limit " + std::to_string(limit));
                EXPECT_EQ(store_test::found(store->vector()->search_by_vector(index.question, static_cast<int64_t>(limit))),
                          index.best(limit));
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
    store_test::VectorIndex index;
    index.question.resize(kDim);
    for (auto& x : index.question) x = normal(rng);
    const ds::Vector& question = index.question;
    for (size_t i = 0; i < kLimit; ++i) index.vectors.emplace_back("best" + std::to_string(i), question);  // written first
    for (size_t i = 0; i < 12000; ++i) {
        ds::Vector v(kDim);
        // Every fourth near the best (a cosine about 0.991, which the codes' bounds cannot tell
        // from the best's), the others random.
        const float spread = i % 4 == 0 ? 0.13f : 0.0f;
        for (size_t d = 0; d < kDim; ++d) v[d] = spread > 0 ? question[d] + spread * normal(rng) : normal(rng);
        index.vectors.emplace_back("v" + std::to_string(i), std::move(v));
    }
    // The bounds the codes give, as the search sees them.
    const sd::VectorScorer scorer(question);
    const size_t bytes = sd::vector_code_bytes(kDim);
    const size_t n = index.vectors.size();
    std::vector<unsigned char> codes(n * bytes);
    std::vector<double> low(n), high(n), exact(n);
    for (size_t k = 0; k < n; ++k) {
        const float* v = index.vectors[k].second.data();
        const double norm = sd::vector_norm(v, kDim);
        sd::encode_vector(v, kDim, norm, codes.data() + k * bytes);
        exact[k] = scorer.exact(v, norm);
    }
    std::vector<uint32_t> at(n);
    ASSERT_EQ(scorer.code_bounds(codes.data(), n, -std::numeric_limits<double>::infinity(), at.data(), low.data(),
                                 high.data()),
              n);
    auto limit_th_best = [&](std::vector<double> v) {
        std::nth_element(v.begin(), v.begin() + (kLimit - 1), v.end(), std::greater<>());
        return v[kLimit - 1];
    };
    const double floor = limit_th_best(low), best = limit_th_best(exact);
    int64_t reaching_floor = 0, must_score = 0;
    for (size_t k = 0; k < n; ++k) {
        reaching_floor += high[k] >= floor;
        must_score += high[k] >= best;
    }
    ASSERT_GT(reaching_floor, must_score + 200) << "the fixture's codes leave many vectors to the exact scores";

    qavo::testing::TempDir dir;
    auto store = std::make_shared<ds::SQLiteDataStore>(dir.file("s.db"));
    store->with_vector({});
    index.write(*store);
    for (const char* road : {"several threads", "one thread"}) {
        SCOPED_TRACE(road);
        auto tx = std::string(road) == "one thread" ? store->begin_transaction() : nullptr;
        const auto hits = store->vector()->search_by_vector(question, kLimit);
        ASSERT_EQ(hits.size(), kLimit);
        for (const auto& h : hits) EXPECT_EQ(h.score, best);
        const auto counts = sd::last_vector_scan_counts();
        EXPECT_EQ(counts.vectors, static_cast<int64_t>(n));
        EXPECT_GE(counts.scored_exactly, static_cast<int64_t>(kLimit));
        EXPECT_LE(counts.scored_exactly, must_score + static_cast<int64_t>(kLimit))
            << reaching_floor << " reach the floor, " << must_score << " must be scored";
        if (tx) tx->commit();
    }
}

// Copies of one vector straddle the limit-th place: the answer holds the better vectors and, of
// the copies, the ones written first (equal scores keep the first written), as every vector
// scored exactly ranks them, on the codes' road of a small index (the calling thread) and of a
// large one (several threads), and inside a transaction.
TEST(SQLiteVectorTies, CopiesOfOneVectorAcrossTheLimitThPlaceAnswerAsAnExactRanking) {
    for (const size_t dim : {size_t(48), size_t(384)}) {
        SCOPED_TRACE("dimension " + std::to_string(dim));
        std::mt19937 rng(41);
        std::normal_distribution<float> normal;
        store_test::VectorIndex index;
        index.question.resize(dim);
        for (auto& x : index.question) x = normal(rng);
        ds::Vector copy(dim);
        for (size_t d = 0; d < dim; ++d) copy[d] = index.question[d] + 0.05f * normal(rng);
        const size_t plain = dim == 48 ? 1500 : 12000;
        for (size_t i = 0; i < plain; ++i) {
            ds::Vector v(dim);
            // Every 100th nearer the question than the copies, a few between, the rest random.
            const float spread = i % 100 == 0 ? 0.01f : i % 100 == 1 ? 0.05f : 0.0f;
            for (size_t d = 0; d < dim; ++d) v[d] = spread > 0 ? index.question[d] + spread * normal(rng) : normal(rng);
            index.vectors.emplace_back("v" + std::to_string(i), std::move(v));
            if (i % (plain / 40) == 7) index.vectors.emplace_back("copy" + std::to_string(i), copy);
        }
        qavo::testing::TempDir dir;
        auto store = std::make_shared<ds::SQLiteDataStore>(dir.file("s.db"));
        store->with_vector({});
        index.write(*store);
        const double copies_score = store_test::cosine(copy, index.question);
        // The limits put the limit-th place among the copies: after the better vectors, part of the way in.
        size_t above = 0;
        for (const auto& [id, v] : index.vectors) above += store_test::cosine(v, index.question) > copies_score;
        for (const size_t limit : {above + 1, above + 13, above + 39}) {
            SCOPED_TRACE("limit " + std::to_string(limit));
            const auto expected = index.best(limit);
            ASSERT_EQ(expected.size(), limit);
            ASSERT_EQ(expected.back().second, copies_score);
            EXPECT_EQ(store_test::found(store->vector()->search_by_vector(index.question, static_cast<int64_t>(limit))),
                      expected);
            auto tx = store->begin_transaction();
            EXPECT_EQ(store_test::found(store->vector()->search_by_vector(index.question, static_cast<int64_t>(limit))),
                      expected)
                << "inside a transaction";
            tx->commit();
        }
    }
}
