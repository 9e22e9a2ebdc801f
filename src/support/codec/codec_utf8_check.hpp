// Strict UTF-8 checking with the failure described as Python's decoder describes it.
#pragma once

#include <cstddef>
#include <optional>
#include <string>
#include <string_view>

namespace qavo::support {

/// Where and why strict decoding stops.
struct Utf8Failure {
    size_t position;     ///< byte offset of the offending byte
    std::string text;    ///< "'utf-8' codec can't decode byte 0xe9 in position 3: invalid continuation byte"
    size_t end = 0;      ///< one past the bytes Python reports as the bad unit
    std::string reason;  ///< "invalid continuation byte"
};

/// Raises Python's UnicodeDecodeError for `failure` in `data` (which it takes), its text
/// naming `file` when one is given.
[[noreturn]] void raise_decode_error(const Utf8Failure& failure, std::string data, const std::string& file = "");

/// Decodes at most `max_chars` code points from the start of `data` (all when 0). `at_end`
/// says whether `data` runs to the end of the file: only then is a cut sequence an error.
std::optional<Utf8Failure> find_utf8_failure(std::string_view data, size_t max_chars = 0, bool at_end = true);

}  // namespace qavo::support
