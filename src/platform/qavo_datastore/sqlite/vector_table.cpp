// The packed vectors of an index: statements, writes and the packing of an older index's
// vectors.
#include "platform/qavo_datastore/sqlite/vector_table.hpp"

#include <algorithm>
#include <bit>
#include <cstring>

#include "platform/qavo_datastore/sqlite/record_triggers.hpp"
#include "platform/qavo_datastore/sqlite/vector_score.hpp"

namespace qavo::platform::qavo_datastore::sqlite_detail {

namespace {

// A block holds at most this many bytes of slots and this many slots; a new block holds as
// many slots as the blocks of its dimension before it (at least kFewestSlots), so that a
// small index does not lay out a large block it will never fill.
constexpr size_t kBlockBytes = size_t{1} << 20;
constexpr int64_t kMostSlots = 4096;
constexpr int64_t kFewestSlots = 16;

std::string quoted(const std::string& name) { return "\"" + name + "\""; }

/// The SQL expression of the 8 bytes a slot's rowid is written as (the machine's order), for the
/// integer expression `rid`: each byte taken out of a blob of all 256.
std::string rowid_bytes(const std::string& rid) {
    static const std::string all = [] {
        std::string hex = "X'";
        for (int b = 0; b < 256; ++b) {
            static const char* digits = "0123456789ABCDEF";
            hex += digits[b >> 4];
            hex += digits[b & 15];
        }
        return hex + "'";
    }();
    std::string out;
    for (int k = 0; k < 8; ++k) {
        const int shift = 8 * (std::endian::native == std::endian::little ? k : 7 - k);
        out += (k ? " || substr(" : "substr(") + all + ", ((" + rid + " >> " + std::to_string(shift) + ") & 255) + 1, 1)";
    }
    return out;
}

std::vector<std::string> vector_triggers(const std::string& index_name) {
    const std::string t = quoted(index_name);
    const std::string slots = quoted(vector_slots_table(index_name));
    const std::string free = quoted(vector_free_table(index_name));
    const std::string blocks = quoted(vector_blocks_table(index_name));
    // The slots of the records `which` (a condition on the slots table) are given up.
    auto give_up = [&](const std::string& which) {
        return "INSERT OR IGNORE INTO " + free + " (dim, block, slot) SELECT dim, block, slot FROM " + slots + " WHERE " + which +
               "; DELETE FROM " + slots + " WHERE " + which + "; ";
    };
    auto name = [&](const char* suffix) { return quoted(vector_slots_table(index_name) + suffix); };
    const std::string offset = "(SELECT slot * (" + std::to_string(kVectorSlotHead) + " + " + std::to_string(sizeof(float)) +
                               " * dim) FROM " + slots + " WHERE rid = new.rid)";
    return {
        // A record written again (its `vector` column is set, to NULL, by every write) or deleted
        // gives its slot up; the write puts the new vector in after. A record that moved to
        // another rowid in the same update gives up the slot it took along.
        "CREATE TRIGGER IF NOT EXISTS " + name("_au") + " AFTER UPDATE OF vector ON " + t + " BEGIN " +
            give_up("rid = old.rid") + give_up("new.rid IS NOT old.rid AND rid = new.rid") + "END",
        "CREATE TRIGGER IF NOT EXISTS " + name("_ad") + " AFTER DELETE ON " + t + " BEGIN " + give_up("rid = old.rid") + "END",
        // The records a write replaced give their slots up.
        "CREATE TRIGGER IF NOT EXISTS " + name("_ai") + " AFTER INSERT ON " + t + " WHEN EXISTS (SELECT 1 FROM " +
            quoted(replaced_table(index_name)) + ") BEGIN " + give_up("rid IN " + replaced_rids(index_name, false)) + "END",
        // A record that moves to another rowid takes its slot along, the rowid in the slot
        // written anew.
        "CREATE TRIGGER IF NOT EXISTS " + name("_am") + " AFTER UPDATE OF " + kIdentityColumns + " ON " + t + " WHEN " +
            kIdentityChanged + " BEGIN " +
            give_up("rid IN " + replaced_rids(index_name, true)) + "UPDATE " + slots + " SET rid = new.rid WHERE rid = old.rid AND new.rid IS NOT old.rid; " +
            "UPDATE " + blocks + " SET entries = CAST(substr(entries, 1, " + offset + ") || " + rowid_bytes("new.rid") +
            " || substr(entries, " + offset + " + 9) AS BLOB) WHERE new.rid IS NOT old.rid AND block = (SELECT block FROM " +
            slots + " WHERE rid = new.rid); END",
    };
}

std::vector<std::string> vector_tables(const std::string& index_name) {
    return {
        "CREATE TABLE IF NOT EXISTS " + quoted(vector_blocks_table(index_name)) +
            " (block INTEGER PRIMARY KEY, dim INTEGER NOT NULL, entries BLOB NOT NULL)",
        "CREATE TABLE IF NOT EXISTS " + quoted(vector_slots_table(index_name)) +
            " (rid INTEGER PRIMARY KEY, dim INTEGER NOT NULL, block INTEGER NOT NULL, slot INTEGER NOT NULL)",
        "CREATE TABLE IF NOT EXISTS " + quoted(vector_free_table(index_name)) +
            " (dim INTEGER NOT NULL, block INTEGER NOT NULL, slot INTEGER NOT NULL, PRIMARY KEY (dim, block, slot)) WITHOUT ROWID",
    };
}

void step_done(Connection& c, sqlite3_stmt* s, const std::string& what) {
    const int rc = sqlite3_step(s);
    sqlite3_reset(s);
    if (rc != SQLITE_DONE && rc != SQLITE_ROW) raise_sqlite(c.db(), rc, what);
}

}  // namespace

std::string vector_blocks_table(const std::string& index_name) { return index_name + "_fts_vector_blocks"; }

std::string vector_slots_table(const std::string& index_name) { return index_name + "_fts_vector_slots"; }

std::string vector_free_table(const std::string& index_name) { return index_name + "_fts_vector_free"; }

std::string vector_rows_table(const std::string& index_name) { return index_name + "_fts_vectors"; }

bool has_vector_tables(sqlite3* db, const std::string& index_name) {
    return table_exists(db, vector_blocks_table(index_name)) || table_exists(db, vector_rows_table(index_name));
}

std::vector<std::string> vector_statements(const std::string& index_name) {
    std::vector<std::string> out = vector_tables(index_name);
    for (auto& s : vector_triggers(index_name)) out.push_back(std::move(s));
    return out;
}

void pack_vectors(Connection& c, const std::string& index_name) {
    const std::string t = quoted(index_name);
    for (const auto& s : vector_tables(index_name)) c.exec(s);
    const bool rows = table_exists(c.db(), vector_rows_table(index_name));
    {
        // In rowid order, so that the packed index is scanned in the order it was before.
        StmtPtr read = c.prepare(rows ? "SELECT rid, vector FROM " + quoted(vector_rows_table(index_name)) + " ORDER BY rid"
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
        c.exec("DROP TRIGGER IF EXISTS " + quoted(vector_rows_table(index_name) + "_au"));
        c.exec("DROP TRIGGER IF EXISTS " + quoted(vector_rows_table(index_name) + "_ad"));
        c.exec("DROP TABLE " + quoted(vector_rows_table(index_name)));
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
    sqlite3_stmt* take = c_.kept("SELECT block, slot FROM " + quoted(vector_free_table(index_)) + " WHERE dim = ?1 ORDER BY block, slot LIMIT 1");
    sqlite3_bind_int64(take, 1, dim);
    int rc = sqlite3_step(take);
    Slot out;
    const bool found = rc == SQLITE_ROW;
    if (found) out = {sqlite3_column_int64(take, 0), sqlite3_column_int64(take, 1)};
    sqlite3_reset(take);
    if (rc != SQLITE_ROW && rc != SQLITE_DONE) raise_sqlite(c_.db(), rc, "writing a vector");
    if (found) {
        sqlite3_stmt* used = c_.kept("DELETE FROM " + quoted(vector_free_table(index_)) + " WHERE dim = ?1 AND block = ?2 AND slot = ?3");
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
        sqlite3_stmt* size = c_.kept("SELECT coalesce(sum(length(entries)), 0) FROM " + quoted(vector_blocks_table(index_)) + " WHERE dim = ?1");
        sqlite3_bind_int64(size, 1, dim);
        rc = sqlite3_step(size);
        if (rc == SQLITE_ROW) held = sqlite3_column_int64(size, 0) / static_cast<int64_t>(entry_bytes);
        sqlite3_reset(size);
        if (rc != SQLITE_ROW) raise_sqlite(c_.db(), rc, "writing a vector");
    }
    const int64_t most = std::max<int64_t>(1, std::min<int64_t>(kMostSlots, static_cast<int64_t>(kBlockBytes / entry_bytes)));
    const int64_t slots = std::min(most, std::max(kFewestSlots, held));
    sqlite3_stmt* add = c_.kept("INSERT INTO " + quoted(vector_blocks_table(index_)) + " (dim, entries) VALUES (?1, zeroblob(?2))");
    sqlite3_bind_int64(add, 1, dim);
    sqlite3_bind_int64(add, 2, slots * static_cast<int64_t>(entry_bytes));
    step_done(c_, add, "writing a vector");
    out = {sqlite3_last_insert_rowid(c_.db()), 0};
    sqlite3_stmt* unused = c_.kept("INSERT INTO " + quoted(vector_free_table(index_)) + " (dim, block, slot) VALUES (?1, ?2, ?3)");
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
    sqlite3_stmt* old = c_.kept("INSERT OR IGNORE INTO " + quoted(vector_free_table(index_)) + " (dim, block, slot) SELECT dim, block, slot FROM " +
                                quoted(vector_slots_table(index_)) + " WHERE rid = ?1");
    sqlite3_bind_int64(old, 1, rid);
    step_done(c_, old, "writing a vector");
    const Slot at = free_slot(dim, bytes);
    entry_.resize(bytes);
    const double norm = vector_norm(vector.data(), vector.size());
    std::memcpy(entry_.data(), &rid, sizeof rid);
    std::memcpy(entry_.data() + 8, &norm, sizeof norm);
    if (!vector.empty()) std::memcpy(entry_.data() + kVectorSlotHead, vector.data(), vector.size() * sizeof(float));
    blob_.write(at.block, entry_.data(), bytes, static_cast<size_t>(at.slot) * bytes, "writing a vector");
    sqlite3_stmt* put = c_.kept("INSERT OR REPLACE INTO " + quoted(vector_slots_table(index_)) + " (rid, dim, block, slot) VALUES (?1, ?2, ?3, ?4)");
    sqlite3_bind_int64(put, 1, rid);
    sqlite3_bind_int64(put, 2, dim);
    sqlite3_bind_int64(put, 3, at.block);
    sqlite3_bind_int64(put, 4, at.slot);
    step_done(c_, put, "writing a vector");
}

}  // namespace qavo::platform::qavo_datastore::sqlite_detail
