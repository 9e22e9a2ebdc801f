// SQLite store: statements, reads and writes of one index, and the two capabilities.
#include "platform/qavo_datastore/sqlite/sqlite_data_store.hpp"

#include <sqlite3.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cmath>
#include <condition_variable>
#include <cstring>
#include <filesystem>
#include <functional>
#include <mutex>
#include <queue>
#include <system_error>
#include <thread>
#include <unordered_map>

#include "platform/qavo_datastore/forwarding_capabilities.hpp"
#include "platform/qavo_datastore/sqlite/article_index.hpp"
#include "platform/qavo_datastore/sqlite/connection.hpp"
#include "platform/qavo_datastore/sqlite/damage.hpp"
#include "platform/qavo_datastore/sqlite/fts_upkeep.hpp"
#include "platform/qavo_datastore/sqlite/index_tables.hpp"
#include "platform/qavo_datastore/sqlite/record_triggers.hpp"
#include "platform/qavo_datastore/sqlite/held_back.hpp"
#include "platform/qavo_datastore/sqlite/store_file.hpp"
#include "platform/qavo_datastore/sqlite/text_in_parts.hpp"
#include "platform/qavo_datastore/sqlite/text_query.hpp"
#include "platform/qavo_datastore/sqlite/text_rank.hpp"
#include "platform/qavo_datastore/sqlite/vector_scan.hpp"
#include "platform/qavo_datastore/sqlite/vector_table.hpp"
#include "platform/qavo_datastore/sqlite/write_proof.hpp"
#include "support/codec_utf8_check.hpp"
#include "support/interrupt.hpp"

namespace qavo::platform::qavo_datastore {
namespace sqlite_detail {
namespace {

/// True when the store exists and this process cannot write it or create the journal files
/// beside it.
bool read_only_store(const std::string& path) {
    return ::access(path.c_str(), W_OK) != 0 || !folder_writable(path);
}

/// FileNotFoundError naming the folder of `path` when it does not exist (a store is created
/// in a folder, never with it).
void check_folder(const std::string& path) {
    namespace stdfs = std::filesystem;
    stdfs::path folder = stdfs::path(path).parent_path();
    if (folder.empty()) return;
    std::error_code ec;
    if (stdfs::is_directory(folder, ec)) return;
    if (stdfs::exists(folder, ec))
        throw support::ValueError(folder.string() + " is not a folder, so the store " + path + " cannot be made in it");
    throw support::FileNotFoundError("the folder " + folder.string() + " of the store " + path + " does not exist");
}

std::string sql_name(const std::string& name) { return "\"" + name + "\""; }

std::string json_text(const Value& v) {
    try {
        return v.dump();
    } catch (const std::exception& e) {
        throw support::ValueError(std::string("metadata cannot be stored: ") + e.what());
    }
}

std::string json_path(const std::string& key) {
    if (key.find('"') != std::string::npos || key.find('\\') != std::string::npos)
        throw support::ValueError("metadata key cannot be used in a filter: " + key);
    return "$.\"" + key + "\"";
}

void bind_value(sqlite3* db, sqlite3_stmt* s, int index, const Value& v) {
    int rc = SQLITE_OK;
    if (v.is_null()) rc = sqlite3_bind_null(s, index);
    else if (v.is_boolean()) rc = sqlite3_bind_int(s, index, v.get<bool>() ? 1 : 0);
    else if (v.is_number_integer()) rc = sqlite3_bind_int64(s, index, v.get<int64_t>());
    else if (v.is_number_unsigned()) rc = sqlite3_bind_double(s, index, static_cast<double>(v.get<uint64_t>()));
    else if (v.is_number_float()) rc = sqlite3_bind_double(s, index, v.get<double>());
    else if (v.is_string()) {
        const auto& str = v.get_ref<const std::string&>();
        rc = sqlite3_bind_text(s, index, str.data(), static_cast<int>(str.size()), SQLITE_TRANSIENT);
    } else {
        std::string text = json_text(v);
        rc = sqlite3_bind_text(s, index, text.data(), static_cast<int>(text.size()), SQLITE_TRANSIENT);
    }
    if (rc != SQLITE_OK) raise_sqlite(db, rc, "binding a value");
}

/// The columns that mirror metadata "file_id", "chunk_id" and "order" (indexed), bound from
/// `first` on; a key that is absent or not a scalar stays NULL, as json_extract would give for
/// a lookup.
void bind_identity(sqlite3* db, sqlite3_stmt* s, int first, const Value& metadata) {
    static const char* keys[] = {"file_id", "chunk_id", "order"};
    for (int i = 0; i < 3; ++i) {
        auto it = metadata.find(keys[i]);
        if (it == metadata.end() || it->is_structured()) sqlite3_bind_null(s, first + i);
        else bind_value(db, s, first + i, *it);
    }
}

/// A WHERE expression for `filter` and the values it binds, in order.
std::string where(const Filter& filter, std::vector<Value>& params) {
    if (filter.kind == Filter::Kind::And) {
        std::string out = "(";
        for (size_t i = 0; i < filter.operands.size(); ++i) {
            if (i) out += " AND ";
            out += where(filter.operands[i], params);
        }
        return out.size() == 1 ? "1" : out + ")";
    }
    std::string column;
    if (filter.field == "metadata.file_id") column = "file_id";
    else if (filter.field == "metadata.chunk_id") column = "chunk_id";
    else if (filter.field == "metadata.order") column = "ord";
    else if (filter.field == CHUNK_KEYS::ID) column = "id";
    else if (filter.field == CHUNK_KEYS::CONTENT) column = "content";
    else {
        std::string key = metadata_key(filter.field);
        if (key.empty()) throw support::ValueError("unsupported filter field: " + filter.field);
        params.push_back(json_path(key));
        column = "json_extract(metadata, ?)";
    }
    if (filter.value.is_null()) return column + " IS NULL";
    params.push_back(filter.value);
    return column + " = ?";
}

std::string where_clause(const std::optional<Filter>& filter, std::vector<Value>& params) {
    return filter ? " WHERE " + where(*filter, params) : std::string();
}

/// Damage of a record that SQLite reads whole but that is no record: bytes of it were
/// garbled where SQLite's page checks cannot see.
[[noreturn]] void undecodable(const std::string& id, const std::string& why) {
    const std::string found = "record '" + id + "' cannot be decoded: " + why;
    throw UnnamedDamage(damaged_store("the store", found, StoreUse::Read).message(), found);
}

std::string_view column_view(sqlite3_stmt* s, int column) {
    const unsigned char* text = sqlite3_column_text(s, column);
    return text ? std::string_view(reinterpret_cast<const char*>(text), sqlite3_column_bytes(s, column))
                : std::string_view();
}

/// The metadata of record `id` from its stored text.
Value decoded_metadata(std::string_view text, const std::string& id) {
    try {
        return Value::parse(text.begin(), text.end());
    } catch (const Value::parse_error&) {
        undecodable(id, "its metadata is not JSON");
    }
}

Chunk read_chunk(sqlite3_stmt* s, int first_column) {
    Chunk c;
    c.id = column_view(s, first_column);
    const std::string_view content = column_view(s, first_column + 1);
    if (auto failure = support::find_utf8_failure(content))
        undecodable(c.id, "its text is not UTF-8 (" + failure->text + ")");
    c.content.assign(content);
    c.metadata = decoded_metadata(column_view(s, first_column + 2), c.id);
    return c;
}

}  // namespace

/// How often a read that meets damage is made before the damage is reported.
constexpr int kDamageReads = 3;
/// How often a write opens a store's path anew that it found removed (see StoreFileRemoved).
constexpr int kReopenings = 3;

/// One index of a store file. The file is opened on first use: a read finds a missing store
/// (FileNotFoundError) and creates nothing, a write creates it.
struct Database {
    std::string path;
    std::string file_key;
    std::string table;
    std::string fts;
    double timeout = 30;
    bool read_only = false;
    std::mutex open_mutex;
    ConnectionPtr own;
    std::atomic<bool> table_seen{false};
    std::atomic<bool> written{false};  // this store has checked the file as its own and written to it

