// The packed vectors of an index: their writes, and the packing of an older index's vectors.
#include "platform/qavo_datastore/sqlite/vector_table.hpp"

#include <algorithm>
#include <cstring>

#include "platform/qavo_datastore/sqlite/vector_score.hpp"

namespace qavo::platform::qavo_datastore::sqlite_detail {

namespace {

// A block holds at most this many bytes of slots and this many slots; a new block holds as
// many slots as the blocks of its dimension before it (at least kFewestSlots), so that a
// small index does not lay out a large block it will never fill.
constexpr size_t kBlockBytes = size_t{1} << 20;
constexpr int64_t kMostSlots = 4096;
constexpr int64_t kFewestSlots = 16;

void step_done(Connection& c, sqlite3_stmt* s, const std::string& what) {
    const int rc = sqlite3_step(s);
    sqlite3_reset(s);
    if (rc != SQLITE_DONE && rc != SQLITE_ROW) raise_sqlite(c.db(), rc, what);
}

}  // namespace

bool has_vector_tables(sqlite3* db, const std::string& index_name) {
    return table_exists(db, vector_blocks_table(index_name)) || table_exists(db, vector_rows_table(index_name));
}

void pack_vectors(Connection& c, const std::string& index_name) {
    const std::string t = sql_name(index_name);
    for (const auto& s : vector_tables(index_name)) c.exec(s);
    const bool rows = table_exists(c.db(), vector_rows_table(index_name));
    {
        // In rowid order, so that the packed index is scanned in the order it was before.
        StmtPtr read = c.prepare(rows ? "SELECT rid, vector FROM " + sql_name(vector_rows_table(index_name)) + " ORDER BY rid"
                                      : "SELECT rid, vector FROM " + t + " WHERE vector IS NOT NULL ORDER BY rid");
        VectorWriter writer(c, index_name);
        std::vector<float> v;
        int rc;
        while ((rc = sqlite3_step(read.get())) == SQLITE_ROW) {
            const int bytes = sqlite3_column_bytes(read.get(), 1);
            v.resize(static_cast<size_t>(bytes) / sizeof(float));
            if (!v.empty()) std::memcpy(v.data(), sqlite3_column_blob(read.get(), 1), v.size() * sizeof(float));
            writer.write(sqlite3_column_int64(read.get(), 0), v);
        }
        if (rc != SQLITE_DONE) raise_sqlite(c.db(), rc, "packing the vectors");
    }
    if (rows) {
        c.exec("DROP TRIGGER IF EXISTS " + sql_name(vector_rows_table(index_name) + "_au"));
        c.exec("DROP TRIGGER IF EXISTS " + sql_name(vector_rows_table(index_name) + "_ad"));
        c.exec("DROP TABLE " + sql_name(vector_rows_table(index_name)));
    } else {
        // The triggers come after, or clearing the old column would free what was just packed.
        c.exec("UPDATE " + t + " SET vector = NULL WHERE vector IS NOT NULL");
    }
    for (const auto& s : vector_triggers(index_name)) c.exec(s);
}

void BlockBlob::move_to(int64_t block, const char* doing) {
    if (blob_ && block == block_) return;
    sqlite3_blob* raw = blob_.release();
    const int rc = raw ? sqlite3_blob_reopen(raw, block)
                       : sqlite3_blob_open(c_.db(), "main", table_.c_str(), "entries", block, writable_ ? 1 : 0, &raw);
    blob_.reset(raw);
    if (rc != SQLITE_OK) fail(rc, doing);
    block_ = block;
}

void BlockBlob::fail(int rc, const char* doing) {
    // The error is read before the handle goes, since closing it may reset the connection's
    // message.
    try {
        raise_sqlite(c_.db(), rc, doing);
    } catch (...) {
        close();
        throw;
    }
}

void BlockBlob::read(int64_t block, void* out, size_t bytes, size_t offset, const char* doing) {
    move_to(block, doing);
    const int rc = sqlite3_blob_read(blob_.get(), out, static_cast<int>(bytes), static_cast<int>(offset));
    if (rc != SQLITE_OK) fail(rc, doing);
}

void BlockBlob::write(int64_t block, const void* in, size_t bytes, size_t offset, const char* doing) {
    move_to(block, doing);
    const int rc = sqlite3_blob_write(blob_.get(), in, static_cast<int>(bytes), static_cast<int>(offset));
    if (rc != SQLITE_OK) fail(rc, doing);
}

VectorWriter::VectorWriter(Connection& c, const std::string& index_name)
    : c_(c), index_(index_name), blob_(c, vector_blocks_table(index_name), true) {}

VectorWriter::Slot VectorWriter::free_slot(int64_t dim, size_t entry_bytes) {
    sqlite3_stmt* take = c_.kept("SELECT block, slot FROM " + sql_name(vector_free_table(index_)) + " WHERE dim = ?1 ORDER BY block, slot LIMIT 1");
    sqlite3_bind_int64(take, 1, dim);
    int rc = sqlite3_step(take);
    Slot out;
    const bool found = rc == SQLITE_ROW;
    if (found) out = {sqlite3_column_int64(take, 0), sqlite3_column_int64(take, 1)};
    sqlite3_reset(take);
    if (rc != SQLITE_ROW && rc != SQLITE_DONE) raise_sqlite(c_.db(), rc, "writing a vector");
    if (found) {
        sqlite3_stmt* used = c_.kept("DELETE FROM " + sql_name(vector_free_table(index_)) + " WHERE dim = ?1 AND block = ?2 AND slot = ?3");
        sqlite3_bind_int64(used, 1, dim);
        sqlite3_bind_int64(used, 2, out.block);
        sqlite3_bind_int64(used, 3, out.slot);
        step_done(c_, used, "writing a vector");
        return out;
    }
    // A new block, laid out zeroed: as many slots as the blocks of this dimension hold.
    blob_.close();
    int64_t held = 0;
    {
        sqlite3_stmt* size = c_.kept("SELECT coalesce(sum(length(entries)), 0) FROM " + sql_name(vector_blocks_table(index_)) + " WHERE dim = ?1");
        sqlite3_bind_int64(size, 1, dim);
        rc = sqlite3_step(size);
        if (rc == SQLITE_ROW) held = sqlite3_column_int64(size, 0) / static_cast<int64_t>(entry_bytes);
        sqlite3_reset(size);
        if (rc != SQLITE_ROW) raise_sqlite(c_.db(), rc, "writing a vector");
    }
    const int64_t most = std::max<int64_t>(1, std::min<int64_t>(kMostSlots, static_cast<int64_t>(kBlockBytes / entry_bytes)));
    const int64_t slots = std::min(most, std::max(kFewestSlots, held));
    sqlite3_stmt* add = c_.kept("INSERT INTO " + sql_name(vector_blocks_table(index_)) + " (dim, entries) VALUES (?1, zeroblob(?2))");
    sqlite3_bind_int64(add, 1, dim);
    sqlite3_bind_int64(add, 2, slots * static_cast<int64_t>(entry_bytes));
    step_done(c_, add, "writing a vector");
    out = {sqlite3_last_insert_rowid(c_.db()), 0};
    sqlite3_stmt* unused = c_.kept("INSERT INTO " + sql_name(vector_free_table(index_)) + " (dim, block, slot) VALUES (?1, ?2, ?3)");
    for (int64_t k = 1; k < slots; ++k) {
        sqlite3_bind_int64(unused, 1, dim);
        sqlite3_bind_int64(unused, 2, out.block);
        sqlite3_bind_int64(unused, 3, k);
        step_done(c_, unused, "writing a vector");
    }
    return out;
}

void VectorWriter::write(int64_t rid, const std::vector<float>& vector) {
    const int64_t dim = static_cast<int64_t>(vector.size());
    const size_t bytes = vector_slot_bytes(vector.size());
    // A slot the record holds still (its vector written twice in one write) is given up first.
    sqlite3_stmt* old = c_.kept("INSERT OR IGNORE INTO " + sql_name(vector_free_table(index_)) + " (dim, block, slot) SELECT dim, block, slot FROM " +
                                sql_name(vector_slots_table(index_)) + " WHERE rid = ?1");
    sqlite3_bind_int64(old, 1, rid);
    step_done(c_, old, "writing a vector");
    const Slot at = free_slot(dim, bytes);
    entry_.resize(bytes);
    const double norm = vector_norm(vector.data(), vector.size());
    std::memcpy(entry_.data(), &rid, sizeof rid);
    std::memcpy(entry_.data() + 8, &norm, sizeof norm);
    if (!vector.empty()) std::memcpy(entry_.data() + kVectorSlotHead, vector.data(), vector.size() * sizeof(float));
    blob_.write(at.block, entry_.data(), bytes, static_cast<size_t>(at.slot) * bytes, "writing a vector");
    sqlite3_stmt* put = c_.kept("INSERT OR REPLACE INTO " + sql_name(vector_slots_table(index_)) + " (rid, dim, block, slot) VALUES (?1, ?2, ?3, ?4)");
    sqlite3_bind_int64(put, 1, rid);
    sqlite3_bind_int64(put, 2, dim);
    sqlite3_bind_int64(put, 3, at.block);
    sqlite3_bind_int64(put, 4, at.slot);
    step_done(c_, put, "writing a vector");
}

}  // namespace qavo::platform::qavo_datastore::sqlite_detail
