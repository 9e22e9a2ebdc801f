// The triggers that keep an index's derived rows (its full-text index, article references and
// vectors) right under any write SQLite allows on its records, made by this library or by any
// other program: also a REPLACE, which takes out the rows it replaces without firing a delete
// trigger (unless the writer turned recursive triggers on), and an UPDATE that moves a record
// to another rowid.
//
// A write that may replace records keeps them first: a BEFORE trigger copies the rows that
// hold the new row's rowid or id (rowid and text, or no text where it is the new row's) into a
// table of the index, after it emptied that table. The AFTER triggers of the same row then take
// out what the records that went held: the row has replaced those of them that are gone, or
// whose rowid it took. A write that is ignored, or that turns into an update (an upsert),
// leaves the copies, which the next BEFORE trigger drops; an AFTER trigger reads them only
// after its own BEFORE trigger fired for the same row. A record deleted while it is kept (a REPLACE with recursive triggers on) is let
// go by its delete trigger, which took its rows out already. The store's own upsert, which
// replaces nothing, marks its writes so that the BEFORE trigger copies nothing for them.
#pragma once

#include <string>
#include <vector>

#include "platform/qavo_datastore/sqlite/connection.hpp"

namespace qavo::platform::qavo_datastore::sqlite_detail {

/// The table of the records a write to `index_name` may replace (rid, and content unless it is
/// the new row's).
std::string replaced_table(const std::string& index_name);

/// For a trigger on the index's table: true when the updated row changed its rowid or id, the
/// only updates that may replace other records.
inline constexpr const char* kIdentityChanged = "(new.rid IS NOT old.rid OR new.id IS NOT old.id)";

/// The columns that name a record's identity in an UPDATE: its id, and its rowid under each of
/// its names (a trigger's column list goes by the names an UPDATE sets, and SQLite leaves a
/// trigger whose columns an UPDATE does not set out of it, at no cost).
inline constexpr const char* kIdentityColumns = "rid, id, rowid, _rowid_, oid";

/// For an AFTER trigger on the index's table (after an INSERT, or after an UPDATE with
/// `update`): the rowids of the records the written row replaced, as a subquery.
std::string replaced_rids(const std::string& index_name, bool update);

/// The statements that create the table of replaced records and the BEFORE triggers that fill
/// it, and the full-text triggers of the index (under the names the first version gave them).
std::vector<std::string> replaced_statements(const std::string& index_name);
std::vector<std::string> fulltext_triggers(const std::string& index_name);

/// Inside the write transaction on `c`: the records written to the index from here on (until
/// `end_own_writes`) are the store's own upsert's, which replaces no record (it updates a
/// record written again in place), so that the BEFORE trigger copies nothing for them. The mark
/// is a row of a table of the index, written and taken out again inside the write: no other
/// connection ever sees it, and a write undone takes it with it.
void begin_own_writes(Connection& c, const std::string& index_name);
void end_own_writes(Connection& c, const std::string& index_name);

/// Inside the write transaction on `c`: makes every trigger of `statements` ("CREATE TRIGGER IF
/// NOT EXISTS" statements) stand as the statement says. A trigger that an earlier version made
/// under the same name is replaced: keeping the names lets an earlier version, which creates its
/// triggers only where their names are missing, write the store without adding its own.
void renew_triggers(Connection& c, const std::vector<std::string>& statements);

}  // namespace qavo::platform::qavo_datastore::sqlite_detail
