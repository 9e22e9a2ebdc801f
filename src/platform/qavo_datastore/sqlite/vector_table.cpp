// The packed vectors of an index and their codes: their writes and the checks before them, and
// the packing and coding of an older index's vectors.
#include "platform/qavo_datastore/sqlite/vector_table.hpp"

#include <algorithm>
#include <cmath>
#include <cstring>

#include "platform/qavo_datastore/sqlite/vector_score.hpp"
#include "support/json/pyfmt.hpp"

namespace qavo::platform::qavo_datastore::sqlite_detail {

namespace {

// A block holds at most this many bytes of slots and this many slots; a new block holds as
// many slots as the blocks of its dimension before it (at least kFewestSlots), so that a
// small index does not lay out a large block it will never fill.
constexpr size_t kBlockBytes = size_t{1} << 20;
// Two caps bound a new block: it never exceeds kMostSlots slots or kBlockBytes bytes of slots,
// whichever is fewer, and always holds at least one slot.
constexpr int64_t kMostSlots = 4096;
constexpr int64_t kFewestSlots = 16;

// Steps a statement once and resets it whatever the outcome, so a kept statement can be stepped
// again; a row counts as success, and any other code than SQLITE_DONE or SQLITE_ROW is raised with
// `what` as the action that failed.
void step_done(Connection& c, sqlite3_stmt* s, const std::string& what) {
    const int rc = sqlite3_step(s);
    sqlite3_reset(s);
    if (rc != SQLITE_DONE && rc != SQLITE_ROW) raise_sqlite(c.db(), rc, what);
}

/// The first element of `v` that is not finite, as "nan at element 3 of 384"; empty when all are.
std::string first_not_finite(const std::vector<float>& v) {
    for (size_t k = 0; k < v.size(); ++k)
        if (!std::isfinite(v[k]))
            return support::pyfmt::repr_float(double(v[k])) + " at element " + std::to_string(k) + " of " + std::to_string(v.size());
    return "";
}

// Every refusal of a chunk's vector throws ValueError naming the chunk, so callers can call it
// where the write must stop without falling through.
[[noreturn]] void refuse_vector(const std::string& chunk_id, const std::string& why) {
    throw support::ValueError("the vector of chunk " + support::pyfmt::repr_str(chunk_id) + " " + why +
                              "; nothing of this write is stored");
}

}  // namespace

// Either table counts: the packed blocks, or the older table of one vector per row that
// `pack_vectors` replaces.
bool has_vector_tables(Connection& c, const std::string& index_name) {
    return c.has_table(vector_blocks_table(index_name)) || c.has_table(vector_rows_table(index_name));
}

bool has_vector_codes(sqlite3* db, const std::string& index_name) {
    return table_exists(db, vector_codes_table(index_name));
}

// Codes every block of the index, in block order: each slot's norm (the double at byte 8) and
// floats (at kVectorSlotHead) go through `encode_vector`, and the block's codes are inserted as
// one row under the block's own number. A slot never written is all zeros, so its norm is zero and
// it is coded as matching no question.
void code_vectors(Connection& c, const std::string& index_name) {
    StmtPtr read = c.prepare("SELECT block, dim, entries FROM " + sql_name(vector_blocks_table(index_name)) + " ORDER BY block");
    StmtPtr add = c.prepare("INSERT INTO " + sql_name(vector_codes_table(index_name)) + " (block, codes) VALUES (?1, ?2)");
    std::vector<unsigned char> codes;
    std::vector<float> v;
    int rc;
    while ((rc = sqlite3_step(read.get())) == SQLITE_ROW) {
        const auto dim = static_cast<size_t>(sqlite3_column_int64(read.get(), 1));
        const auto* entries = static_cast<const unsigned char*>(sqlite3_column_blob(read.get(), 2));
        const size_t slot_bytes = vector_slot_bytes(dim), code_bytes = vector_code_bytes(dim);
        // The slot count comes from the blob's length over the slot size of the block's dimension.
        const size_t slots = static_cast<size_t>(sqlite3_column_bytes(read.get(), 2)) / slot_bytes;
        codes.assign(slots * code_bytes, 0);
        v.resize(dim);
        for (size_t k = 0; k < slots; ++k) {
            const unsigned char* slot = entries + k * slot_bytes;
            double norm;
            std::memcpy(&norm, slot + 8, sizeof norm);
            // With no elements, the copy is skipped rather than handed the data pointer of an
            // empty vector.
            if (dim) std::memcpy(v.data(), slot + kVectorSlotHead, dim * sizeof(float));
            encode_vector(v.data(), dim, norm, codes.data() + k * code_bytes);
        }
        // Bindings from the previous block are replaced before the insert.
        sqlite3_reset(add.get());
        sqlite3_bind_int64(add.get(), 1, sqlite3_column_int64(read.get(), 0));
        bind_blob(c.db(), add.get(), 2, codes.data(), codes.size(), "coding the vectors");
        step_done(c, add.get(), "coding the vectors");
    }
    if (rc != SQLITE_DONE) raise_sqlite(c.db(), rc, "coding the vectors");
}

// Gives, in ascending order, the dimensions whose blocks still hold at least one used slot. For
// example, a dimension with blocks of 16 and 32 slots holds 48; with 48 free rows it is left out,
// and with 47 it is kept.
std::vector<int64_t> vector_dimensions(Connection& c, const std::string& index_name) {
    // The slots each dimension's blocks hold, less those free: the blocks are few, and the free
    // slots are read by their key's first column.
    std::vector<std::pair<int64_t, int64_t>> held;  // (dim, slots)
    {
        sqlite3_stmt* s = c.kept("SELECT dim, length(entries) FROM " + sql_name(vector_blocks_table(index_name)));
        int rc;
        while ((rc = sqlite3_step(s)) == SQLITE_ROW) {
            const int64_t dim = sqlite3_column_int64(s, 0);
            // The dimension is clamped at zero before it is cast to size_t for the slot size.
            const auto slots = sqlite3_column_int64(s, 1) / static_cast<int64_t>(vector_slot_bytes(static_cast<size_t>(std::max<int64_t>(0, dim))));
            // A linear search, as the blocks are few.
            auto it = std::find_if(held.begin(), held.end(), [&](const auto& h) { return h.first == dim; });
            if (it == held.end()) held.emplace_back(dim, slots);
            else it->second += slots;
        }
        sqlite3_reset(s);
        if (rc != SQLITE_DONE) raise_sqlite(c.db(), rc, "reading the vectors' dimensions");
    }
    std::vector<int64_t> out;
    sqlite3_stmt* free = c.kept("SELECT count(*) FROM " + sql_name(vector_free_table(index_name)) + " WHERE dim = ?1");
    for (const auto& [dim, slots] : held) {
        sqlite3_bind_int64(free, 1, dim);
        const int rc = sqlite3_step(free);
        const int64_t unused = rc == SQLITE_ROW ? sqlite3_column_int64(free, 0) : 0;
        sqlite3_reset(free);
        if (rc != SQLITE_ROW) raise_sqlite(c.db(), rc, "reading the vectors' dimensions");
        // Only a dimension with more slots than free slots has a vector stored.
        if (slots > unused) out.push_back(dim);
    }
    std::sort(out.begin(), out.end());
    return out;
}

// Joins the dimensions as "384", "384 and 768" or "128, 384 and 768": the first takes no
// separator, the last " and ", every other ", ".
std::string dimensions_text(const std::vector<int64_t>& dims) {
    std::string out;
    for (size_t i = 0; i < dims.size(); ++i)
        out += (i == 0 ? "" : i + 1 == dims.size() ? " and " : ", ") + std::to_string(dims[i]);
    return out;
}

void check_question(const std::vector<float>& question) {
    if (std::string bad = first_not_finite(question); !bad.empty())
        throw support::ValueError("the question's vector is not finite as a 32-bit float (" + bad + ")");
}

// Always throws, listing the dimensions the index holds.
void refuse_question_dimension(const std::string& index_name, size_t asked, const std::vector<int64_t>& held) {
    throw support::ValueError("the question's vector has " + std::to_string(asked) + " dimensions, and the vectors of index " +
                              support::pyfmt::repr_str(index_name) + " have " + dimensions_text(held));
}

// Runs the caller's `dimensions` query, whose first column is a dimension, and refuses a question
// whose length is not among the results; with no results, any length is accepted.
void check_question_dimension(Connection& c, const std::string& index_name, const std::string& dimensions, size_t asked) {
    StmtPtr s = c.prepare(dimensions);
    std::vector<int64_t> held;
    int rc;
    while ((rc = sqlite3_step(s.get())) == SQLITE_ROW) held.push_back(sqlite3_column_int64(s.get(), 0));
    if (rc != SQLITE_DONE) raise_sqlite(c.db(), rc, "searching vectors");
    // Sorted and deduplicated so the message lists each dimension once, in order.
    std::sort(held.begin(), held.end());
    held.erase(std::unique(held.begin(), held.end()), held.end());
    if (!held.empty() && std::find(held.begin(), held.end(), static_cast<int64_t>(asked)) == held.end())
        refuse_question_dimension(index_name, asked, held);
}

// `vectors` runs parallel to `chunks` by position, and a null entry means the chunk carries no
// vector and is skipped. Each vector must have elements, all finite, and the length of the first
// vector given; only that first length is then checked against the index, since the others equal
// it.
void check_vectors(Connection& c, const std::string& index_name, const std::vector<Chunk>& chunks,
                   const std::vector<const Vector*>& vectors) {
    const Vector* first = nullptr;
    const Chunk* first_chunk = nullptr;
    for (size_t i = 0; i < vectors.size(); ++i) {
        const Vector* v = vectors[i];
        if (!v) continue;
        const Chunk& chunk = chunks[i];
        if (v->empty()) refuse_vector(chunk.id, "has no elements");
        if (std::string bad = first_not_finite(*v); !bad.empty()) refuse_vector(chunk.id, "is not finite as a 32-bit float (" + bad + ")");
        if (!first) {
            first = v;
            first_chunk = &chunk;
        } else if (v->size() != first->size()) {
            refuse_vector(chunk.id, "has " + std::to_string(v->size()) + " dimensions, and that of chunk " +
                                        support::pyfmt::repr_str(first_chunk->id) + " " + std::to_string(first->size()) +
                                        ": the vectors of an index have one dimension");
        }
    }
    // With no vectors, the index is not read.
    if (!first) return;
    const std::vector<int64_t> held = vector_dimensions(c, index_name);
    // An index with no used slot accepts any dimension.
    if (!held.empty() && std::find(held.begin(), held.end(), static_cast<int64_t>(first->size())) == held.end())
        refuse_vector(first_chunk->id, "has " + std::to_string(first->size()) + " dimensions, and the vectors of index " +
                                           support::pyfmt::repr_str(index_name) + " have " + dimensions_text(held));
}

// Creates the packed tables, copies every vector through a VectorWriter in rowid order from the
// older rows table or else from the index table's own vector column, removes the old storage, and
// only then installs the triggers.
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
            // The blob's length over four gives the element count; an empty blob is written as a
            // vector of no elements.
            v.resize(static_cast<size_t>(bytes) / sizeof(float));
            if (!v.empty()) std::memcpy(v.data(), sqlite3_column_blob(read.get(), 1), v.size() * sizeof(float));
            writer.write(sqlite3_column_int64(read.get(), 0), v);
        }
        if (rc != SQLITE_DONE) raise_sqlite(c.db(), rc, "packing the vectors");
    }
    // The older rows table goes with its two triggers, dropped before it.
    if (rows) {
        c.exec("DROP TRIGGER IF EXISTS " + sql_name(vector_rows_table(index_name) + "_au"));
        c.exec("DROP TRIGGER IF EXISTS " + sql_name(vector_rows_table(index_name) + "_ad"));
        c.exec("DROP TABLE " + sql_name(vector_rows_table(index_name)));
    } else {
        // The triggers come after, or clearing the old column would free what was just packed.
        c.exec("UPDATE " + t + " SET vector = NULL WHERE vector IS NOT NULL");
    }
    // Installed last, after the old vectors are gone from their first home.
    for (const auto& s : vector_triggers(index_name)) c.exec(s);
}

