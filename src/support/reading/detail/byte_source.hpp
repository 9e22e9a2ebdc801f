// The bytes a reading reads, a file's or bytes in memory: byte ranges, and reading a stretch in
// blocks.
#pragma once

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <limits>
#include <string>
#include <string_view>

#include "support/system/fs.hpp"
#include "support/text/text.hpp"

namespace qavo::support::text_reading::detail {

/// How much is read at a time.
inline constexpr size_t kBlockBytes = size_t{4} << 20;

struct Range {
    std::uint64_t begin = 0, end = 0;
};

/// The bytes a reading reads: a file's, read where they are wanted, or bytes in memory.
class Bytes {
public:
    explicit Bytes(const fs::InputFile& file) : file_(&file) {}
    explicit Bytes(std::string_view data) : data_(data) {}
    /// The size of the file when it was opened, or of the bytes.
    std::uint64_t size() const { return file_ ? file_->size() : data_.size(); }
    /// Up to `n` bytes at `offset`; fewer only at the end (a file's may have grown).
    size_t read_at(std::uint64_t offset, void* out, size_t n) const {
        if (file_) return file_->read_at(offset, out, n);
        if (offset >= data_.size()) return 0;
        const size_t got = std::min<size_t>(n, data_.size() - static_cast<size_t>(offset));
        std::memcpy(out, data_.data() + offset, got);
        return got;
    }

private:
    const fs::InputFile* file_ = nullptr;
    std::string_view data_;
};

/// A stretch that runs to where the bytes end, however far that is (a file that grows while it
/// is read).
inline constexpr std::uint64_t kToTheEnd = std::numeric_limits<std::uint64_t>::max();

/// Reads the bytes of [r.begin, r.end) a block at a time, in order, each `next()` the next block
/// until the final one: the one that reaches the stretch's end, or one cut short where the bytes
/// end sooner. An empty stretch gives one empty final block. A block is the stretch's rest, at
/// most kBlockBytes; of a stretch kToTheEnd, the bytes' rest and one byte (to see their end by),
/// so that a small file costs its own size, not a block's. The one loop that reads a stretch:
///
///     for (BlockReader blocks(in, r); blocks.next();) use(blocks.block(), blocks.last());
class BlockReader {
public:
    BlockReader(const Bytes& in, Range r) : in_(in), range_(r), at_(r.begin) {}

    /// Reads the next block; false after the final one.
    bool next() {
        if (last_) return false;
        std::uint64_t want = std::min<std::uint64_t>(kBlockBytes, range_.end - at_);
        if (range_.end == kToTheEnd) want = std::min(want, in_.size() - std::min(in_.size(), at_) + 1);
        block_.resize(static_cast<size_t>(want));
        block_.resize(in_.read_at(at_, block_.data(), block_.size()));
        at_ += block_.size();
        cut_short_ = block_.size() < want;
        last_ = at_ >= range_.end || cut_short_;
        return true;
    }
    std::string_view block() const { return block_; }
    /// True for the final block.
    bool last() const { return last_; }
    /// True where the bytes ended before the stretch did (a file cut short while it was read).
    bool cut_short() const { return cut_short_; }

private:
    const Bytes& in_;
    Range range_;
    std::uint64_t at_;
    std::string block_;
    bool last_ = false, cut_short_ = false;
};

/// Calls `piece` with the bytes of [begin, end) of the file in blocks, a character cut by a
/// block's end carried over to the next block, so that each piece ends where a character ends
/// (or where the stretch does).
template <class Piece>
void read_whole_characters(const Bytes& in, Range r, Piece&& piece) {
    std::string data;
    for (BlockReader blocks(in, r); blocks.next();) {
        data += blocks.block();
        const size_t end = blocks.last() ? data.size() : data.size() - text::cut_tail_length(data);
        piece(std::string_view(data).substr(0, end), blocks.last());
        data.erase(0, end);
    }
}

}  // namespace qavo::support::text_reading::detail
