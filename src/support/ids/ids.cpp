// Digests and identifiers on OpenSSL's libcrypto; base64.
#include "support/ids/ids.hpp"

#include <openssl/crypto.h>
#include <openssl/err.h>
#include <openssl/evp.h>
#include <openssl/rand.h>

#include <pthread.h>

#include <algorithm>
#include <atomic>
#include <cstdio>
#include <cstring>
#include <memory>
#include <mutex>
#include <new>

#include "support/core/errors.hpp"
#include "support/ids/detail/ids_base64.hpp"

namespace qavo::support::ids {
namespace {

constexpr char kHex[] = "0123456789abcdef";

std::string hex(const unsigned char* data, size_t n) {
    std::string out(n * 2, '0');
    for (size_t i = 0; i < n; ++i) {
        out[2 * i] = kHex[data[i] >> 4];
        out[2 * i + 1] = kHex[data[i] & 0xF];
    }
    return out;
}

/// Throws for a digest that libcrypto could not make: std::bad_alloc when it ran out of memory
/// (its context, or the algorithm's first fetch, which loads its provider), else the reason it
/// gives. Its error queue is left empty.
[[noreturn]] void digest_failed() {
    bool no_memory = false;
    std::string reason;
    for (unsigned long code; (code = ERR_get_error()) != 0;) {
        if (ERR_GET_REASON(code) == ERR_R_MALLOC_FAILURE) no_memory = true;
        if (reason.empty())
            if (const char* text = ERR_reason_error_string(code)) reason = text;
    }
    // Without a reason, the likeliest cause is an allocation that failed before one was recorded
    // (recording a reason allocates too).
    if (no_memory || reason.empty()) throw std::bad_alloc();
    throw RuntimeError("digest failed: " + reason);
}

/// An algorithm's implementation, fetched once, on first use, and kept. A digest named through
/// EVP_sha256() and the like is fetched again on every call, under a lock of libcrypto's that
/// every thread takes, and the process's first fetch is slow (it lists every algorithm name):
/// threads hashing at once waited for each other, and threads starting together each made that
/// first fetch in turn. It is kept for the life of the process (freeing it at exit could come
/// after libcrypto's own clean-up); a fetch that fails (for want of memory: it may load a
/// provider) is tried again on the next call.
class FetchedDigest {
public:
    explicit FetchedDigest(const char* name) : name_(name) {}