// Keeps the open handle when it already points at `block`; otherwise it opens or repoints it.
// `block_` changes only on success, as `fail` throws.
void BlockBlob::move_to(int64_t block, const char* doing) {
    if (blob_ && block == block_) return;
    if (const int rc = point_blob(blob_, c_.db(), table_, column_, block, writable_); rc != SQLITE_OK) fail(rc, doing);
    block_ = block;
}

// Always throws, and closes the handle on the way out, so the next access opens it anew.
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

// The read must lie within the block's blob; SQLite blob I/O neither grows nor shrinks it.
void BlockBlob::read(int64_t block, void* out, size_t bytes, size_t offset, const char* doing) {
    move_to(block, doing);
    const int rc = sqlite3_blob_read(blob_.get(), out, static_cast<int>(bytes), static_cast<int>(offset));
    if (rc != SQLITE_OK) fail(rc, doing);
}

// Like `read`, the write must fit within the blob as laid out, so blocks are created at full size
// with zeroblob.
void BlockBlob::write(int64_t block, const void* in, size_t bytes, size_t offset, const char* doing) {
    move_to(block, doing);
    const int rc = sqlite3_blob_write(blob_.get(), in, static_cast<int>(bytes), static_cast<int>(offset));
    if (rc != SQLITE_OK) fail(rc, doing);
}

