// The nearest-vector search: the codes of the packed blocks scanned on the store's own
// connection, or for a large index by several readers at once, and the few vectors they cannot
// rule out scored exactly; an index written before its vectors had codes is scanned vector by
// vector.
#include "platform/qavo_datastore/sqlite/vector_scan.hpp"

#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cmath>
#include <cstring>
#include <exception>
#include <limits>
#include <memory>
#include <optional>
#include <queue>

#include "platform/qavo_datastore/sqlite/best_hits.hpp"
#include "platform/qavo_datastore/sqlite/vector_score.hpp"
#include "platform/qavo_datastore/sqlite/vector_table.hpp"
#include "support/cpus.hpp"
#include "support/interrupt.hpp"
#include "support/memory.hpp"
#include "support/parallel.hpp"

namespace qavo::platform::qavo_datastore::sqlite_detail {

namespace {

// Slots are read this many bytes at a time, into a buffer that stays in the core's cache while
// they are scored.
constexpr size_t kReadBytes = size_t{128} << 10;
// Each thread of a scan takes at least this many bytes of codes (or of vectors, without
// codes); an index of less than two threads' worth (which the store's own connection's cache
// holds) is scanned by the calling thread on that connection, with no thread or connection more.
constexpr int64_t kBytesPerThread = int64_t{2} << 20;
// How often the readers try to begin in one snapshot before the first of them scans alone.
constexpr int kSnapshotTries = 3;
// A reader's page cache holds its share of the blocks (without codes) while all shares together
// take at most a quarter of the machine's memory; beyond (and at a store object's first
// search), it keeps a few pages, and each search reads the blocks again from the file.
constexpr int64_t kSmallCacheKiB = 1024;

/// What the last scan of this thread read and scored.
thread_local VectorScanCounts t_counts;

/// Offers `rid` at `score`, which is not a number where the vector or the question holds an
/// element that is not finite (a store written before they were refused): such a record is
/// nobody's nearest.
void offer(BestHits& best, double score, int64_t rid) {
    if (!std::isnan(score)) best.offer(score, rid);
}

/// The exact score of the vector in `slot` with its record, counted in `counts`; false for a
/// vector of norm zero, which no question matches.
bool exact_score(const VectorScorer& scorer, const unsigned char* slot, double& score, int64_t& rid, VectorScanCounts& counts) {
    double norm;
    std::memcpy(&rid, slot, sizeof rid);
    std::memcpy(&norm, slot + 8, sizeof norm);
    if (norm == 0) return false;
    score = scorer.exact(reinterpret_cast<const float*>(slot + kVectorSlotHead), norm);
    ++counts.scored_exactly;
    return true;
}

/// Offers the record of a slot: its exact score, unless the quick one shows that it cannot
/// be kept. (Which slots hold a vector the free list says: any rowid, 0 too, is a record's.)
void score_slot(const VectorScorer& scorer, const unsigned char* slot, BestHits& best, VectorScanCounts& counts) {
    double norm;
    std::memcpy(&norm, slot + 8, sizeof norm);
    const float* v = reinterpret_cast<const float*>(slot + kVectorSlotHead);
    double quick;
    if (best.full() && scorer.quick(v, norm, quick) && best.above(quick + scorer.tolerance())) return;
    double score;
    int64_t rid;
    if (exact_score(scorer, slot, score, rid, counts)) offer(best, score, rid);
}

/// The blocks of one dimension, and the slots in them that hold no vector.
struct Layout {
    std::vector<std::pair<int64_t, int64_t>> blocks;  // (block, bytes), by block
    std::vector<std::pair<int64_t, int64_t>> unused;  // (block, slot), in order
    bool coded = false;                               // the blocks have codes

