// Python-compatible JSON writer and reader.
#include "support/json/pyjson.hpp"

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <filesystem>
#include <functional>
#include <charconv>
#include <cmath>
#include <cstring>
#include <fstream>
#include <sstream>
#include <vector>

#include "support/core/errors.hpp"
#include "support/ids/ids.hpp"
#include "support/system/fs.hpp"
#include "support/system/memory.hpp"
#include "support/system/stack.hpp"
#include "support/text/text.hpp"

namespace qavo::support::pyjson {
namespace {

constexpr char kHex[] = "0123456789abcdef";

// Declared ahead because Writer::write calls it, while its body sits in a later anonymous
// namespace.
size_t float_repr_into(char* buf, double value);

void append_u_escape(std::string& out, unsigned code) {
    char buf[6] = {'\\', 'u', kHex[(code >> 12) & 0xF], kHex[(code >> 8) & 0xF],
                   kHex[(code >> 4) & 0xF], kHex[code & 0xF]};
    out.append(buf, 6);
}

void write_string(std::string& out, std::string_view s, bool ensure_ascii) {
    out.push_back('"');
    size_t i = 0;
    const size_t n = s.size();
    while (i < n) {
        // Fast path over plain ASCII that needs no escape.
        size_t j = i;
        while (j < n) {
            unsigned char c = s[j];
            // DEL (0x7F) stops the fast run so that ensure_ascii can escape it; without
            // ensure_ascii the next step writes it raw.
            if (c < 0x20 || c == '"' || c == '\\' || c >= 0x7F) break;
            ++j;
        }
        if (j > i) {
            out.append(s.data() + i, j - i);
            i = j;
            if (i >= n) break;
        }
        unsigned char c = s[i];
        if (c == 0x7F && !ensure_ascii) {
            out.push_back(static_cast<char>(c));
            ++i;
            continue;
        }
        if (c < 0x80) {
            switch (c) {
                case '"': out += "\\\""; break;
                case '\\': out += "\\\\"; break;
                case '\n': out += "\\n"; break;
                case '\r': out += "\\r"; break;
                case '\t': out += "\\t"; break;
                case '\b': out += "\\b"; break;
                case '\f': out += "\\f"; break;
                default: append_u_escape(out, c);
            }
            ++i;
            continue;
        }
        size_t start = i;
        // next_code_point decodes one character and moves `i` past its bytes.
        const char32_t cp = text::next_code_point(s, i);
        if (!ensure_ascii) {
            // A genuine U+FFFD takes three bytes in UTF-8, so a one-byte step that yields it is a
            // stray byte. The replacement character's own bytes are written in its place.
            if (cp == 0xFFFD && i - start == 1) out += "\xEF\xBF\xBD";
            else out.append(s.data() + start, i - start);
            continue;
        }
        if (cp >= 0x10000) {
            unsigned v = cp - 0x10000;
            append_u_escape(out, 0xD800 | (v >> 10));
            append_u_escape(out, 0xDC00 | (v & 0x3FF));
        } else {
            append_u_escape(out, cp);
        }
    }
    out.push_back('"');
}

// Recursive writer: `write` dispatches on the value's type, and containers recurse through
// write_array and write_object with their nesting level. The separators are already resolved by
// the caller.
struct Writer {
    std::string& out;
    const DumpOptions& opt;
    std::string item_sep;
    std::string key_sep;
    // When set, the text is handed on in pieces of about kChunk bytes instead of growing `out`.
    std::function<void(std::string&)> sink = nullptr;
    static constexpr size_t kChunk = 1 << 20;

    // Called only after a whole array item or object member, so one large item can grow `out` well
    // past kChunk before it is handed on. The caller must hand over the remainder left at the end.
    void maybe_flush() {
        if (sink && out.size() >= kChunk) {
            sink(out);
            out.clear();
        }
    }

    // Used only when an indent is set. A negative indent is clamped to 0, giving line breaks
    // without spaces; indent 4 at level 2 gives a newline and 8 spaces.
    void newline(int level) {
        out.push_back('\n');
        out.append(static_cast<size_t>(std::max(0, *opt.indent)) * level, ' ');
    }

