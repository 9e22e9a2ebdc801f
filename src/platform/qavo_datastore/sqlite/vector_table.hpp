// The vectors of one index, packed many to a row, so that a vector search reads the vectors
// alone, in a few large reads, and not the records' text and metadata beside them.
//
// Tables of an index "X":
//   X_fts_vector_blocks (block, dim, entries): `entries` holds slots of one dimension, each
//       the record's rowid (int64), the vector's norm (double) and the vector (floats), in the
//       machine's byte order; a new block is laid out zeroed and filled slot by slot.
//   X_fts_vector_slots (rid, dim, block, slot): the slot that holds each record's vector.
//   X_fts_vector_free (dim, block, slot): slots that hold no record's vector (never filled, or
//       left by a record deleted or written again); a scan skips them, a write fills them.
// Triggers on X free a record's slot when the record is deleted, written again or replaced,
// whoever writes it; the slot's bytes stay until a later write fills it. A record moved to
// another rowid takes its slot along. The search is vector_scan.hpp.
#pragma once

#include <sqlite3.h>

#include <cstdint>
#include <memory>
#include <string>
#include <utility>
#include <vector>

#include "platform/qavo_datastore/sqlite/connection.hpp"

namespace qavo::platform::qavo_datastore::sqlite_detail {

/// The table of an index's packed vectors.
std::string vector_blocks_table(const std::string& index_name);

/// The table of the slot that holds each record's vector.
std::string vector_slots_table(const std::string& index_name);

/// The table of the slots that hold no record's vector.
std::string vector_free_table(const std::string& index_name);

/// The bytes a slot takes before its vector: the rowid (int64), then the norm (double).
inline constexpr size_t kVectorSlotHead = 16;

/// The bytes of a slot of a vector of `dim` floats.
inline size_t vector_slot_bytes(size_t dim) { return kVectorSlotHead + dim * sizeof(float); }

/// The table of one row per vector that the store's second format wrote (rid, norm, vector):
/// read as it is until the index is written again, which packs its vectors.
std::string vector_rows_table(const std::string& index_name);

/// True when the index keeps its vectors apart from its records (packed, or one per row).
bool has_vector_tables(sqlite3* db, const std::string& index_name);

/// The statements that create the vector tables of `index_name` and the triggers that free a
/// record's slot when the record is deleted or written again.
std::vector<std::string> vector_statements(const std::string& index_name);

/// Inside the write transaction that upgrades an index written before its vectors were
/// packed: packs the vectors of its one-per-row table (dropped then, with its triggers) or,
/// for an index older still, those its records hold (their column emptied).
void pack_vectors(Connection& c, const std::string& index_name);

/// A handle on the slots of one block of a blocks table (its "entries" column), moved from
/// block to block, and closed with its owner or after a failure.
class BlockBlob {
public:
    BlockBlob(Connection& c, std::string table, bool writable)
        : c_(c), table_(std::move(table)), writable_(writable) {}

    /// `bytes` bytes of `block` from `offset` on, into `out`; raises naming `doing`.
    void read(int64_t block, void* out, size_t bytes, size_t offset, const char* doing);
    /// `bytes` bytes from `in` into `block` at `offset`; raises naming `doing`.
    void write(int64_t block, const void* in, size_t bytes, size_t offset, const char* doing);
    /// Lets the handle go (a block laid out anew must not be under it).
    void close() {
        blob_.reset();
        block_ = -1;
    }

private:
    struct Close {
        void operator()(sqlite3_blob* b) const { sqlite3_blob_close(b); }
    };
    void move_to(int64_t block, const char* doing);
    [[noreturn]] void fail(int rc, const char* doing);

    Connection& c_;
    std::string table_;
    bool writable_;
    std::unique_ptr<sqlite3_blob, Close> blob_;
    int64_t block_ = -1;
};

/// Writes vectors into an index's slots during one write (the caller holds the connection and
/// its write transaction); lets its handle on the blocks go when destroyed, which must happen
/// before the transaction ends.
class VectorWriter {
public:
    VectorWriter(Connection& c, const std::string& index_name);
    VectorWriter(const VectorWriter&) = delete;
    VectorWriter& operator=(const VectorWriter&) = delete;

    /// Writes the vector of the record at `rid`, in place of any it had.
    void write(int64_t rid, const std::vector<float>& vector);

private:
    struct Slot {
        int64_t block = 0;
        int64_t slot = 0;
    };
    Slot free_slot(int64_t dim, size_t entry_bytes);

    Connection& c_;
    std::string index_;
    BlockBlob blob_;
    std::vector<unsigned char> entry_;
};

}  // namespace qavo::platform::qavo_datastore::sqlite_detail
