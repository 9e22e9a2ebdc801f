// The list of best records a search keeps while it scores (full-text and vector alike), and its
// one rule for equal scores: the record written first (the smaller rowid) is kept.
#pragma once

#include <algorithm>
#include <cstdint>
#include <functional>
#include <queue>
#include <utility>
#include <vector>

namespace qavo::platform::qavo_datastore::sqlite_detail {

/// A record a search scored: (score, rowid).
using Hit = std::pair<double, int64_t>;

/// How a search lists the hits of equal scores it kept.
enum class EqualScores {
    FirstWrittenFirst,  // the full-text search: smaller rowid first
    LastWrittenFirst,   // the vector search: larger rowid first
};

/// The best `limit` hits offered (`limit` > 0): a higher score is better, and of equal scores
/// the smaller rowid.
class BestHits {
public:
    explicit BestHits(int64_t limit) : limit_(static_cast<size_t>(limit)) {}

    bool full() const { return rows_.size() >= limit_; }
    /// The score of the worst hit kept (the list not empty).
    double worst() const { return rows_.top().first; }
    /// True when the list is full and every hit kept scores above `score`.
    bool above(double score) const { return full() && score < rows_.top().first; }

    void offer(double score, int64_t rid) {
        const Hit hit{score, rid};
        if (!full()) rows_.push(hit);
        else if (better(hit, rows_.top())) {
            rows_.pop();
            rows_.push(hit);
        }
    }

    /// The hits kept, best first, equal scores listed as `order` says; the list is left empty.
    std::vector<Hit> take(EqualScores order) {
        std::vector<Hit> out;
        out.reserve(rows_.size());
        for (; !rows_.empty(); rows_.pop()) out.push_back(rows_.top());
        if (order == EqualScores::FirstWrittenFirst) std::reverse(out.begin(), out.end());
        else std::sort(out.begin(), out.end(), std::greater<>());
        return out;
    }

private:
    static bool better(const Hit& a, const Hit& b) { return a.first != b.first ? a.first > b.first : a.second < b.second; }
    struct Better {
        bool operator()(const Hit& a, const Hit& b) const { return better(a, b); }
    };
    size_t limit_;
    std::priority_queue<Hit, std::vector<Hit>, Better> rows_;  // the worst on top
};

}  // namespace qavo::platform::qavo_datastore::sqlite_detail
