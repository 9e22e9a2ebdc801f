// Text helpers against CPython's str methods and UTF-8 codec.
#include <gtest/gtest.h>

#include "support/core/errors.hpp"
#include "support/json/pyjson.hpp"
#include "support/text/text.hpp"
#include "test_support.hpp"

namespace text = qavo::support::text;
namespace pyjson = qavo::support::pyjson;
using qavo::support::Value;

TEST(Text, Utf8ErrorsReadAsPythonReportsThem) {
    std::vector<std::string> inputs = {"ok é 日本 😀", "a\xff", "\x80", "\xc0\x80", "\xc2", "ab\xe2\x82", "\xe2\x82x",
                                       "\xe2x", "\xe0\x80\x80", "\xed\xa0\x80", "\xf0\x9f\x98", "\xf0\x9f\x98x",
                                       "\xf0\x8f\x80\x80", "\xf4\x90\x80\x80", "\xf5\x80", "abcdefgh\xe9ijk"};
    // Long ASCII runs, read in blocks, around the errors.
    std::string cut(31, 'a'), mixed(70, 'a');
    cut.append("\xf0\x9f\x98");
    mixed.append("\xe2\x82\xac").append(40, 'b').append("\xff").append(33, 'c');
    inputs.emplace_back(32, 'a');
    inputs.push_back(cut);
    inputs.push_back(mixed);
    std::string hex;
    for (const auto& s : inputs) {
        for (unsigned char c : s) {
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
    std::string expected = qavo::testing::run_python(code, hex);
    std::string got;
    for (const auto& s : inputs) {
        try {
            text::check_utf8(s);
            got += "ok\n";
        } catch (const qavo::support::UnicodeDecodeError& e) {
            got += std::string(e.what()) + "\n";
        }
        EXPECT_EQ(text::is_valid_utf8(s), got.ends_with("ok\n")) << s;
    }
    EXPECT_EQ(got, expected);
}

// The reader every decoding helper shares checks the shape of a sequence only: a byte that
// starts no whole sequence is one U+FFFD and the next byte is read on its own; a whole
// sequence reads as the value it spells, overlong or not.
TEST(Text, BadSequencesReadOneByteAtATime) {
    constexpr char32_t R = 0xFFFD;
    struct Case {
        std::string bytes;
        std::u32string reads;
        std::vector<size_t> starts;  // where each code point starts
    };
    const Case cases[] = {
        {"\x80", {R}, {0}},                                       // a stray continuation byte
        {"\xC3", {R}, {0}},                                       // a lead cut by the end
        {"\xC3(", {R, '('}, {0, 1}},                             // a lead without its continuation
        {"\xE2\x80(", {R, R, '('}, {0, 1, 2}},                    // cut short before a character
        {"\xF0\x9F\x98", {R, R, R}, {0, 1, 2}},
        {"\xF8\x88\x80\x80\x80", {R, R, R, R, R}, {0, 1, 2, 3, 4}},  // no five-byte forms
        {"\xFF\xFE", {R, R}, {0, 1}},
        {"a\xC3\xA9\x80", {'a', 0xE9, R}, {0, 1, 3}},              // a whole character, then a stray byte
        {"\xC0\xA0", {' '}, {0}},                                  // overlong
        {"\xED\xA0\x80", {0xD800}, {0}},                           // a surrogate
        {"\xF4\x90\x80\x80", {0x110000}, {0}},                     // past U+10FFFF
        {"\xF0\x9F\x98\x80", {0x1F600}, {0}},                       // well-formed
    };
    for (const auto& c : cases) {
        std::u32string reads;
        std::vector<size_t> starts;
        for (size_t i = 0; i < c.bytes.size();) {
            starts.push_back(i);
            reads.push_back(text::next_code_point(c.bytes, i));
        }
        EXPECT_EQ(reads, c.reads) << c.bytes;
        EXPECT_EQ(starts, c.starts) << c.bytes;
        EXPECT_EQ(text::decode(c.bytes), c.reads) << c.bytes;
        EXPECT_EQ(text::length(c.bytes), c.reads.size()) << c.bytes;
        // Read backwards from the end, the last code point is the same.
        size_t end = c.bytes.size();
        EXPECT_EQ(text::prev_code_point(c.bytes, 0, end), c.reads.back()) << c.bytes;
        EXPECT_EQ(end, c.starts.back()) << c.bytes;
        // Strictly read, only the sequences Python decodes are whole.
        char32_t cp = 0;
        const bool strict = text::is_valid_utf8(c.bytes);
        EXPECT_EQ(text::well_formed_length(c.bytes, 0, cp) == c.bytes.size(), strict) << c.bytes;
    }
}

TEST(Text, CharacterBoundariesAndCutTails) {
    const std::string s = "a\xC3\xA9\xE2\x82\xAC";  // a, é, €
    const size_t floors[] = {0, 1, 1, 3, 3, 3, 6, 6};
    const size_t ceils[] = {0, 1, 3, 3, 6, 6, 6, 7};
    for (size_t i = 0; i <= s.size() + 1; ++i) {
        EXPECT_EQ(text::floor_char_boundary(s, i), floors[i]) << i;
        EXPECT_EQ(text::ceil_char_boundary(s, i), ceils[i]) << i;
    }
    // Bytes at the end that start a character whose rest is still to come.
    const std::pair<std::string, size_t> tails[] = {
        {"ab", 0}, {"a\xC3", 1}, {"a\xC3\xA9", 0}, {"\xE2\x82", 2}, {"\xF0\x9F\x98", 3},
        {"\xF0\x9F\x98\x80", 0}, {"\x82\xAC", 0}, {"", 0},
    };
    for (const auto& [bytes, cut] : tails) EXPECT_EQ(text::cut_tail_length(bytes), cut) << bytes;
}

// Every operation on a table of strings, against the same str methods in CPython.
TEST(Text, StringOperationsMatchPython) {
    std::vector<std::string> inputs = {"",
                                       "  plain ascii  ",
                                       "\x1c\x1d\x1e\x1f mid \u0085",
                                       "\u00a0\u2003 nbsp and em \u3000\u200b",
                                       "a\r\nb\rc\nd\u2028e\u2029f\x0b\x0cg\x1ch\u0085i\n",
                                       "Straße ǅemal ΟΔΟΣ İstanbul ﬁ ß",
                                       "naïve café 日本語 😀 x",
                                       "١٢٣ ²³ ½ Ⅻ 12",
                                       "a,b,,c,",
                                       "tab\tsep\tz"};
    std::string code = R"(
import json, sys
out = []
for s in json.loads(sys.stdin.read()):
    out.append({
        "strip": [s.strip(), s.lstrip(), s.rstrip(), s.strip(" ,a")],
        "split": [s.split(), s.split(","), s.split(",", 1), s.split(", "), s.splitlines(), s.splitlines(True)],
        "case": [s.upper(), s.lower(), s.casefold()],
        "is": [s.isdecimal(), s.isdigit(), s.isalpha(), s.isalnum(), [c.isspace() for c in s], [c.isprintable() for c in s]],
        "len": [len(s), s[2:7], s[-3:], s[:-2], s[5:2]],
        "replace": [s.replace("a", "<>"), s.replace("", "|")],
    })
print(json.dumps(out))
)";
    Value expected = pyjson::loads(qavo::testing::run_python(code, pyjson::dumps(Value(inputs))));
    for (size_t i = 0; i < inputs.size(); ++i) {
        const std::string& s = inputs[i];
        std::u32string cps = text::decode(s);
        Value spaces = Value::array(), printable = Value::array();
        for (char32_t c : cps) {
            spaces.push_back(text::is_space(c));
            printable.push_back(text::is_printable(c));
        }
        Value got = {
            {"strip", {text::strip(s), text::lstrip(s), text::rstrip(s), text::strip_chars(s, U" ,a")}},
            {"split", {text::split_whitespace(s), text::split(s, ","), text::split(s, ",", 1), text::split(s, ", "),
                       text::splitlines(s), text::splitlines(s, true)}},
            {"case", {text::upper(s), text::lower(s), text::casefold(s)}},
            {"is", {text::is_decimal(s), text::is_digit(s), text::is_alpha(s), text::is_alnum(s), spaces, printable}},
            {"len", {text::length(s), text::slice(s, 2, 7), text::slice(s, -3, 1LL << 40), text::slice(s, 0, -2),
                     text::slice(s, 5, 2)}},
            {"replace", {text::replace_all(s, "a", "<>"), text::replace_all(s, "", "|")}},
        };
        for (const auto& [key, value] : expected[i].items())
            EXPECT_EQ(pyjson::dumps(got[key]), pyjson::dumps(value)) << key << " of " << pyjson::dumps(s);
    }
}

TEST(Text, SplitRejectsAnEmptySeparator) {
    EXPECT_THROW(text::split("abc", ""), qavo::support::ValueError);
}

TEST(Text, MalformedBytesCountAsOneCodePointEach) {
    for (std::string s : {"a\xff" "b", "\x80\x80", "x\xe2\x82" "y", "\xf0\x9f\x98"}) {
        EXPECT_EQ(text::length(s), text::decode(s).size()) << s;
        EXPECT_EQ(text::slice(s, 0, 1LL << 40), s);
    }
}

TEST(Text, AsciiLowerLeavesOtherBytesAsTheyAre) {
    EXPECT_EQ(text::ascii_lower("Content-Type: TEXT/Html; \xC3\x80\xC3\x89 @[`{"), "content-type: text/html; \xC3\x80\xC3\x89 @[`{");
    EXPECT_EQ(text::ascii_lower(""), "");
}
