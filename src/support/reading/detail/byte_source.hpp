// The bytes a reading reads, a file's or bytes in memory: byte ranges, and reading a stretch in
// blocks.
#pragma once

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <cstring>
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

/// Calls `piece` with the bytes of [begin, end) of the file in blocks, a character cut by a
/// block's end carried over to the next block, so that each piece ends where a character ends
/// (or where the stretch does).
template <class Piece>
void read_whole_characters(const Bytes& in, Range r, Piece&& piece) {
    std::string data;
    for (std::uint64_t at = r.begin; at < r.end || (at == r.begin && r.begin == r.end);) {
        const size_t want = static_cast<size_t>(std::min<std::uint64_t>(kBlockBytes, r.end - at));
        std::string block(want, '\0');
        block.resize(in.read_at(at, block.data(), want));
        at += block.size();
        const bool last = at >= r.end || block.empty();
        data += block;
        const size_t end = last ? data.size() : data.size() - text::cut_tail_length(data);
        piece(std::string_view(data).substr(0, end), last);
        data.erase(0, end);
        if (last) break;
    }
}

}  // namespace qavo::support::text_reading::detail