    void write(const Value& v, int level) {
        switch (v.type()) {
            case Value::value_t::null: out += "null"; break;
            case Value::value_t::boolean: out += v.get<bool>() ? "true" : "false"; break;
            case Value::value_t::number_integer: {
                char buf[32];
                // 32 bytes hold any 64-bit integer with its sign, at most 20 characters.
                auto r = std::to_chars(buf, buf + 32, v.get<std::int64_t>());
                out.append(buf, r.ptr);
                break;
            }
            case Value::value_t::number_unsigned: {
                char buf[32];
                auto r = std::to_chars(buf, buf + 32, v.get<std::uint64_t>());
                out.append(buf, r.ptr);
                break;
            }
            case Value::value_t::number_float: {
                double d = v.get<double>();
                // Non-finite floats raise only when allow_nan is off. Otherwise they are spelled
                // NaN, Infinity and -Infinity rather than as Python's float repr spells them.
                if (!std::isfinite(d) && !opt.allow_nan)
                    throw ValueError("Out of range float values are not JSON compliant");
                if (std::isnan(d)) out += "NaN";
                else if (std::isinf(d)) out += d > 0 ? "Infinity" : "-Infinity";
                else {
                    char buf[40];
                    out.append(buf, float_repr_into(buf, d));
                }
                break;
            }
            case Value::value_t::string:
                write_string(out, v.get_ref<const std::string&>(), opt.ensure_ascii);
                break;
            case Value::value_t::array: write_array(v, level); break;
            case Value::value_t::object: write_object(v, level); break;
            case Value::value_t::binary:
                // Only binary values recognised as big integers are written, as their bare digits.
                // Any other binary raises the TypeError Python gives for bytes.
                if (!is_big_integer(v)) throw TypeError("Object of type bytes is not JSON serializable");
                out += big_integer_digits(v);
                break;
            case Value::value_t::discarded: out += "null"; break;
        }
    }

    void write_array(const Value& v, int level) {
        // Checked at each level of nesting, so a deeply nested value raises RecursionError instead
        // of running out of stack.
        if (!stack_has_room()) throw RecursionError("maximum recursion depth exceeded while encoding a JSON object");
        // Empty containers stay "[]" even when indenting, with no line break inside.
        if (v.empty()) {
            out += "[]";
            return;
        }
        out.push_back('[');
        bool first = true;
        for (const auto& item : v) {
            // The separator comes before the newline, so with indent 2 the list [1,2] becomes "[",
            // "  1,", "  2", "]" on four lines.
            if (!first) out += item_sep;
            first = false;
            if (opt.indent) newline(level + 1);
            write(item, level + 1);
            maybe_flush();
        }
        // The closing bracket goes on its own line at the parent's indentation.
        if (opt.indent) newline(level);
        out.push_back(']');
    }