// Two writable handles: one on the blocks' slots, one on the codes column of the codes table, both
// moved block by block as slots are written.
VectorWriter::VectorWriter(Connection& c, const std::string& index_name)
    : c_(c), index_(index_name), blob_(c, vector_blocks_table(index_name), true),
      codes_(c, vector_codes_table(index_name), true, "codes") {}

// Takes the lowest free (block, slot) of this dimension and deletes its free row, so the earliest
// blocks fill first; when none is free, it lays out a new block and hands back its slot 0.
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
    // A new block, laid out zeroed: as many slots as the blocks of this dimension hold; its
    // codes beside it, under the same number.
    blob_.close();
    codes_.close();
    int64_t held = 0;
    {
        sqlite3_stmt* size = c_.kept("SELECT coalesce(sum(length(entries)), 0) FROM " + sql_name(vector_blocks_table(index_)) + " WHERE dim = ?1");
        sqlite3_bind_int64(size, 1, dim);
        rc = sqlite3_step(size);
        // The slots already laid out for this dimension, over all its blocks.
        if (rc == SQLITE_ROW) held = sqlite3_column_int64(size, 0) / static_cast<int64_t>(entry_bytes);
        sqlite3_reset(size);
        if (rc != SQLITE_ROW) raise_sqlite(c_.db(), rc, "writing a vector");
    }
    // For slots of 1552 bytes, 2^20 / 1552 = 675, so `most` is 675; the floor of one keeps a slot
    // larger than kBlockBytes usable.
    const int64_t most = std::max<int64_t>(1, std::min<int64_t>(kMostSlots, static_cast<int64_t>(kBlockBytes / entry_bytes)));
    // The blocks of a dimension grow as 16, 16, 32, 64, 128 slots and so on: each new block holds
    // as many as all before it (held 0 and 16 both give 16, then 32 gives 32), until `most` caps
    // it.
    const int64_t slots = std::min(most, std::max(kFewestSlots, held));
    sqlite3_stmt* add = c_.kept("INSERT INTO " + sql_name(vector_blocks_table(index_)) + " (dim, entries) VALUES (?1, zeroblob(?2))");
    sqlite3_bind_int64(add, 1, dim);
    sqlite3_bind_int64(add, 2, slots * static_cast<int64_t>(entry_bytes));
    step_done(c_, add, "writing a vector");
    // The new block's rowid is its number; the codes row is inserted under that same number.
    out = {sqlite3_last_insert_rowid(c_.db()), 0};
    sqlite3_stmt* codes = c_.kept("INSERT INTO " + sql_name(vector_codes_table(index_)) + " (block, codes) VALUES (?1, zeroblob(?2))");
    sqlite3_bind_int64(codes, 1, out.block);
    // The codes blob holds the same count of slots, each `vector_code_bytes(dim)` long, so slot
    // k's code sits at k times that.
    sqlite3_bind_int64(codes, 2, slots * static_cast<int64_t>(vector_code_bytes(static_cast<size_t>(dim))));
    step_done(c_, codes, "writing a vector");
    sqlite3_stmt* unused = c_.kept("INSERT INTO " + sql_name(vector_free_table(index_)) + " (dim, block, slot) VALUES (?1, ?2, ?3)");
    // Slot 0 goes to the caller, so only slots 1 to slots - 1 are recorded as free.
    for (int64_t k = 1; k < slots; ++k) {
        sqlite3_bind_int64(unused, 1, dim);
        sqlite3_bind_int64(unused, 2, out.block);
        sqlite3_bind_int64(unused, 3, k);
        step_done(c_, unused, "writing a vector");
    }
    return out;
}

