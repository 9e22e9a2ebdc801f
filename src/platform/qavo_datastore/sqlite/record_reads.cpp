// Reading an index's records.
#include "platform/qavo_datastore/sqlite/record_reads.hpp"

#include <algorithm>
#include <utility>

#include "platform/qavo_core/logger.hpp"
#include "platform/qavo_datastore/sqlite/handle.hpp"
#include "support/codec_utf8_check.hpp"
#include "support/interrupt.hpp"

namespace qavo::platform::qavo_datastore::sqlite_detail {

namespace {

thread_local std::vector<std::string>* t_left_out = nullptr;

}  // namespace

void left_out(const Connection& c, const std::string& id, const std::string& why) {
    std::string text = c.path + ": record '" + id + "' cannot be decoded (" + why + "); it was left out";
    if (t_left_out) t_left_out->push_back(std::move(text));
    else qavo_core::LoggerManager().get_logger("SQLiteDataStore")->warning(std::move(text));
}

std::vector<std::string>* gather_left_out(std::vector<std::string>* into) { return std::exchange(t_left_out, into); }

std::optional<Value> decoded_metadata(const Connection& c, std::string_view text, const std::string& id) {
    try {
        return Value::parse(text.begin(), text.end());
    } catch (const Value::parse_error&) {
        left_out(c, id, "its metadata is not JSON");
        return std::nullopt;
    }
}

std::optional<Chunk> read_chunk(const Connection& c, sqlite3_stmt* s, int first_column) {
    Chunk chunk;
    chunk.id = column_view(s, first_column);
    const std::string_view content = column_view(s, first_column + 1);
    if (auto failure = support::find_utf8_failure(content)) {
        left_out(c, chunk.id, "its text is not UTF-8 (" + failure->text + ")");
        return std::nullopt;
    }
    std::optional<Value> metadata = decoded_metadata(c, column_view(s, first_column + 2), chunk.id);
    if (!metadata) return std::nullopt;
    chunk.content.assign(content);
    chunk.metadata = std::move(*metadata);
    return chunk;
}

BoundSql select_records(const std::string& table, const std::optional<Filter>& filters, const QueryOptions& options) {
    BoundSql q;
    q.sql = "SELECT id, content, metadata FROM " + sql_name(table) + where_clause(filters, q.params);
    if (options.order_by) {
        std::string expr;
        if (*options.order_by == "metadata.order") expr = "ord";
        else if (*options.order_by == CHUNK_KEYS::ID) expr = "id";
        else {
            std::string key = metadata_key(*options.order_by);
            if (key.empty()) throw support::ValueError("unsupported sort field: " + *options.order_by);
            expr = "json_extract(metadata, '" + json_path(key) + "')";
        }
        q.sql += " ORDER BY " + expr + " IS NULL, " + expr + ", rid";
    } else {
        q.sql += " ORDER BY rid";
    }
    q.sql += " LIMIT " + std::to_string(options.limit ? *options.limit : -1) + " OFFSET " +
             std::to_string(std::max<int64_t>(0, options.offset));
    return q;
}

BoundSql count_records(const std::string& table, const std::optional<Filter>& filters) {
    BoundSql q;
    q.sql = "SELECT count(*) FROM " + sql_name(table) + where_clause(filters, q.params);
    return q;
}

std::vector<Chunk> read_records(Connection& c, const BoundSql& select) {
    StmtPtr s = c.prepare(select.sql);
    bind_values(c.db(), s.get(), 1, select.params);
    std::vector<Chunk> out;
    int rc;
    while ((rc = sqlite3_step(s.get())) == SQLITE_ROW)
        if (std::optional<Chunk> chunk = read_chunk(c, s.get(), 0)) out.push_back(std::move(*chunk));
    if (rc != SQLITE_DONE) raise_sqlite(c.db(), rc, "reading records");
    return out;
}

int64_t read_count(Connection& c, const BoundSql& count) {
    StmtPtr s = c.prepare(count.sql);
    bind_values(c.db(), s.get(), 1, count.params);
    int rc = sqlite3_step(s.get());
    if (rc != SQLITE_ROW) raise_sqlite(c.db(), rc, "counting records");
    return static_cast<int64_t>(sqlite3_column_int64(s.get(), 0));
}

std::vector<ScoredChunk> chunks_of(Connection& c, const std::string& table,
                                   const std::vector<std::pair<double, int64_t>>& hits) {
    StmtPtr s = c.prepare("SELECT id, content, metadata FROM " + sql_name(table) + " WHERE rid = ?");
    std::vector<ScoredChunk> out;
    for (size_t i = 0; i < hits.size(); ++i) {
        if (i % 256 == 0) support::check_interrupt();  // a long answer stops on request too
        const auto& [score, rid] = hits[i];
        sqlite3_reset(s.get());
        sqlite3_bind_int64(s.get(), 1, rid);
        const int rc = sqlite3_step(s.get());
        if (rc == SQLITE_ROW) {
            if (std::optional<Chunk> chunk = read_chunk(c, s.get(), 0)) out.push_back({std::move(*chunk), score});
        }
        else if (rc != SQLITE_DONE) raise_sqlite(c.db(), rc, "reading a record found");
    }
    return out;
}

}  // namespace qavo::platform::qavo_datastore::sqlite_detail