    /// This store's own connection, opened on first use.
    ConnectionPtr connection(bool create) {
        std::lock_guard lock(open_mutex);
        if (own && !own->removed) return own;
        own.reset();
        StoreFile state = inspect_store_file(path, timeout);
        if (state == StoreFile::Missing) {
            if (!create) throw support::FileNotFoundError("no store at " + path);
            check_folder(path);
        }
        own = open_connection(path, timeout, read_only, state == StoreFile::Missing);
        if (!read_only && (state == StoreFile::Missing || state == StoreFile::Empty)) lay_out_new_store(*own);
        return own;
    }

    /// The connection a write goes through: the one on which this thread holds a transaction
    /// on the same file, else this store's own.
    ConnectionPtr write_connection(bool create) {
        if (ConnectionPtr grouped = grouped_connection(file_key)) return grouped;
        return connection(create);
    }

    /// Marks the file and creates this index's tables where they are missing (inside the
    /// write transaction on `c`).
    void ensure_schema(Connection& c) {
        if (!c.ready.count(table)) {
            mark_store(c.db(), path);
            check_index_name_free(c.db(), path, table);
            ensure_index_tables(c, table);
            c.ready.insert(table);
        }
        written = true;
    }

    bool has_index(Connection& c) { return c.ready.count(table) || table_exists(c.db(), table); }

    /// Runs `begin`, again on the path opened anew while it finds that the new store file this
    /// store had opened was removed before anything was written to it.
    template <class Fn>
    decltype(auto) reopening_removed(Fn&& begin) {
        for (int attempt = 1;; ++attempt) {
            try {
                return begin();
            } catch (const StoreFileRemoved&) {
                if (attempt == kReopenings) throw;
            }
        }
    }

    /// Runs `fn` in one write transaction. `create_index` false: an index that does not exist
    /// is not created, and `fn` does not run. What the transaction held back is written first,
    /// unless `fn` only deletes or writes records (`holds_back`).
    void write(bool create_index, const std::function<void(Connection&)>& fn, bool holds_back = false) {
        if (read_only) throw StoreError(path + " is open for reading only; nothing was written");
        reopening_removed([&] {
            ConnectionPtr c = naming_damage(path, StoreUse::Write, [&] { return write_connection(create_index); });
            std::lock_guard lock(c->mutex);
            write_transaction(
                *c, [&] {},
                [&] {
                    if (!holds_back) settle_held_back(*c);
                    if (!create_index && !has_index(*c)) return;
                    ensure_schema(*c);
                    fn(*c);
                });
        });
    }