// Frees the slot the record already holds, takes a free slot of the vector's length (possibly that
// same one), writes the slot as rid at byte 0, norm at byte 8 and floats at kVectorSlotHead,
// writes its code at the same slot of the codes blob, and records where the record now lives.
void VectorWriter::write(int64_t rid, const std::vector<float>& vector) {
    const int64_t dim = static_cast<int64_t>(vector.size());
    const size_t bytes = vector_slot_bytes(vector.size());
    // A slot the record holds still (its vector written twice in one write) is given up first.
    sqlite3_stmt* old = c_.kept("INSERT OR IGNORE INTO " + sql_name(vector_free_table(index_)) + " (dim, block, slot) SELECT dim, block, slot FROM " +
                                sql_name(vector_slots_table(index_)) + " WHERE rid = ?1");
    sqlite3_bind_int64(old, 1, rid);
    // INSERT OR IGNORE leaves a slot that is already free recorded once.
    step_done(c_, old, "writing a vector");
    const Slot at = free_slot(dim, bytes);
    entry_.resize(bytes);
    // Computed once, stored in the slot, and handed to `encode_vector`, so the code matches the
    // norm that `code_vectors` later reads back.
    const double norm = vector_norm(vector.data(), vector.size());
    std::memcpy(entry_.data(), &rid, sizeof rid);
    std::memcpy(entry_.data() + 8, &norm, sizeof norm);
    if (!vector.empty()) std::memcpy(entry_.data() + kVectorSlotHead, vector.data(), vector.size() * sizeof(float));
    blob_.write(at.block, entry_.data(), bytes, static_cast<size_t>(at.slot) * bytes, "writing a vector");
    const size_t code_bytes = vector_code_bytes(vector.size());
    code_.resize(code_bytes);
    encode_vector(vector.data(), vector.size(), norm, code_.data());
    codes_.write(at.block, code_.data(), code_bytes, static_cast<size_t>(at.slot) * code_bytes, "writing a vector");
    // OR REPLACE replaces any row the new one conflicts with.
    sqlite3_stmt* put = c_.kept("INSERT OR REPLACE INTO " + sql_name(vector_slots_table(index_)) + " (rid, dim, block, slot) VALUES (?1, ?2, ?3, ?4)");
    sqlite3_bind_int64(put, 1, rid);
    sqlite3_bind_int64(put, 2, dim);
    sqlite3_bind_int64(put, 3, at.block);
    sqlite3_bind_int64(put, 4, at.slot);
    step_done(c_, put, "writing a vector");
}

}  // namespace qavo::platform::qavo_datastore::sqlite_detail
