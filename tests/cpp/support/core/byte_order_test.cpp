// Reading and writing integers in both byte orders, as the file readers use them.
#include <gtest/gtest.h>

#include "support/core/byte_order.hpp"

namespace bo = qavo::support;

// Each load reads from the start of the same eight bytes, so only the width and the order change
// the result. For example, load_le24 takes 0x01, 0x82 and 0x03 with the first as the lowest byte,
// which gives 0x038201.
TEST(ByteOrder, ReadsAndWritesEachWidthInBothOrders) {
    const unsigned char bytes[8] = {0x01, 0x82, 0x03, 0xF4, 0x05, 0x06, 0x07, 0xF8};
    EXPECT_EQ(bo::load_be16(bytes), 0x0182u);
    EXPECT_EQ(bo::load_le16(bytes), 0x8201u);
    EXPECT_EQ(bo::load_be32(bytes), 0x018203F4u);
    EXPECT_EQ(bo::load_le24(bytes), 0x038201u);
    EXPECT_EQ(bo::load_le32(bytes), 0xF4038201u);
    // All eight bytes are reversed, which checks that the high bytes at 0xF4 and 0xF8 keep their
    // top bit with no sign extension.
    EXPECT_EQ(bo::load_le64(bytes), 0xF8070605F4038201ull);

    unsigned char out[4] = {};
    bo::store_be16(out, 0x0182);
    EXPECT_EQ(std::string(reinterpret_cast<char*>(out), 2), "\x01\x82");
    bo::store_be32(out, 0x018203F4u);
    EXPECT_EQ(std::string(reinterpret_cast<char*>(out), 4), "\x01\x82\x03\xF4");
    bo::store_le32(out, 0x018203F4u);
    EXPECT_EQ(std::string(reinterpret_cast<char*>(out), 4), "\xF4\x03\x82\x01");
    std::string appended = "x";
    // The appends go after the existing "x" instead of overwriting it, and the two orders come out
    // as mirror images.
    bo::append_be32(appended, 0x018203F4u);
    bo::append_le32(appended, 0x018203F4u);
    EXPECT_EQ(appended, "x\x01\x82\x03\xF4\xF4\x03\x82\x01");
}
