// A deflate encoder for data made of runs of repeated bytes (the filtered rows of black and white
// scans): matches at distance one only, as zlib's run-length strategy makes them, with Huffman
// codes built for each block. Far faster than a general compressor there, and smaller.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

namespace qavo_vodoziv::utils {

/// Raw deflate data (no zlib wrapper) written as bytes are given, into `out`.
class DeflateRuns {
public:
    explicit DeflateRuns(std::string& out);

    /// Appends `len` bytes to the stream.
    void write(const unsigned char* data, size_t len);
    /// Appends `count` bytes of `value`: the same stream as `write` of them.
    void write_run(unsigned char value, size_t count);
    /// Ends the data given: with `last`, the stream (its last block); otherwise with an empty
    /// stored block, so that the data end on a whole byte and another stream's blocks may follow.
    /// Nothing may be written after.
    void finish(bool last = true);

private:
    void literal(unsigned value);
    void match(unsigned length);
    void end_run();
    void flush_block(bool last);
    void put_bits(std::uint64_t bits, unsigned count);

    std::string& out_;
    char* cursor_ = nullptr;  // where a block's bits go, in room made for it
    std::uint64_t bit_buffer_ = 0;
    unsigned bit_count_ = 0;
    int previous_ = -1;     // the last byte given, -1 before the first
    unsigned run_ = 0;      // repeats of `previous_` given and not yet written
    std::vector<std::uint16_t> tokens_;  // literals (< 256) and match lengths (256 + length - 3)
    std::uint32_t literal_counts_[286] = {};
};

}  // namespace qavo_vodoziv::utils
