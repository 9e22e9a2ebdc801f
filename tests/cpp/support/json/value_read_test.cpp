// The direct JSON reader against nlohmann's own parse and Python's json (the same values, types
// and errors), and the stores' writer against nlohmann's dump and Python's dict.update.
#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
#include <optional>
#include <random>
#include <string>
#include <string_view>
#include <vector>

#include "support/json/pyfmt.hpp"
#include "support/json/pyjson.hpp"
#include "support/json/value_read.hpp"
#include "support/json/value_write.hpp"
#include "test_support.hpp"

using qavo::support::big_integer;
using qavo::support::patched_object_text;
using qavo::support::read_value;
using qavo::support::Value;
using qavo::support::write_value;

namespace {

// What reading a text gives: a value, or the exception's text (nlohmann's texts name its kind
// and id, so equal texts mean the same error).
struct Outcome {
    std::optional<Value> value;
    std::string error;
};

template <class Read>
Outcome outcome(Read read) {
    try {
        return {read(), {}};
    } catch (const Value::exception& e) {
        return {std::nullopt, e.what()};
    }
}

// A value as text even where it holds bytes that are not UTF-8.
std::string shown(const Value& v) { return v.dump(-1, ' ', false, Value::error_handler_t::replace); }

// Empty when both are the same value, down to the type of every number, the bits of every
// float and the order of every key; else where they differ.
std::string difference(const Value& a, const Value& b, const std::string& at = "$") {
    if (a.type() != b.type()) return at + ": " + a.type_name() + " (" + std::to_string(int(a.type())) + ") vs " +
                                      b.type_name() + " (" + std::to_string(int(b.type())) + ")";
    switch (a.type()) {
        case Value::value_t::object: {
            if (a.size() != b.size()) return at + ": " + std::to_string(a.size()) + " vs " + std::to_string(b.size()) + " keys";
            auto ia = a.items().begin();
            auto ib = b.items().begin();
            for (; ia != a.items().end(); ++ia, ++ib) {
                if (ia.key() != ib.key()) return at + ": key '" + ia.key() + "' vs '" + ib.key() + "'";
                if (auto d = difference(ia.value(), ib.value(), at + "." + ia.key()); !d.empty()) return d;
            }
            return {};
        }
        case Value::value_t::array: {
            if (a.size() != b.size()) return at + ": " + std::to_string(a.size()) + " vs " + std::to_string(b.size()) + " items";
            for (size_t i = 0; i < a.size(); ++i)
                if (auto d = difference(a[i], b[i], at + "[" + std::to_string(i) + "]"); !d.empty()) return d;
            return {};
        }
        case Value::value_t::number_float: {
            const double x = a.get<double>(), y = b.get<double>();
            return std::memcmp(&x, &y, sizeof x) == 0 ? std::string() : at + ": " + shown(a) + " vs " + shown(b);
        }
        default: return a == b ? std::string() : at + ": " + shown(a) + " vs " + shown(b);
    }
}

// nlohmann's own parse, but keeping an integer past 64 bits whole (as its digits), as the reader
// does: its DOM builder with that one step changed.
class WholeIntegers : public nlohmann::detail::json_sax_dom_parser<Value> {
public:
    using json_sax_dom_parser::json_sax_dom_parser;
    bool number_float(double v, const std::string& text) {
        if (text.find_first_of(".eE") == std::string::npos) {
            Value::binary_t digits(std::vector<std::uint8_t>(text.begin(), text.end()), qavo::support::kBigIntegerSubtype);
            return binary(digits);
        }
        return json_sax_dom_parser::number_float(v, text);
    }
};

Value parse(const std::string& text) {
    Value out;
    WholeIntegers builder(out);
    Value::sax_parse(text.begin(), text.end(), &builder);
    return out;
}

// Empty when the reader gives for `text` exactly what nlohmann's parse gives (integers past 64
// bits kept whole).
std::string disagreement(const std::string& text) {
    const Outcome fast = outcome([&] { return read_value(text); });
    const Outcome parsed = outcome([&] { return parse(text); });
    if (fast.value.has_value() != parsed.value.has_value())
        return fast.value ? "read " + shown(*fast.value) + ", parse threw " + parsed.error
                          : "read threw " + fast.error + ", parse gave " + shown(*parsed.value);
    if (!fast.value) return fast.error == parsed.error ? std::string() : fast.error + " vs " + parsed.error;
    if (auto d = difference(*fast.value, *parsed.value); !d.empty()) return d;
    if (shown(*fast.value) != shown(*parsed.value)) return "dump " + shown(*fast.value) + " vs " + shown(*parsed.value);
    return {};
}

}  // namespace

