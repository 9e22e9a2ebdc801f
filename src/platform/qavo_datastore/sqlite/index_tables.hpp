// The tables of one index made where they are missing (as schema.hpp gives them), a new store
// laid out, and the upgrade of an index written by an earlier version: its article references
// and its vectors in tables of their own.
#pragma once

#include <string>
#include <vector>

#include "platform/qavo_datastore/sqlite/connection.hpp"
#include "platform/qavo_datastore/sqlite/schema.hpp"

namespace qavo::platform::qavo_datastore::sqlite_detail {

/// Gives a file that holds nothing yet the page size of a new store, on a connection that has
/// not begun a transaction on it (the first write then lays the file out so).
void lay_out_new_store(Connection& c);

/// Inside the write transaction on `c`, the store marked: creates the tables of `index_name`
/// that are missing, and upgrades an index written by an earlier version (its article
/// references gathered, its vectors packed into tables of their own and coded, and its
/// triggers and indexes made this version's). Each step is taken by what the index lacks,
/// whatever the store's format says.
void ensure_index_tables(Connection& c, const std::string& index_name);

/// True when the full-text index of `index_name` reads split texts (its table has the column
/// `kSplitColumn`; see schema.hpp), as every index this version makes does. Inside a
/// transaction on `c`, whose snapshot it reads.
bool splits_texts(Connection& c, const std::string& index_name);

/// How the full-text index of `index_name` reads its records' texts: split or as they stand
/// (`splits_texts`), and the marks of Thai, Lao, Khmer and Myanmar kept in its words (as every
/// index this version makes) or taken off (an index of an earlier format, by its tokenizer).
/// Inside a transaction on `c`, whose snapshot it reads.
struct IndexReading {
    bool split = true;
    WordMarks marks = WordMarks::Kept;
};
IndexReading index_reading(Connection& c, const std::string& index_name);

/// Inside the write transaction on `c`, the tables of `index_name` made: makes an index an
/// earlier version wrote read split texts the way this version does, the marks of Thai, Lao,
/// Khmer and Myanmar kept in its words. Each record whose text reads otherwise gets its split
/// text (and a record whose split text the marks alone made none), the full-text table is made
/// anew over the view of the texts and built from them, and the triggers become this version's.
/// A write killed on the way leaves the index as it was, as any write does.
void split_index_texts(Connection& c, const std::string& index_name);

}  // namespace qavo::platform::qavo_datastore::sqlite_detail
