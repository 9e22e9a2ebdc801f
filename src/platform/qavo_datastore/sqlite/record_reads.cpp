// Reading an index's records.
#include "platform/qavo_datastore/sqlite/record_reads.hpp"

#include <algorithm>

#include "platform/qavo_datastore/sqlite/handle.hpp"
#include "support/codec_utf8_check.hpp"
#include "support/interrupt.hpp"

namespace qavo::platform::qavo_datastore::sqlite_detail {

namespace {

/// Damage of a record that SQLite reads whole but that is no record: bytes of it were
/// garbled where SQLite's page checks cannot see.
[[noreturn]] void undecodable(const std::string& id, const std::string& why) {
    const std::string found = "record '" + id + "' cannot be decoded: " + why;
    throw UnnamedDamage(damaged_store("the store", found, StoreUse::Read).message(), found);
}

}  // namespace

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
    while ((rc = sqlite3_step(s.get())) == SQLITE_ROW) out.push_back(read_chunk(s.get(), 0));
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
        if (rc == SQLITE_ROW) out.push_back({read_chunk(s.get(), 0), score});
        else if (rc != SQLITE_DONE) raise_sqlite(c.db(), rc, "reading a record found");
    }
    return out;
}

}  // namespace qavo::platform::qavo_datastore::sqlite_detail
