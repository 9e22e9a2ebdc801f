// The direct JSON reader against nlohmann's own parse: the same values, types and errors.
#include <gtest/gtest.h>

#include <cstring>
#include <optional>
#include <random>
#include <string>
#include <string_view>
#include <vector>

#include "support/value_read.hpp"

using qavo::support::read_value;
using qavo::support::Value;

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

// Empty when the reader gives for `text` exactly what nlohmann's parse gives.
std::string disagreement(const std::string& text) {
    const Outcome fast = outcome([&] { return read_value(text); });
    const Outcome parsed = outcome([&] { return Value::parse(text.begin(), text.end()); });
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
        "1" + std::string(400, '0') + "e-400", "0." + std::string(340, '0') + "1e340", "1" + std::string(320, '0'),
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
