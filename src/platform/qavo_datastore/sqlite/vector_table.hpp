// The vectors of one index, packed many to a row, so that a vector search reads the vectors
// alone, in a few large reads, and not the records' text and metadata beside them, and their
// codes beside them, which a search reads first: their writes, the checks before them, and
// the packing and coding of an index written before they were packed or coded. The tables and
// their triggers are in schema.hpp; the search is vector_scan.hpp.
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

/// True when the index keeps its vectors apart from its records (packed, or one per row); asked
/// through statements the connection keeps, as every vector search asks it.
bool has_vector_tables(Connection& c, const std::string& index_name);

/// Inside the write transaction that upgrades an index written before its vectors were
/// packed: packs the vectors of its one-per-row table (dropped then, with its triggers) or,
/// for an index older still, those its records hold (their column emptied).
void pack_vectors(Connection& c, const std::string& index_name);

/// True when the index keeps the codes of its packed vectors.
bool has_vector_codes(sqlite3* db, const std::string& index_name);

/// Inside the write transaction that upgrades an index whose packed vectors have no codes yet:
/// writes the codes of every block (the codes table made already).
void code_vectors(Connection& c, const std::string& index_name);

/// The dimensions of the vectors the packed index holds (a dimension whose every slot is
/// free is none of them), smallest first.
std::vector<int64_t> vector_dimensions(Connection& c, const std::string& index_name);

/// "384", "256 and 384", "128, 256 and 384": dimensions for a message.
std::string dimensions_text(const std::vector<int64_t>& dims);

/// Inside the write transaction, before anything of the write is stored: ValueError naming the
/// chunk, for a vector of `vectors` (one per chunk, null for none) that has no elements, an
/// element that is not a finite float, or a dimension other than the others' or than those of
/// the vectors the index holds already.
void check_vectors(Connection& c, const std::string& index_name, const std::vector<Chunk>& chunks,
                   const std::vector<const Vector*>& vectors);

/// ValueError for a question's vector that holds an element that is not finite.
void check_question(const std::vector<float>& question);

/// ValueError: the question has `asked` dimensions, and the vectors of the index `held`.
[[noreturn]] void refuse_question_dimension(const std::string& index_name, size_t asked, const std::vector<int64_t>& held);

/// For a question of `asked` dimensions that no vector a search of an index written before its
/// vectors were packed read had: refuses it when `dimensions` (a statement that reads the
/// dimensions of the index's vectors) reads some, and not `asked`.
void check_question_dimension(Connection& c, const std::string& index_name, const std::string& dimensions, size_t asked);

/// A handle on the slots of one block of a blocks table (its "entries" column) or of a codes
/// table (its "codes"), moved from block to block, and closed with its owner or after a failure.
class BlockBlob {
public:
    BlockBlob(Connection& c, std::string table, bool writable, const char* column = "entries")
        : c_(c), table_(std::move(table)), column_(column), writable_(writable) {}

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
    const char* column_;
    bool writable_;
    BlobPtr blob_;
    int64_t block_ = -1;
};

/// Writes vectors into an index's slots, and their codes beside them, during one write (the
/// caller holds the connection and its write transaction); lets its handles on the blocks go
/// when destroyed, which must happen before the transaction ends.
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
    BlockBlob codes_;
    std::vector<unsigned char> entry_;
    std::vector<unsigned char> code_;
};

}  // namespace qavo::platform::qavo_datastore::sqlite_detail