    /// Runs `fn` on this store's connection; answers `empty` when the index does not exist yet.
    template <class T, class Fn>
    T read(T empty, Fn&& fn) {
        return naming_damage(path, StoreUse::Read, [&]() -> T {
            ConnectionPtr c = connection(false);
            std::lock_guard lock(c->mutex);
            // Damage met while another process writes is read again, in a fresh transaction,
            // before it is believed: telling a user to rebuild a sound store is a loss too.
            for (int attempt = 1;; ++attempt) {
                try {
                    // A read inside this thread's transaction sees the records it deleted gone.
                    if (!c->held_back.empty()) settle_held_back(*c);
                    if (!table_seen) {
                        if (!table_exists(c->db(), table)) return empty;
                        table_seen = true;
                    }
                    return fn(*c);
                } catch (const UnnamedDamage&) {
                    if (attempt == kDamageReads || !sqlite3_get_autocommit(c->db())) throw;
                }
                // The pages of the failed try stay in the connection's cache while the file
                // seems unchanged, a garbled one too: they go, so that the next try reads the file.
                sqlite3_db_release_memory(c->db());
                std::this_thread::sleep_for(std::chrono::milliseconds(10 * attempt));
            }
        });
    }

    StoreTransactionPtr begin_group() {
        if (read_only) throw StoreError(path + " is open for reading only; nothing can be written");
        return reopening_removed([&] {
            ConnectionPtr c = naming_damage(path, StoreUse::Write, [&] { return write_connection(true); });
            // An index that stands on too many levels is built anew here, outside the savepoints
            // of the writes, which would keep a copy of every page it rewrites.
            return sqlite_detail::begin_group(
                c,
                [this, c] {
                    ensure_schema(*c);
                    keep_fts_levels(*c, fts);
                },
                [c] { settle_held_back(*c); });
        });
    }

    /// Writes the records in statements of many rows each: the full-text index flushes what a
    /// statement added when the next one begins, so a statement per record would leave a
    /// segment per record to merge. The statement takes up to `most` records and skips the
    /// rows left unbound, so one kept statement serves every write.
    void upsert(const std::vector<Chunk>& chunks, const std::vector<const Vector*>& vectors) {
        constexpr int kColumns = 7;
        write(true, [&](Connection& c) {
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
            std::string sql = "INSERT INTO " + sql_name(table) +
                              "(id, content, metadata, vector, file_id, chunk_id, ord) SELECT * FROM (VALUES ";
            for (size_t r = 0; r < most; ++r) sql += r ? ",(?,?,?,?,?,?,?)" : "(?,?,?,?,?,?,?)";
            sql += ") WHERE column1 IS NOT NULL ON CONFLICT(id) DO UPDATE SET content = excluded.content, "
                   "metadata = excluded.metadata, vector = excluded.vector, file_id = excluded.file_id, "
                   "chunk_id = excluded.chunk_id, ord = excluded.ord RETURNING rid, id";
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
                dumped.assign(rows, std::string());
                for (size_t r = 0; r < rows; ++r) {
                    const Chunk& chunk = chunks[first + r];
                    const int at = static_cast<int>(r) * kColumns;
                    if (!chunk.metadata_text && !chunk.metadata_parts) dumped[r] = json_text(chunk.metadata);
                    const std::string& meta = chunk.metadata_text ? *chunk.metadata_text : dumped[r];
                    sqlite3_bind_text(s, at + 1, chunk.id.data(), static_cast<int>(chunk.id.size()), SQLITE_STATIC);
                    sqlite3_bind_text(s, at + 2, chunk.content.data(), static_cast<int>(chunk.content.size()),
                                      SQLITE_STATIC);
                    // Metadata made in parts is written below, once its row is in.
                    sqlite3_bind_text64(s, at + 3, meta.data(), meta.size(), SQLITE_STATIC, SQLITE_UTF8);
                    // The record's vector column stays NULL: its vector is written to the
                    // index's vector table below.
                    bind_identity(c.db(), s, at + 5, chunk.metadata);
                }
                int rc;
                while ((rc = sqlite3_step(s)) == SQLITE_ROW)
                    written[std::string(column_view(s, 1))] = sqlite3_column_int64(s, 0);
                if (rc != SQLITE_DONE) {
                    const std::string& a = chunks[first].id;
                    const std::string& b = chunks[first + rows - 1].id;
                    const std::string what =
                        rows == 1 ? "writing record '" + a + "'" : "writing records '" + a + "' to '" + b + "'";
                    sqlite3_reset(s);
                    raise_sqlite(c.db(), rc, what);
                }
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
            prove_written(c, fts, chunks, rids);
            if (c.grouped) held_back_churn(c, table, churned);
            if (rewriting) written_again(c, table, rids);
        }, /*holds_back=*/true);
    }