TEST(ValueRead, AgreesWithParseOnEveryForm) {
    const std::vector<std::string> texts = {
        // What a store holds, and plain shapes.
        R"({"source":"generated_60.pdf","source_type":"pdf","file_id":"file_60","chunk_id":"chunk_2404","order":5.0,"page_number":3,"legislation_type":"UU","regulation_number":"11","regulation_year":2008,"article":"5","section_type":"body"})",
        "{}", "[]", "{\"a\":{}}", "[[]]", R"({"a":{"b":[1,{"c":[null,true,false]}],"d":{}},"e":[]})",
        "\"\"", "\"plain\"", "0", "true", "false", "null", "[1,\"two\",3.5,null]",
        // Escapes, non-ASCII, invalid UTF-8 and control characters.
        R"({"a":"line\nbreak","b":"quote \" slash \\ \/","c":"\u00e9\ud83d\ude00","d":"\u0000"})",
        "\"\\ud83d\"", "\"\\x\"", "\"\\u12\"",
        "{\"caf\xc3\xa9\":\"\xe6\x97\xa5\xe6\x9c\xac \xf0\x9f\x98\x80\"}", "\"\xff\"", "\"\xc3\"", "\"\xed\xa0\x80\"",
        "\"\xc0\xaf\"", "\"\xf4\x90\x80\x80\"", "\"tab\there\"", "\"a\x01\"", "\"nl\nin\"", "\"del \x7f\"",
        // Every escape, surrogates paired and alone, hex digits of either case, and UTF-8 that is
        // overlong, a surrogate, past U+10FFFF or cut short; a key met again spelt another way.
        R"("a\"b\\c\/d\be\ff\ng\rh\ti")", R"("\uABCD\uabcd\u00E9\uD83D\uDE00")", R"("\uDC00")", R"("\uD83D\u0041")",
        // Escapes and UTF-8 at the edges of each length of UTF-8: one, two, three and four bytes.
        R"(["\u007F","\u0080","\u07FF","\u07ff","\u0800","\uFFFF","\uD800\uDC00","\uDBFF\uDFFF"])",
        "[\"\x7f\",\"\xc2\x80\",\"\xdf\xbf\",\"\xe0\xa0\x80\",\"\xef\xbf\xbf\",\"\xf0\x90\x80\x80\",\"\xf4\x8f\xbf\xbf\"]",
        R"("\uD83Dx")", R"("\uD83D\")", R"("\uD83D\u")", R"("\u00")", R"("\uZZZZ")", R"("end\)",
        "\"\xe0\x80\xaf\"", "\"\xf0\x80\x80\x80\"", "\"\xf0\x9f\x98\"", "\"\xf0\x9f\x98", "\"\xe2\x82\"", "\"\xf5\x80\x80\x80\"",
        "\"\xed\x9f\xbf\xee\x80\x80\xf4\x8f\xbf\xbf\"", "\"\x80\"", "\"\xbf\"",
        "{\"k\xc3\xa9y\":1,\"k\\u00e9y\":2,\"k\\u00E9y\":[3]}", "{\"\\u0000\":1,\"\\u0000\":2}",
        std::string("\"nul\0\"", 6), std::string("[1]\0", 4), "\xef\xbb\xbf{}", "\xef\xbb\xbf",
        // Duplicated keys: nlohmann keeps the first place and the last value.
        R"({"a":1,"b":2,"a":3})", R"({"a":{"x":1},"a":[2],"b":null,"a":"last"})", R"({"k":1,"k":2})",
        // Integers at and past the limits of 64 bits, signed and unsigned.
        "9223372036854775807", "9223372036854775808", "18446744073709551615", "18446744073709551616",
        "-9223372036854775808", "-9223372036854775809", "99999999999999999999999", "-99999999999999999999999",
        "[-1,0,1,-0]", "-0", "-0.0", "0.0", "0.1", "-0.1", "1E5", "1e5", "1e+5", "1E-5", "2.5e-3", "1.0e0",
        "1e400", "-1e400", "1e-400", "4.9e-324", "2.4703282292062327e-324", "2.2250738585072011e-308",
        "1.7976931348623157e308", "1.7976931348623159e308", "0.30000000000000000000000000000000000001",
        "3.14159265358979323846264338327950288419716939937510582097494459230781640628620899",
        "123456789012345678901234567890e-30", "[0.1,0.2,0.30000000000000004]",
        // Halfway between two doubles, and a hair past it: long mantissas must round correctly.
        "9007199254740993.0", "9007199254740993.000000000000000000000000000000000001", "9007199254740995.0",
        "1" + std::string(400, '0') + "e-400", "0." + std::string(340, '0') + "1e340", "1" + std::string(320, '0') + ".0",
        // Number forms JSON refuses.
        "01", "-01", "00", "1.", ".5", "-", "-.5", "+1", "1e", "1e+", "0x10", "1.5e3.2", "NaN", "Infinity",
        "-Infinity", "[01]", "{\"a\":01}", "1 2",
        // Trailing garbage and literals.
        "{} x", "[1]]", "{}}", "truex", "tru", "nul", "True", "[true false]", "{\"a\" 1}", "{\"a\":1,}", "[1,]",
        "{1:2}", "{'a':1}", "[1,,2]", "{\"a\":1 \"b\":2}", "// c\n{}", "{}/**/",
        // Whitespace everywhere, and what JSON does not count as whitespace.
        " \t\r\n{ \"a\" \n:\t[ 1 ,\r\n 2 ] , \"b\" : { } } \n\t", "  7  ", "\x0b{}", "\x0c[]", "[\xc2\xa0]",
        // Empty and truncated texts.
        "", " ", "{", "[", "\"", "{\"a\"", "{\"a\":", "{\"a\":1", "{\"a\":1,", "[1,", "[1", "\"abc",
        "{\"source\":\"generated_60.pdf\",\"order\":5.", "-", "1e-",
    };
    for (const std::string& text : texts) EXPECT_EQ(disagreement(text), "") << "text: " << text;
}

