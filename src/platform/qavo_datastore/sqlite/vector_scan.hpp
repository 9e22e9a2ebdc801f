// The exact nearest-vector search of an index: its packed vectors scanned in one snapshot of
// the store, by several threads for a large index.
#pragma once

#include <sqlite3.h>

#include <cstdint>
#include <functional>
#include <string>
#include <utility>
#include <vector>

#include "platform/qavo_datastore/sqlite/connection.hpp"
#include "platform/qavo_datastore/sqlite/vector_block_scan.hpp"

namespace qavo::platform::qavo_datastore::sqlite_detail {

/// The counts of the last `nearest_vectors` of this thread.
VectorScanCounts last_vector_scan_counts();

/// The best `limit` records by cosine similarity to `query` (score, rowid), best first, read
/// in one snapshot of the store. `filter` is a condition over the index's table (empty: every
/// record), `bind` binds its values from parameter 1 on. Of equal scores the records written
/// first (the smaller rowids) are kept, and listed larger rowid first. A vector that holds an
/// element that is not finite (which a store written before they were refused may hold) is
/// nobody's nearest; a question that holds one, or whose dimension no vector of the index has,
/// is refused (ValueError).
///
/// Without a filter, the codes of the vectors are read first (one byte an element), and only
/// the vectors whose bounds reach the `limit` best are read whole and scored exactly: the
/// answer is the one that scoring every vector exactly gives. An index written before its
/// vectors had codes is read whole.
///
/// An index of many vectors is read through further connections of `c` (kept on it), one per
/// thread of the process's pool, up to the CPUs the process may use (the calling thread among
/// them), and one more that reads the vectors to score exactly; each takes its share of the
/// blocks, the same at every search, and from the second search of the store object on keeps
/// their codes in memory (while all of them take at most a quarter of the machine's memory),
/// from which the next search scores them as long as no other connection has committed since
/// (the reader's data version tells). Their read transactions begin while `c` sees no commit
/// come (SQLite's data version, read before and after), so they read one snapshot. Stops with
/// support::Interrupted when the host asks.
///
/// With `hold_snapshot`, a search that began a read transaction on `c` leaves it open, in the
/// snapshot the answer was scored in (the readers' too), for the caller to read the records
/// found and end (a search that throws ends it).
std::vector<std::pair<double, int64_t>> nearest_vectors(Connection& c, const std::string& index_name,
                                                        const std::vector<float>& query, int64_t limit,
                                                        const std::string& filter,
                                                        const std::function<void(sqlite3_stmt*)>& bind,
                                                        bool hold_snapshot = false);

}  // namespace qavo::platform::qavo_datastore::sqlite_detail
