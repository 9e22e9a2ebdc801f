// Scans of an index's packed blocks by vectors and by codes, and the exact scores of the vectors
// the codes leave.
#include "platform/qavo_datastore/sqlite/vector_block_scan.hpp"

#include <algorithm>
#include <cmath>
#include <cstring>
#include <exception>

#include "support/system/interrupt.hpp"
#include "support/system/parallel.hpp"
#include "support/system/per_thread.hpp"

namespace qavo::platform::qavo_datastore::sqlite_detail {

namespace {

// Slots are read this many bytes at a time, into a buffer that stays in the core's cache while
// they are scored.
constexpr size_t kReadBytes = size_t{128} << 10;

/// The exact score of the vector in `slot` with its record, counted in `counts`; false for a
/// vector of norm zero, which no question matches.
bool exact_score(const VectorScorer& scorer, const unsigned char* slot, double& score, int64_t& rid, VectorScanCounts& counts) {
    double norm;
    // A slot begins with the record's rowid in bytes 0 to 7 and the vector's norm in bytes 8 to
    // 15, the floats following from kVectorSlotHead; memcpy reads them whatever their alignment.
    std::memcpy(&rid, slot, sizeof rid);
    std::memcpy(&norm, slot + 8, sizeof norm);
    // A zero-norm vector is rejected before scoring, so it neither counts as scored nor reaches
    // the hits.
    if (norm == 0) return false;
    score = scorer.exact(reinterpret_cast<const float*>(slot + kVectorSlotHead), norm);
    ++counts.scored_exactly;
    return true;
}

/// Walks the slots of one block in order beside the layout's free slots.
class UnusedSlots {
public:
    // layout.unused is searched as sorted by (block, slot), so lower_bound at (block, 0) starts at
    // this block's first free slot.
    UnusedSlots(const Layout& layout, int64_t block)
        : at_(std::lower_bound(layout.unused.begin(), layout.unused.end(), std::make_pair(block, int64_t{0}))),
          end_(layout.unused.end()), block_(block) {}
    /// How many of the block's slots below `slots` hold no vector (asked before `unused`).
    int64_t below(int64_t slots) const {
        // Counts this block's free slots below `slots` from the current position without moving
        // it, e.g. free slots 2 and 9 with slots 8 give 1; after unused() has advanced, earlier
        // free slots would be missed.
        return std::lower_bound(at_, end_, std::make_pair(block_, slots)) - at_;
    }
    /// True when `slot` (asked in rising order) holds no vector.
    bool unused(int64_t slot) {
        while (at_ != end_ && at_->first == block_ && at_->second < slot) ++at_;
        return at_ != end_ && at_->first == block_ && at_->second == slot;
    }

private:
    std::vector<std::pair<int64_t, int64_t>>::const_iterator at_, end_;
    int64_t block_;
};

}  // namespace

void VectorScanCounts::add(const VectorScanCounts& other) {
    vectors += other.vectors;
    scored_exactly += other.scored_exactly;
    bytes_read += other.bytes_read;
    codes_scored += other.codes_scored;
}

VectorScanCounts& this_thread_counts() {
    static support::PerThread<VectorScanCounts> counts;
    return counts.get();
}

void offer_nearest(BestHits& best, double score, int64_t rid) {
    // A NaN score is dropped before it reaches the hits.
    if (!std::isnan(score)) best.offer(score, rid);
}

void score_slot(const VectorScorer& scorer, const unsigned char* slot, BestHits& best, VectorScanCounts& counts) {
    double norm;
    std::memcpy(&norm, slot + 8, sizeof norm);
    const float* v = reinterpret_cast<const float*>(slot + kVectorSlotHead);
    double quick;
    // Once the list is full, a cheap estimate widened by the scorer's tolerance that best is still
    // above rules the vector out without its exact score; when quick gives no estimate the vector
    // is scored exactly.
    if (best.full() && scorer.quick(v, norm, quick) && best.above(quick + scorer.tolerance())) return;
    double score;
    int64_t rid;
    if (exact_score(scorer, slot, score, rid, counts)) offer_nearest(best, score, rid);
}

BlockScan::BlockScan(Connection& c, const std::string& index_name, const Layout& layout, const VectorScorer& scorer, BestHits& best)
    : layout_(layout), scorer_(scorer), best_(best), bytes_(vector_slot_bytes(scorer.size())),
      per_read_(std::max<size_t>(1, kReadBytes / bytes_)), buffer_(per_read_ * bytes_),
      reader_(c, vector_blocks_table(index_name), false) {}

void BlockScan::scan(size_t b) {
    const auto [block, size] = layout_.blocks[b];
    // Integer division leaves out any partial slot at the block's end.
    const size_t slots = static_cast<size_t>(size) / bytes_;
    UnusedSlots unused(layout_, block);
    for (size_t k = 0; k < slots; k += per_read_) {
        support::check_interrupt();
        const size_t count = std::min(per_read_, slots - k);
        reader_.read(block, buffer_.data(), count * bytes_, k * bytes_, "reading the vectors");
        counts.bytes_read += static_cast<int64_t>(count * bytes_);
        for (size_t j = 0; j < count; ++j) {
            // Free slots still take up bytes, so the slot's place k + j is asked, not a count of
            // live vectors.
            if (unused.unused(static_cast<int64_t>(k + j))) continue;
            ++counts.vectors;
            score_slot(scorer_, buffer_.data() + j * bytes_, best_, counts);
        }
    }
}

CodeScan::CodeScan(Connection& c, const std::string& index_name, const Layout& layout, const VectorScorer& scorer, size_t limit,
                   Floor& floor)
    : layout_(layout), scorer_(scorer), limit_(limit), floor_(floor), code_bytes_(vector_code_bytes(scorer.size())),
      slot_bytes_(vector_slot_bytes(scorer.size())), per_read_(std::max<size_t>(1, kReadBytes / code_bytes_)),
      buffer_(per_read_ * code_bytes_), reader_(c, vector_codes_table(index_name), false, "codes") {}

void CodeScan::scan(size_t b, unsigned char* held, bool read) {
    const auto [block, size] = layout_.blocks[b];
    const size_t slots = static_cast<size_t>(size) / slot_bytes_;
    UnusedSlots unused(layout_, block);
    // The block's live vectors are counted up front, since the code batches below do not visit
    // each slot.
    counts.vectors += static_cast<int64_t>(slots) - unused.below(static_cast<int64_t>(slots));
    // With the codes already in memory, the whole block is one batch (at least one slot, so the
    // scratch arrays are never empty); otherwise codes are read per_read_ at a time.
    const size_t per = held ? std::max<size_t>(slots, 1) : per_read_;
    // The scratch arrays only grow, so later smaller batches reuse them.
    if (at_.size() < per) {
        at_.resize(per);
        low_.resize(per);
        high_.resize(per);
    }
    for (size_t k = 0; k < slots; k += per) {
        support::check_interrupt();
        const size_t count = std::min(per, slots - k);
        unsigned char* codes = held ? held + k * code_bytes_ : buffer_.data();
        // When read is false, `held` already holds the block's codes and they are only scored.
        if (read) {
            reader_.read(block, codes, count * code_bytes_, k * code_bytes_, "reading the vectors");
            counts.bytes_read += static_cast<int64_t>(count * code_bytes_);
        }
        counts.codes_scored += static_cast<int64_t>(count * code_bytes_);
        // Only the few codes that reach the floor come back; it may rise as they are kept.
        double floor = std::max(floor_.get(), own_floor());
        // code_bounds fills at_, low_ and high_ for the codes it reports and returns how many; at_
        // is each one's place within this batch, hence the slot k + at_[i].
        const size_t reached = scorer_.code_bounds(codes, count, floor, at_.data(), low_.data(), high_.data());
        for (size_t i = 0; i < reached; ++i) {
            const double low = low_[i], high = high_[i];
            // A NaN upper bound fails high >= floor and is skipped, as is an upper bound of minus
            // infinity.
            if (!(high >= floor) || high == -std::numeric_limits<double>::infinity()) continue;
            const auto slot = static_cast<int64_t>(k + at_[i]);
            if (unused.unused(slot)) continue;
            // Every code reaching the floor is kept by its bounds, even when its lower bound does
            // not enter lows_.
            kept_.push_back({high, low, block, slot});
            // Going by these comparisons, lows_ keeps the `limit` largest lower bounds with the
            // smallest on top; once full, that top is a score at least `limit` vectors surely
            // reach.
            if (lows_.size() < limit_) {
                lows_.push(low);
            } else if (low > lows_.top()) {
                lows_.pop();
                lows_.push(low);
            } else {
                continue;
            }
            if (lows_.size() == limit_ && lows_.top() > floor) {
                // Raising the Floor passed in lets any scan sharing it skip more codes; the local
                // floor takes the greater value so it never falls.
                floor_.raise(lows_.top());
                floor = std::max(floor_.get(), lows_.top());
            }
        }
        // Candidates below the floor are pruned only once the list passes twice the limit plus
        // 4096, bounding memory without erasing after every batch.
        if (kept_.size() >= 2 * limit_ + 4096) drop_below(floor);
    }
}

std::vector<Candidate> CodeScan::take() {
    // Prunes once more at the final floor and hands the candidates over by move.
    drop_below(std::max(floor_.get(), own_floor()));
    return std::move(kept_);
}

void CodeScan::drop_below(double floor) {
    std::erase_if(kept_, [&](const Candidate& k) { return k.high < floor; });
}

std::vector<Hit> rescore(const std::vector<Connection*>& readers, const std::string& index_name, const VectorScorer& scorer,
                         std::vector<Candidate> kept, size_t limit, VectorScanCounts& counts) {
    if (kept.size() > limit) {
        // With more than `limit` candidates, the limit-th best lower bound is a score `limit` of
        // them surely reach; any whose upper bound is below it cannot make the list, e.g. limit 2
        // with lows 5, 4, 1 gives floor 4 and drops a candidate whose high is 3.
        std::nth_element(kept.begin(), kept.begin() + static_cast<std::ptrdiff_t>(limit - 1), kept.end(),
                         [](const Candidate& a, const Candidate& b) { return a.low > b.low; });
        const double floor = kept[limit - 1].low;
        std::erase_if(kept, [&](const Candidate& k) { return k.high < floor; });
    }
    // Highest upper bound first, so the serial pass below can stop at the first candidate that
    // cannot enter; ties by block and slot keep the order fixed.
    std::sort(kept.begin(), kept.end(), [](const Candidate& a, const Candidate& b) {
        return a.high != b.high ? a.high > b.high : a.block != b.block ? a.block < b.block : a.slot < b.slot;
    });
    const size_t bytes = vector_slot_bytes(scorer.size());
    // What one reader scored: the hits and the counts, or what it raised.
    struct Share {
        std::vector<Hit> hits;
        VectorScanCounts counts;
        std::exception_ptr error;
    };
    // Scores the candidates from `first` on, `step` apart, below `end`, through `c`, each while
    // `wanted` answers true for it.
    auto score = [&](Connection& c, size_t first, size_t end, size_t step, Share& out, const auto& wanted) {
        std::vector<unsigned char> slot(bytes);
        BlockBlob reader(c, vector_blocks_table(index_name), false);
        for (size_t i = first; i < end && wanted(kept[i]); i += step) {
            if ((i - first) / step % 256 == 0) support::check_interrupt();
            reader.read(kept[i].block, slot.data(), bytes, static_cast<size_t>(kept[i].slot) * bytes, "reading the vectors");
            out.counts.bytes_read += static_cast<int64_t>(bytes);
            double exact;
            int64_t rid;
            if (exact_score(scorer, slot.data(), exact, rid, out.counts)) out.hits.emplace_back(exact, rid);
        }
    };
    BestHits best(static_cast<int64_t>(limit));
    auto take = [&](Share& share) {
        if (share.error) std::rethrow_exception(share.error);
        counts.add(share.counts);
        share.counts = {};
        for (const auto& [exact, rid] : share.hits) offer_nearest(best, exact, rid);
        share.hits.clear();
    };
    // The first `sure` candidates are scored unconditionally, split across up to n readers with
    // reader t taking every n-th from t; the rest are scored one by one through the first reader.
    const size_t sure = std::min(limit, kept.size()), n = std::min(readers.size(), sure);
    std::vector<Share> shares(n);
    support::parallel::for_each_index(n, n, [&](size_t t) {
        try {
            score(*readers[t], t, sure, n, shares[t], [](const Candidate&) { return true; });
        } catch (...) {
            // A reader's exception is kept in its share and rethrown by take on the calling thread
            // after all readers finish.
            shares[t].error = std::current_exception();
        }
    });
    for (auto& share : shares) take(share);
    Share rest;
    score(*readers[0], sure, kept.size(), 1, rest, [&](const Candidate& k) {
        // Folding the hit just scored into best before each test lets the scan stop at the first
        // candidate whose upper bound best is already above.
        take(rest);
        return !best.above(k.high);
    });
    take(rest);
    return best.take(EqualScores::LastWrittenFirst);
}

std::vector<Hit> scan_all(Connection& c, const std::string& index_name, const Layout& layout, const VectorScorer& scorer, size_t limit) {
    // A coded layout is scanned by codes and only the candidates they leave are read in full and
    // rescored; otherwise every slot is scored straight from the blocks.
    if (layout.coded) {
        Floor floor;
        CodeScan scan(c, index_name, layout, scorer, limit, floor);
        for (size_t b = 0; b < layout.blocks.size(); ++b) scan.scan(b);
        // The code scan's counts are added here, and rescore adds the exact scoring's counts to
        // the same totals.
        this_thread_counts().add(scan.counts);
        return rescore({&c}, index_name, scorer, scan.take(), limit, this_thread_counts());
    }
    BestHits best(static_cast<int64_t>(limit));
    BlockScan scan(c, index_name, layout, scorer, best);
    for (size_t b = 0; b < layout.blocks.size(); ++b) scan.scan(b);
    this_thread_counts().add(scan.counts);
    return best.take(EqualScores::LastWrittenFirst);
}

}  // namespace qavo::platform::qavo_datastore::sqlite_detail