TEST(ValueRead, DeepNestingIsReadAsParseReadsIt) {
    for (int depth : {1, 63, 64, 65, 100, 5000}) {
        const std::string arrays = std::string(depth, '[') + "1" + std::string(depth, ']');
        EXPECT_EQ(disagreement(arrays), "") << "depth " << depth;
        std::string objects;
        for (int i = 0; i < depth; ++i) objects += "{\"k\":";
        objects += "null" + std::string(depth, '}');
        EXPECT_EQ(disagreement(objects), "") << "depth " << depth;
        EXPECT_EQ(disagreement(arrays.substr(0, arrays.size() - 1)), "") << "depth " << depth << ", cut";
    }
    // Deeper than any stack would hold if each level took a call (comparing and dumping
    // recurse, so the value is walked here by hand).
    constexpr int kDeep = 500000;
    const std::string deep = std::string(kDeep, '[') + "1" + std::string(kDeep, ']');
    const Value read = read_value(deep);
    const Value* at = &read;
    for (int i = 0; i < kDeep && at->is_array() && at->size() == 1; ++i) at = &(*at)[0];
    EXPECT_EQ(at->dump(), "1");
    EXPECT_THROW(read_value(deep.substr(0, deep.size() - 1)), Value::parse_error);
}

namespace {

// Random JSON texts: mostly valid, with the forms the reader leaves to nlohmann mixed in.
class TextMaker {
public:
    explicit TextMaker(uint64_t seed) : rng_(seed) {}

    // Every other text is plain (the forms a store holds, which the reader takes itself); the
    // rest mix in escapes, bytes past ASCII, control characters and numbers JSON refuses.
    std::string text() {
        plain_ = !plain_;
        std::string out;
        space(out);
        value(out, 0);
        space(out);
        return out;
    }

    // A valid text cut short, or with one byte changed, added or taken away.
    std::string damaged(std::string text) {
        static const std::string kBytes = std::string("{}[],:\"\\0123456789-+.eEtrufalsn x\t\n\x01\x7f\x80\xc3\xff", 39);
        if (text.empty()) return text;
        const size_t at = pick(text.size());
        switch (pick(4)) {
            case 0: text.resize(at); break;
            case 1: text[at] = kBytes[pick(kBytes.size())]; break;
            case 2: text.insert(text.begin() + at, kBytes[pick(kBytes.size())]); break;
            default: text.erase(at, 1); break;
        }
        return text;
    }

private:
    std::mt19937_64 rng_;
    bool plain_ = false;

