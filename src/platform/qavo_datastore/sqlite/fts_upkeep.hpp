// Keeping a full-text index's space in use: records deleted or written again leave their old
// postings in the index's segments until those are merged, so a store whose files are ingested
// again and again would grow with each round. Merging as much as was taken out reuses it.
#pragma once

#include <cstdint>
#include <string>

#include "platform/qavo_datastore/sqlite/connection.hpp"

namespace qavo::platform::qavo_datastore::sqlite_detail {

/// The number of records the full-text table `fts` holds, as the index counts them (one row
/// read, not a scan).
int64_t fts_record_count(Connection& c, const std::string& fts);

/// Inside a write transaction that took `churned` records out of the full-text table `fts`
/// (deleted, or written again): merges the index's segments towards one, by an amount of pages
/// that grows with `churned`, so that the postings of records no longer there are dropped and
/// their pages reused. Nothing for a write that took nothing out (a first ingest).
void reuse_fts_space(Connection& c, const std::string& fts, int64_t churned);

}  // namespace qavo::platform::qavo_datastore::sqlite_detail
