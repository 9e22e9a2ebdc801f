// Scans of an index's packed blocks, a part at a time through one connection: by the vectors
// themselves, or by their codes, which leave the few vectors they cannot rule out to be scored
// exactly; and the counts of what a vector search read and scored.
#pragma once

#include <atomic>
#include <cstddef>
#include <cstdint>
#include <functional>
#include <limits>
#include <queue>
#include <string>
#include <vector>

#include "platform/qavo_datastore/sqlite/best_hits.hpp"
#include "platform/qavo_datastore/sqlite/connection.hpp"
#include "platform/qavo_datastore/sqlite/vector_layout.hpp"
#include "platform/qavo_datastore/sqlite/vector_score.hpp"
#include "platform/qavo_datastore/sqlite/vector_table.hpp"

namespace qavo::platform::qavo_datastore::sqlite_detail {

/// What a vector search read and scored: the vectors it looked at, those of them it scored
/// exactly, the bytes of codes and vectors it read from the store, and the bytes of codes it
/// scored (read from the store, or kept in memory from an earlier search).
struct VectorScanCounts {
    int64_t vectors = 0;
    int64_t scored_exactly = 0;
    int64_t bytes_read = 0;
    int64_t codes_scored = 0;
    void add(const VectorScanCounts& other);
};

/// What the vector search under way on this thread (or its last one) read and scored.
VectorScanCounts& this_thread_counts();

/// Offers `rid` at `score`, which is not a number where the vector or the question holds an
/// element that is not finite (a store written before they were refused): such a record is
/// nobody's nearest.
void offer_nearest(BestHits& best, double score, int64_t rid);

/// Offers the record of a slot: its exact score, unless the quick one shows that it cannot
/// be kept. (Which slots hold a vector the free list says: any rowid, 0 too, is a record's.)
void score_slot(const VectorScorer& scorer, const unsigned char* slot, BestHits& best, VectorScanCounts& counts);

/// Scores the filled slots of blocks of a layout without codes, read through one connection, a
/// part at a time into a buffer of its own.
class BlockScan {
public:
    BlockScan(Connection& c, const std::string& index_name, const Layout& layout, const VectorScorer& scorer, BestHits& best);

    /// The block `b` of the layout.
    void scan(size_t b);

    VectorScanCounts counts;

private:
    const Layout& layout_;
    const VectorScorer& scorer_;
    BestHits& best_;
    size_t bytes_;
    size_t per_read_;
    std::vector<unsigned char> buffer_;
    BlockBlob reader_;
};

/// A vector that a scan of codes could not rule out: bounds on its exact score, and its slot.
struct Candidate {
    double high;
    double low;
    int64_t block;
    int64_t slot;
};

/// The score below which no vector of a scan can make the list: the `limit`-th best of the
/// low bounds that its threads have seen so far, each thread raising it as its own rises.
class Floor {
public:
    double get() const { return value_.load(std::memory_order_relaxed); }
    void raise(double to) {
        double now = get();
        while (to > now && !value_.compare_exchange_weak(now, to, std::memory_order_relaxed)) {
        }
    }

private:
    std::atomic<double> value_{-std::numeric_limits<double>::infinity()};
};

/// Reads the codes of blocks of a layout through one connection, a part at a time into a buffer
/// of its own, and keeps the vectors they cannot rule out: those whose high bound reaches the
/// floor. The `limit` best low bounds it kept raise the floor (at least `limit` vectors score
/// above it, so a vector whose every possible score lies below it cannot make the list).
class CodeScan {
public:
    CodeScan(Connection& c, const std::string& index_name, const Layout& layout, const VectorScorer& scorer, size_t limit, Floor& floor);

    /// The block `b` of the layout, its codes read from the store a part at a time into the
    /// buffer; or, with `held`, its codes held there (read into it first unless `read` is
    /// false), scored all at once.
    void scan(size_t b, unsigned char* held = nullptr, bool read = true);

    /// The vectors kept, those the floor has risen above since left out.
    std::vector<Candidate> take();

    VectorScanCounts counts;

private:
    double own_floor() const { return lows_.size() == limit_ ? lows_.top() : -std::numeric_limits<double>::infinity(); }
    void drop_below(double floor);

    const Layout& layout_;
    const VectorScorer& scorer_;
    size_t limit_;
    Floor& floor_;
    size_t code_bytes_;
    size_t slot_bytes_;
    size_t per_read_;
    std::vector<unsigned char> buffer_;
    std::vector<uint32_t> at_;  // the codes of a part that reach the floor, their bounds beside
    std::vector<double> low_, high_;
    std::priority_queue<double, std::vector<double>, std::greater<>> lows_;  // the worst on top
    std::vector<Candidate> kept_;
    BlockBlob reader_;
};

/// The best `limit` of the vectors that scans of codes kept, each scored exactly from its slot,
/// read through `readers` (one connection or more, in the same snapshot). The floor over all of
/// them (the `limit`-th best low bound) leaves out those whose high bound lies below it; the
/// rest are scored the most promising first, and none once the list holds `limit` scores above
/// the next one's high bound. The `limit` most promising, which no list can leave out (fewer
/// than `limit` others may score above their high bound), are read by all the readers at once,
/// a share each; the rest by the first. What they read is added to `counts`.
std::vector<Hit> rescore(const std::vector<Connection*>& readers, const std::string& index_name, const VectorScorer& scorer,
                         std::vector<Candidate> kept, size_t limit, VectorScanCounts& counts);

/// Scores every filled slot of `layout`, read through `c` in this thread.
std::vector<Hit> scan_all(Connection& c, const std::string& index_name, const Layout& layout, const VectorScorer& scorer, size_t limit);

}  // namespace qavo::platform::qavo_datastore::sqlite_detail