    size_t pick(size_t n) { return std::uniform_int_distribution<size_t>(0, n - 1)(rng_); }
    bool chance(int percent) { return pick(100) < size_t(percent); }

    void space(std::string& out) {
        static const char* kSpaces[] = {"", "", "", " ", "\n", "\t", "\r\n", "  "};
        out += kSpaces[pick(8)];
    }

    void digits(std::string& out, size_t count) {
        for (size_t i = 0; i < count; ++i) out += char('0' + pick(10));
    }

    void number(std::string& out) {
        static const char* kEdges[] = {"18446744073709551615", "18446744073709551616", "9223372036854775807",
                                       "9223372036854775808", "-9223372036854775808", "-9223372036854775809",
                                       "1e400", "-1e400", "1e-400", "4.9e-324", "-0", "-0.0", "0.1", "5.0",
                                       "2.2250738585072011e-308", "1.7976931348623157e308"};
        if (chance(10)) {
            out += kEdges[pick(std::size(kEdges))];
            return;
        }
        if (chance(30)) out += '-';
        if (chance(15)) {
            out += '0';
            if (!plain_ && chance(20)) digits(out, 1);
        }
        else {
            out += char('1' + pick(9));
            digits(out, pick(chance(20) ? 25 : 6));
        }
        if (chance(40)) {
            out += '.';
            digits(out, 1 + pick(chance(20) ? 30 : 4));
        }
        if (chance(25)) {
            out += "eE"[pick(2)];
            if (chance(50)) out += "+-"[pick(2)];
            digits(out, 1 + pick(3));
        }
    }

    void string(std::string& out) {
        static const char* kRare[] = {"\\n", "\\\"", "\\\\", "\\/", "\\u00e9", "\\ud83d\\ude00", "\xc3\xa9",
                                      "\xf0\x9f\x98\x80", "\x01", "\x7f", "\xff", "\\u0000", "\t"};
        out += '"';
        const size_t length = pick(12);
        for (size_t i = 0; i < length; ++i) {
            if (!plain_ && chance(4)) out += kRare[pick(std::size(kRare))];
            else {
                const char c = char(0x20 + pick(0x5f));
                out += plain_ && (c == '"' || c == '\\') ? 'q' : c;
            }
        }
        // A quote or backslash drawn above ends the string early or escapes the next byte: both
        // are forms worth reading too.
        out += '"';
    }

    void key(std::string& out) {
        static const char* kKeys[] = {"\"a\"", "\"b\"", "\"source\"", "\"order\"", "\"page_number\"", "\"a\""};
        if (chance(20)) string(out);
        else out += kKeys[pick(std::size(kKeys))];
    }

    void value(std::string& out, int depth) {
        // Mostly an object at the top, as a record's metadata is.
        const size_t kind = depth == 0 && chance(70) ? 5 : pick(depth < 4 ? 7 : 5);
        switch (kind) {
            case 0: string(out); break;
            case 1:
            case 2: number(out); break;
            case 3: out += (const char*[]){"true", "false", "null"}[pick(3)]; break;
            case 4: string(out); break;
            case 5: {
                out += '{';
                const size_t n = pick(depth == 0 ? 12 : 6);
                for (size_t i = 0; i < n; ++i) {
                    if (i) out += ',';
                    space(out);
                    key(out);
                    space(out);
                    out += ':';
                    space(out);
                    value(out, depth + 1);
                    space(out);
                }
                out += '}';
                break;
            }
            default: {
                out += '[';
                const size_t n = pick(5);
                for (size_t i = 0; i < n; ++i) {
                    if (i) out += ',';
                    space(out);
                    value(out, depth + 1);
                    space(out);
                }
                out += ']';
                break;
            }
        }
    }
};

}  // namespace

