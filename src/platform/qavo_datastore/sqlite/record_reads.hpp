// Reading an index's records: a record from its row (one that cannot be decoded left out, with
// a warning), the records a filter selects in the order asked for, their number, and the
// records a search found.
#pragma once

#include <sqlite3.h>

#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "platform/qavo_datastore/data_store.hpp"
#include "platform/qavo_datastore/sqlite/best_hits.hpp"
#include "platform/qavo_datastore/sqlite/connection.hpp"
#include "platform/qavo_datastore/sqlite/filter_sql.hpp"

namespace qavo::platform::qavo_datastore::sqlite_detail {

/// The metadata of record `id` of the store on `c` from its stored text; nullopt when it is not
/// JSON, or nests arrays and objects deeper than `support::kMaxReadDepth` (walks of a value
/// recurse, and Python itself reads none that deep), said as `left_out` says.
std::optional<Value> decoded_metadata(const Connection& c, std::string_view text, const std::string& id);

/// The record whose id, text and metadata stand in the columns of `s` from `first_column` on;
/// nullopt for a record that cannot be decoded (its text is not UTF-8, its metadata not JSON)
/// or that `check` refuses, said as `left_out` says.
std::optional<Chunk> read_chunk(const Connection& c, sqlite3_stmt* s, int first_column, const RecordCheck& check = nullptr);

/// A record the library cannot decode is that record's fault, not the store's: another program
/// may have written it so (SQLite checks neither), and the store around it is sound. The read
/// leaves it out and says so, naming the store, the record and why: to this thread's
/// `LeftOutRecords` where one lives, else as a warning of the "SQLiteDataStore" logger.
void left_out(const Connection& c, const std::string& id, const std::string& why);

/// A read of the records of `table` that `filters` selects, ordered as `options` says (by rowid
/// where it names no order), and windowed as it says over the records that can be decoded and
/// that its check takes; ValueError for a field it cannot sort or filter by. The records in
/// order are those of each of its parts in turn: ordered by "metadata.order", those that hold
/// one (by it, then by rowid) and then those that hold none (by rowid), each part in the order
/// of an index of the table (that of the file's records, or that of the order), so that a window
/// is found without sorting every record before it.
struct RecordsRead {
    /// One part of the records in order: the condition it adds, its ORDER BY, and the columns
    /// that order it, by which a window's first row is sought (none: SQLite sorts the part, or,
    /// for a count, reads it in an order of its own).
    struct Part {
        enum class Key { OrdRid, Rid, Sorted };
        std::string also;
        std::string order;
        Key key = Key::Sorted;
    };
    std::string select;     // SELECT ... FROM the table, the record's columns first
    std::string condition;  // the filter's ("" for none), binding `params`
    std::vector<Value> params;
    std::vector<Part> parts;
    std::optional<int64_t> limit;
    int64_t offset = 0;
    RecordCheck check;
};
RecordsRead select_records(const std::string& table, const std::optional<Filter>& filters, const QueryOptions& options);
/// A read of the records of `table` that `filters` selects and `check` takes, for `read_count`.
RecordsRead count_records(const std::string& table, const std::optional<Filter>& filters, const RecordCheck& check);

/// The records `read` (from `select_records`) asks for, read in one snapshot. A record that
/// cannot be decoded is left out (see `left_out`) and the next one takes its place, so that a
/// window is full wherever enough records follow; the offset counts only records that can be
/// decoded, so that windows one after another neither repeat nor skip one (and one that stands
/// before the window is not said again). A window past the first few records begins from what
/// the connection keeps of the read (see `read_count`): the records before it that cannot be
/// decoded, and a row every so often with the columns that order it, from which the window's
/// first row is sought through the index, so that a window at any depth costs about what the
/// first does.
std::vector<Chunk> read_records(Connection& c, const RecordsRead& read);
/// The number of records `read` would give without its window: every record selected is read
/// (in one snapshot), and those that cannot be decoded or that its check refuses are not
/// counted (nor said: a read of them says them), so that the count agrees with the windows.
/// What the reading found (the count, the rows that cannot be decoded, a row every so often) is
/// kept on the connection, by what was read (the statements, the values bound to them, and a
/// check that is a plain function), and serves again while the store stays as it was (its data
/// version, read in the snapshot): a walk through the pages of a file reads its records once.
/// Inside a write of the connection's own, and with a check of another kind (a function
/// object, which may answer otherwise next time), every count reads the records.
int64_t read_count(Connection& c, const RecordsRead& read);

/// The best hits of a search, (score, rowid) best first: at most `n` of them.
using AskHits = std::function<std::vector<Hit>(int64_t n)>;

/// The answer of a search of `table`: the records that the best hits `ask` gives name, in their
/// order, with their scores, up to `limit` of them. A record that cannot be decoded is left out
/// (said once, see `left_out`) and the next hit takes its place: while those left out leave the
/// answer short and `ask` gave all it was asked for, it is asked again for more (the limit and
/// the records left out so far, at least twice as many as before), and the answer is made anew
/// from its hits, in its order. `missing` is told of a hit whose record is not there: it throws,
/// or the record is left out likewise, unsaid. The caller holds one snapshot over the asks and
/// the reads.
std::vector<ScoredChunk> fill_answer(Connection& c, const std::string& table, int64_t limit, const AskHits& ask,
                                     const std::function<void(int64_t rid)>& missing);

}  // namespace qavo::platform::qavo_datastore::sqlite_detail
