// The schema of a store in one place: the mark of a store file, the names of an index's tables,
// and the statements that create its tables, indexes and triggers (those of the first version
// as it wrote them, and those added since). Nothing here runs a statement.
//
// Tables of an index "X":
//   X (rid, id, content, metadata, vector, file_id, chunk_id, ord): the records (a store of the
//       first format keeps their vectors in `vector`).
//   X_fts: the full-text index of the records' text (FTS5, external content).
//   X_fts_articles (rid, article, body, legislation_type, regulation_number, regulation_year):
//       the regulation articles the records stand for, one row for each of a record's metadata
//       "article" and "target_article"; a look-up reads an article's rows from the index
//       X_fts_articles_article alone, which holds every column but the table's own rowid.
//   X_fts_vector_blocks (block, dim, entries): `entries` holds slots of one dimension, each
//       the record's rowid (int64), the vector's norm (double) and the vector (floats), in the
//       machine's byte order; a new block is laid out zeroed and filled slot by slot.
//   X_fts_vector_codes (block, codes): beside each block, the vectors of its slots in a
//       small form a search reads first (see `vector_code_bytes`), slot by slot as in `entries`;
//       laid out and written with the block.
//   X_fts_vector_slots (rid, dim, block, slot): the slot that holds each record's vector.
//   X_fts_vector_free (dim, block, slot): slots that hold no record's vector (never filled, or
//       left by a record deleted or written again); a scan skips them, a write fills them.
//   X_fts_replaced (rid, content), X_fts_own_writes (one): see "Triggers" below.
//   X_fts_sources (file_id, stamp): what a writer keeps per file id to know, next time, that
//       the file it read is unchanged (see `source_stamp_statements`).
//   X_fts_stale (one, records): how many records the full-text index still holds old postings
//       of (deleted, or written with new text) since it was last merged whole (fts_upkeep.hpp).
//   X_fts_vectors (rid, norm, vector): the second format's vectors, one per row; read as they
//       are until the index is written again, which packs them.
//
// Triggers on X keep every derived row right under any write SQLite allows on the records,
// made by this library or by any other program: also a REPLACE, which takes out the rows it
// replaces without firing a delete trigger (unless the writer turned recursive triggers on),
// and an UPDATE that moves a record to another rowid. A write that may replace records keeps
// them first: a BEFORE trigger copies the rows that hold the new row's rowid or id (rowid and
// text, or no text where it is the new row's) into X_fts_replaced, after it emptied that table.
// The AFTER triggers of the same row then take out what the records that went held: the row has
// replaced those of them that are gone, or whose rowid it took. A write that is ignored, or that
// turns into an update (an upsert), leaves the copies, which the next BEFORE trigger drops; an
// AFTER trigger reads them only after its own BEFORE trigger fired for the same row. A record
// deleted while it is kept (a REPLACE with recursive triggers on) is let go by its delete
// trigger, which took its rows out already. The store's own upsert, which replaces nothing,
// marks its writes (a row of X_fts_own_writes) so that the BEFORE trigger copies nothing for
// them. A record deleted, written again or replaced frees its vector's slot, whose bytes stay
// until a later write fills it; a record moved to another rowid takes its slot along.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

#include "platform/qavo_datastore/sqlite/index_text.hpp"

