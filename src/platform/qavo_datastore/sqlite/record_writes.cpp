// Writing an index's records: many records at once (each with its vector), metadata patched,
// and records deleted, each inside a write transaction the caller holds.
#include "platform/qavo_datastore/sqlite/record_writes.hpp"

#include <algorithm>
#include <optional>
#include <unordered_map>

#include "platform/qavo_datastore/sqlite/article_index.hpp"
#include "platform/qavo_datastore/sqlite/fts_upkeep.hpp"
#include "platform/qavo_datastore/sqlite/handle.hpp"
#include "platform/qavo_datastore/sqlite/held_back.hpp"
#include "platform/qavo_datastore/sqlite/index_tables.hpp"
#include "platform/qavo_datastore/sqlite/index_text.hpp"
#include "platform/qavo_datastore/sqlite/record_reads.hpp"
#include "platform/qavo_datastore/sqlite/schema.hpp"
#include "platform/qavo_datastore/sqlite/text_in_parts.hpp"
#include "platform/qavo_datastore/sqlite/vector_table.hpp"
#include "platform/qavo_datastore/sqlite/write_proof.hpp"
#include "support/json/value_write.hpp"
#include "support/system/parallel.hpp"

namespace qavo::platform::qavo_datastore::sqlite_detail {

namespace {

void run_kept(Connection& c, const std::string& sql) {
    sqlite3_stmt* s = c.kept(sql);
    const int rc = sqlite3_step(s);
    sqlite3_reset(s);
    if (rc != SQLITE_DONE) raise_sqlite(c.db(), rc, "writing records");
}

/// Inside the write transaction on `c`: the records written to the index from here on (until
/// `end_own_writes`) are the store's own upsert's, which replaces no record (it updates a
/// record written again in place), so that the BEFORE trigger copies nothing for them. The mark
/// is a row of a table of the index, written and taken out again inside the write: no other
/// connection ever sees it, and a write undone takes it with it. Copies that a write left kept
/// (an insert ignored, an upsert) stay unread: they are of records that stand, and a record
/// that goes takes its copy along (its delete trigger, or the next BEFORE trigger, which empties
/// the table first).
void begin_own_writes(Connection& c, const std::string& index_name) {
    run_kept(c, "INSERT OR REPLACE INTO " + sql_name(own_writes_table(index_name)) + " (one) VALUES (1)");
}

void end_own_writes(Connection& c, const std::string& index_name) {
    run_kept(c, "DELETE FROM " + sql_name(own_writes_table(index_name)));
}

}  // namespace

// The records go in statements of many rows each: the full-text index flushes what a statement
// added when the next one begins, so a statement per record would leave a segment per record to
// merge. The statement takes up to `most` records and skips the rows left unbound, so one kept
// statement serves every write.
void write_records(Connection& c, const std::string& table, const std::string& fts, const std::vector<Chunk>& chunks,
                   const std::vector<const Vector*>& vectors) {
    if (!vectors.empty()) check_vectors(c, table, chunks, vectors);
    // The texts the index reads where they differ from the records' own (null where it reads a
    // record's text itself): as a record brings them, made ahead, or made here. An index that
    // reads the texts themselves is made to read split texts by the first write that holds one.
    std::vector<const std::string*> split(chunks.size(), nullptr);
    std::vector<size_t> candidates;
    size_t candidate_bytes = 0;
    for (size_t i = 0; i < chunks.size(); ++i) {
        const Chunk& chunk = chunks[i];
        if (chunk.words_made) {
            if (chunk.words) split[i] = &*chunk.words;
        } else if (may_split(chunk.content)) {
            candidates.push_back(i);
            candidate_bytes += chunk.content.size();
        }
    }
    // Splitting words with the dictionaries costs more than writing them: a large write splits
    // its texts on several threads, of its own rather than the pool's, whose threads may all be
    // held by tasks that wait for this write to end (the workers that prepare a writer's
    // records).
    std::vector<std::string> made(candidates.size());
    const size_t threads = support::parallel::threads_for(candidate_bytes, 256 << 10, 8);
    support::parallel::for_each_index_blocking(candidates.size(), threads, [&](size_t k) {
        if (split_text(chunks[candidates[k]].content, made[k])) split[candidates[k]] = &made[k];
    });
    const bool any_split = std::any_of(split.begin(), split.end(), [](const std::string* t) { return t != nullptr; });
    // An index of an earlier format reads a text holding a mark of Thai, Lao, Khmer or Myanmar
    // otherwise than this version: the write of one makes it this version's.
    IndexReading reading = index_reading(c, table);
    const bool marks = reading.marks == WordMarks::TakenOff && std::any_of(chunks.begin(), chunks.end(), [](const Chunk& chunk) {
                           return may_split(chunk.content) && holds_word_marks(chunk.content);
                       });
    if ((!reading.split && any_split) || marks) {
        split_index_texts(c, table);
        reading = IndexReading{};
    }
    const bool splits = reading.split;
    const int kColumns = splits ? 8 : 7;
    keep_fts_levels(c, fts);
    begin_own_writes(c, table);
    // Records written again replace their postings where their text changed. In a
    // transaction that set the file's old records aside, those are counted before each
    // statement; otherwise every record written that did not add to the index's count
    // is taken to have replaced them.
    const bool rewriting = has_set_aside(c, table);
    int64_t changed = 0;
    std::vector<std::string_view> ids, texts;
    const int64_t held_before = fts_record_count(c, fts);
    // A write of a few records takes a statement of up to 256 rows; a larger one (many
    // files written together) one of up to 4,096, so that the index flushes its postings
    // about as seldom as a single large write would.
    const int rows_most = chunks.size() > 256 ? 4096 : 256;
    const size_t most = static_cast<size_t>(
        std::clamp(sqlite3_limit(c.db(), SQLITE_LIMIT_VARIABLE_NUMBER, -1) / kColumns, 1, rows_most));
    const std::string words = splits ? std::string(", ") + kSplitColumn : std::string();
    const std::string row = splits ? "(?,?,?,?,?,?,?,?)" : "(?,?,?,?,?,?,?)";
    std::string sql = "INSERT INTO " + sql_name(table) + "(id, content, metadata, vector, file_id, chunk_id, ord" + words +
                      ") SELECT * FROM (VALUES ";
    for (size_t r = 0; r < most; ++r) sql += (r ? "," : "") + row;
    sql += ") WHERE column1 IS NOT NULL ON CONFLICT(id) DO UPDATE SET content = excluded.content, "
           "metadata = excluded.metadata, vector = excluded.vector, file_id = excluded.file_id, "
           "chunk_id = excluded.chunk_id, ord = excluded.ord";
    if (splits) sql += words + " = excluded." + kSplitColumn;
    sql += " RETURNING rid, id";
    std::vector<std::string> dumped;
    std::unordered_map<std::string, int64_t> written;  // the row of each record
    std::optional<VectorWriter> writer;
    if (!vectors.empty()) writer.emplace(c, table);
    for (size_t first = 0; first < chunks.size(); first += most) {
        const size_t rows = std::min(most, chunks.size() - first);
        if (rewriting) {
            ids.clear();
            texts.clear();
            for (size_t r = 0; r < rows; ++r) {
                ids.emplace_back(chunks[first + r].id);
                texts.emplace_back(chunks[first + r].content);
            }
            changed += changed_texts(c, table, ids, texts);
        }
        sqlite3_stmt* s = c.kept(sql);
        const Resetting done{s};
        const std::string& a = chunks[first].id;
        const std::string& b = chunks[first + rows - 1].id;
        const std::string what = rows == 1 ? "writing record '" + a + "'" : "writing records '" + a + "' to '" + b + "'";
        dumped.assign(rows, std::string());
        for (size_t r = 0; r < rows; ++r) {
            const Chunk& chunk = chunks[first + r];
            const int at = static_cast<int>(r) * kColumns;
            if (!chunk.metadata_text && !chunk.metadata_parts) dumped[r] = json_text(chunk.metadata);
            const std::string& meta = chunk.metadata_text ? *chunk.metadata_text : dumped[r];
            bind_text(c.db(), s, at + 1, chunk.id, what);
            bind_text(c.db(), s, at + 2, chunk.content, what);
            // Metadata made in parts is written below, once its row is in.
            bind_text(c.db(), s, at + 3, meta, what);
            // The record's vector column stays NULL: its vector is written to the
            // index's vector table below.
            bind_identity(c.db(), s, at + 5, chunk.metadata, what);
            if (splits && split[first + r]) bind_text(c.db(), s, at + 8, *split[first + r], what);
        }
        int rc;
        while ((rc = sqlite3_step(s)) == SQLITE_ROW)
            written[std::string(column_view(s, 1))] = sqlite3_column_int64(s, 0);
        if (rc != SQLITE_DONE) raise_sqlite(c.db(), rc, what);
        sqlite3_reset(s);
        for (size_t r = 0; r < rows; ++r)
            if (const Chunk& chunk = chunks[first + r]; chunk.metadata_parts) {
                write_text_in_parts(c.db(), table, "id", chunk.id, "metadata", *chunk.metadata_parts,
                                    "writing record '" + chunk.id + "'");
                refresh_article_rows(c, table, chunk.id, json_text(chunk.metadata));
            }
        if (writer)
            for (size_t r = 0; r < rows; ++r)
                if (const Vector* v = vectors[first + r]) writer->write(written.at(chunks[first + r].id), *v);
    }
    writer.reset();
    end_own_writes(c, table);
    const int64_t churned =
        rewriting ? changed : static_cast<int64_t>(chunks.size()) - (fts_record_count(c, fts) - held_before);
    // Inside a StoreTransaction the merge is left to its end, once for all its writes.
    if (!c.grouped) reuse_fts_space(c, fts, churned);
    std::vector<int64_t> rids;
    rids.reserve(chunks.size());
    for (const Chunk& chunk : chunks) rids.push_back(written.at(chunk.id));
    std::vector<std::string_view> indexed;
    indexed.reserve(chunks.size());
    for (size_t i = 0; i < chunks.size(); ++i) indexed.emplace_back(splits && split[i] ? *split[i] : chunks[i].content);
    prove_written(c, fts, chunks, indexed, rids, reading.marks);
    if (c.grouped) held_back_churn(c, table, churned);
    if (rewriting) written_again(c, table, rids);
}

Value metadata_patch(const Value& update_values) {
    if (!update_values.is_object()) throw support::ValueError("update_values must be a map");
    Value patch = Value::object();
    for (auto& [k, v] : update_values.items()) {
        if (k != CHUNK_KEYS::METADATA) throw support::ValueError("only metadata can be updated, not '" + k + "'");
        if (!v.is_object()) throw support::ValueError("the metadata patch must be a map");
        patch = v;
    }
    return patch;
}

BoundSql select_for_update(const std::string& table, const Filter& filters) {
    BoundSql q;
    q.sql = "SELECT rid, metadata, id FROM " + sql_name(table) + " WHERE " + where(filters, q.params);
    return q;
}

void update_metadata(Connection& c, const std::string& table, const BoundSql& select, const Value& patch) {
    struct Patched {
        int64_t rid;
        Value metadata;
        std::string text;
    };
    std::vector<Patched> rows;
    {
        StmtPtr s = c.prepare(select.sql);
        bind_values(c.db(), s.get(), 1, select.params);
        int rc;
        while ((rc = sqlite3_step(s.get())) == SQLITE_ROW) {
            // A record whose metadata cannot be decoded, or is no map, is left as it is; the
            // others are patched in their text, so that what the patch does not name stays
            // as it was written, byte for byte.
            const std::string_view stored = column_view(s.get(), 1);
            std::optional<Value> m = decoded_metadata(c, stored, std::string(column_view(s.get(), 2)));
            if (!m || !m->is_object()) continue;
            for (auto& [k, v] : patch.items()) (*m)[k] = v;
            std::string text;
            try {
                text = support::patched_object_text(stored, patch);
            } catch (const std::exception& e) {
                throw support::ValueError(std::string("metadata cannot be stored: ") + e.what());
            }
            rows.push_back({sqlite3_column_int64(s.get(), 0), std::move(*m), std::move(text)});
        }
        if (rc != SQLITE_DONE) raise_sqlite(c.db(), rc, "reading records to update");
    }
    StmtPtr u = c.prepare("UPDATE " + sql_name(table) +
                          " SET metadata = ?, file_id = ?, chunk_id = ?, ord = ? WHERE rid = ?");
    for (const auto& [rid, m, meta] : rows) {
        sqlite3_reset(u.get());
        bind_text(c.db(), u.get(), 1, meta, "updating a record");
        bind_identity(c.db(), u.get(), 2, m, "updating a record");
        check_bound(c.db(), sqlite3_bind_int64(u.get(), 5, rid), "updating a record");
        int rc = sqlite3_step(u.get());
        if (rc != SQLITE_DONE) raise_sqlite(c.db(), rc, "updating a record");
    }
}

BoundSql select_for_delete(const Filter& filters) {
    BoundSql q;
    q.sql = " WHERE " + where(filters, q.params);
    return q;
}

int64_t delete_records(Connection& c, const std::string& table, const std::string& fts, const BoundSql& where) {
    // A statement by the indexed columns (a file's records, before the file is
    // written again) comes in a few forms, each kept once prepared; one by other
    // metadata keys is prepared for the call.
    StmtPtr own;
    auto statement = [&](const std::string& sql) {
        sqlite3_stmt* s = nullptr;
        if (where.sql.find("json_extract") == std::string::npos) {
            s = c.kept(sql);
        } else {
            own = c.prepare(sql);
            s = own.get();
        }
        bind_values(c.db(), s, 1, where.params);
        return s;
    };
    if (c.grouped) {
        // Inside a StoreTransaction the rows are set aside: they go when it commits,
        // unless it writes them again.
        sqlite3_stmt* s = statement("SELECT rid FROM " + sql_name(table) + where.sql);
        std::vector<int64_t> rids;
        int rc;
        while ((rc = sqlite3_step(s)) == SQLITE_ROW) rids.push_back(sqlite3_column_int64(s, 0));
        sqlite3_reset(s);
        if (rc != SQLITE_DONE) raise_sqlite(c.db(), rc, "deleting records");
        return set_aside(c, table, rids);
    }
    keep_fts_levels(c, fts);
    sqlite3_stmt* s = statement("DELETE FROM " + sql_name(table) + where.sql);
    const int rc = sqlite3_step(s);
    sqlite3_reset(s);
    if (rc != SQLITE_DONE) raise_sqlite(c.db(), rc, "deleting records");
    const int64_t deleted = sqlite3_changes64(c.db());
    reuse_fts_space(c, fts, deleted);
    return deleted;
}

}  // namespace qavo::platform::qavo_datastore::sqlite_detail
