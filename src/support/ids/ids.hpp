// Digests and identifiers: SHA-256, UUID4, random hex, base64.
#pragma once

#include <memory>
#include <string>
#include <string_view>

namespace qavo::support::ids {

/// Lower-case hexadecimal SHA-256 of the bytes.
std::string sha256_hex(std::string_view data);
/// SHA-256 of bytes given in pieces: `update` as often as needed, then `hex_digest` once.
class Sha256 {
public:
    Sha256();
    ~Sha256();
    Sha256(const Sha256&) = delete;
    Sha256& operator=(const Sha256&) = delete;
    void update(std::string_view data);
    /// Feeds the bytes of the file at `path`; false (the digest then of no use) when it cannot
    /// be opened or read to its end.
    bool update_with_file(const std::string& path);
    /// The 32 bytes of the digest of every piece given.
    std::string digest();
    /// Lower-case hexadecimal digest of every piece given.
    std::string hex_digest();

private:
    struct Context;
    std::unique_ptr<Context> context_;
};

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