    std::vector<Chunk> retrieve(const std::optional<Filter>& filters, const QueryOptions& options) {
        std::vector<Value> params;
        std::string sql = "SELECT id, content, metadata FROM " + sql_name(table) + where_clause(filters, params);
        if (options.order_by) {
            std::string expr;
            if (*options.order_by == "metadata.order") expr = "ord";
            else if (*options.order_by == CHUNK_KEYS::ID) expr = "id";
            else {
                std::string key = metadata_key(*options.order_by);
                if (key.empty()) throw support::ValueError("unsupported sort field: " + *options.order_by);
                expr = "json_extract(metadata, '" + json_path(key) + "')";
            }
            sql += " ORDER BY " + expr + " IS NULL, " + expr + ", rid";
        } else {
            sql += " ORDER BY rid";
        }
        sql += " LIMIT " + std::to_string(options.limit ? *options.limit : -1) + " OFFSET " +
               std::to_string(std::max<int64_t>(0, options.offset));
        return read(std::vector<Chunk>{}, [&](Connection& c) {
            StmtPtr s = c.prepare(sql);
            for (size_t i = 0; i < params.size(); ++i) bind_value(c.db(), s.get(), static_cast<int>(i + 1), params[i]);
            std::vector<Chunk> out;
            int rc;
            while ((rc = sqlite3_step(s.get())) == SQLITE_ROW) out.push_back(read_chunk(s.get(), 0));
            if (rc != SQLITE_DONE) raise_sqlite(c.db(), rc, "reading records");
            return out;
        });
    }

    int64_t count(const std::optional<Filter>& filters) {
        std::vector<Value> params;
        std::string sql = "SELECT count(*) FROM " + sql_name(table) + where_clause(filters, params);
        return read(int64_t{0}, [&](Connection& c) {
            StmtPtr s = c.prepare(sql);
            for (size_t i = 0; i < params.size(); ++i) bind_value(c.db(), s.get(), static_cast<int>(i + 1), params[i]);
            int rc = sqlite3_step(s.get());
            if (rc != SQLITE_ROW) raise_sqlite(c.db(), rc, "counting records");
            return static_cast<int64_t>(sqlite3_column_int64(s.get(), 0));
        });
    }

    void update(const Value& update_values, const Filter& filters) {
        if (!update_values.is_object()) throw support::ValueError("update_values must be a map");
        Value patch = Value::object();
        for (auto& [k, v] : update_values.items()) {
            if (k != CHUNK_KEYS::METADATA) throw support::ValueError("only metadata can be updated, not '" + k + "'");
            if (!v.is_object()) throw support::ValueError("the metadata patch must be a map");
            patch = v;
        }
        std::vector<Value> params;
        std::string sql = "SELECT rid, metadata, id FROM " + sql_name(table) + " WHERE " + where(filters, params);
        write(false, [&](Connection& c) {
            std::vector<std::pair<int64_t, Value>> rows;
            {
                StmtPtr s = c.prepare(sql);
                for (size_t i = 0; i < params.size(); ++i) bind_value(c.db(), s.get(), static_cast<int>(i + 1), params[i]);
                int rc;
                while ((rc = sqlite3_step(s.get())) == SQLITE_ROW) {
                    Value m = decoded_metadata(column_view(s.get(), 1), std::string(column_view(s.get(), 2)));
                    for (auto& [k, v] : patch.items()) m[k] = v;
                    rows.emplace_back(sqlite3_column_int64(s.get(), 0), std::move(m));
                }
                if (rc != SQLITE_DONE) raise_sqlite(c.db(), rc, "reading records to update");
            }
            StmtPtr u = c.prepare("UPDATE " + sql_name(table) +
                                  " SET metadata = ?, file_id = ?, chunk_id = ?, ord = ? WHERE rid = ?");
            for (const auto& [rid, m] : rows) {
                std::string meta = json_text(m);
                sqlite3_reset(u.get());
                sqlite3_bind_text(u.get(), 1, meta.data(), static_cast<int>(meta.size()), SQLITE_STATIC);
                bind_identity(c.db(), u.get(), 2, m);
                sqlite3_bind_int64(u.get(), 5, rid);
                int rc = sqlite3_step(u.get());
                if (rc != SQLITE_DONE) raise_sqlite(c.db(), rc, "updating a record");
            }
        });
    }

    /// Deletes matching records. A store that does not exist holds nothing to delete: the
    /// missing-index error, and nothing is created.
    Value remove(const Filter& filters) {
        std::vector<Value> params;
        const std::string condition = " WHERE " + where(filters, params);
        int64_t deleted = 0;
        try {
            write(false, [&](Connection& c) {
                // A statement by the indexed columns (a file's records, before the file is
                // written again) comes in a few forms, each kept once prepared; one by other
                // metadata keys is prepared for the call.
                StmtPtr own;
                auto statement = [&](const std::string& sql) {
                    sqlite3_stmt* s = nullptr;
                    if (condition.find("json_extract") == std::string::npos) {
                        s = c.kept(sql);
                    } else {
                        own = c.prepare(sql);
                        s = own.get();
                    }
                    for (size_t i = 0; i < params.size(); ++i) bind_value(c.db(), s, static_cast<int>(i + 1), params[i]);
                    return s;
                };
                if (c.grouped) {
                    // Inside a StoreTransaction the rows are set aside: they go when it commits,
                    // unless it writes them again.
                    sqlite3_stmt* s = statement("SELECT rid FROM " + sql_name(table) + condition);
                    std::vector<int64_t> rids;
                    int rc;
                    while ((rc = sqlite3_step(s)) == SQLITE_ROW) rids.push_back(sqlite3_column_int64(s, 0));
                    sqlite3_reset(s);
                    if (rc != SQLITE_DONE) raise_sqlite(c.db(), rc, "deleting records");
                    deleted = set_aside(c, table, rids);
                    return;
                }
                keep_fts_levels(c, fts);
                sqlite3_stmt* s = statement("DELETE FROM " + sql_name(table) + condition);
                const int rc = sqlite3_step(s);
                sqlite3_reset(s);
                if (rc != SQLITE_DONE) raise_sqlite(c.db(), rc, "deleting records");
                deleted = sqlite3_changes64(c.db());
                reuse_fts_space(c, fts, deleted);
            }, /*holds_back=*/true);
        } catch (const support::FileNotFoundError& e) {
            throw NotFoundError(e.what());
        }
        Value out = Value::object();
        out["deleted"] = deleted;
        out["version_conflicts"] = 0;
        return out;
    }

