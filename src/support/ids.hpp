// Digests and identifiers: SHA-256, UUID4, random hex, base64.
#pragma once

#include <string>
#include <string_view>

namespace qavo::support::ids {

/// Lower-case hexadecimal SHA-256 of the bytes.
std::string sha256_hex(std::string_view data);
/// Lower-case hexadecimal MD5 of the bytes.
std::string md5_hex(std::string_view data);
/// A random UUID version 4 in its canonical 36-character form.
std::string uuid4();
/// `n` random lower-case hexadecimal digits.
std::string random_hex(size_t n);
/// Standard base64 with padding.
std::string base64_encode(std::string_view data);
/// Standard base64; ValueError on bad input.
std::string base64_decode(std::string_view text);

}  // namespace qavo::support::ids
