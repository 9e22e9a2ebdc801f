// Python's repr/str and %-formatting.
#include "support/json/pyfmt.hpp"

#include <cctype>
#include <charconv>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <string>

#include "support/core/errors.hpp"
#include "support/json/pyjson.hpp"
#include "support/text/text.hpp"

namespace qavo::support::pyfmt {
namespace {

constexpr char kHex[] = "0123456789abcdef";

// Appends Python's repr of `v` to `out`, recursing into arrays and objects so that a nested value
// is written into one buffer. Example: the array [1, "a", null] becomes "[1, 'a', None]". Object
// keys go through repr_str in the order items() yields them.
void repr_into(std::string& out, const Value& v) {
    switch (v.type()) {
        case Value::value_t::null: out += "None"; break;
        case Value::value_t::boolean: out += v.get<bool>() ? "True" : "False"; break;
        case Value::value_t::number_integer: out += std::to_string(v.get<std::int64_t>()); break;
        case Value::value_t::number_unsigned: out += std::to_string(v.get<std::uint64_t>()); break;
        case Value::value_t::number_float: out += repr_float(v.get<double>()); break;
        case Value::value_t::string: out += repr_str(v.get_ref<const std::string&>()); break;
        case Value::value_t::array: {
            out.push_back('[');
            bool first = true;
            for (const auto& item : v) {
                if (!first) out += ", ";
                first = false;
                repr_into(out, item);
            }
            out.push_back(']');
            break;
        }
        case Value::value_t::object: {
            out.push_back('{');
            bool first = true;
            for (const auto& [k, item] : v.items()) {
                if (!first) out += ", ";
                first = false;
                out += repr_str(k);
                out += ": ";
                repr_into(out, item);
            }
            out.push_back('}');
            break;
        }
        // A binary value that is_big_integer accepts is written as its decimal digits. Any other
        // binary value becomes a bytes literal: backslash and single quote are escaped, \n, \r and
        // \t are named, and every other byte below 0x20 or from 0x7F up becomes \xHH (0xFF gives
        // \xff).
        case Value::value_t::binary: {
            if (is_big_integer(v)) {
                out += big_integer_digits(v);
                break;
            }
            out += "b'";
            for (auto b : v.get_binary()) {
                if (b == '\\' || b == '\'') { out.push_back('\\'); out.push_back(static_cast<char>(b)); }
                else if (b == '\n') out += "\\n";
                else if (b == '\r') out += "\\r";
                else if (b == '\t') out += "\\t";
                else if (b < 0x20 || b >= 0x7F) { out += "\\x"; out.push_back(kHex[b >> 4]); out.push_back(kHex[b & 0xF]); }
                else out.push_back(static_cast<char>(b));
            }
            out.push_back('\'');
            break;
        }
        // A discarded value is written like null.
        case Value::value_t::discarded: out += "None"; break;
    }
}

// Pads to `width` counted in code points, not bytes. A width of zero or less, or text already that
// wide, comes back unchanged. With '0' fill, a leading sign or blank stays in front of the zeros:
// "-42" at width 6 gives "-00042". format only passes '0' when not left-aligned, so left alignment
// always pads with blanks.
std::string pad(std::string s, int width, bool left_align, char fill = ' ') {
    size_t len = text::length(s);
    if (width <= 0 || len >= static_cast<size_t>(width)) return s;
    std::string padding(static_cast<size_t>(width) - len, fill);
    if (left_align) return s + padding;
    if (fill == '0' && !s.empty() && (s[0] == '-' || s[0] == '+' || s[0] == ' '))
        return s.substr(0, 1) + padding + s.substr(1);
    return padding + s;
}

}  // namespace

// Chooses the quote as Python does: double quotes only when the text has a single quote and no
// double quote, so that only the chosen quote needs escaping (it's becomes "it's"). The reserve is
// a first guess that escapes may outgrow.
std::string repr_str(std::string_view s) {
    bool has_single = s.find('\'') != std::string_view::npos;
    bool has_double = s.find('"') != std::string_view::npos;
    char quote = (has_single && !has_double) ? '"' : '\'';
    std::string out;
    out.reserve(s.size() + 2);
    out.push_back(quote);
    for (char32_t c : text::decode(s)) {
        if (c == static_cast<char32_t>(quote) || c == '\\') {
            out.push_back('\\');
            out.push_back(static_cast<char>(c));
        } else if (c == '\t') out += "\\t";
        else if (c == '\n') out += "\\n";
        else if (c == '\r') out += "\\r";
        else if (c < 0x20 || c == 0x7F) {
            out += "\\x";
            out.push_back(kHex[(c >> 4) & 0xF]);
            out.push_back(kHex[c & 0xF]);
        } else if (c < 0x7F || text::is_printable(c)) {
            text::append_utf8(out, c);
        } else if (c <= 0xFF) {
            out += "\\x";
            out.push_back(kHex[(c >> 4) & 0xF]);
            out.push_back(kHex[c & 0xF]);
        } else if (c <= 0xFFFF) {
            out += "\\u";
            for (int sh = 12; sh >= 0; sh -= 4) out.push_back(kHex[(c >> sh) & 0xF]);
        } else {
            out += "\\U";
            for (int sh = 28; sh >= 0; sh -= 4) out.push_back(kHex[(c >> sh) & 0xF]);
        }
    }
    out.push_back(quote);
    return out;
}

// Floats take pyjson's spelling, so repr and the JSON writer write a float the same way.
std::string repr_float(double x) { return pyjson::float_repr(x); }

std::string repr(const Value& v) {
    std::string out;
    repr_into(out, v);
    return out;
}

// Only a top-level string loses its quotes. Strings inside containers still go through repr, so
// ["a"] gives "['a']", as Python's str does.
std::string str(const Value& v) {
    if (v.is_string()) return v.get<std::string>();
    return repr(v);
}

// Python's `fmt % args`. Each spec is read as flags, width, '.' precision and a conversion
// character, and `next` consumes the arguments left to right. Too few arguments raises TypeError
// when one is needed; leftovers raise TypeError after the whole string is written.
std::string format(std::string_view fmt, const std::vector<Value>& args) {
    std::string out;
    size_t arg = 0;
    auto next = [&]() -> const Value& {
        if (arg >= args.size()) throw TypeError("not enough arguments for format string");
        return args[arg++];
    };
    for (size_t i = 0; i < fmt.size(); ++i) {
        char c = fmt[i];
        if (c != '%') {
            out.push_back(c);
            continue;
        }
        // A '%' at the very end of `fmt` raises ValueError.
        if (++i >= fmt.size()) throw ValueError("incomplete format");
        bool left = false, zero = false, plus = false, blank = false;
        for (; i < fmt.size(); ++i) {
            char f = fmt[i];
            if (f == '-') left = true;
            else if (f == '0') zero = true;
            else if (f == '+') plus = true;
            else if (f == ' ') blank = true;
            else break;
        }
        int width = 0;
        while (i < fmt.size() && std::isdigit(static_cast<unsigned char>(fmt[i]))) width = width * 10 + (fmt[i++] - '0');
        // A precision of -1 means none was given. A bare '.' with no digits gives precision 0.
        int precision = -1;
        if (i < fmt.size() && fmt[i] == '.') {
            precision = 0;
            ++i;
            while (i < fmt.size() && std::isdigit(static_cast<unsigned char>(fmt[i]))) precision = precision * 10 + (fmt[i++] - '0');
        }
        // A '*' or '(' after the flags is not parsed here, so it reaches the default case as an
        // unsupported character.
        if (i >= fmt.size()) throw ValueError("incomplete format");
        char conv = fmt[i];
        std::string piece;
        char fill = ' ';
        switch (conv) {
            // "%%" writes one percent sign, consumes no argument, and skips padding. The
            // `continue` resumes the outer loop, whose ++i moves past the conversion character.
            case '%': out.push_back('%'); continue;
            // A precision on %s or %r truncates to that many code points: "%.2s" of "hello" gives
            // "he".
            case 's': piece = str(next()); if (precision >= 0) piece = text::slice(piece, 0, precision); break;
            case 'r': piece = repr(next()); if (precision >= 0) piece = text::slice(piece, 0, precision); break;
            case 'd': case 'i': case 'x': case 'X': case 'o': {
                const Value& v = next();
                // A big integer formats only in decimal, with its own sign or the '+' or ' ' flag
                // in front.
                if (is_big_integer(v)) {
                    if (conv != 'd' && conv != 'i') throw OverflowError("int too large to format in another base");
                    const std::string_view digits = big_integer_digits(v);
                    const bool negative = digits.front() == '-';
                    piece = digits.substr(negative ? 1 : 0);
                    if (negative) piece = "-" + piece;
                    else if (plus) piece = "+" + piece;
                    else if (blank) piece = " " + piece;
                    if (zero && !left) fill = '0';
                    break;
                }
                long long n;
                // Booleans count as 0 and 1. Floats are accepted only by %d and %i and truncate
                // toward zero (3.9 gives 3, -3.9 gives -3). %x, %X and %o reject floats with
                // TypeError.
                if (v.is_boolean()) n = v.get<bool>();
                else if (v.is_number_float() && (conv == 'd' || conv == 'i')) {
                    double d = v.get<double>();
                    if (std::isnan(d)) throw ValueError("cannot convert float NaN to integer");
                    if (std::isinf(d)) throw OverflowError("cannot convert float infinity to integer");
                    n = static_cast<long long>(std::trunc(d));
                } else if (v.is_number_integer() || v.is_number_unsigned()) n = v.get<long long>();
                else if (conv == 'd' || conv == 'i') throw TypeError("%d format: a real number is required, not " + type_name(v));
                else throw TypeError(std::string("%") + conv + " format: an integer is required, not " + type_name(v));
                // The magnitude is taken in unsigned arithmetic so that the most negative long
                // long negates without overflow. 32 bytes hold the longest result, 22 octal
                // digits.
                unsigned long long magnitude = n < 0 ? 0ULL - static_cast<unsigned long long>(n) : static_cast<unsigned long long>(n);
                char digits[32];
                int base = conv == 'o' ? 8 : (conv == 'x' || conv == 'X') ? 16 : 10;
                auto r = std::to_chars(digits, digits + sizeof digits, magnitude, base);
                piece.assign(digits, r.ptr);
                if (conv == 'X')
                    for (char& ch : piece) ch = static_cast<char>(std::toupper(static_cast<unsigned char>(ch)));
                // Precision pads the digits with zeros before the sign is added: "%.3d" of -5
                // gives "-005".
                if (precision > 0 && piece.size() < static_cast<size_t>(precision))
                    piece.insert(0, static_cast<size_t>(precision) - piece.size(), '0');
                if (n < 0) piece = "-" + piece;
                else if (plus) piece = "+" + piece;
                else if (blank) piece = " " + piece;
                if (zero && !left) fill = '0';
                break;
            }
            // %c takes a string of exactly one code point, or an int from 0 to 0x10FFFF encoded as
            // UTF-8. A big integer is always out of range.
            case 'c': {
                const Value& v = next();
                if (v.is_string() && text::length(v.get_ref<const std::string&>()) == 1) {
                    piece = v.get<std::string>();
                } else if (is_big_integer(v)) {
                    throw OverflowError("%c arg not in range(0x110000)");
                } else if (v.is_number_integer() || v.is_number_unsigned()) {
                    long long cp = v.get<long long>();
                    if (cp < 0 || cp > 0x10FFFF) throw OverflowError("%c arg not in range(0x110000)");
                    text::append_utf8(piece, static_cast<char32_t>(cp));
                } else {
                    throw TypeError("%c requires int or char");
                }
                break;
            }
            // A big integer is converted through strtod of its digits, and an infinite result
            // raises OverflowError. Booleans become 1.0 or 0.0.
            case 'f': case 'F': case 'e': case 'E': case 'g': case 'G': {
                const Value& v = next();
                double d;
                if (is_big_integer(v)) {
                    d = std::strtod(std::string(big_integer_digits(v)).c_str(), nullptr);
                    if (std::isinf(d)) throw OverflowError("int too large to convert to float");
                } else {
                    if (!v.is_number() && !v.is_boolean()) throw TypeError("must be real number, not " + type_name(v));
                    d = v.is_boolean() ? (v.get<bool>() ? 1.0 : 0.0) : v.get<double>();
                }
                // The spec is "%", an optional '+' or ' ', then ".*" and the conversion character:
                // at most five characters plus the terminator. The precision is passed as an
                // argument, defaulting to 6. "%+.1e" of 1234.5 gives "+1.2e+03". Zero fill is left
                // to pad, so "%08.2f" of -3.14159 gives "-0003.14".
                char spec[8] = {'%', 0};
                int k = 1;
                if (plus) spec[k++] = '+';
                else if (blank) spec[k++] = ' ';
                spec[k++] = '.';
                spec[k++] = '*';
                spec[k++] = conv;
                char buf[512];
                std::snprintf(buf, sizeof buf, spec, precision < 0 ? 6 : precision, d);
                piece = buf;
                if (zero && !left) fill = '0';
                break;
            }
            default: throw ValueError(std::string("unsupported format character '") + conv + "'");
        }
        out += pad(piece, width, left, fill);
    }
    if (arg < args.size()) throw TypeError("not all arguments converted during string formatting");
    return out;
}

long long round_half_even(double x) {
    if (std::isnan(x)) throw ValueError("cannot convert float NaN to integer");
    if (std::isinf(x)) throw OverflowError("cannot convert float infinity to integer");
    double r = std::nearbyint(x);
    if (r >= 9223372036854775808.0 || r < -9223372036854775808.0)
        throw OverflowError("rounded value out of the range of a 64-bit integer");
    return static_cast<long long>(r);
}

// Python's round(x, ndigits). NaN and infinities come back unchanged.
double round_to(double x, int ndigits) {
    if (!std::isfinite(x)) return x;
    if (ndigits < 0) {
        // To a multiple of 10^k, on the exact decimal value, halves to even.
        size_t k = static_cast<size_t>(-static_cast<long long>(ndigits));
        // For a negative ndigits the integer part is rounded in decimal text. The last k digits
        // are compared with "50...0" of the same length, so string order is numeric order. A tie
        // rounds up when a fraction remains, which puts the value past the half, or when the head
        // digit is odd. Example: 250 at -2 gives head "2", tail "50", a tie with an even head, so
        // 200; 350 gives 400.
        double whole = std::trunc(std::fabs(x));
        bool has_fraction = std::fabs(x) != whole;
        char buf[400];
        std::snprintf(buf, sizeof buf, "%.0f", whole);
        std::string digits = buf;
        // Leading zeros keep at least one head digit: 40 at -2 becomes "040", tail "40" is below
        // "50", and the result is 0.
        if (digits.size() < k + 1) digits.insert(0, k + 1 - digits.size(), '0');
        std::string head = digits.substr(0, digits.size() - k);
        std::string tail = digits.substr(digits.size() - k);
        std::string half(k, '0');
        half[0] = '5';
        bool up = tail > half || (tail == half && (has_fraction || (head.back() - '0') % 2 == 1));
        // The carry turns trailing 9s into 0s and may prepend a 1: head "99" becomes "100".
        if (up) {
            size_t i = head.size();
            while (i > 0 && head[i - 1] == '9') head[--i] = '0';
            if (i == 0) head = "1" + head;
            else ++head[i - 1];
        }
        double r = std::strtod((head + "e" + std::to_string(k)).c_str(), nullptr);
        // The sign is applied last, so round(-40, -2) gives -0.0, as in Python.
        return std::signbit(x) ? -r : r;
    }
    // Correct rounding the way CPython does it: format with enough digits, then re-read.
    char buf[64];
    // printf rounds the exact binary value, and strtod reads back the nearest double. round(2.675,
    // 2) gives 2.67 because the stored value lies just below 2.675.
    std::snprintf(buf, sizeof buf, "%.*f", ndigits, x);
    return std::strtod(buf, nullptr);
}

// Python type names for error messages. A big integer held as binary is "int"; any other binary or
// discarded value is "object".
std::string type_name(const Value& v) {
    switch (v.type()) {
        case Value::value_t::null: return "NoneType";
        case Value::value_t::boolean: return "bool";
        case Value::value_t::number_integer:
        case Value::value_t::number_unsigned: return "int";
        case Value::value_t::number_float: return "float";
        case Value::value_t::string: return "str";
        case Value::value_t::array: return "list";
        case Value::value_t::object: return "dict";
        default: return is_big_integer(v) ? "int" : "object";
    }
}

}  // namespace qavo::support::pyfmt