    /// Rowids of the records whose metadata names the referenced article (and its regulation
    /// when the reference names one), with their section: true for the article's own text.
    std::vector<std::pair<int64_t, bool>> article_rows(Connection& c, const ArticleReference& ref, bool with_regulation,
                                                       const std::optional<Filter>& filters) {
        if (table_exists(c.db(), article_table(table))) {
            std::vector<Value> params;
            const std::string filter = filters ? " AND " + where(*filters, params) : std::string();
            return indexed_article_rows(c, table, ref, with_regulation, filter, [&](sqlite3_stmt* s, int first) {
                for (size_t i = 0; i < params.size(); ++i) bind_value(c.db(), s, first + static_cast<int>(i), params[i]);
            });
        }
        // An index written before it had an article table: every record's metadata is read.
        std::vector<Value> params;
        auto field = [](const char* key) { return std::string("json_extract(metadata, '$.\"") + key + "\"')"; };
        std::string sql = "SELECT rid, " + field("section_type") + " FROM " + sql_name(table) + " WHERE (upper(CAST(" +
                          field("article") + " AS TEXT)) = ? OR upper(CAST(" + field("target_article") + " AS TEXT)) = ?)";
        params.push_back(ref.article);
        params.push_back(ref.article);
        if (with_regulation) {
            sql += " AND lower(" + field("legislation_type") + ") = lower(?) AND CAST(" + field("regulation_number") +
                   " AS TEXT) IN (?, ?) AND " + field("regulation_year") + " = ?";
            params.push_back(ref.legislation_type);
            params.push_back(ref.number);
            params.push_back(ref.number + "/" + std::to_string(ref.year));
            params.push_back(ref.year);
        }
        if (filters) sql += " AND " + where(*filters, params);
        StmtPtr s = c.prepare(sql);
        for (size_t i = 0; i < params.size(); ++i) bind_value(c.db(), s.get(), static_cast<int>(i + 1), params[i]);
        std::vector<std::pair<int64_t, bool>> out;
        int rc;
        while ((rc = sqlite3_step(s.get())) == SQLITE_ROW) {
            const unsigned char* section = sqlite3_column_text(s.get(), 1);
            out.emplace_back(sqlite3_column_int64(s.get(), 0),
                             section != nullptr && std::strcmp(reinterpret_cast<const char*>(section), "body") == 0);
        }
        if (rc != SQLITE_DONE) raise_sqlite(c.db(), rc, "searching articles");
        return out;
    }

    std::vector<ScoredChunk> search_text(const std::string& query, int64_t limit, const std::optional<Filter>& filters) {
        if (limit <= 0) return {};
        return read(std::vector<ScoredChunk>{}, [&](Connection& c) {
            // One snapshot for the several reads below (unless this thread's own transaction
            // holds the connection, which is a snapshot already).
            const bool own_snapshot = sqlite3_get_autocommit(c.db());
            if (own_snapshot) c.exec("BEGIN");
            try {
                auto out = ranked_search(c, query, limit, filters);
                if (own_snapshot) c.exec("COMMIT");
                return out;
            } catch (...) {
                if (own_snapshot) sqlite3_exec(c.db(), "ROLLBACK", nullptr, nullptr, nullptr);
                throw;
            }
        });
    }