    /// The slots of the blocks, free ones too.
    int64_t slots(size_t dim) const {
        int64_t bytes = 0;
        for (const auto& b : blocks) bytes += b.second;
        return bytes / static_cast<int64_t>(vector_slot_bytes(dim));
    }
    /// The bytes a scan reads of blocks `first` to `last` (excluded): their codes, or their vectors.
    int64_t scanned_bytes(size_t dim, size_t first, size_t last) const {
        int64_t bytes = 0;
        for (size_t b = first; b < last; ++b) bytes += blocks[b].second;
        return coded ? bytes / static_cast<int64_t>(vector_slot_bytes(dim)) * static_cast<int64_t>(vector_code_bytes(dim)) : bytes;
    }
};

Layout read_layout(Connection& c, const std::string& index_name, int64_t dim) {
    Layout out;
    auto read = [&](const std::string& sql, std::vector<std::pair<int64_t, int64_t>>& into) {
        StmtPtr s = c.prepare(sql);
        sqlite3_bind_int64(s.get(), 1, dim);
        int rc;
        while ((rc = sqlite3_step(s.get())) == SQLITE_ROW) into.emplace_back(sqlite3_column_int64(s.get(), 0), sqlite3_column_int64(s.get(), 1));
        if (rc != SQLITE_DONE) raise_sqlite(c.db(), rc, "searching vectors");
    };
    read("SELECT block, slot FROM " + sql_name(vector_free_table(index_name)) + " WHERE dim = ?1 ORDER BY block, slot", out.unused);
    read("SELECT block, length(entries) FROM " + sql_name(vector_blocks_table(index_name)) + " WHERE dim = ?1 ORDER BY block", out.blocks);
    out.coded = has_vector_codes(c.db(), index_name);
    return out;
}

/// Walks the slots of one block in order beside the layout's free slots.
class UnusedSlots {
public:
    UnusedSlots(const Layout& layout, int64_t block)
        : at_(std::lower_bound(layout.unused.begin(), layout.unused.end(), std::make_pair(block, int64_t{0}))),
          end_(layout.unused.end()), block_(block) {}
    /// How many of the block's slots below `slots` hold no vector (asked before `unused`).
    int64_t below(int64_t slots) const {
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

/// Scores the filled slots of blocks of a layout without codes, read through one connection, a
/// part at a time into a buffer of its own.
class BlockScan {
public:
    BlockScan(Connection& c, const std::string& index_name, const Layout& layout, const VectorScorer& scorer, BestHits& best)
        : layout_(layout), scorer_(scorer), best_(best), bytes_(vector_slot_bytes(scorer.size())),
          per_read_(std::max<size_t>(1, kReadBytes / bytes_)), buffer_(per_read_ * bytes_),
          reader_(c, vector_blocks_table(index_name), false) {}

    /// The block `b` of the layout.
    void scan(size_t b) {
        const auto [block, size] = layout_.blocks[b];
        const size_t slots = static_cast<size_t>(size) / bytes_;
        UnusedSlots unused(layout_, block);
        for (size_t k = 0; k < slots; k += per_read_) {
            support::check_interrupt();
            const size_t count = std::min(per_read_, slots - k);
            reader_.read(block, buffer_.data(), count * bytes_, k * bytes_, "reading the vectors");
            counts.bytes_read += static_cast<int64_t>(count * bytes_);
            for (size_t j = 0; j < count; ++j) {
                if (unused.unused(static_cast<int64_t>(k + j))) continue;
                ++counts.vectors;
                score_slot(scorer_, buffer_.data() + j * bytes_, best_, counts);
            }
        }
    }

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
    CodeScan(Connection& c, const std::string& index_name, const Layout& layout, const VectorScorer& scorer, size_t limit, Floor& floor)
        : layout_(layout), scorer_(scorer), limit_(limit), floor_(floor), code_bytes_(vector_code_bytes(scorer.size())),
          slot_bytes_(vector_slot_bytes(scorer.size())), per_read_(std::max<size_t>(1, kReadBytes / code_bytes_)),
          buffer_(per_read_ * code_bytes_), reader_(c, vector_codes_table(index_name), false, "codes") {}

    /// The block `b` of the layout, its codes read from the store a part at a time into the
    /// buffer; or, with `held`, its codes held there (read into it first unless `read` is
    /// false), scored all at once.
    void scan(size_t b, unsigned char* held = nullptr, bool read = true) {
        const auto [block, size] = layout_.blocks[b];
        const size_t slots = static_cast<size_t>(size) / slot_bytes_;
        UnusedSlots unused(layout_, block);
        counts.vectors += static_cast<int64_t>(slots) - unused.below(static_cast<int64_t>(slots));
        const size_t per = held ? std::max<size_t>(slots, 1) : per_read_;
        if (at_.size() < per) {
            at_.resize(per);
            low_.resize(per);
            high_.resize(per);
        }
        for (size_t k = 0; k < slots; k += per) {
            support::check_interrupt();
            const size_t count = std::min(per, slots - k);
            unsigned char* codes = held ? held + k * code_bytes_ : buffer_.data();
            if (read) {
                reader_.read(block, codes, count * code_bytes_, k * code_bytes_, "reading the vectors");
                counts.bytes_read += static_cast<int64_t>(count * code_bytes_);
            }
            counts.codes_scored += static_cast<int64_t>(count * code_bytes_);
            // Only the few codes that reach the floor come back; it may rise as they are kept.
            double floor = std::max(floor_.get(), own_floor());
            const size_t reached = scorer_.code_bounds(codes, count, floor, at_.data(), low_.data(), high_.data());
            for (size_t i = 0; i < reached; ++i) {
                const double low = low_[i], high = high_[i];
                if (!(high >= floor) || high == -std::numeric_limits<double>::infinity()) continue;
                const auto slot = static_cast<int64_t>(k + at_[i]);
                if (unused.unused(slot)) continue;
                kept_.push_back({high, low, block, slot});
                if (lows_.size() < limit_) {
                    lows_.push(low);
                } else if (low > lows_.top()) {
                    lows_.pop();
                    lows_.push(low);
                } else {
                    continue;
                }
                if (lows_.size() == limit_ && lows_.top() > floor) {
                    floor_.raise(lows_.top());
                    floor = std::max(floor_.get(), lows_.top());
                }
            }
            if (kept_.size() >= 2 * limit_ + 4096) drop_below(floor);
        }
    }

    /// The vectors kept, those the floor has risen above since left out.
    std::vector<Candidate> take() {
        drop_below(std::max(floor_.get(), own_floor()));
        return std::move(kept_);
    }

    VectorScanCounts counts;

private:
    double own_floor() const { return lows_.size() == limit_ ? lows_.top() : -std::numeric_limits<double>::infinity(); }
    void drop_below(double floor) {
        std::erase_if(kept_, [&](const Candidate& k) { return k.high < floor; });
    }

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
/// a share each; the rest by the first.
std::vector<Hit> rescore(const std::vector<Connection*>& readers, const std::string& index_name, const VectorScorer& scorer,
                         std::vector<Candidate> kept, size_t limit, VectorScanCounts& counts) {
    if (kept.size() > limit) {
        std::nth_element(kept.begin(), kept.begin() + static_cast<std::ptrdiff_t>(limit - 1), kept.end(),
                         [](const Candidate& a, const Candidate& b) { return a.low > b.low; });
        const double floor = kept[limit - 1].low;
        std::erase_if(kept, [&](const Candidate& k) { return k.high < floor; });
    }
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
        for (const auto& [exact, rid] : share.hits) offer(best, exact, rid);
        share.hits.clear();
    };
    const size_t sure = std::min(limit, kept.size()), n = std::min(readers.size(), sure);
    std::vector<Share> shares(n);
    support::parallel::for_each_index(n, n, [&](size_t t) {
        try {
            score(*readers[t], t, sure, n, shares[t], [](const Candidate&) { return true; });
        } catch (...) {
            shares[t].error = std::current_exception();
        }
    });
    for (auto& share : shares) take(share);
    Share rest;
    score(*readers[0], sure, kept.size(), 1, rest, [&](const Candidate& k) {
        take(rest);
        return !best.above(k.high);
    });
    take(rest);
    return best.take(EqualScores::LastWrittenFirst);
}

/// Scores every filled slot of `layout`, read through `c` in this thread.
std::vector<Hit> scan_all(Connection& c, const std::string& index_name, const Layout& layout, const VectorScorer& scorer, size_t limit) {
    if (layout.coded) {
        Floor floor;
        CodeScan scan(c, index_name, layout, scorer, limit, floor);
        for (size_t b = 0; b < layout.blocks.size(); ++b) scan.scan(b);
        t_counts.add(scan.counts);
        return rescore({&c}, index_name, scorer, scan.take(), limit, t_counts);
    }
    BestHits best(static_cast<int64_t>(limit));
    BlockScan scan(c, index_name, layout, scorer, best);
    for (size_t b = 0; b < layout.blocks.size(); ++b) scan.scan(b);
    t_counts.add(scan.counts);
    return best.take(EqualScores::LastWrittenFirst);
}

/// Scores the slots of the records matching `filter`, each read alone: the cost follows what
/// the filter selects.
void scan_some(Connection& c, const std::string& index_name, const VectorScorer& scorer, BestHits& best,
               const std::string& filter, const std::function<void(sqlite3_stmt*)>& bind) {
    std::vector<std::pair<int64_t, int64_t>> wanted;  // (block, slot)
    {
        StmtPtr s = c.prepare("SELECT dim, block, slot FROM " + sql_name(vector_slots_table(index_name)) + " WHERE rid IN (SELECT rid FROM " +
                              sql_name(index_name) + " WHERE " + filter + ")");
        if (bind) bind(s.get());
        int rc;
        for (size_t row = 0; (rc = sqlite3_step(s.get())) == SQLITE_ROW; ++row) {
            if (row % 4096 == 0) support::check_interrupt();
            if (sqlite3_column_int64(s.get(), 0) == static_cast<int64_t>(scorer.size()))
                wanted.emplace_back(sqlite3_column_int64(s.get(), 1), sqlite3_column_int64(s.get(), 2));
        }
        if (rc != SQLITE_DONE) raise_sqlite(c.db(), rc, "searching vectors");
    }
    std::sort(wanted.begin(), wanted.end());
    const size_t bytes = vector_slot_bytes(scorer.size());
    std::vector<unsigned char> slot(bytes);
    BlockBlob reader(c, vector_blocks_table(index_name), false);
    for (size_t i = 0; i < wanted.size(); ++i) {
        if (i % 1024 == 0) support::check_interrupt();
        reader.read(wanted[i].first, slot.data(), bytes, static_cast<size_t>(wanted[i].second) * bytes, "reading the vectors");
        t_counts.bytes_read += static_cast<int64_t>(bytes);
        ++t_counts.vectors;
        score_slot(scorer, slot.data(), best, t_counts);
    }
}

/// The scan of an index whose vectors stand one per row (the store's second format). A question
/// of a dimension that none of them has is refused.
void scan_rows(Connection& c, const std::string& index_name, const VectorScorer& scorer, BestHits& best, const std::string& filter,
               const std::function<void(sqlite3_stmt*)>& bind) {
    const std::string rows = sql_name(vector_rows_table(index_name));
    std::string sql = "SELECT v.rid, v.norm, v.vector FROM " + rows + " AS v";
    if (!filter.empty()) sql += " WHERE v.rid IN (SELECT rid FROM " + sql_name(index_name) + " WHERE " + filter + ")";
    const size_t bytes = scorer.size() * sizeof(float);
    std::vector<float> v(scorer.size());
    StmtPtr s = c.prepare(sql);
    if (bind) bind(s.get());
    bool seen = false;
    int rc;
    for (size_t row = 0; (rc = sqlite3_step(s.get())) == SQLITE_ROW; ++row) {
        if (row % 4096 == 0) support::check_interrupt();
        if (static_cast<size_t>(sqlite3_column_bytes(s.get(), 2)) != bytes) continue;
        seen = true;
        ++t_counts.vectors;
        const double norm = sqlite3_column_double(s.get(), 1);
        if (norm == 0) continue;
        std::memcpy(v.data(), sqlite3_column_blob(s.get(), 2), bytes);
        ++t_counts.scored_exactly;
        offer(best, scorer.exact(v.data(), norm), sqlite3_column_int64(s.get(), 0));
    }
    if (rc != SQLITE_DONE) raise_sqlite(c.db(), rc, "searching vectors");
    if (!seen) check_question_dimension(c, index_name, "SELECT DISTINCT length(vector) / 4 FROM " + rows, scorer.size());
}

// The statements every search of a large index runs on each connection are kept prepared.

int64_t data_version(Connection& c) {
    sqlite3_stmt* s = c.kept("PRAGMA data_version");
    const Resetting done{s};
    const int rc = sqlite3_step(s);
    if (rc != SQLITE_ROW) raise_sqlite(c.db(), rc, "searching vectors");
    return sqlite3_column_int64(s, 0);
}

bool in_wal_mode(Connection& c) {
    sqlite3_stmt* s = c.kept("PRAGMA journal_mode");
    const Resetting done{s};
    const int rc = sqlite3_step(s);
    if (rc != SQLITE_ROW) raise_sqlite(c.db(), rc, "searching vectors");
    const auto* mode = sqlite3_column_text(s, 0);
    return mode && std::strcmp(reinterpret_cast<const char*>(mode), "wal") == 0;
}

/// The readers of one scan of the file `c` holds, taken from `c.readers` (opened when
/// missing), each in a read transaction of its own that ends when the group goes. With
/// `with_own`, `c` begins its read transaction with them, in the same snapshot, and keeps it.
class ReaderGroup {
public:
    ReaderGroup(Connection& c, size_t count, bool with_own) : c_(c), with_own_(with_own) {
        while (c.readers.size() < count) {
            try {
                c.readers.push_back(open_connection(c.path, c.timeout, /*read_only=*/true, /*create=*/false));
            } catch (const std::exception&) {
                break;  // fewer threads read; the answer is the same
            }
        }
        for (size_t i = 0; i < std::min(count, c.readers.size()); ++i) readers_.push_back(c.readers[i].get());
    }
    ~ReaderGroup() { end(); }
    ReaderGroup(const ReaderGroup&) = delete;
    ReaderGroup& operator=(const ReaderGroup&) = delete;

    size_t size() const { return readers_.size(); }
    const std::vector<Connection*>& readers() const { return readers_; }
    Connection& operator[](size_t i) const { return *readers_[i]; }

    /// Sets the page cache of reader `i` to hold `kib` kibibytes.
    void size_cache(size_t i, int64_t kib) { readers_[i]->exec("PRAGMA cache_size = -" + std::to_string(kib)); }

    /// Begins every reader's read transaction, each reading `probe`. In the write-ahead log a
    /// reader sees the last commit before its first read; so when the store's own connection
    /// sees the same data version before the first reader begins and after the last, no
    /// commit came between, and all read one snapshot. Answers false (the transactions ended
    /// again) when one came. The store's own connection, when it joins them, begins last: its
    /// data version then is the one of the snapshot it reads.
    bool begin_together(const std::string& probe) {
        const int64_t before = data_version(c_);
        for (Connection* r : readers_) begin(*r, probe);
        if (with_own_) begin(c_, probe);
        if (data_version(c_) == before) return true;
        end();
        if (with_own_) try_exec(c_.db(), "COMMIT");
        return false;
    }

    /// Keeps the first reader alone and begins its read transaction.
    void begin_alone(const std::string& probe) {
        readers_.resize(1);
        begin(*readers_[0], probe);
    }

private:
    static void begin(Connection& r, const std::string& probe) {
        r.exec("BEGIN");
        sqlite3_stmt* s = r.kept(probe);
        const Resetting done{s};
        const int rc = sqlite3_step(s);
        if (rc != SQLITE_ROW && rc != SQLITE_DONE) raise_sqlite(r.db(), rc, "searching vectors");
    }
    void end() {
        for (Connection* r : readers_)
            if (!sqlite3_get_autocommit(r->db())) try_exec(r->db(), "COMMIT");
    }

    Connection& c_;
    bool with_own_;
    std::vector<Connection*> readers_;
};

/// A number that changes whenever the store changes, by a commit of `c` or of any other
/// connection, as `c`'s read transaction sees it (SQLite's data version of the file); -1 where
/// none is under way (SQLite learns of other connections' commits as one begins).
int64_t file_version(Connection& c) {
    unsigned int version = 0;
    if (sqlite3_txn_state(c.db(), "main") == SQLITE_TXN_NONE ||
        sqlite3_file_control(c.db(), "main", SQLITE_FCNTL_DATA_VERSION, &version) != SQLITE_OK)
        return -1;
    return version;
}

/// What a vector search keeps on a connection between searches (`Connection::kept_codes`), each
/// part standing for the store while the file's data version is the one it was read at: the
/// layout of the index's blocks it read last; and, on a reader, the codes of its run of blocks,
/// read from the store by a search and scored from memory by the next ones while the run (its
/// blocks and their sizes) is the same too.
struct KeptScan {
    struct {
        int64_t version = -1;  // -1 while not read whole
        std::string index;
        int64_t dim = -1;
        Layout layout;
    } layout;
    struct {
        int64_t version = -1;  // -1 while not filled whole
        std::string index;
        int64_t dim = -1;
        std::vector<std::pair<int64_t, int64_t>> run;
        support::HugePagesBuffer bytes;  // left unset until read into
        size_t size = 0;
    } codes;
};

KeptScan& kept_scan(Connection& c) {
    if (!c.kept_codes) c.kept_codes = std::make_shared<KeptScan>();
    return *static_cast<KeptScan*>(c.kept_codes.get());
}

/// The layout of the blocks of dimension `dim` as `c` sees them in its read transaction, which
/// holds no writes of its own: the one it read before while the store is as it was then (the
/// blocks of a large index are many, and reading their sizes reads a page of each).
const Layout& current_layout(Connection& c, const std::string& index_name, int64_t dim) {
    auto& kept = kept_scan(c).layout;
    const int64_t version = file_version(c);
    if (version < 0 || kept.version != version || kept.index != index_name || kept.dim != dim) {
        kept.version = -1;
        kept.layout = read_layout(c, index_name, dim);
        kept.index = index_name;
        kept.dim = dim;
        kept.version = version;
    }
    return kept.layout;
}

/// Scans the blocks `first` to `last` of `layout` on reader `r`, keeping their codes on it when
/// `keep` (reading them from the store only when what it kept does not stand for them).
void scan_run(Connection& r, CodeScan& scan, const std::string& index_name, const Layout& layout, size_t first, size_t last, size_t dim,
              bool keep, const std::atomic<bool>& stop) {
    decltype(KeptScan::codes)* kept = nullptr;
    bool held = false;
    int64_t version = 0;
    if (keep) {
        kept = &kept_scan(r).codes;
        const std::vector<std::pair<int64_t, int64_t>> run(layout.blocks.begin() + static_cast<std::ptrdiff_t>(first),
                                                           layout.blocks.begin() + static_cast<std::ptrdiff_t>(last));
        version = file_version(r);
        held = version >= 0 && kept->version == version && kept->index == index_name && kept->dim == static_cast<int64_t>(dim) && kept->run == run;
        if (!held) {
            kept->version = -1;
            kept->index = index_name;
            kept->dim = static_cast<int64_t>(dim);
            kept->run = run;
            const auto bytes = static_cast<size_t>(layout.scanned_bytes(dim, first, last));
            if (kept->size != bytes) {
                kept->bytes.reset();
                kept->size = 0;
                try {
                    // Read through at every search, they are read fastest from huge pages.
                    kept->bytes = support::allocate_in_huge_pages(bytes);
                    kept->size = bytes;
                } catch (const std::bad_alloc&) {
                    kept = nullptr;  // read a part at a time, as without room to keep them
                }
            }
        }
    }
    size_t at = 0;
    for (size_t b = first; b < last; ++b) {
        if (stop.load(std::memory_order_relaxed)) return;
        scan.scan(b, kept ? kept->bytes.get() + at : nullptr, !held);
        at += static_cast<size_t>(layout.scanned_bytes(dim, b, b + 1));
    }
    if (kept) kept->version = version;
}

int64_t memory_bytes() {
    const long pages = ::sysconf(_SC_PHYS_PAGES), size = ::sysconf(_SC_PAGE_SIZE);
    return pages > 0 && size > 0 ? static_cast<int64_t>(pages) * size : int64_t{1} << 32;
}

/// The scan of a large packed index (its blocks of the question's dimension take `bytes` to
/// scan) by readers of its own, one thread each, up to the CPUs the process may use: from the
/// second search of the store object on, each keeps the codes of its run in memory for the next
/// search (an index without codes, the blocks in its page cache). Nothing when no
/// reader could be opened. With `hold`, `c` is left in a read transaction of the snapshot the
/// readers read; nothing (and `c` as it was) when they could not begin in one snapshot with it.
std::optional<std::vector<Hit>> scan_by_readers(Connection& c, const std::string& index_name, const VectorScorer& scorer,
                                                size_t limit, int64_t bytes, bool hold) {
    const std::string blocks = vector_blocks_table(index_name);
    const int64_t dim = static_cast<int64_t>(scorer.size());
    size_t threads = std::clamp<size_t>(static_cast<size_t>(bytes / kBytesPerThread), 1, support::cpus::usable_cpus());
    // Readers of a file in the rollback journal would hold a writer off until the last of them
    // begins, and keep it from ever committing while one waits for it.
    if (threads > 1 && !in_wal_mode(c)) threads = 1;
    // The readers keep the codes (or, without codes, the blocks in their caches) from the
    // second search of the store object on: one that searches once (a command-line search)
    // reads them a part at a time into a buffer that stays in the core's cache, in a third of
    // the time it takes to lay out memory to keep them in, and holds no more than a few pages.
    const bool again = !c.readers.empty();
    ReaderGroup group(c, threads, hold);
    if (group.size() == 0) return std::nullopt;
    const bool cached = again && bytes <= memory_bytes() / 4;
    const std::string probe = "SELECT 1 FROM " + sql_name(blocks) + " LIMIT 1";
    // One reader alone reads one snapshot; with the store's own connection it begins as a group.
    bool together = false;
    if (group.size() > 1 || hold)
        for (int t = 0; t < kSnapshotTries && !together; ++t) together = group.begin_together(probe);
    if (!together) {
        if (hold) return std::nullopt;
        group.begin_alone(probe);
    }
    const Layout& layout = current_layout(group[0], index_name, dim);
    const bool keep = layout.coded && cached;

    // Each reader takes a run of blocks of about the same bytes, the same run at every search
    // of an unchanged index, so that what it keeps serves it next time. (A reader that took
    // blocks from another's run, once done with its own, would be left with pages of both in
    // its cache and the next search with pages of neither.)
    const size_t n = group.size();
    std::vector<size_t> cuts{0};
    {
        int64_t total = 0, seen = 0;
        for (const auto& b : layout.blocks) total += b.second;
        for (size_t i = 0; i < layout.blocks.size() && cuts.size() < n; ++i) {
            seen += layout.blocks[i].second;
            if (seen * static_cast<int64_t>(n) >= total * static_cast<int64_t>(cuts.size())) cuts.push_back(i + 1);
        }
        while (cuts.size() <= n) cuts.push_back(layout.blocks.size());
    }
    // A cache a little smaller than the run it holds would keep none of it: a scan in order
    // drops each page before it comes again. Room is left for the pages of the tables the
    // reader reads besides and for SQLite's own bytes per page. (Codes kept in memory need no
    // cache.)
    for (size_t i = 0; i < n; ++i) {
        const int64_t run = layout.scanned_bytes(scorer.size(), cuts[i], cuts[i + 1]);
        group.size_cache(i, cached && !keep ? run / 1024 * 11 / 10 + kSmallCacheKiB : kSmallCacheKiB);
    }
    std::vector<BestHits> best(n, BestHits(static_cast<int64_t>(limit)));
    std::vector<std::vector<Candidate>> kept(n);
    std::vector<VectorScanCounts> counts(n);
    std::vector<std::exception_ptr> errors(n);
    std::atomic<bool> stop{false};
    Floor floor;
    auto run = [&](size_t i) {
        try {
            if (layout.coded) {
                CodeScan scan(group[i], index_name, layout, scorer, limit, floor);
                scan_run(group[i], scan, index_name, layout, cuts[i], cuts[i + 1], scorer.size(), keep, stop);
                kept[i] = scan.take();
                counts[i] = scan.counts;
            } else {
                BlockScan scan(group[i], index_name, layout, scorer, best[i]);
                for (size_t b = cuts[i]; b < cuts[i + 1] && !stop.load(std::memory_order_relaxed); ++b) scan.scan(b);
                counts[i] = scan.counts;
            }
        } catch (...) {
            errors[i] = std::current_exception();
            stop = true;
        }
    };
    // On the process's pool, whose threads wait for work between searches: starting threads of
    // its own at every search would cost the search more than a tenth of its time.
    support::parallel::for_each_index(n, n, run);
    for (const auto& e : errors)
        if (e) std::rethrow_exception(e);
    for (const auto& k : counts) t_counts.add(k);
    if (layout.coded) {
        std::vector<Candidate> all;
        for (auto& k : kept) {
            std::erase_if(k, [&](const Candidate& x) { return x.high < floor.get(); });
            all.insert(all.end(), k.begin(), k.end());
        }
        return rescore(group.readers(), index_name, scorer, std::move(all), limit, t_counts);
    }
    BestHits all(static_cast<int64_t>(limit));
    for (auto& b : best)
        for (const auto& [score, rid] : b.take(EqualScores::LastWrittenFirst)) all.offer(score, rid);
    return all.take(EqualScores::LastWrittenFirst);
}

/// Refuses a question of a dimension that no vector of the packed index has (an index of no
/// vectors answers nothing).
void check_packed_dimension(Connection& c, const std::string& index_name, size_t dim) {
    StmtPtr s = c.prepare("SELECT 1 FROM " + sql_name(vector_blocks_table(index_name)) + " WHERE dim = ?1 LIMIT 1");
    sqlite3_bind_int64(s.get(), 1, static_cast<int64_t>(dim));
    const int rc = sqlite3_step(s.get());
    if (rc == SQLITE_ROW) return;
    if (rc != SQLITE_DONE) raise_sqlite(c.db(), rc, "searching vectors");
    const std::vector<int64_t> held = vector_dimensions(c, index_name);
    if (!held.empty()) refuse_question_dimension(index_name, dim, held);
}

}  // namespace

void VectorScanCounts::add(const VectorScanCounts& other) {
    vectors += other.vectors;
    scored_exactly += other.scored_exactly;
    bytes_read += other.bytes_read;
    codes_scored += other.codes_scored;
}

VectorScanCounts last_vector_scan_counts() { return t_counts; }

std::vector<std::pair<double, int64_t>> nearest_vectors(Connection& c, const std::string& index_name,
                                                        const std::vector<float>& query, int64_t limit,
                                                        const std::string& filter,
                                                        const std::function<void(sqlite3_stmt*)>& bind, bool hold_snapshot) {
    t_counts = {};
    const VectorScorer scorer(query);
    if (limit <= 0) return {};
    check_question(query);
    if (!scorer.usable()) return {};
    const int64_t dim = static_cast<int64_t>(scorer.size());
    int64_t bytes = 0;
    size_t most = 0;
    // What a road answers, its snapshot left open when the caller holds it.
    auto answer = [&](ReadSnapshot& snapshot, std::vector<Hit> hits) {
        if (hold_snapshot) snapshot.leave_open();
        return hits;
    };
    {
        ReadSnapshot snapshot(c);
        if (!table_exists(c.db(), vector_blocks_table(index_name))) {
            BestHits best(limit);
            scan_rows(c, index_name, scorer, best, filter, bind);
            return answer(snapshot, best.take(EqualScores::LastWrittenFirst));
        }
        check_packed_dimension(c, index_name, scorer.size());
        if (!filter.empty()) {
            BestHits best(limit);
            scan_some(c, index_name, scorer, best, filter, bind);
            return answer(snapshot, best.take(EqualScores::LastWrittenFirst));
        }
        // Inside a transaction this connection holds, the layout may have writes of its own.
        Layout written;
        const Layout& layout = snapshot.own() ? current_layout(c, index_name, dim) : (written = read_layout(c, index_name, dim));
        // No list is longer than the vectors the index holds.
        most = static_cast<size_t>(std::min<int64_t>(limit, layout.slots(scorer.size())));
        if (most == 0) return {};
        bytes = layout.scanned_bytes(scorer.size(), 0, layout.blocks.size());
        // A small index is read here, in this thread, and so is any index inside a transaction
        // this connection holds (with writes of its own not yet committed).
        if (bytes < 2 * kBytesPerThread || !snapshot.own())
            return answer(snapshot, scan_all(c, index_name, layout, scorer, most));
    }
    // Here `c` holds no transaction: one the readers begin it in is ended here on failure.
    ReadSnapshot snapshot(c, /*begin_now=*/false);
    if (auto hits = scan_by_readers(c, index_name, scorer, most, bytes, hold_snapshot))
        return answer(snapshot, std::move(*hits));
    snapshot.begin();
    return answer(snapshot, scan_all(c, index_name, current_layout(c, index_name, dim), scorer, most));
}

}  // namespace qavo::platform::qavo_datastore::sqlite_detail