    void write_object(const Value& v, int level) {
        if (!stack_has_room()) throw RecursionError("maximum recursion depth exceeded while encoding a JSON object");
        if (v.empty()) {
            out += "{}";
            return;
        }
        out.push_back('{');
        bool first = true;
        auto emit = [&](const std::string& key, const Value& item) {
            if (!first) out += item_sep;
            first = false;
            if (opt.indent) newline(level + 1);
            write_string(out, key, opt.ensure_ascii);
            out += key_sep;
            write(item, level + 1);
            maybe_flush();
        };
        if (opt.sort_keys) {
            // Pointers to the entries are sorted, so no key or value is copied.
            std::vector<const std::pair<const std::string, Value>*> entries;
            for (const auto& kv : *v.get_ptr<const Value::object_t*>()) entries.push_back(&kv);
            // Python sorts str keys by code point, which UTF-8 byte order preserves.
            std::sort(entries.begin(), entries.end(),
                      [](auto* a, auto* b) { return a->first < b->first; });
            for (auto* e : entries) emit(e->first, e->second);
        } else {
            for (const auto& kv : *v.get_ptr<const Value::object_t*>()) emit(kv.first, kv.second);
        }
        if (opt.indent) newline(level);
        out.push_back('}');
    }
};

}  // namespace

namespace {

// Python's repr of a finite float into `buf` (at least 32 bytes); answers the length.
size_t float_repr_into(char* buf, double value) {
    char* o = buf;
    // Zero is handled apart so that its sign shows: -0.0 gives "-0.0".
    if (value == 0) {
        const char* z = std::signbit(value) ? "-0.0" : "0.0";
        size_t n = std::strlen(z);
        std::memcpy(buf, z, n);
        return n;
    }
    char sci[40];
    // Scientific to_chars with no precision gives the shortest digits that read back to the same
    // double; for example 1234.5 gives "1.2345e+03".
    auto r = std::to_chars(sci, sci + sizeof sci, value, std::chars_format::scientific);
    const char* p = sci;
    if (*p == '-') {
        *o++ = '-';
        ++p;
    }
    // The mantissa digits are gathered without the point, and trailing zeros are dropped while at
    // least one digit is kept.
    const char* e = std::find(p, static_cast<const char*>(r.ptr), 'e');
    char digits[24];
    size_t nd = 0;
    for (const char* q = p; q < e; ++q)
        if (*q != '.') digits[nd++] = *q;
    while (nd > 1 && digits[nd - 1] == '0') --nd;
    int exp10 = 0;
    // from_chars does not accept a leading '+', so it is skipped.
    std::from_chars(e + 1 + (e[1] == '+' ? 1 : 0), r.ptr, exp10);
    int decpt = exp10 + 1;  // value = 0.d1d2... x 10^decpt
    // Positional form is used when the decimal exponent lies in [-4, 16). For 0.0001, exp10 is -4
    // and decpt is -3, giving positional form; for 1e16, decpt is 17, giving scientific form.
    if (decpt > -4 && decpt <= 16) {
        // Values below 1: "0." and then -decpt zeros before the digits, so digits "1" with decpt
        // -3 gives "0.0001".
        if (decpt <= 0) {
            *o++ = '0';
            *o++ = '.';
            for (int k = 0; k < -decpt; ++k) *o++ = '0';
            std::memcpy(o, digits, nd);
            o += nd;
        } else if (static_cast<size_t>(decpt) >= nd) {
            std::memcpy(o, digits, nd);
            o += nd;
            for (size_t k = nd; k < static_cast<size_t>(decpt); ++k) *o++ = '0';
            *o++ = '.';
            *o++ = '0';
        } else {
            // Otherwise the point splits the digits, so "125" with decpt 2 gives "12.5".
            std::memcpy(o, digits, static_cast<size_t>(decpt));
            o += decpt;
            *o++ = '.';
            std::memcpy(o, digits + decpt, nd - static_cast<size_t>(decpt));
            o += nd - static_cast<size_t>(decpt);
        }
    } else {
        *o++ = digits[0];
        if (nd > 1) {
            *o++ = '.';
            std::memcpy(o, digits + 1, nd - 1);
            o += nd - 1;
        }
        int x = decpt - 1;
        *o++ = 'e';
        *o++ = x < 0 ? '-' : '+';
        int ax = std::abs(x);
        if (ax < 10) *o++ = '0';
        o = std::to_chars(o, buf + 32, ax).ptr;
    }
    return static_cast<size_t>(o - buf);
}

}  // namespace

std::string float_repr(double value) {
    // NaN and the infinities are spelled as Python's repr spells them; finite values go through
    // float_repr_into.
    if (std::isnan(value)) return "nan";
    if (std::isinf(value)) return value > 0 ? "inf" : "-inf";
    char buf[40];
    return std::string(buf, float_repr_into(buf, value));
}

namespace {

// Large outputs are written into fresh memory page by page; asking for huge pages spares
// most of the page faults (which dominate the cost of writing a big document).
void advise_huge_pages(std::string& out) {
    // Advice is asked only once the capacity reaches 8 MiB, and only for the unused tail past the
    // text already there.
    if (out.capacity() >= std::size_t{8} << 20) support::advise_huge_pages(out.data() + out.size(), out.capacity() - out.size());
}

// An upper estimate of the written size, so that the output grows once instead of by
// doubling (which costs a copy and fresh pages at each step on large documents).
struct SizeEstimate {
    const DumpOptions& opt;
    size_t item_sep;
    size_t key_sep;

    size_t string(std::string_view s) const {
        size_t n = 2;
        for (unsigned char c : s) {
            if (c >= 0x20 && c < 0x7F) n += (c == '"' || c == '\\') ? 2 : 1;
            else if (c < 0x20) n += 6;
            else if (!opt.ensure_ascii) n += 1;
            else if (c >= 0xF0) n += 12;
            else if (c >= 0xC0) n += 6;
        }
        return n;
    }