    /// Records holding more of the query's words rank first, bm25 orders those that hold as
    /// many; the chunks of an article the query names come before all others, its own text
    /// before its elucidation. A score is the number of words held plus a fraction from bm25
    /// (plus a step above every word count for the named article), so scores order the hits.
    std::vector<ScoredChunk> ranked_search(Connection& c, const std::string& query, int64_t limit, const std::optional<Filter>& filters) {
        TextQuery q = analyse_text_query(query, c.index_words());
        std::vector<std::pair<int64_t, bool>> articles;
        if (q.article) {
            if (!q.article->legislation_type.empty()) articles = article_rows(c, *q.article, true, filters);
            if (articles.empty()) articles = article_rows(c, *q.article, false, filters);
            // No chunk stands for that article: the reference's words are searched as words.
            // A query that is only a reference also finds, after the article, the chunks that
            // cite it.
            if (articles.empty() || q.terms.empty()) {
                std::optional<ArticleReference> article = std::move(q.article);
                q = analyse_text_query(query, c.index_words(), false);
                q.article = std::move(article);
            }
        }
        std::vector<Value> params;
        RowFilter filter;
        if (filters) {
            filter.join = " JOIN " + sql_name(table) + " AS t ON t.rid = " + sql_name(fts) + ".rowid";
            filter.where = " AND " + where(*filters, params);
            filter.bind = [&](sqlite3_stmt* s, int first) {
                for (size_t i = 0; i < params.size(); ++i) bind_value(c.db(), s, first + static_cast<int>(i), params[i]);
            };
        }
        const auto order = rank_text(c, fts, q, articles, limit, filters ? &filter : nullptr);
        StmtPtr s = c.prepare("SELECT id, content, metadata FROM " + sql_name(table) + " WHERE rid = ?");
        std::vector<ScoredChunk> out;
        for (const auto& [rid, score] : order) {
            sqlite3_reset(s.get());
            sqlite3_bind_int64(s.get(), 1, rid);
            const int rc = sqlite3_step(s.get());
            if (rc == SQLITE_ROW) {
                out.push_back({read_chunk(s.get(), 0), score});
                continue;
            }
            if (rc != SQLITE_DONE) raise_sqlite(c.db(), rc, "reading a record found");
            // The index and the records are read in one snapshot: a record the index names and
            // the table does not hold was lost.
            const std::string found = "the full-text index names record " + std::to_string(rid) + ", which is not there";
            throw UnnamedDamage(damaged_store("the store", found, StoreUse::Read).message(), found);
        }
        return out;
    }

    std::vector<ScoredChunk> vector_hits(Connection& c, const Vector& query, int64_t limit,
                                          const std::optional<Filter>& filters) {
        if (limit <= 0 || query.empty()) return {};
        if (has_vector_tables(c.db(), table)) {
            std::vector<Value> params;
            const std::string filter = filters ? where(*filters, params) : std::string();
            const auto hits = nearest_vectors(c, table, query, limit, filter, [&](sqlite3_stmt* s) {
                for (size_t i = 0; i < params.size(); ++i) bind_value(c.db(), s, static_cast<int>(i + 1), params[i]);
            });
            return chunks_of(c, hits);
        }
        // An index written before it had a vector table: the vectors stand in its records.
        double qnorm = 0;
        for (float x : query) qnorm += double(x) * x;
        qnorm = std::sqrt(qnorm);
        if (qnorm == 0) return {};
        std::vector<Value> params;
        std::string sql = "SELECT rid, vector FROM " + sql_name(table) + where_clause(filters, params);
        sql += filters ? " AND vector IS NOT NULL" : " WHERE vector IS NOT NULL";
        using Hit = std::pair<double, int64_t>;  // (score, rid); a min-heap keeps the best
        std::priority_queue<Hit, std::vector<Hit>, std::greater<Hit>> best;
        {
            StmtPtr s = c.prepare(sql);
            for (size_t i = 0; i < params.size(); ++i) bind_value(c.db(), s.get(), static_cast<int>(i + 1), params[i]);
            int rc;
            while ((rc = sqlite3_step(s.get())) == SQLITE_ROW) {
                size_t n = sqlite3_column_bytes(s.get(), 1) / sizeof(float);
                if (n != query.size()) continue;
                const float* v = static_cast<const float*>(sqlite3_column_blob(s.get(), 1));
                double dot = 0, norm = 0;
                for (size_t i = 0; i < n; ++i) {
                    float x;
                    std::memcpy(&x, v + i, sizeof(float));
                    dot += double(x) * query[i];
                    norm += double(x) * x;
                }
                if (norm == 0) continue;
                double score = dot / (std::sqrt(norm) * qnorm);
                if (static_cast<int64_t>(best.size()) < limit) best.emplace(score, sqlite3_column_int64(s.get(), 0));
                else if (score > best.top().first) {
                    best.pop();
                    best.emplace(score, sqlite3_column_int64(s.get(), 0));
                }
            }
            if (rc != SQLITE_DONE) raise_sqlite(c.db(), rc, "searching vectors");
        }
        std::vector<Hit> hits;
        while (!best.empty()) {
            hits.push_back(best.top());
            best.pop();
        }
        std::reverse(hits.begin(), hits.end());
        return chunks_of(c, hits);
    }

    /// The records of `hits` (score, rowid), in that order; a record deleted since it was
    /// scored is left out.
    std::vector<ScoredChunk> chunks_of(Connection& c, const std::vector<std::pair<double, int64_t>>& hits) {
        StmtPtr s = c.prepare("SELECT id, content, metadata FROM " + sql_name(table) + " WHERE rid = ?");
        std::vector<ScoredChunk> out;
        for (size_t i = 0; i < hits.size(); ++i) {
            if (i % 256 == 0) support::check_interrupt();  // a long answer stops on request too
            const auto& [score, rid] = hits[i];
            sqlite3_reset(s.get());
            sqlite3_bind_int64(s.get(), 1, rid);
            const int rc = sqlite3_step(s.get());
            if (rc == SQLITE_ROW) out.push_back({read_chunk(s.get(), 0), score});
            else if (rc != SQLITE_DONE) raise_sqlite(c.db(), rc, "reading a record found");
        }
        return out;
    }
    std::vector<ScoredChunk> search_vector(const Vector& query, int64_t limit, const std::optional<Filter>& filters) {
        if (limit <= 0 || query.empty()) return {};
        return read(std::vector<ScoredChunk>{}, [&](Connection& c) { return vector_hits(c, query, limit, filters); });
    }

