// The scan of a large index by readers of its own, one thread each, in one snapshot.
#pragma once

#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "platform/qavo_datastore/sqlite/best_hits.hpp"
#include "platform/qavo_datastore/sqlite/connection.hpp"
#include "platform/qavo_datastore/sqlite/vector_score.hpp"

namespace qavo::platform::qavo_datastore::sqlite_detail {

// Each thread of a scan takes at least this many bytes of codes (or of vectors, without
// codes); an index of less than two threads' worth (which the store's own connection's cache
// holds) is scanned by the calling thread on that connection, with no thread or connection more.
inline constexpr int64_t kBytesPerThread = int64_t{2} << 20;

/// The scan of a large packed index (its blocks of the question's dimension take `bytes` to
/// scan) by readers of its own, one thread each, up to the CPUs the process may use: from the
/// second search of the store object on, each keeps the codes of its run in memory for the next
/// search (an index without codes, the blocks in its page cache). Nothing when no
/// reader could be opened. With `hold`, `c` is left in a read transaction of the snapshot the
/// readers read; nothing (and `c` as it was) when they could not begin in one snapshot with it.
std::optional<std::vector<Hit>> scan_by_readers(Connection& c, const std::string& index_name, const VectorScorer& scorer,
                                                size_t limit, int64_t bytes, bool hold);

}  // namespace qavo::platform::qavo_datastore::sqlite_detail