TEST(ValueRead, AgreesWithParseOnRandomAndDamagedTexts) {
    TextMaker maker(20261215);
    int read = 0, failed = 0;
    for (int i = 0; i < 20000; ++i) {
        const std::string text = maker.text();
        for (const std::string& t : {text, maker.damaged(text), maker.damaged(maker.damaged(text))}) {
            ++read;
            const std::string d = disagreement(t);
            if (!d.empty() && ++failed <= 10) ADD_FAILURE() << d << "\ntext: " << t << "\n";
        }
    }
    EXPECT_EQ(failed, 0) << "of " << read << " texts";
}

// Objects of many keys, some met again, read on both roads (plain text, and text with an escape,
// which nlohmann's parser reads): the same keys in the same places, each with its last value.
TEST(ValueRead, ObjectsOfManyKeysKeepTheFirstPlaceAndTheLastValue) {
    for (const std::string& tail : {std::string("plain"), std::string("esc\\u00e9aped")}) {
        for (int keys : {15, 16, 17, 40, 5000}) {
            std::string text = "{";
            for (int i = 0; i < keys; ++i) text += "\"k" + std::to_string(i % (keys / 3 + 1)) + "\":" + std::to_string(i) + ",";
            text += "\"nested\":{\"a\":1,\"a\":[2]},\"last\":\"" + tail + "\"}";
            EXPECT_EQ(disagreement(text), "") << keys << " keys, " << tail;
        }
    }
}

// Nesting past the bound a caller sets is refused on both roads, as soon as it is met; up to it,
// the value is read as parse reads it.
TEST(ValueRead, RefusesNestingPastTheBoundItIsGiven) {
    for (const std::string& inner : {std::string("1"), std::string("\"\\u00e9\"")}) {
        for (size_t depth : {size_t(3), size_t(64), size_t(65), qavo::support::kMaxReadDepth}) {
            const std::string arrays = std::string(depth, '[') + inner + std::string(depth, ']');
            EXPECT_EQ(read_value(arrays, depth), Value::parse(arrays)) << depth;
            EXPECT_THROW(read_value("[" + arrays + "]", depth), qavo::support::RecursionError) << depth;
            std::string objects;
            for (size_t i = 0; i <= depth; ++i) objects += "{\"k\":";
            objects += inner + std::string(depth + 1, '}');
            EXPECT_THROW(read_value(objects, depth), qavo::support::RecursionError) << depth;
        }
    }
    // A text far deeper is refused without being read to its end.
    const std::string deep = std::string(100000, '[') + std::string(100000, ']');
    EXPECT_THROW(read_value(deep, qavo::support::kMaxReadDepth), qavo::support::RecursionError);
}

// Integers past 64 bits, as Python's json and other programs write them: kept whole on both of
// the reader's roads (read directly, and by nlohmann's parser past 64 levels of nesting), and
// written back as the same digits.
TEST(ValueRead, KeepsIntegersPastSixtyFourBitsWhole) {
    for (const std::string& digits : std::vector<std::string>{"18446744073709551616", "-9223372036854775809",
                                                               "1180591620717411303424", "-1180591620717411303424",
                                                               "1" + std::string(320, '0'), "9" + std::string(5000, '7')}) {
        for (size_t depth : {size_t(0), size_t(1), size_t(70)}) {
            const std::string text = std::string(depth, '[') + digits + std::string(depth, ']');
            const Value read = read_value(text);
            const Value* at = &read;
            for (size_t i = 0; i < depth; ++i) at = &(*at)[0];
            ASSERT_TRUE(qavo::support::is_big_integer(*at)) << digits << " at depth " << depth;
            EXPECT_EQ(qavo::support::big_integer_digits(*at), digits);
            EXPECT_EQ(qavo::support::write_value(read), text);
            EXPECT_EQ(qavo::support::pyjson::dumps_compact(read), text);
        }
    }
    // Past a double's range, where nlohmann's parser refuses the number, deeper than the direct
    // reader goes: read with a stack of its own, as parse reads the rest.
    std::string deep;
    for (int i = 0; i < 80; ++i) deep += i % 2 ? R"({"k":1,"e":"\u00e9\n","k":)" : R"([true,-0.5,"x",)";
    deep += "null";
    for (int i = 79; i >= 0; --i) deep += i % 2 ? "}" : "]";
    const std::string huge = "-" + std::string(400, '9');
    for (const std::string& bom : {std::string(), std::string("\xEF\xBB\xBF")}) {
        Value expected = parse(bom + R"({"deep":)" + deep + R"(,"n":0,"deep":)" + deep + "}");
        expected["n"] = big_integer(huge);
        EXPECT_EQ(read_value(bom + R"({"deep":)" + deep + R"(,"n":)" + huge + R"(,"deep":)" + deep + "}"), expected);
    }
    EXPECT_THROW(read_value("[" + deep + "," + huge + "]", 80), qavo::support::RecursionError);
    EXPECT_THROW(read_value("[" + deep + "," + huge + ",1e400]"), Value::out_of_range);
    EXPECT_THROW(read_value("[" + deep + "," + huge + ",]"), Value::out_of_range);
    // Python's text forms of one.
    const Value big = read_value("[-1180591620717411303424, 18446744073709551616]");
    EXPECT_EQ(qavo::support::pyfmt::repr(big), "[-1180591620717411303424, 18446744073709551616]");
    EXPECT_EQ(qavo::support::pyfmt::format("%d|%5s|%r|%.1f", {big[1], big[0], big[1], big[1]}),
              "18446744073709551616|-1180591620717411303424|18446744073709551616|18446744073709551616.0");
    EXPECT_EQ(qavo::support::pyfmt::type_name(big[0]), "int");
    // The integers that fit keep their types.
    EXPECT_TRUE(read_value("18446744073709551615").is_number_unsigned());
    EXPECT_TRUE(read_value("-9223372036854775808").is_number_integer());
    EXPECT_TRUE(read_value("1180591620717411303424.0").is_number_float());
    EXPECT_TRUE(read_value("1180591620717411303424e0").is_number_float());
}