    void checkpoint() {
        ConnectionPtr c;
        {
            std::lock_guard lock(open_mutex);
            c = own;
        }
        if (c && !read_only) sqlite_detail::checkpoint(*c);
    }

    /// Lets this store's connection go when no transaction holds it and no other thread uses
    /// it: it closes once nothing else holds it, and the next use opens the file anew.
    void close() {
        std::lock_guard lock(open_mutex);
        if (!own) return;
        std::unique_lock use(own->mutex, std::try_to_lock);
        if (!use.owns_lock() || !sqlite3_get_autocommit(own->db())) return;
        use.unlock();
        own.reset();
    }
};

namespace {

/// Every store of the process, so that a program that ends can close their connections.
std::mutex g_stores_mutex;
std::vector<std::weak_ptr<Database>>& stores() {
    static auto* held = new std::vector<std::weak_ptr<Database>>();  // outlives every store
    return *held;
}

void remember_store(const std::shared_ptr<Database>& db) {
    std::lock_guard lock(g_stores_mutex);
    auto& held = stores();
    std::erase_if(held, [](const std::weak_ptr<Database>& w) { return w.expired(); });
    held.push_back(db);
}

}  // namespace

}  // namespace sqlite_detail

namespace {

using sqlite_detail::Database;

using SQLiteFulltext = ForwardingFulltext<Database>;
using SQLiteVector = ForwardingVector<Database>;

}  // namespace

SQLiteDataStore::SQLiteDataStore(const std::string& db_path, const std::string& index_name, double timeout,
                                 bool read_only)
    : db_path_(db_path), index_name_(index_name) {
    if (db_path.empty()) throw support::ValueError("db_path is required");
    sqlite_detail::check_index_name(index_name);
    auto db = std::make_shared<Database>();
    db->path = db_path;
    db->file_key = sqlite_detail::file_key_of(db_path);
    db->table = index_name;
    db->fts = index_name + "_fts";
    db->timeout = timeout;
    // What is at the path is checked before anything opens it: a folder, a FIFO, a device or
    // a file that is no store of ours is refused as it is.
    const sqlite_detail::StoreFile state = sqlite_detail::inspect_store_file(db_path, timeout);
    if (state == sqlite_detail::StoreFile::Missing) {
        if (read_only) throw support::FileNotFoundError("no store at " + db_path);
        sqlite_detail::check_folder(db_path);
        sqlite_detail::remember_store(db);
        db_ = std::move(db);  // the first write creates the store
        return;
    }
    // A store that exists but cannot be written (the file or its folder read-only) is opened
    // for reading: searches and reads work, and a write fails.
    read_only_ = read_only || sqlite_detail::read_only_store(db_path);
    db->read_only = read_only_;
    // A file SQLite finds damaged is named as the store it is.
    const auto use = read_only_ ? sqlite_detail::StoreUse::Read : sqlite_detail::StoreUse::Open;
    sqlite_detail::naming_damage(db_path, use, [&] {
        sqlite_detail::ConnectionPtr c = db->connection(false);
        if (read_only_) {
            std::vector<std::string> indexes = sqlite_detail::list_indexes(c->db());
            if (std::find(indexes.begin(), indexes.end(), index_name) == indexes.end()) {
                std::string held;
                for (const auto& name : indexes) held += (held.empty() ? "" : ", ") + name;
                throw NotFoundError("no index '" + index_name + "' in " + db_path +
                                    (held.empty() ? " (it holds no index)" : " (its indexes: " + held + ")"));
            }
        } else {
            // A name that clashes with the store's own tables is reported now, before any write.
            std::lock_guard lock(c->mutex);
            sqlite_detail::check_index_name_free(c->db(), db_path, index_name);
        }
    });
    sqlite_detail::remember_store(db);
    db_ = std::move(db);
}

SQLiteDataStore::~SQLiteDataStore() = default;

void SQLiteDataStore::with_fulltext(const Kwargs&) { fulltext_ = std::make_shared<SQLiteFulltext>(db_); }

void SQLiteDataStore::with_vector(const Kwargs& kwargs) {
    vector_ = std::make_shared<SQLiteVector>(db_, em_invoker_setting(kwargs));
}

int64_t SQLiteDataStore::get_size(const std::optional<Filter>& filters) { return db_->count(filters); }

std::vector<ScoredChunk> SQLiteDataStore::search(const std::string& query, int64_t limit, const EMInvokerPtr& em_invoker,
                                                 const std::optional<Filter>& filters) {
    if (!em_invoker) return db_->search_text(query, limit, filters);
    if (limit <= 0) return {};
    auto vectors = em_invoker->invoke({query});
    if (vectors.size() != 1) throw StoreError("the embedding model answered " + std::to_string(vectors.size()) +
                                              " vectors for one query");
    return db_->search_vector(vectors[0], limit, filters);
}

StoreTransactionPtr SQLiteDataStore::begin_transaction() { return db_->begin_group(); }

void SQLiteDataStore::check_before_writing() {
    if (read_only_) return;
    sqlite_detail::naming_damage(db_path_, sqlite_detail::StoreUse::Write, [&] {
        if (sqlite_detail::inspect_store_file(db_path_, db_->timeout) == sqlite_detail::StoreFile::Missing) return;
        sqlite_detail::ConnectionPtr c = db_->connection(false);
        std::lock_guard lock(c->mutex);
        sqlite_detail::check_before_first_write(*c);
    });
}

void SQLiteDataStore::checkpoint() { db_->checkpoint(); }

void SQLiteDataStore::close_all() {
    std::vector<std::shared_ptr<sqlite_detail::Database>> open;
    {
        std::lock_guard lock(sqlite_detail::g_stores_mutex);
        for (const auto& w : sqlite_detail::stores())
            if (auto db = w.lock()) open.push_back(std::move(db));
    }
    for (const auto& db : open) db->close();
}

namespace {

class CheckpointThread : public BackgroundCheckpoint {
public:
    explicit CheckpointThread(std::shared_ptr<sqlite_detail::Database> db) : db_(std::move(db)) {
        thread_ = std::thread([this] { run(); });
    }
    ~CheckpointThread() override {
        {
            std::lock_guard lock(mutex_);
            stop_ = true;
        }
        wake_.notify_one();
        thread_.join();
    }

private:
    void run() {
        sqlite_detail::DbPtr conn;
        std::unique_lock lock(mutex_);
        while (!wake_.wait_for(lock, std::chrono::milliseconds(20), [&] { return stop_; })) {
            if (!db_->written) continue;
            lock.unlock();
            if (!conn) conn = open();
            // A passive fold copies what is committed and waits for nobody; a failure leaves
            // the log to the writer's own folds. A connection that sees no log opened the file
            // before a new store went over to it (during the store's first transaction), and
            // never looks again: it is opened anew at the next round.
            int logged = -1;
            const int rc =
                conn ? sqlite3_wal_checkpoint_v2(conn.get(), nullptr, SQLITE_CHECKPOINT_PASSIVE, &logged, nullptr) : SQLITE_OK;
            if (rc == SQLITE_OK && logged < 0) conn.reset();
            lock.lock();
        }
    }

