// The mark of the store's own upsert, which replaces no record (it updates a record written
// again in place), so that the triggers of its records keep none (see schema.hpp).
#pragma once

#include <string>

#include "platform/qavo_datastore/sqlite/connection.hpp"

namespace qavo::platform::qavo_datastore::sqlite_detail {

/// Inside the write transaction on `c`: the records written to the index from here on (until
/// `end_own_writes`) are the store's own upsert's, which replaces no record (it updates a
/// record written again in place), so that the BEFORE trigger copies nothing for them. The mark
/// is a row of a table of the index, written and taken out again inside the write: no other
/// connection ever sees it, and a write undone takes it with it.
void begin_own_writes(Connection& c, const std::string& index_name);
void end_own_writes(Connection& c, const std::string& index_name);

}  // namespace qavo::platform::qavo_datastore::sqlite_detail
