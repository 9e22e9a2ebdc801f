// A write that proves itself: what it wrote is read back through the full-text index before
// the write commits.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "platform/qavo_core/schema.hpp"

namespace qavo::platform::qavo_datastore::sqlite_detail {

struct Connection;

/// Inside the write transaction on `c`: the records `chunks` just written to the index `table`,
/// as the rows `rids` (one per chunk, in order), are read back through its full-text index `fts`
/// as a search reads them: a few words that the texts the index read of them (`indexed`, one per
/// chunk) hold between them, looked up over the rows written. Damage SQLite meets on the way is raised as such; a record the index
/// does not give back is raised as damage too (UnnamedDamage), so that the write is undone and
/// never reported as stored.
void prove_written(Connection& c, const std::string& fts, const std::vector<qavo::platform::qavo_core::Chunk>& chunks,
                   const std::vector<std::string_view>& indexed, const std::vector<int64_t>& rids);

}  // namespace qavo::platform::qavo_datastore::sqlite_detail
