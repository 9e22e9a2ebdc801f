// A write that proves itself: what it wrote is read back through the full-text index before
// the write commits.
#pragma once

#include <string>
#include <vector>

#include "platform/qavo_core/schema.hpp"

namespace qavo::platform::qavo_datastore::sqlite_detail {

struct Connection;

/// Inside the write transaction on `c`: each of `chunks` just written to the index `table` is
/// looked up through its full-text index `fts` under the longest words of its text, as a search
/// finds it. Damage SQLite meets on the way is raised as such; a record the index does not give
/// back is raised as damage too (UnnamedDamage), so that the write is undone and never reported
/// as stored.
void prove_written(Connection& c, const std::string& table, const std::string& fts,
                   const std::vector<qavo::platform::qavo_core::Chunk>& chunks);

}  // namespace qavo::platform::qavo_datastore::sqlite_detail
