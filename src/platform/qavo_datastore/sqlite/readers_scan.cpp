// A large index scanned by readers of its own: each a run of blocks, the same at every search.
#include "platform/qavo_datastore/sqlite/readers_scan.hpp"

#include <algorithm>
#include <atomic>
#include <exception>

#include "platform/qavo_datastore/sqlite/kept_codes.hpp"
#include "platform/qavo_datastore/sqlite/reader_group.hpp"
#include "platform/qavo_datastore/sqlite/vector_block_scan.hpp"
#include "platform/qavo_datastore/sqlite/vector_layout.hpp"
#include "support/system/cpus.hpp"
#include "support/system/memory.hpp"
#include "support/system/parallel.hpp"

namespace qavo::platform::qavo_datastore::sqlite_detail {

namespace {

// How often the readers try to begin in one snapshot before the first of them scans alone.
constexpr int kSnapshotTries = 3;
// A reader's page cache holds its share of the blocks (without codes) while all shares together
// take at most a quarter of the machine's memory; beyond (and at a store object's first
// search), it keeps a few pages, and each search reads the blocks again from the file.
constexpr int64_t kSmallCacheKiB = 1024;

/// The bytes of memory of the machine (4 GiB where the system does not say).
int64_t memory_bytes() { return static_cast<int64_t>(support::physical_memory().value_or(size_t{1} << 32)); }

}  // namespace

std::optional<std::vector<Hit>> scan_by_readers(Connection& c, const std::string& index_name, const VectorScorer& scorer,
                                                size_t limit, int64_t bytes, bool hold) {
    const std::string blocks = vector_blocks_table(index_name);
    const int64_t dim = static_cast<int64_t>(scorer.size());
    size_t threads = std::clamp<size_t>(static_cast<size_t>(bytes / kBytesPerThread), 1, support::cpus::usable_cpus());
    // Readers of a file in the rollback journal would hold a writer off until the last of them
    // begins, and keep it from ever committing while one waits for it.
    if (threads > 1 && !c.wal_mode()) threads = 1;
    // The readers keep the codes (or, without codes, the blocks in their caches) from the
    // second search of the store object on: one that searches once (a command-line search)
    // reads them a part at a time into a buffer that stays in the core's cache, in a third of
    // the time it takes to lay out memory to keep them in, and holds no more than a few pages.
    const bool again = ReaderGroup::opened_before(c);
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
    VectorScanCounts& total = this_thread_counts();
    for (const auto& k : counts) total.add(k);
    if (layout.coded) {
        std::vector<Candidate> all;
        for (auto& k : kept) {
            std::erase_if(k, [&](const Candidate& x) { return x.high < floor.get(); });
            all.insert(all.end(), k.begin(), k.end());
        }
        return rescore(group.readers(), index_name, scorer, std::move(all), limit, total);
    }
    BestHits all(static_cast<int64_t>(limit));
    for (auto& b : best)
        for (const auto& [score, rid] : b.take(EqualScores::LastWrittenFirst)) all.offer(score, rid);
    return all.take(EqualScores::LastWrittenFirst);
}

}  // namespace qavo::platform::qavo_datastore::sqlite_detail
