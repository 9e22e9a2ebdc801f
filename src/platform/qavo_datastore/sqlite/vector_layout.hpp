// The layout of an index's packed blocks of one dimension as a vector search reads it: its
// blocks, their sizes, and the slots in them that hold no vector; kept on a connection for its
// next searches while the store stays as it was.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <utility>
#include <vector>

#include "platform/qavo_datastore/sqlite/connection.hpp"
#include "platform/qavo_datastore/sqlite/schema.hpp"

namespace qavo::platform::qavo_datastore::sqlite_detail {

/// The blocks of one dimension, and the slots in them that hold no vector.
struct Layout {
    std::vector<std::pair<int64_t, int64_t>> blocks;  // (block, bytes), by block
    std::vector<std::pair<int64_t, int64_t>> unused;  // (block, slot), in order
    bool coded = false;                               // the blocks have codes

    /// The slots of the blocks, free ones too.
    int64_t slots(size_t dim) const {
        int64_t bytes = 0;
        for (const auto& b : blocks) bytes += b.second;
        return bytes / static_cast<int64_t>(vector_slot_bytes(dim));
    }
    /// The bytes a scan reads of blocks `first` to `last` (excluded): their codes, or their vectors.
    int64_t scanned_bytes(size_t dim, size_t first, size_t last) const {
        int64_t bytes = 0;
        for (size_t b = first; b < last; ++b) bytes += blocks[b].second;
        return coded ? bytes / static_cast<int64_t>(vector_slot_bytes(dim)) * static_cast<int64_t>(vector_code_bytes(dim)) : bytes;
    }
};

/// The key of what a connection keeps of one index's blocks of one dimension for its next
/// searches: it stands for the store while the connection's data version is the one it was
/// read at.
struct KeptFor {
    int64_t version = -1;  // -1 while not read whole
    std::string index;
    int64_t dim = -1;

    /// True when what is kept was read whole of `index_name`'s dimension `d` at data version `now`.
    bool holds(int64_t now, const std::string& index_name, int64_t d) const {
        return now >= 0 && version == now && index == index_name && dim == d;
    }
    /// Marks what is kept as being read anew, of `index_name`'s dimension `d`.
    void refill(const std::string& index_name, int64_t d) {
        version = -1;
        index = index_name;
        dim = d;
    }
};

/// The layout of the blocks of dimension `dim` of the index `index_name`, read from the store on
/// `c` (with the writes of the transaction open on it, if any).
Layout read_layout(Connection& c, const std::string& index_name, int64_t dim);

/// The layout of the blocks of dimension `dim` as `c` sees them in its read transaction, which
/// holds no writes of its own: the one it read before while the store is as it was then (its
/// data version; the blocks of a large index are many, and reading their sizes reads a page of
/// each). Valid until the next call on `c`.
const Layout& current_layout(Connection& c, const std::string& index_name, int64_t dim);

}  // namespace qavo::platform::qavo_datastore::sqlite_detail
