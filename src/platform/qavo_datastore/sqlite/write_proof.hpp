// A write that proves itself: what it wrote is read back through the full-text index before
// the write commits.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "platform/qavo_core/schema.hpp"
#include "platform/qavo_datastore/sqlite/index_text.hpp"

namespace qavo::platform::qavo_datastore::sqlite_detail {

struct Connection;

/// Inside the write transaction on `c`: the records `chunks` just written to the index `table`,
/// as the rows `rids` (one per chunk, in order), are read back through its full-text index `fts`
/// as a search reads them: a few words that the texts the index read of them (`indexed`, one per
/// chunk, read by the index's tokenizer: its words keep the marks of Thai, Lao, Khmer and Myanmar
/// or not, as `marks` says) hold between them, looked up over the rows written. Damage SQLite meets on the way is raised as such; a record the index
/// does not give back is raised as damage too (UnnamedDamage), so that the write is undone and
/// never reported as stored.
void prove_written(Connection& c, const std::string& fts, const std::vector<qavo::platform::qavo_core::Chunk>& chunks,
                   const std::vector<std::string_view>& indexed, const std::vector<int64_t>& rids,
                   WordMarks marks = WordMarks::Kept);

}  // namespace qavo::platform::qavo_datastore::sqlite_detail
