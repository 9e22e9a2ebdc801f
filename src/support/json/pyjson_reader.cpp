// JSON reader with the rules and error texts of Python's json.loads.
#include <clocale>
#include <cmath>
#include <cstdlib>
#include <cstring>
#include <charconv>
#include <locale.h>
#include <unordered_map>

#include "support/core/errors.hpp"
#include "support/json/pyjson.hpp"
#include "support/system/fs.hpp"
#include "support/system/stack.hpp"
#include "support/text/text.hpp"

namespace qavo::support::pyjson {
namespace {

// strtod in the "C" locale, whatever the process locale is.
double c_strtod(const std::string& s) {
    // The "C" locale is created once, on the first call, and kept for the life of the process.
    static locale_t c_locale = newlocale(LC_ALL_MASK, "C", static_cast<locale_t>(nullptr));
    // strtod_l needs a NUL-terminated text, which is why callers pass a std::string.
    return strtod_l(s.c_str(), nullptr, c_locale);
}

// Recursive-descent reader over `s_` with a byte index `i_`. Each step consumes what it reads and
// calls `fail` with Python's message text at the offending byte.
class Reader {
public:
    explicit Reader(std::string_view text) : s_(text) {}

    // The text must be exactly one value with optional whitespace around it; anything left over is
    // "Extra data".
    Value document() {
        skip_ws();
        Value v;
        value(v);
        skip_ws();
        if (i_ != s_.size()) fail("Extra data", i_);
        return v;
    }

private:
    [[noreturn]] void fail(const char* what, size_t at) const {
        // Python counts positions in code points.
        std::string_view before = s_.substr(0, at);
        size_t pos = text::length(before);
        size_t line = 1;
        size_t last_nl = std::string_view::npos;
        for (size_t k = 0; k < before.size(); ++k) {
            if (before[k] == '\n') {
                ++line;
                last_nl = k;
            }
        }
        size_t column = last_nl == std::string_view::npos ? pos + 1 : text::length(before.substr(last_nl + 1)) + 1;
        throw JSONDecodeError(std::string(what) + ": line " + std::to_string(line) + " column " + std::to_string(column) +
                              " (char " + std::to_string(pos) + ")");
    }

    // Only the four JSON whitespace characters are skipped; other bytes such as form feed end the
    // run.
    void skip_ws() {
        while (i_ < s_.size()) {
            char c = s_[i_];
            if (c != ' ' && c != '\t' && c != '\n' && c != '\r') break;
            ++i_;
        }
    }

    bool word(std::string_view w) {
        // compare clamps the count to what remains, so a literal cut off by the end of the text
        // does not match.
        if (s_.compare(i_, w.size(), w) == 0) {
            i_ += w.size();
            return true;
        }
        return false;
    }

    void value(Value& out) {
        // depth_ counts nested value calls, scalars included; object and array also check the
        // stack before going deeper.
        if (++depth_ > kMaxDepth) too_deep();
        if (i_ >= s_.size()) fail("Expecting value", i_);
        char c = s_[i_];
        switch (c) {
            case '"': {
                std::string str;
                string(str);
                out = std::move(str);
                break;
            }
            case '{': object(out); break;
            case '[': array(out); break;
            case 'n':
                if (!word("null")) fail("Expecting value", i_);
                out = nullptr;
                break;
            case 't':
                if (!word("true")) fail("Expecting value", i_);
                out = true;
                break;
            case 'f':
                if (!word("false")) fail("Expecting value", i_);
                out = false;
                break;
            case 'N':
                if (!word("NaN")) fail("Expecting value", i_);
                out = std::nan("");
                break;
            case 'I':
                if (!word("Infinity")) fail("Expecting value", i_);
                out = HUGE_VAL;
                break;
            default:
                // "-Infinity" is tried before the number branch because '-' also starts a number.
                if (c == '-' && s_.compare(i_, 9, "-Infinity") == 0) {
                    i_ += 9;
                    out = -HUGE_VAL;
                } else if (c == '-' || (c >= '0' && c <= '9')) {
                    number(out);
                } else {
                    fail("Expecting value", i_);
                }
        }
        --depth_;
    }

    static bool digit(char c) { return c >= '0' && c <= '9'; }