    // A container counts two brackets and its separators, plus one newline and indent per item and
    // one before the close. Indent 2, level 0 and [1,2] give 2+3 for the brackets and close, 1 for
    // the separator, 2×3 for the lines and 2×20 for the integers, 50 in all.
    size_t value(const Value& v, int level) const {
        switch (v.type()) {
            case Value::value_t::string: return string(v.get_ref<const std::string&>());
            case Value::value_t::array:
            case Value::value_t::object: {
                // An empty container is "[]" or "{}", and it returns before the stack check.
                if (v.empty()) return 2;
                if (!stack_has_room()) throw RecursionError("maximum recursion depth exceeded while encoding a JSON object");
                size_t width = opt.indent ? static_cast<size_t>(std::max(0, *opt.indent)) : 0;
                size_t line = opt.indent ? 1 + width * (level + 1) : 0;
                size_t n = 2 + (opt.indent ? 1 + width * level : 0);
                n += (v.size() - 1) * item_sep + v.size() * line;
                if (v.is_array()) {
                    for (const auto& item : v) n += value(item, level + 1);
                } else {
                    for (const auto& kv : *v.get_ptr<const Value::object_t*>())
                        n += string(kv.first) + key_sep + value(kv.second, level + 1);
                }
                return n;
            }
            // Fixed allowances for scalars: floats 24, integers 20, and 5 for null and the
            // booleans (enough for "false").
            case Value::value_t::number_float: return 24;
            case Value::value_t::number_integer:
            case Value::value_t::number_unsigned: return 20;
            case Value::value_t::binary: return is_big_integer(v) ? big_integer_digits(v).size() : 5;
            default: return 5;
        }
    }
};

}  // namespace

// Appends to `out` and keeps any text already there. The item separator defaults to "," with an
// indent and ", " without, as in Python.
void dump_to(std::string& out, const Value& value, const DumpOptions& options) {
    Writer w{out, options, options.item_separator.value_or(options.indent ? "," : ", "),
             options.key_separator.value_or(": ")};
    // Only arrays and objects are worth a reservation; scalars are short.
    if (value.is_structured()) {
        SizeEstimate estimate{options, w.item_sep.size(), w.key_sep.size()};
        out.reserve(out.size() + estimate.value(value, 0));
        advise_huge_pages(out);
    }
    // No sink is set, so the whole text stays in `out`.
    w.write(value, 0);
}

std::string dumps(const Value& value, const DumpOptions& options) {
    std::string out;
    dump_to(out, value, options);
    return out;
}

void dump_file(const std::string& path, const Value& value, const DumpOptions& options) {
    // Written to a temporary file beside the target, then renamed over it: a failure never
    // leaves a half-written file under `path`.
    std::string tmp = path + ".tmp-" + ids::random_hex(8);
    // Builds Python's OSError text "[Errno N] message: 'path'" and picks the subclass from errno.
    // The target path is named, never the temporary one.
    auto fail = [&](int err) {
        std::string text = "[Errno " + std::to_string(err) + "] " + std::strerror(err) + ": '" + path + "'";
        if (err == ENOENT) throw FileNotFoundError(text);
        if (err == EACCES) throw PermissionError(text);
        if (err == EISDIR) throw IsADirectoryError(text);
        throw OSError(text);
    };
    std::FILE* f = std::fopen(tmp.c_str(), "wb");
    if (!f) fail(errno);
    std::string buffer;
    // Headroom past kChunk keeps the last item before a flush from forcing a reallocation.
    buffer.reserve(Writer::kChunk + 4096);
    bool ok = true;
    int err = 0;
    // After the first failed write, later pieces are skipped and the first errno is kept for the
    // report.
    auto write_out = [&](std::string& piece) {
        if (ok && !piece.empty() && std::fwrite(piece.data(), 1, piece.size(), f) != piece.size()) {
            ok = false;
            err = errno;
        }
    };
    try {
        Writer w{buffer, options, options.item_separator.value_or(options.indent ? "," : ", "),
                 options.key_separator.value_or(": ")};
        w.sink = write_out;
        w.write(value, 0);
        // maybe_flush hands over only full chunks, so the final partial piece must be written
        // here.
        write_out(buffer);
    } catch (...) {
        std::fclose(f);
        std::remove(tmp.c_str());
        throw;
    }
    // fclose writes out buffered data, so its failure also counts as a failed write.
    if (std::fclose(f) != 0 && ok) {
        ok = false;
        err = errno;
    }
    if (ok) {
        std::error_code ec;
        // Errors from status and permissions are ignored. A missing target simply leaves the new
        // file with default permissions.
        auto status = std::filesystem::status(path, ec);
        if (!ec && std::filesystem::is_regular_file(status)) std::filesystem::permissions(tmp, status.permissions(), ec);
        if (std::rename(tmp.c_str(), path.c_str()) != 0) {
            ok = false;
            err = errno;
        }
    }
    // On any failure the temporary file is removed and the error is reported against `path`.
    if (!ok) {
        std::remove(tmp.c_str());
        fail(err);
    }
}

std::string dumps_indent4(const Value& value) {
    DumpOptions o;
    o.indent = 4;
    return dumps(value, o);
}

std::string dumps_compact(const Value& value, bool sort_keys) {
    DumpOptions o;
    o.item_separator = ",";
    o.key_separator = ":";
    o.sort_keys = sort_keys;
    return dumps(value, o);
}

}  // namespace qavo::support::pyjson
