// The codes of a large index's blocks kept in memory on the readers that scan them, for the
// next search to score from there while the store stays as it was.
#pragma once

#include <atomic>
#include <cstddef>
#include <string>

#include "platform/qavo_datastore/sqlite/connection.hpp"
#include "platform/qavo_datastore/sqlite/vector_block_scan.hpp"
#include "platform/qavo_datastore/sqlite/vector_layout.hpp"

namespace qavo::platform::qavo_datastore::sqlite_detail {

/// Scans the blocks `first` to `last` of `layout` (of dimension `dim`) on reader `r`, in its
/// read transaction, with `scan`, until `stop`. With `keep`, their codes are kept on the reader
/// (in huge pages) and read from the store only when what it kept does not stand for them: the
/// same run of blocks, of the same sizes, while the reader's data version is the one they were
/// read at. Without room to keep them, they are read a part at a time, as without `keep`.
void scan_run(Connection& r, CodeScan& scan, const std::string& index_name, const Layout& layout, size_t first, size_t last, size_t dim,
              bool keep, const std::atomic<bool>& stop);

}  // namespace qavo::platform::qavo_datastore::sqlite_detail