    const EVP_MD* get() {
        if (EVP_MD* md = md_.load(std::memory_order_acquire)) return md;
        std::lock_guard<std::mutex> hold(fetching_);
        if (EVP_MD* md = md_.load(std::memory_order_acquire)) return md;
        EVP_MD* fresh = EVP_MD_fetch(nullptr, name_, nullptr);
        if (fresh == nullptr) digest_failed();
        md_.store(fresh, std::memory_order_release);
        return fresh;
    }

private:
    const char* name_;
    std::mutex fetching_;
    std::atomic<EVP_MD*> md_{nullptr};
};

const EVP_MD* sha256() {
    static FetchedDigest digest("SHA256");
    return digest.get();
}

const EVP_MD* md5() {
    static FetchedDigest digest("MD5");
    return digest.get();
}

std::string digest_hex(const EVP_MD* md, std::string_view data) {
    unsigned char out[EVP_MAX_MD_SIZE];
    unsigned int len = 0;
    if (EVP_Digest(data.data(), data.size(), out, &len, md, nullptr) != 1) digest_failed();
    return hex(out, len);
}

void fill_random(unsigned char* buf, size_t n) {
    if (RAND_bytes(buf, static_cast<int>(n)) != 1) throw RuntimeError("random source failed");
}

// Identifiers are made by the thousand per document: each thread draws its random bytes from
// the source a block at a time. A forked child must not hand out the bytes its parent also
// holds, so a fork starts a new generation and every buffer older than it is discarded.
std::atomic<unsigned> fork_generation{0};

void random_bytes(unsigned char* buf, size_t n) {
    static const bool registered = [] {
        pthread_atfork(nullptr, nullptr, [] { fork_generation.fetch_add(1, std::memory_order_relaxed); });
        return true;
    }();
    (void)registered;
    constexpr size_t kBlock = 512;
    if (n > kBlock / 4) return fill_random(buf, n);
    struct Buffer {
        unsigned char bytes[kBlock];
        size_t used = kBlock;
        unsigned generation = 0;
    };
    thread_local Buffer pool;
    const unsigned generation = fork_generation.load(std::memory_order_relaxed);
    if (pool.used + n > kBlock || pool.generation != generation) {
        fill_random(pool.bytes, kBlock);
        pool.used = 0;
        pool.generation = generation;
    }
    std::memcpy(buf, pool.bytes + pool.used, n);
    // Bytes handed out are not kept.
    OPENSSL_cleanse(pool.bytes + pool.used, n);
    pool.used += n;
}

}  // namespace

std::string sha256_hex(std::string_view data) { return digest_hex(sha256(), data); }

struct Sha256::Context {
    std::unique_ptr<EVP_MD_CTX, decltype(&EVP_MD_CTX_free)> md{EVP_MD_CTX_new(), &EVP_MD_CTX_free};
};

Sha256::Sha256() : context_(std::make_unique<Context>()) {
    if (!context_->md || EVP_DigestInit_ex(context_->md.get(), sha256(), nullptr) != 1) digest_failed();
}

Sha256::~Sha256() = default;

void Sha256::update(std::string_view data) {
    if (EVP_DigestUpdate(context_->md.get(), data.data(), data.size()) != 1) digest_failed();
}

bool Sha256::update_with_file(const std::string& path) {
    std::unique_ptr<std::FILE, decltype(&std::fclose)> file(std::fopen(path.c_str(), "rb"), &std::fclose);
    if (!file) return false;
    char block[1 << 16];  // not zeroed: only what was read is hashed
    size_t n;
    while ((n = std::fread(block, 1, sizeof block, file.get())) > 0) update(std::string_view(block, n));
    return std::ferror(file.get()) == 0;
}

std::string Sha256::digest() {
    unsigned char out[EVP_MAX_MD_SIZE];
    unsigned int len = 0;
    if (EVP_DigestFinal_ex(context_->md.get(), out, &len) != 1) digest_failed();
    return std::string(reinterpret_cast<const char*>(out), len);
}

std::string Sha256::hex_digest() {
    const std::string bytes = digest();
    return hex(reinterpret_cast<const unsigned char*>(bytes.data()), bytes.size());
}
std::string md5_hex(std::string_view data) { return digest_hex(md5(), data); }

std::string uuid4() {
    unsigned char b[16];
    random_bytes(b, 16);
    b[6] = (b[6] & 0x0F) | 0x40;
    b[8] = (b[8] & 0x3F) | 0x80;
    std::string out(36, '-');
    size_t at = 0;
    for (size_t i = 0; i < 16; ++i) {
        if (i == 4 || i == 6 || i == 8 || i == 10) ++at;
        out[at++] = kHex[b[i] >> 4];
        out[at++] = kHex[b[i] & 0xF];
    }
    return out;
}

std::string random_hex(size_t n) {
    std::string bytes((n + 1) / 2, '\0');
    random_bytes(reinterpret_cast<unsigned char*>(bytes.data()), bytes.size());
    return hex(reinterpret_cast<const unsigned char*>(bytes.data()), bytes.size()).substr(0, n);
}

std::string base64_encode(std::string_view data) {
    // The text grows a block at a time, each block's bytes set (as a string's must be) just
    // before they are written, while still in cache: setting the whole text first would pass
    // over it once more, a third of the time the encoding takes.
    constexpr size_t kBlock = 3 * 4096;  // bytes, a whole number of groups of three
    const auto* in = reinterpret_cast<const unsigned char*>(data.data());
    std::string out;
    out.reserve(4 * ((data.size() + 2) / 3));
    for (size_t i = 0; i < data.size(); i += kBlock) {
        const size_t take = std::min(kBlock, data.size() - i);
        const size_t at = out.size();
        out.resize(at + 4 * ((take + 2) / 3));
        detail::encode_base64(in + i, take, out.data() + at);
    }
    return out;
}

std::string base64_decode(std::string_view text) {
    // binascii.a2b_base64 in its default, lenient mode: characters outside the alphabet are
    // skipped and a complete pad sequence ends the data.
    auto sextet = [](unsigned char c) -> int {
        if (c >= 'A' && c <= 'Z') return c - 'A';
        if (c >= 'a' && c <= 'z') return c - 'a' + 26;
        if (c >= '0' && c <= '9') return c - '0' + 52;
        if (c == '+') return 62;
        if (c == '/') return 63;
        return -1;
    };
    std::string out;
    out.reserve(text.size() / 4 * 3 + 3);
    int quad_pos = 0, pads = 0;
    unsigned leftchar = 0;
    for (unsigned char c : text) {
        if (c == '=') {
            if (quad_pos >= 2 && quad_pos + ++pads >= 4) return out;
            continue;
        }
        int v = sextet(c);
        if (v < 0) continue;
        pads = 0;
        switch (quad_pos) {
            case 0: quad_pos = 1; leftchar = static_cast<unsigned>(v); break;
            case 1:
                quad_pos = 2;
                out.push_back(static_cast<char>((leftchar << 2) | (static_cast<unsigned>(v) >> 4)));
                leftchar = static_cast<unsigned>(v) & 0x0F;
                break;
            case 2:
                quad_pos = 3;
                out.push_back(static_cast<char>((leftchar << 4) | (static_cast<unsigned>(v) >> 2)));
                leftchar = static_cast<unsigned>(v) & 0x03;
                break;
            default:
                quad_pos = 0;
                out.push_back(static_cast<char>((leftchar << 6) | static_cast<unsigned>(v)));
                leftchar = 0;
        }
    }
    if (quad_pos == 1)
        throw ValueError("Invalid base64-encoded string: number of data characters (" +
                         std::to_string(out.size() / 3 * 4 + 1) + ") cannot be 1 more than a multiple of 4");
    if (quad_pos != 0) throw ValueError("Incorrect padding");
    return out;
}

}  // namespace qavo::support::ids
