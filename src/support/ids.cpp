// Digests and identifiers on OpenSSL's libcrypto.
#include "support/ids.hpp"

#include <openssl/evp.h>
#include <openssl/rand.h>

#include <memory>

#include "support/errors.hpp"

namespace qavo::support::ids {
namespace {

constexpr char kHex[] = "0123456789abcdef";

// Each byte becomes two digits, high nibble first, so 0xA7 gives "a7" and the result is twice as
// long as the input.
std::string hex(const unsigned char* data, size_t n) {
    std::string out(n * 2, '0');
    for (size_t i = 0; i < n; ++i) {
        out[2 * i] = kHex[data[i] >> 4];
        out[2 * i + 1] = kHex[data[i] & 0xF];
    }
    return out;
}

std::string digest_hex(const EVP_MD* md, std::string_view data) {
    unsigned char out[EVP_MAX_MD_SIZE];
    unsigned int len = 0;
    // len receives the digest's length in bytes: 32 for SHA-256 and 16 for MD5, both within
    // EVP_MAX_MD_SIZE.
    if (EVP_Digest(data.data(), data.size(), out, &len, md, nullptr) != 1)
        throw RuntimeError("digest failed");
    return hex(out, len);
}

void random_bytes(unsigned char* buf, size_t n) {
    if (RAND_bytes(buf, static_cast<int>(n)) != 1) throw RuntimeError("random source failed");
}

}  // namespace

std::string sha256_hex(std::string_view data) { return digest_hex(EVP_sha256(), data); }
std::string md5_hex(std::string_view data) { return digest_hex(EVP_md5(), data); }

std::string uuid4() {
    unsigned char b[16];
    random_bytes(b, 16);
    // Sets the version nibble to 4, so the third group always begins with '4'.
    b[6] = (b[6] & 0x0F) | 0x40;
    // Sets the top two bits to 10, so the fourth group begins with 8, 9, a or b.
    b[8] = (b[8] & 0x3F) | 0x80;
    std::string h = hex(b, 16);
    // The 32 digits are split 8-4-4-4-12 with four dashes, making 36 characters.
    return h.substr(0, 8) + "-" + h.substr(8, 4) + "-" + h.substr(12, 4) + "-" + h.substr(16, 4) + "-" +
           h.substr(20);
}

std::string random_hex(size_t n) {
    // Draws half as many bytes as digits, rounded up: n = 5 takes 3 bytes, gives 6 digits and
    // keeps 5.
    std::string bytes((n + 1) / 2, '\0');
    random_bytes(reinterpret_cast<unsigned char*>(bytes.data()), bytes.size());
    return hex(reinterpret_cast<const unsigned char*>(bytes.data()), bytes.size()).substr(0, n);
}

std::string base64_encode(std::string_view data) {
    std::string out(4 * ((data.size() + 2) / 3), '\0');
    int n = EVP_EncodeBlock(reinterpret_cast<unsigned char*>(out.data()),
                            reinterpret_cast<const unsigned char*>(data.data()),
                            static_cast<int>(data.size()));
    // n is the count EVP_EncodeBlock reports writing.
    out.resize(static_cast<size_t>(n));
    return out;
}

std::string base64_decode(std::string_view text) {
    std::string clean;
    clean.reserve(text.size());
    // Whitespace and line breaks are dropped before the length check.
    for (char c : text)
        if (c != '\n' && c != '\r' && c != ' ' && c != '\t') clean.push_back(c);
    if (clean.size() % 4 != 0) throw ValueError("Incorrect padding");
    std::string out(clean.size() / 4 * 3, '\0');
    int n = EVP_DecodeBlock(reinterpret_cast<unsigned char*>(out.data()),
                            reinterpret_cast<const unsigned char*>(clean.data()),
                            static_cast<int>(clean.size()));
    if (n < 0) throw ValueError("Invalid base64-encoded string");
    size_t pad = 0;
    if (!clean.empty() && clean.back() == '=') ++pad;
    if (clean.size() > 1 && clean[clean.size() - 2] == '=') ++pad;
    // EVP_DecodeBlock counts three bytes for every quad, pad included, so each trailing '=' is
    // taken off: "QQ==" decodes to 3 bytes and keeps 1.
    out.resize(static_cast<size_t>(n) - pad);
    return out;
}

}  // namespace qavo::support::ids
