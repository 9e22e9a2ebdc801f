// The vectors of one index, packed many to a row, so that a vector search reads the vectors
// alone, in a few large reads, and not the records' text and metadata beside them: their
// writes, and the packing of an index written before they were packed. The tables and their
// triggers are in schema.hpp; the search is vector_scan.hpp.
#pragma once

#include <sqlite3.h>

#include <cstdint>
#include <memory>
#include <string>
#include <utility>
#include <vector>

#include "platform/qavo_datastore/sqlite/connection.hpp"
#include "platform/qavo_datastore/sqlite/schema.hpp"

namespace qavo::platform::qavo_datastore::sqlite_detail {

/// True when the index keeps its vectors apart from its records (packed, or one per row).
bool has_vector_tables(sqlite3* db, const std::string& index_name);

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
    void move_to(int64_t block, const char* doing);
    [[noreturn]] void fail(int rc, const char* doing);

    Connection& c_;
    std::string table_;
    bool writable_;
    BlobPtr blob_;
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
