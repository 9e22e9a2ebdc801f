// Reading an index's layout of blocks, and the one a connection keeps.
#include "platform/qavo_datastore/sqlite/vector_layout.hpp"

#include "platform/qavo_datastore/sqlite/vector_table.hpp"

namespace qavo::platform::qavo_datastore::sqlite_detail {

namespace {

/// The layout a connection read last.
struct KeptLayout : KeptFor {
    // Meaningful only while the inherited key holds for the caller's index, dimension and data
    // version.
    Layout layout;
};

}  // namespace

Layout read_layout(Connection& c, const std::string& index_name, int64_t dim) {
    Layout out;
    // Each query binds `dim` as parameter 1 and appends (column 0, column 1) pairs; a step that
    // ends other than with SQLITE_DONE raises.
    auto read = [&](const std::string& sql, std::vector<std::pair<int64_t, int64_t>>& into) {
        StmtPtr s = c.prepare(sql);
        sqlite3_bind_int64(s.get(), 1, dim);
        int rc;
        while ((rc = sqlite3_step(s.get())) == SQLITE_ROW) into.emplace_back(sqlite3_column_int64(s.get(), 0), sqlite3_column_int64(s.get(), 1));
        if (rc != SQLITE_DONE) raise_sqlite(c.db(), rc, "searching vectors");
    };
    read("SELECT block, slot FROM " + sql_name(vector_free_table(index_name)) + " WHERE dim = ?1 ORDER BY block, slot", out.unused);
    // length(entries) is each block's byte count, from which Layout derives its slots and scanned
    // bytes.
    read("SELECT block, length(entries) FROM " + sql_name(vector_blocks_table(index_name)) + " WHERE dim = ?1 ORDER BY block", out.blocks);
    out.coded = has_vector_codes(c.db(), index_name);
    return out;
}

const Layout& current_layout(Connection& c, const std::string& index_name, int64_t dim) {
    auto& kept = c.part<KeptLayout>();
    const int64_t version = c.data_version();
    if (!kept.holds(version, index_name, dim)) {
        // refill sets the version to -1 before reading, so if read_layout throws, the key holds
        // nothing and the next call reads again; the version is set only after a whole read.
        kept.refill(index_name, dim);
        kept.layout = read_layout(c, index_name, dim);
        kept.version = version;
    }
    return kept.layout;
}

}  // namespace qavo::platform::qavo_datastore::sqlite_detail
