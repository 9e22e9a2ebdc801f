// Text helpers against CPython's str methods and UTF-8 codec.
#include <gtest/gtest.h>

#include "support/errors.hpp"
#include "support/pyjson.hpp"
#include "support/text.hpp"
#include "test_support.hpp"

namespace text = qavo::support::text;
namespace pyjson = qavo::support::pyjson;
using qavo::support::Value;

// Each input is run through CPython's UTF-8 decoder and through check_utf8, and the two
// transcripts must match line for line, so the message of a thrown UnicodeDecodeError must read
// exactly as str() of Python's exception.
TEST(Text, Utf8ErrorsReadAsPythonReportsThem) {
    std::vector<std::string> inputs = {"ok é 日本 😀", "a\xff", "\x80", "\xc0\x80", "\xc2", "ab\xe2\x82", "\xe2\x82x",
                                       "\xe2x", "\xe0\x80\x80", "\xed\xa0\x80", "\xf0\x9f\x98", "\xf0\x9f\x98x",
                                       "\xf0\x8f\x80\x80", "\xf4\x90\x80\x80", "\xf5\x80", "abcdefgh\xe9ijk"};
    // Inputs go to Python as hex, one per line, because sys.stdin is read as text and could not
    // carry the ill-formed bytes unchanged.
    std::string hex;
    for (const auto& s : inputs) {
        for (unsigned char c : s) {
            // Two hex digits plus the terminating NUL that snprintf writes.
            char buf[3];
            std::snprintf(buf, sizeof buf, "%02x", c);
            hex += buf;
        }
        hex += "\n";
    }
    std::string code = R"(
import sys
for line in sys.stdin.read().split("\n")[:-1]:
    try: bytes.fromhex(line).decode("utf-8"); print("ok")
    except UnicodeDecodeError as e: print(e)
)";
    // The script drops the last piece of the split, the empty string after the final newline, so
    // expected has one line per input in input order.
    std::string expected = qavo::testing::run_python(code, hex);
    std::string got;
    for (const auto& s : inputs) {
        try {
            text::check_utf8(s);
            got += "ok\n";
        } catch (const qavo::support::UnicodeDecodeError& e) {
            got += std::string(e.what()) + "\n";
        }
        // got gains exactly one line per input, so ending in "ok\n" tells whether this input alone
        // was accepted; is_valid_utf8 must give that answer without throwing.
        EXPECT_EQ(text::is_valid_utf8(s), got.ends_with("ok\n")) << s;
    }
    EXPECT_EQ(got, expected);
}