// Records as other programs write them, read as Python's json.loads reads them: each value, its
// type, the bits of each float and the order of each key (compared through the Python-compatible
// writer, whose bytes equal Python's json.dumps of equal values).
TEST(ValueRead, ReadsTrickyRecordsAsPythonDoes) {
    std::string deep;
    for (int i = 0; i < 899; ++i) deep += "{\"k\":";
    deep += "1" + std::string(899, '}');
    const std::vector<std::string> texts = {
        R"({"nul":"a\u0000b","pair":"\ud83d\ude00","raw":"😀 é 日本","slash":"a\/b\\c"})",
        R"({"edges":["\u007f","\u0080","\u07FF","\u0800","\uffff","߿","ࠀ"]})",
        R"({"big":1180591620717411303424,"low":-9223372036854775809,"past":18446744073709551616,"top":18446744073709551615,"bottom":-9223372036854775808})",
        R"({"max":1e308,"tiny":5e-324,"neg":-0.0,"one":1.0,"int":1,"exp":1E2,"under":1e-400,"long":0.30000000000000004})",
        R"({"k":1,"k":2,"a":[1],"k":{"x":3}})",
        R"({"\"quoted\"":1,"back\\slash":2,"":3,"caf\u00e9":4,"café":5})",
        " \t{\n\"spaced\" :\r\n[ 1 , 2 ] , \"x\":{ }\n}\t ",
        R"({"s":")" + std::string(1 << 20, 'x') + "\"}",
        deep,
    };
    const std::string code = R"(
import json, sys
for line in sys.stdin.read().split("\x1e"):
    print(json.dumps(json.dumps(json.loads(line), separators=(",", ":"))))
)";
    std::string input;
    for (const std::string& t : texts) input += (input.empty() ? "" : "\x1e") + t;
    const std::string out = qavo::testing::run_python(code, input);
    size_t start = 0;
    for (const std::string& t : texts) {
        const size_t end = out.find('\n', start);
        const std::string expected = qavo::support::pyjson::loads(out.substr(start, end - start)).get<std::string>();
        start = end + 1;
        EXPECT_EQ(qavo::support::pyjson::dumps_compact(read_value(t, qavo::support::kMaxReadDepth)), expected)
            << t.substr(0, 200);
    }
}

