// Keeping a full-text index sound and its space in use. Records deleted or written with new text
// leave their old postings in the index's segments until a merge takes in the segment that holds
// them, so a store whose files are ingested again and again would grow with each round.
//
// SQLite's full-text index before 3.41 breaks when its segments come to stand on more than 2,000
// levels: the record of its structure is then written but never read again ("database disk
// image is malformed" on every later write). Levels are never taken away, and every merge of
// all segments into one ('optimize', or 'merge' of a negative amount) adds two when the
// segments stood on more than one level. The store merges everything only once a good share of
// the index is out of date (counted in records as writes take them out), and builds an index
// anew from its records (on a few levels) before its levels grow many, so that no index comes
// near the limit.
#pragma once

#include <cstdint>
#include <string>

#include "platform/qavo_datastore/sqlite/connection.hpp"

namespace qavo::platform::qavo_datastore::sqlite_detail {

/// The most levels a full-text index may stand on before a write builds it anew (SQLite's
/// later versions hold an index to as many).
inline constexpr int64_t kMostFtsLevels = 64;

/// The number of records the full-text table `fts` holds, as the index counts them (one row
/// read, not a scan).
int64_t fts_record_count(Connection& c, const std::string& fts);

/// The number of records the full-text table `fts` holds and of the tokens in them, as FTS5's
/// ranking functions read them (one row read).
struct FtsTotals {
    int64_t records = 0;
    int64_t tokens = 0;
};
FtsTotals fts_totals(Connection& c, const std::string& fts);

/// The number of levels the segments of the full-text table `fts` stand on, as its structure
/// record counts them (one row read).
int64_t fts_level_count(Connection& c, const std::string& fts);

/// Sets the full-text table `fts`'s own setting `name` (FTS5's, such as "hashsize") to `value`:
/// the table keeps it among its settings, for every connection that writes it.
void set_fts_setting(Connection& c, const std::string& fts, const std::string& name, int64_t value);

/// Inside a write transaction: builds the full-text table `fts` anew from the texts it reads of
/// its records, which then holds no old postings.
void rebuild_fts(Connection& c, const std::string& fts);

/// Inside a write transaction, before a write into `fts`: an index whose segments stand on more
/// than `kMostFtsLevels` levels (one kept by an earlier version, whose upkeep added levels with
/// each write) is built anew from its records.
void keep_fts_levels(Connection& c, const std::string& fts);

/// Inside a write transaction that took `churned` records out of the full-text table `fts`
/// (deleted, or written with new text): counts them among those the index holds old postings
/// of (in the index's stale table, see schema.hpp), and once those come to a quarter of the
/// records it holds, merges every segment into one, which drops the old postings; the pages
/// freed go back to the disk. Nothing for a write that took nothing out (a first ingest), and
/// no merge of a whole index for a write that took out a few records from it.
void reuse_fts_space(Connection& c, const std::string& fts, int64_t churned);

}  // namespace qavo::platform::qavo_datastore::sqlite_detail
