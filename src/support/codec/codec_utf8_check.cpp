// Strict UTF-8 checking with the failure described as Python's decoder describes it.
#include "support/codec/codec_utf8_check.hpp"

#include <cstdint>
#include <cstdio>
#include <cstring>

#include "support/core/errors.hpp"
#include "support/text/text.hpp"

namespace qavo::support {

namespace {

// Builds Python's message. A bad unit longer than one byte names the range pos to end-1, and a
// single byte names its value. The stored end is never below pos + 1.
Utf8Failure failure(std::string_view data, size_t pos, const char* why, size_t end = 0) {
    char buf[160];
    unsigned byte = static_cast<unsigned char>(data[pos]);
    if (end > pos + 1)
        std::snprintf(buf, sizeof buf, "'utf-8' codec can't decode bytes in position %zu-%zu: %s", pos, end - 1, why);
    else
        std::snprintf(buf, sizeof buf, "'utf-8' codec can't decode byte 0x%02x in position %zu: %s", byte, pos, why);
    return {pos, buf, end > pos + 1 ? end : pos + 1, why};
}

}  // namespace

void raise_decode_error(const Utf8Failure& failure, std::string data, const std::string& file) {
    UnicodeDecodeError error("utf-8", std::move(data), failure.position, failure.end, failure.reason);
    // Without a file name the plain error is thrown. Otherwise the error thrown is built from it
    // together with `file`.
    if (file.empty()) throw error;
    throw UnicodeDecodeError(error, file);
}

std::optional<Utf8Failure> find_utf8_failure(std::string_view data, size_t max_chars, bool at_end) {
    const auto* s = reinterpret_cast<const unsigned char*>(data.data());
    size_t n = data.size();
    size_t i = 0;
    size_t chars = 0;
    // `max_chars` 0 means no limit and enables the eight-byte ASCII skip. With a limit, code
    // points are counted one at a time.
    while (i < n && (max_chars == 0 || chars < max_chars)) {
        if (max_chars == 0) {
            // A run of ASCII, eight bytes at a time (most texts are nothing else).
            for (uint64_t eight; i + 8 <= n; i += 8) {
                std::memcpy(&eight, s + i, 8);
                // A word with any top bit set ends the skip, and the byte-wise path below handles
                // that word.
                if (eight & 0x8080808080808080ull) break;
            }
            if (i == n) break;
        }
        unsigned char c = s[i];
        if (c < 0x80) {
            ++i;
            ++chars;
            continue;
        }
        const text::SequenceCheck sequence = text::check_sequence(data, i);
        // A byte that can start no sequence.
        if (sequence.length == 0) return failure(data, i, "invalid start byte");
        // Python reports the longest valid prefix of a broken sequence as one unit.
        if (!sequence.whole()) {
            // When the valid prefix reaches the end of `data`, the sequence is only cut. That is
            // an error only when `at_end`, and it is reported from `i` to the end.
            if (i + sequence.valid >= n) {
                if (!at_end) return std::nullopt;
                return failure(data, i, "unexpected end of data", n);
            }
            // The bad unit is the valid prefix. Example: E9 41 at offset 3 has a valid prefix of
            // 1, so end is 4 and the message names the single byte 0xe9.
            return failure(data, i, "invalid continuation byte", i + sequence.valid);
        }
        i += sequence.length;
        ++chars;
    }
    return std::nullopt;
}

}  // namespace qavo::support