namespace qavo::platform::qavo_datastore::sqlite_detail {

/// The index name of the full-text table `fts` ("X" of "X_fts"), whose records it indexes.
inline std::string index_of(const std::string& fts) { return fts.substr(0, fts.size() - 4); }

/// SQLite's application id of a store file ("qavo"), and the store format it holds
/// (`user_version`). A store written by a later format is refused, not guessed at. Format 2
/// keeps each index's article references and vectors in tables of their own; format 3 packs
/// the vectors many to a row; format 4 keeps a small copy of each vector beside it, which an
/// earlier version would leave behind as it wrote; format 5 lets an index read split texts
/// (`kSplitColumn`), which an earlier version would index as the texts themselves; format 6
/// keeps the marks of Thai, Lao, Khmer and Myanmar in the words of an index (`tokenizer`), whose
/// split texts an earlier version would write with the marks taken off. A store of an earlier
/// format is read as it is and upgraded, index by index, as it is written (each step by what the
/// index lacks, split texts and the marks by the first write that needs them).
inline constexpr int32_t kApplicationId = 0x7161766f;
inline constexpr int32_t kFormatVersion = 6;

/// The page size of a new store file: a record of a few kilobytes (text, metadata) shares its
/// page with others instead of taking a small page to itself.
inline constexpr int kNewStorePageSize = 16384;

/// How many bytes of postings a new index's full-text table gathers in memory before it writes
/// them out as a segment (SQLite's own default is 1 MiB): a write of many files then leaves
/// fewer, larger segments to merge. The table keeps it among its settings, for every writer.
inline constexpr int kPendingPostingsBytes = 8 << 20;

/// `name` quoted as an SQL identifier (the names the store gives hold no quote).
inline std::string sql_name(const std::string& name) { return "\"" + name + "\""; }

/// How every trigger statement of the store begins, and every index statement.
inline constexpr const char* kCreateTrigger = "CREATE TRIGGER IF NOT EXISTS ";
inline constexpr const char* kCreateIndex = "CREATE INDEX IF NOT EXISTS ";

/// The statements that create one index (`index_name`) of a store as the first version made
/// it. The text is that of every earlier version, since stores written before the mark are
/// recognised by it; the tables added since have statements of their own (`later_statements`).
std::vector<std::string> schema_statements(const std::string& index_name);

/// The statements of the tables that later versions added to an index (after
/// `schema_statements`, whose text stays that of the first version), with the triggers of an
/// index that reads split texts (`split`, see below) or of one that reads the texts themselves.
std::vector<std::string> later_statements(const std::string& index_name, bool split = true);

// The texts the full-text index reads.

/// The column of an index's table that holds, beside a record's text, the text its full-text
/// index reads where the two differ (index_text.hpp: the words of scripts written without spaces
/// set apart, control sequences blanked), and NULL where they do not. An index whose table has it
/// reads every record's text through the view `split_text_view` and keeps it right with
/// triggers of SQL alone: a program that writes a record's text and not its column (which it
/// leaves as it was) has the column set back to NULL. An index an earlier version wrote reads
/// the texts themselves, and is made to read split texts by the first write of a text that
/// reads otherwise (see index_tables.hpp).
inline constexpr const char* kSplitColumn = "words";

/// The view of the texts the full-text index of `index_name` reads, by record (rid, content).
std::string split_text_view(const std::string& index_name);

/// The tokenizer of a full-text index whose words keep the marks of Thai, Lao, Khmer and Myanmar
/// or not (`marks`), as FTS5 names it and its arguments: unicode61 taking diacritics off Latin
/// letters ("remove_diacritics 2"), and keeping those marks ("tokenchars", `word_marks`). An index
/// of the previous formats reads its words without them.
std::vector<std::string> tokenizer(WordMarks marks);

/// The SQL expression of the text the full-text index reads of the record `row` ("new", "old",
/// or a table's alias): its split text where it has one (`split`), else its text.
std::string indexed_text(const std::string& row, bool split);

/// The statements that make the full-text index of `index_name` read split texts, after
/// `schema_statements` without its full-text table: the column, the view, and the full-text
/// table over the view (the first version's, reading the view instead of the records, its words
/// keeping the marks of Thai, Lao, Khmer and Myanmar or not as `marks` says).
std::vector<std::string> split_statements(const std::string& index_name, WordMarks marks = WordMarks::Kept);

// The records a write replaces, and the full-text index.

/// The table of the records a write to `index_name` may replace (rid, and content unless it is
/// the new row's).
std::string replaced_table(const std::string& index_name);

/// The table that holds a row while the store's own upsert writes.
std::string own_writes_table(const std::string& index_name);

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
/// it, and the full-text triggers of the index (under the names the first version gave them),
/// for an index that reads split texts (`split`) or the texts themselves. The first keep the
/// text the index read of each record a write may replace.
std::vector<std::string> replaced_statements(const std::string& index_name, bool split);
std::vector<std::string> fulltext_triggers(const std::string& index_name, bool split);

// The article references.

/// The name of the article table of `index_name` ("..._fts_..." names are the store's own).
std::string article_table(const std::string& index_name);

/// The statements that create the article table of `index_name`, its indexes and the triggers
/// that keep it: a record's metadata "article" and "target_article" (upper case, as text) each
/// give a row, with its "section_type" (true for "body") and its regulation ("legislation_type",
/// "regulation_number", "regulation_year" as the metadata holds them).
std::vector<std::string> article_statements(const std::string& index_name);

/// The SELECT of the rows that the record `rid` with metadata `meta` (SQL expressions) gives:
/// one for each of "article" and "target_article" it holds. Metadata that is no JSON, or that
/// names no article at all (the text is looked at before it is parsed), gives none. `from`
/// comes before the rows' source in the FROM clause ("table AS t, ").
std::string article_rows_of(const std::string& rid, const std::string& meta, const std::string& from = "");

/// "INSERT INTO <article table> (<its columns>) ", for `article_rows_of`.
std::string insert_article_rows(const std::string& index_name);

/// The indexes of `index_name` that an earlier version made and this one no longer keeps (the
/// article index now holds what they were for): dropped as the index is next written. A
/// version that makes them again as it writes costs its own writes only, not an answer.
std::vector<std::string> retired_indexes(const std::string& index_name);

// The packed vectors.

/// The table of an index's packed vectors.
std::string vector_blocks_table(const std::string& index_name);

/// The table of the slot that holds each record's vector.
std::string vector_slots_table(const std::string& index_name);

/// The table of the slots that hold no record's vector.
std::string vector_free_table(const std::string& index_name);

/// The table of one row per vector that the store's second format wrote (rid, norm, vector).
std::string vector_rows_table(const std::string& index_name);

/// The table of the small copies of the vectors of each block.
std::string vector_codes_table(const std::string& index_name);

/// The bytes a slot takes before its vector: the rowid (int64), then the norm (double).
inline constexpr size_t kVectorSlotHead = 16;

/// The bytes of a slot of a vector of `dim` floats.
inline size_t vector_slot_bytes(size_t dim) { return kVectorSlotHead + dim * sizeof(float); }

/// The bytes a code takes before its signed bytes: two floats, the scale and the error bound
/// (vector_score.hpp says what they mean).
inline constexpr size_t kVectorCodeHead = 8;

/// The bytes of the code of a vector of `dim` floats: the head, then one signed byte per
/// element, padded with zeros to a multiple of 16.
inline size_t vector_code_bytes(size_t dim) { return kVectorCodeHead + (dim + 15) / 16 * 16; }

/// The statements that create the vector tables of `index_name` (the codes' among them), the
/// triggers that free a record's slot when the record is deleted or written again, and both.
std::vector<std::string> vector_tables(const std::string& index_name);
std::vector<std::string> vector_triggers(const std::string& index_name);
std::vector<std::string> vector_statements(const std::string& index_name);

// The stamps of the sources.

/// The table that counts the records whose old postings the full-text index of `index_name`
/// still holds, and the statement that creates it.
std::string stale_table(const std::string& index_name);
std::string stale_statement(const std::string& index_name);

/// The table of the stamps writers keep per file id of `index_name` (file_id, stamp).
std::string source_stamps_table(const std::string& index_name);

/// The statements that create the stamps table and the triggers that take a file id's stamp
/// out whenever a record of that file id is written, changed, deleted or replaced, by this
/// library or any other program: a stamp stands only beside the records written with it, and
/// a writer keeps it again after it wrote them.
std::vector<std::string> source_stamp_statements(const std::string& index_name);

}  // namespace qavo::platform::qavo_datastore::sqlite_detail
