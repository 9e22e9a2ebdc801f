// Every form of the base64 encoder (by each choice of kernel) against libcrypto's: every length over a few vector steps
// and large inputs, all byte values, any start, and nothing read or written outside the bytes.
#include <gtest/gtest.h>

#include <openssl/evp.h>
#include <sys/mman.h>
#include <unistd.h>

#include <cstring>
#include <random>
#include <string>
#include <vector>

#include "support/ids/detail/ids_base64.hpp"
#include "support/ids/ids.hpp"

namespace ids = qavo::support::ids;
using qavo::support::cpus::Kernel;

namespace {

std::string libcrypto_base64(const unsigned char* in, size_t n) {
    std::string out(4 * ((n + 2) / 3) + 1, '\0');
    const int written =
        EVP_EncodeBlock(reinterpret_cast<unsigned char*>(out.data()), in, static_cast<int>(n));
    out.resize(static_cast<size_t>(written));
    return out;
}

/// Pages with a page of no access on each side: bytes put at `front()` or ending at `back(n)`
/// fault when read one byte too early or too far.
class GuardedPages {
public:
    explicit GuardedPages(size_t bytes) : page_(static_cast<size_t>(sysconf(_SC_PAGESIZE))) {
        size_ = (bytes + page_ - 1) / page_ * page_;
        void* map =
            mmap(nullptr, size_ + 2 * page_, PROT_NONE, MAP_PRIVATE | MAP_ANONYMOUS, -1, 0);
        if (map == MAP_FAILED) throw std::bad_alloc();
        map_ = static_cast<unsigned char*>(map);
        if (mprotect(map_ + page_, size_, PROT_READ | PROT_WRITE) != 0) {
            munmap(map_, size_ + 2 * page_);
            throw std::bad_alloc();
        }
    }
    ~GuardedPages() { munmap(map_, size_ + 2 * page_); }
    GuardedPages(const GuardedPages&) = delete;
    GuardedPages& operator=(const GuardedPages&) = delete;

    unsigned char* front() { return map_ + page_; }
    unsigned char* back(size_t n) { return map_ + page_ + size_ - n; }

private:
    size_t page_;
    size_t size_;
    unsigned char* map_ = nullptr;
};

/// Encodes with `kernel` into room with a marked margin on each side, and fails the test when a
/// margin was written.
std::string encode_checked(Kernel kernel, const unsigned char* in, size_t n) {
    constexpr size_t kMargin = 64;
    const size_t len = 4 * ((n + 2) / 3);
    std::string room(kMargin + len + kMargin, '\xA5');
    ids::detail::encode_base64(in, n, room.data() + kMargin, kernel);
    const std::string margins = room.substr(0, kMargin) + room.substr(kMargin + len);
    EXPECT_EQ(margins, std::string(2 * kMargin, '\xA5')) << n;
    return room.substr(kMargin, len);
}

std::vector<unsigned char> random_bytes(size_t n, unsigned seed) {
    std::mt19937 random(seed);
    std::vector<unsigned char> bytes(n);
    for (auto& b : bytes) b = static_cast<unsigned char>(random());
    return bytes;
}

class Base64Forms : public testing::TestWithParam<Kernel> {};

// Lengths past four AVX-512 steps, so that each form's whole steps, the smaller forms after them
// and every tail length all run; the bytes placed against a page of no access on either side.
TEST_P(Base64Forms, MatchesLibcryptoAtEveryLengthWithoutReadingPastTheBytes) {
    GuardedPages pages(512);
    for (size_t n = 0; n <= 300; ++n) {
        // Every byte value within the first 256 bytes.
        std::vector<unsigned char> bytes(n);
        for (size_t i = 0; i < n; ++i) bytes[i] = static_cast<unsigned char>(i * 167 + n);
        for (unsigned char* at : {pages.front(), pages.back(n)}) {
            std::memcpy(at, bytes.data(), n);
            ASSERT_EQ(encode_checked(GetParam(), at, n), libcrypto_base64(at, n)) << n;
        }
    }
}

TEST_P(Base64Forms, MatchesLibcryptoOnLargeInputsAtAnyStart) {
    const std::vector<unsigned char> bytes = random_bytes((5 << 20) + 64, 87);
    auto matches = [&](size_t start, size_t n) {
        const unsigned char* in = bytes.data() + start;
        return encode_checked(GetParam(), in, n) == libcrypto_base64(in, n);
    };
    for (size_t start = 0; start < 4; ++start)
        for (size_t n : {size_t{5} << 20, (size_t{5} << 20) + 1, (size_t{5} << 20) + 2})
            ASSERT_TRUE(matches(start, n)) << start << " " << n;
    // Shorter inputs at every offset within a vector.
    for (size_t start = 0; start < 64; ++start)
        ASSERT_TRUE(matches(start, 100 + start * 3)) << start;
}

INSTANTIATE_TEST_SUITE_P(Ids, Base64Forms, testing::ValuesIn(qavo::support::cpus::kKernels),
                         [](const testing::TestParamInfo<Kernel>& info) {
                             return std::string(qavo::support::cpus::kernel_name(info.param));
                         });

TEST(Ids, Base64OfLargeBinaryDecodesBack) {
    const std::vector<unsigned char> bytes = random_bytes((3 << 20) + 1, 5);
    const std::string_view data(reinterpret_cast<const char*>(bytes.data()), bytes.size());
    const std::string text = ids::base64_encode(data);
    EXPECT_EQ(text, libcrypto_base64(bytes.data(), bytes.size()));
    EXPECT_EQ(ids::base64_decode(text), data);
}

}  // namespace