    // Consumes the longest valid number. A '.' or exponent with no digit after it is left unread,
    // so "1." reads 1 and the document then fails with "Extra data" at the '.'.
    void number(Value& out) {
        size_t start = i_;
        size_t k = i_;
        if (s_[k] == '-') ++k;
        if (k >= s_.size() || !digit(s_[k])) fail("Expecting value", start);
        // A leading zero takes only itself: "01" reads 0 and stops before the 1.
        if (s_[k] == '0') {
            ++k;
        } else {
            while (k < s_.size() && digit(s_[k])) ++k;
        }
        bool is_float = false;
        if (k + 1 < s_.size() && s_[k] == '.' && digit(s_[k + 1])) {
            is_float = true;
            k += 2;
            while (k < s_.size() && digit(s_[k])) ++k;
        }
        if (k < s_.size() && (s_[k] == 'e' || s_[k] == 'E')) {
            size_t e = k + 1;
            if (e < s_.size() && (s_[e] == '+' || s_[e] == '-')) ++e;
            if (e < s_.size() && digit(s_[e])) {
                is_float = true;
                k = e;
                while (k < s_.size() && digit(s_[k])) ++k;
            }
        }
        const char* b = s_.data() + start;
        const char* e = s_.data() + k;
        i_ = k;
        // Without a fraction or exponent the text is an integer. Non-negative values up to
        // INT64_MAX are stored signed and larger ones unsigned; 18446744073709551615 stays
        // unsigned and one more becomes a big integer.
        if (!is_float) {
            if (*b == '-') {
                std::int64_t v = 0;
                auto r = std::from_chars(b, e, v);
                if (r.ec == std::errc()) {
                    out = v;
                    return;
                }
            } else {
                std::uint64_t v = 0;
                auto r = std::from_chars(b, e, v);
                if (r.ec == std::errc()) {
                    if (v <= static_cast<std::uint64_t>(INT64_MAX)) out = static_cast<std::int64_t>(v);
                    else out = v;
                    return;
                }
            }
            // Beyond 64 bits: kept whole, as Python keeps it.
            out = big_integer(std::string_view(b, static_cast<size_t>(e - b)));
            return;
        }
        double d = 0;
        auto r = std::from_chars(b, e, d);
        // The copy gives strtod_l the NUL-terminated text it needs.
        if (r.ec != std::errc()) d = c_strtod(std::string(b, e));  // overflow to inf, underflow to 0
        out = d;
    }

    // Takes hex digits in either case.
    static int hex_value(char c) {
        if (c >= '0' && c <= '9') return c - '0';
        if (c >= 'a' && c <= 'f') return c - 'a' + 10;
        if (c >= 'A' && c <= 'F') return c - 'A' + 10;
        return -1;
    }

    // Four hex digits after "\u" at i_ (which points at the 'u'); -1 when malformed.
    long read_u(size_t at) const {
        if (at + 5 >= s_.size()) return -1;
        long v = 0;
        for (size_t k = at + 1; k < at + 5; ++k) {
            int h = hex_value(s_[k]);
            if (h < 0) return -1;
            v = v * 16 + h;
        }
        return v;
    }

    // `begin` is kept so an unterminated string is reported at its opening quote. Bytes from 0x80
    // up are copied unchanged, while raw control bytes are refused.
    void string(std::string& out) {
        size_t begin = i_;
        ++i_;
        while (true) {
            size_t j = i_;
            while (j < s_.size()) {
                unsigned char c = static_cast<unsigned char>(s_[j]);
                if (c == '"' || c == '\\' || c < 0x20) break;
                ++j;
            }
            out.append(s_.data() + i_, j - i_);
            i_ = j;
            if (i_ >= s_.size()) fail("Unterminated string starting at", begin);
            char c = s_[i_];
            if (c == '"') {
                ++i_;
                return;
            }
            if (c != '\\') fail("Invalid control character at", i_);
            if (i_ + 1 >= s_.size()) fail("Unterminated string starting at", begin);
            const char e = s_[i_ + 1];
            // short_escape answers 0 for letters it does not know, so a nonzero result is the
            // decoded byte.
            if (const char plain = short_escape(e)) {
                out.push_back(plain);
                i_ += 2;
                continue;
            }
            // Any other escape letter fails at the backslash; malformed hex digits fail at the
            // 'u'.
            if (e != 'u') fail("Invalid \\escape", i_);
            long cp = read_u(i_ + 1);
            if (cp < 0) fail("Invalid \\uXXXX escape", i_ + 1);
            i_ += 6;
            if (cp >= 0xD800 && cp <= 0xDBFF && s_.compare(i_, 2, "\\u") == 0) {
                long low = read_u(i_ + 1);
                if (low < 0) fail("Invalid \\uXXXX escape", i_ + 1);
                if (low >= 0xDC00 && low <= 0xDFFF) {
                    cp = 0x10000 + ((cp - 0xD800) << 10) + (low - 0xDC00);
                    i_ += 6;
                }
            }
            // A lone surrogate stays a code point of its own, as in Python.
            text::append_utf8(out, static_cast<char32_t>(cp));
        }
    }

