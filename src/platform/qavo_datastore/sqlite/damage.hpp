// The check a store file gets before this process first writes to it: SQLite's quick_check,
// and what the process found in each file, so that an unchanged file is not read again.
#pragma once

#include <sqlite3.h>

#include <string>

namespace qavo::platform::qavo_datastore::sqlite_detail {

/// SQLite's quick_check of the whole file open on `db` (at `path`, told apart by `file_key`),
/// which reads each page once and finds what SQLite itself would report as damage (pages past
/// the end of a truncated file, cells out of range, pages lost or used twice). A file this
/// process checked and that has not changed since (same size and modification time) is not
/// read again. Answers SQLite's finding ("SQLite: ..."), or "" for a sound file.
std::string find_damage(sqlite3* db, const std::string& path, const std::string& file_key);

/// Records that a write to the file at `path` met damage `found`: until the file changes, the
/// check answers that finding without reading it.
void remember_damage(const std::string& path, const std::string& file_key, const std::string& found);

}  // namespace qavo::platform::qavo_datastore::sqlite_detail