    sqlite_detail::DbPtr open() const {
        sqlite3* raw = nullptr;
        const int rc = sqlite3_open_v2(db_->path.c_str(), &raw, SQLITE_OPEN_READWRITE | SQLITE_OPEN_NOMUTEX, nullptr);
        sqlite_detail::DbPtr conn(raw);
        if (rc != SQLITE_OK) return nullptr;
        // The connection learns the file is in write-ahead-log mode by reading it once.
        if (sqlite3_exec(conn.get(), "SELECT count(*) FROM sqlite_master", nullptr, nullptr, nullptr) != SQLITE_OK)
            return nullptr;
        return conn;
    }

    std::shared_ptr<sqlite_detail::Database> db_;
    std::mutex mutex_;
    std::condition_variable wake_;
    bool stop_ = false;
    std::thread thread_;
};

}  // namespace

std::unique_ptr<BackgroundCheckpoint> SQLiteDataStore::checkpoint_in_background() {
    if (read_only_) return nullptr;
    try {
        return std::make_unique<CheckpointThread>(db_);
    } catch (const std::system_error&) {
        return nullptr;  // no thread to spare: the writer folds the log itself, as it always can
    }
}

std::vector<std::string> SQLiteDataStore::index_names(const std::string& db_path) {
    switch (sqlite_detail::inspect_store_file(db_path)) {
        case sqlite_detail::StoreFile::Missing: throw support::FileNotFoundError("no store at " + db_path);
        case sqlite_detail::StoreFile::Empty: return {};
        default: break;
    }
    return sqlite_detail::naming_damage(db_path, sqlite_detail::StoreUse::Read, [&] {
        sqlite_detail::ConnectionPtr c = sqlite_detail::open_connection(db_path, 0, /*read_only=*/true, false);
        return sqlite_detail::list_indexes(c->db());
    });
}

DataStoreClassPtr SQLiteDataStore::data_store_class() {
    static DataStoreClassPtr cls = [] {
        auto c = std::make_shared<DataStoreClass>();
        c->name = "SQLiteDataStore";
        c->init = {{required("self"), required("db_path", "str"), optional("index_name", "str", "'chunks'"),
                    optional("timeout", "float", "30.0"), optional("read_only", "bool", "False")},
                   false,
                   true};
        c->with_vector = Signature{{required("self"), required("em_invoker")}, false, false};
        c->with_fulltext = Signature{{required("self")}, false, false};
        c->construct = [](const Kwargs& kw) -> DataStorePtr {
            auto path = string_setting(kw, "db_path");
            if (!path) throw support::ValueError("db_path is required");
            const Value* read_only = kw.find("read_only");
            if (read_only && !read_only->is_null() && !read_only->is_boolean())
                throw support::TypeError("read_only must be True or False");
            return std::make_shared<SQLiteDataStore>(*path, string_setting(kw, "index_name").value_or("chunks"),
                                                     number_setting(kw, "timeout").value_or(30.0),
                                                     read_only && read_only->is_boolean() && read_only->get<bool>());
        };
        return c;
    }();
    return cls;
}

}  // namespace qavo::platform::qavo_datastore