    // Builds the object in place in `out`, keeping members in text order.
    void object(Value& out) {
        if (!stack_has_room()) too_deep();
        size_t open = i_;
        (void)open;
        ++i_;
        out = Value::object();
        auto& obj = *out.get_ptr<Value::object_t*>();
        std::unordered_map<std::string, size_t> index;  // used for large objects only
        skip_ws();
        if (i_ < s_.size() && s_[i_] == '}') {
            ++i_;
            return;
        }
        while (true) {
            // After '{' or ',' only a quoted key may come; a trailing comma fails here.
            if (i_ >= s_.size() || s_[i_] != '"') fail("Expecting property name enclosed in double quotes", i_);
            std::string key;
            string(key);
            skip_ws();
            if (i_ >= s_.size() || s_[i_] != ':') fail("Expecting ':' delimiter", i_);
            ++i_;
            skip_ws();
            Value item;
            value(item);
            // A repeated key keeps its first place and takes the last value, as a dict does.
            Value* existing = nullptr;
            if (obj.size() < 16) {
                for (auto& kv : obj)
                    if (kv.first == key) existing = &kv.second;
            } else {
                if (index.empty())
                    for (size_t k = 0; k < obj.size(); ++k) index.emplace((obj.begin() + static_cast<std::ptrdiff_t>(k))->first, k);
                auto it = index.find(key);
                if (it != index.end()) existing = &(obj.begin() + static_cast<std::ptrdiff_t>(it->second))->second;
            }
            if (existing) {
                *existing = std::move(item);
            } else {
                if (!index.empty()) index.emplace(key, obj.size());
                obj.emplace_back(std::move(key), std::move(item));
            }
            skip_ws();
            if (i_ < s_.size() && s_[i_] == '}') {
                ++i_;
                return;
            }
            if (i_ >= s_.size() || s_[i_] != ',') fail("Expecting ',' delimiter", i_);
            ++i_;
            skip_ws();
        }
    }

    // Each element is parsed straight into its slot, which is appended first, so no Value is
    // moved.
    void array(Value& out) {
        if (!stack_has_room()) too_deep();
        ++i_;
        out = Value::array();
        auto& arr = *out.get_ptr<Value::array_t*>();
        skip_ws();
        if (i_ < s_.size() && s_[i_] == ']') {
            ++i_;
            return;
        }
        while (true) {
            arr.emplace_back();
            value(arr.back());
            skip_ws();
            if (i_ < s_.size() && s_[i_] == ']') {
                ++i_;
                return;
            }
            // A missing comma or bracket, and the end of the text, all fail at the current byte.
            if (i_ >= s_.size() || s_[i_] != ',') fail("Expecting ',' delimiter", i_);
            ++i_;
            skip_ws();
        }
    }

    /// Nesting past the bound, or past the stack this thread has, fails as Python's reader
    /// fails on nesting past its recursion limit.
    [[noreturn]] static void too_deep() {
        throw RecursionError("maximum recursion depth exceeded while decoding a JSON document");
    }

    // Bounds the count of nested value calls, separately from the stack check.
    static constexpr int kMaxDepth = 10000;
    std::string_view s_;
    size_t i_ = 0;
    int depth_ = 0;
};

}  // namespace

Value loads(std::string_view text) {
    if (text.size() >= 3 && std::memcmp(text.data(), "\xEF\xBB\xBF", 3) == 0)
        throw JSONDecodeError("Unexpected UTF-8 BOM (decode using utf-8-sig): line 1 column 1 (char 0)");
    return Reader(text).document();
}

Value load_file(const std::string& path) {
    std::string data = fs::read_file(path);
    // The whole file is checked as UTF-8 before it is parsed.
    text::check_utf8(data);
    return loads(data);
}

// Shared by the reader's string decoding. 0 is never a valid answer, so it marks "no short
// escape".
char short_escape(char letter) {
    switch (letter) {
        case '"': return '"';
        case '\\': return '\\';
        case '/': return '/';
        case 'b': return '\b';
        case 'f': return '\f';
        case 'n': return '\n';
        case 'r': return '\r';
        case 't': return '\t';
        default: return 0;
    }
}

}  // namespace qavo::support::pyjson
