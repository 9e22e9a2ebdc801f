// What a writer keeps beside an index's records to know, next time, that a source (a file) it
// read is unchanged: a stamp per file id, which any later change to that file's records takes out
// (the triggers of schema.hpp), so that a stamp only ever stands beside the records written with it.
#pragma once

#include <map>
#include <string>
#include <utility>
#include <vector>

#include "platform/qavo_datastore/sqlite/connection.hpp"

namespace qavo::platform::qavo_datastore::sqlite_detail {

/// The stamps kept for the records of `index_name`, by file id (none for an index written
/// before it kept them).
std::map<std::string, std::string> read_source_stamps(Connection& c, const std::string& index_name);

/// Inside the write transaction on `c`, after the records of the files were written: keeps each
/// (file id, stamp), in place of the file id's earlier stamp.
void write_source_stamps(Connection& c, const std::string& index_name,
                         const std::vector<std::pair<std::string, std::string>>& stamps);

}  // namespace qavo::platform::qavo_datastore::sqlite_detail
