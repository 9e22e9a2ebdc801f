// Codes kept on a reader between searches.
#include "platform/qavo_datastore/sqlite/kept_codes.hpp"

#include <cstdint>
#include <new>
#include <utility>
#include <vector>

#include "support/system/memory.hpp"

namespace qavo::platform::qavo_datastore::sqlite_detail {

namespace {

/// The codes of a run of blocks a search read on a reader, scored from memory by the next ones
/// while they stand for the store: read at its data version `version`, of the same run.
struct KeptCodes : KeptFor {
    std::vector<std::pair<int64_t, int64_t>> run;
    support::HugePagesBuffer bytes;  // left unset until read into
    size_t size = 0;
};

}  // namespace

void scan_run(Connection& r, CodeScan& scan, const std::string& index_name, const Layout& layout, size_t first, size_t last, size_t dim,
              bool keep, const std::atomic<bool>& stop) {
    KeptCodes* kept = nullptr;
    bool held = false;
    int64_t version = 0;
    if (keep) {
        kept = &r.part<KeptCodes>();
        const std::vector<std::pair<int64_t, int64_t>> run(layout.blocks.begin() + static_cast<std::ptrdiff_t>(first),
                                                           layout.blocks.begin() + static_cast<std::ptrdiff_t>(last));
        version = r.data_version();
        held = kept->holds(version, index_name, static_cast<int64_t>(dim)) && kept->run == run;
        if (!held) {
            kept->refill(index_name, static_cast<int64_t>(dim));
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

}  // namespace qavo::platform::qavo_datastore::sqlite_detail
