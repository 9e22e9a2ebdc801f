// A text written into its row in parts: the row goes in with a text of the final size, which
// SQLite's incremental blob writes then fill, so that the text is never held whole.
#pragma once

#include <sqlite3.h>

#include <string>

#include "platform/qavo_core/schema.hpp"

namespace qavo::platform::qavo_datastore::sqlite_detail {

/// Writes `text` as the value of `column` in the row of `table` whose `key_column` is `key`: the
/// value becomes a text of `text.size` bytes, which its parts then fill in order. ValueError
/// when the parts do not fill it exactly; the SQLite error naming `what` otherwise.
void write_text_in_parts(sqlite3* db, const std::string& table, const std::string& key_column, const std::string& key,
                         const char* column, const qavo_core::TextInParts& text, const std::string& what);

}  // namespace qavo::platform::qavo_datastore::sqlite_detail