// Without an integer past 64 bits, the text is nlohmann's dump, to the byte (stores written
// before keep their rows); with one, the same text with the integer's digits in its place.
TEST(ValueWrite, WritesAsNlohmannDoesWithIntegersOfAnySize) {
    const std::vector<Value> plain = {
        read_value(R"({"a":[1,-2,18446744073709551615,1.5,1e16,-0.0,null,true],"caf\u00e9":"\u0001\u007f\"\\","":{}})"),
        Value(std::nan("")), Value("text"), Value::array(), Value::binary({1, 2, 3}),
    };
    for (const Value& v : plain) {
        EXPECT_EQ(write_value(v), v.dump());
        EXPECT_EQ(write_value(v, Value::error_handler_t::replace), v.dump(-1, ' ', false, Value::error_handler_t::replace));
    }
    const Value bad = Value{{"k", "a\xff"}};
    EXPECT_THROW(write_value(bad), Value::type_error);
    EXPECT_EQ(write_value(bad, Value::error_handler_t::replace), bad.dump(-1, ' ', false, Value::error_handler_t::replace));

    Value big = read_value(R"({"q\"k":[1,{"n":1180591620717411303424}],"f":0.5,"s":"é","m":-9223372036854775809})");
    EXPECT_EQ(write_value(big), R"({"q\"k":[1,{"n":1180591620717411303424}],"f":0.5,"s":"é","m":-9223372036854775809})");
    EXPECT_EQ(write_value(big_integer("-18446744073709551616")), "-18446744073709551616");
    big["bad"] = "\xff";
    EXPECT_THROW(write_value(big), Value::type_error);
}

// A patch sets its members in the object's text as dict.update sets them on json.loads of it;
// every byte of the members it does not name stays as it was (spacing, escapes, number forms,
// a key met twice).
TEST(ValueWrite, PatchesAnObjectsTextAsDictUpdateAndKeepsTheRestByteForByte) {
    struct Case {
        std::string stored;
        Value patch;
        std::string expected;
    };
    const std::vector<Case> cases = {
        {R"({"n": 1180591620717411303424, "s": "a\/b", "f": 1E2, "u": "\u00e9"})", Value{{"other_key", 7}},
         R"({"n": 1180591620717411303424, "s": "a\/b", "f": 1E2, "u": "\u00e9","other_key":7})"},
        {R"({"a":1,"b":[1,{"c":"}]\"{"}],"a":2,"d":{},"a":3})", Value{{"a", "x"}},
         R"({"a":"x","b":[1,{"c":"}]\"{"}],"d":{}})"},
        {R"({"a":1,"b":2,"b":3})", Value{{"a", Value::array({big_integer("99999999999999999999")})}},
         R"({"a":[99999999999999999999],"b":2,"b":3})"},
        {R"({"\u0061":1,"b":2})", Value{{"a", nullptr}, {"new", Value{{"x", 1}}}}, R"({"\u0061":null,"b":2,"new":{"x":1}})"},
        {"{}", Value{{"k", "v"}, {"é", 1}}, R"({"k":"v","é":1})"},
        {" \n{ }\t", Value{{"k", 1}}, " \n{ \"k\":1}\t"},
        {"\xEF\xBB\xBF{\"a\" :\t-0.0 , \"b\":true}", Value{{"b", false}}, "\xEF\xBB\xBF{\"a\" :\t-0.0 , \"b\":false}"},
        {R"({"deep":[[[[{"]":"["}]]]],"last":1})", Value{{"last", 2}}, R"({"deep":[[[[{"]":"["}]]]],"last":2})"},
    };
    std::string python = "import json, sys\nfor line in sys.stdin.read().split('\\x1e'):\n"
                         "    stored, patch = json.loads(line)\n"
                         "    d = json.loads(stored.encode('utf-8').decode('utf-8-sig'))\n"
                         "    d.update(json.loads(patch))\n"
                         "    print(json.dumps(json.dumps(d)))\n";
    std::string input;
    for (const Case& c : cases) {
        EXPECT_EQ(patched_object_text(c.stored, c.patch), c.expected) << c.stored;
        input += (input.empty() ? "" : "\x1e") +
                 qavo::support::pyjson::dumps(Value::array({c.stored, qavo::support::pyjson::dumps(c.patch)}));
    }
    const std::string out = qavo::testing::run_python(python, input);
    size_t start = 0;
    for (const Case& c : cases) {
        const size_t end = out.find('\n', start);
        const std::string updated = qavo::support::pyjson::loads(out.substr(start, end - start)).get<std::string>();
        start = end + 1;
        EXPECT_EQ(qavo::support::pyjson::dumps(read_value(patched_object_text(c.stored, c.patch))), updated) << c.stored;
    }
    EXPECT_THROW(patched_object_text("[1]", Value{{"k", 1}}), qavo::support::ValueError);
}
