// What the vector search tests share: an index of named vectors written into a store, and the
// answer of every vector scored exactly, to compare a search with.
#pragma once

#include <algorithm>
#include <cmath>
#include <set>
#include <string>
#include <tuple>
#include <utility>
#include <vector>

#include "platform/qavo_datastore/sqlite/sqlite_data_store.hpp"
#include "store_files.hpp"

namespace store_test {

/// The cosine the store has always given: the dot product in four running sums of doubles
/// (element i into sum i % 4), added as (s0 + s1) + (s2 + s3), over the norms summed in order.
inline double cosine(const qavo::platform::qavo_datastore::Vector& v, const qavo::platform::qavo_datastore::Vector& q) {
    double s[4] = {0, 0, 0, 0}, nv = 0, nq = 0;
    for (size_t i = 0; i < v.size(); ++i) {
        s[i < v.size() / 4 * 4 ? i % 4 : 0] += double(v[i]) * q[i];
        nv += double(v[i]) * v[i];
        nq += double(q[i]) * q[i];
    }
    return ((s[0] + s[1]) + (s[2] + s[3])) / (std::sqrt(nv) * std::sqrt(nq));
}

/// A question and the vectors of an index, each the vector of a record of its name.
struct VectorIndex {
    qavo::platform::qavo_datastore::Vector question;
    std::vector<std::pair<std::string, qavo::platform::qavo_datastore::Vector>> vectors;  // in the order written

    /// Writes the records and their vectors into `store`, 2,000 a write.
    void write(qavo::platform::qavo_datastore::SQLiteDataStore& store) const {
        for (size_t first = 0; first < vectors.size(); first += 2000) {
            std::vector<std::pair<qavo::platform::qavo_datastore::Chunk, qavo::platform::qavo_datastore::Vector>> pairs;
            for (size_t i = first; i < std::min(vectors.size(), first + 2000); ++i)
                pairs.emplace_back(record(vectors[i].first, "text " + vectors[i].first), vectors[i].second);
            store.vector()->create_from_vector(pairs);
        }
    }

    /// Every vector scored (but those of `left_out`) against `asked` (the question when none), as
    /// (name, score), the best `limit`: of equal scores the first written are kept, and listed
    /// last first.
    std::vector<std::pair<std::string, double>> best(size_t limit, const std::set<std::string>& left_out = {},
                                                     const qavo::platform::qavo_datastore::Vector* asked = nullptr) const {
        std::vector<std::tuple<double, size_t, std::string>> all;
        for (size_t i = 0; i < vectors.size(); ++i) {
            const double score = cosine(vectors[i].second, asked ? *asked : question);
            if (!std::isnan(score) && !left_out.count(vectors[i].first)) all.emplace_back(score, i, vectors[i].first);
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

/// A search's hits as (record id, score).
inline std::vector<std::pair<std::string, double>> found(const std::vector<qavo::platform::qavo_datastore::ScoredChunk>& hits) {
    std::vector<std::pair<std::string, double>> out;
    for (const auto& h : hits) out.emplace_back(h.chunk.id, h.score);
    return out;
}

}  // namespace store_test
