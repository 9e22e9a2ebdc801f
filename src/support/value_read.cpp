// A direct reader of plain JSON text, leaving every rare form and every error to nlohmann.
#include "support/value_read.hpp"

#include <bit>
#include <charconv>
#include <cmath>
#include <cstdint>
#include <cstring>
#include <string>
#include <tuple>
#include <utility>

namespace qavo::support {

namespace {

// Deeper texts are left to nlohmann, which reads them without recursing.
constexpr int kMaxDepth = 64;

/// Reads one text; each step answers false at the first thing it does not take, and the whole
/// text is then read by `Value::parse` instead, so nothing here decides what is invalid.
class PlainReader {
public:
    explicit PlainReader(std::string_view text) : p_(text.data()), end_(text.data() + text.size()) {}

    bool read(Value& out) {
        skip_space();
        if (!value([&](auto&& v) -> Value& { return out = Value(std::forward<decltype(v)>(v)); }, 0)) return false;
        skip_space();
        return p_ == end_;
    }

private:
    const char* p_;
    const char* end_;

    void skip_space() {
        while (p_ != end_ && (*p_ == ' ' || *p_ == '\n' || *p_ == '\r' || *p_ == '\t')) ++p_;
    }

    bool literal(std::string_view word) {
        if (static_cast<size_t>(end_ - p_) < word.size() || std::string_view(p_, word.size()) != word) return false;
        p_ += word.size();
        return true;
    }

    // Where the string begun at `p_` (past its quote) ends: at its closing quote when it holds
    // only printable ASCII (DEL included, as JSON allows it) and no escape, else nowhere. Eight
    // bytes are looked at a time; the lowest byte flagged in a word is always a true one.
    const char* string_end() {
        constexpr std::uint64_t kOnes = 0x0101010101010101ull, kHighs = 0x8080808080808080ull;
        const char* q = p_;
        if constexpr (std::endian::native == std::endian::little) {
            for (; end_ - q >= 8; q += 8) {
                std::uint64_t w;
                std::memcpy(&w, q, 8);
                const std::uint64_t quote = w ^ (kOnes * '"'), slash = w ^ (kOnes * '\\');
                const std::uint64_t flagged = ((quote - kOnes) & ~quote) | ((slash - kOnes) & ~slash) |
                                              ((w - kOnes * 0x20) & ~w) | w;
                if (flagged & kHighs) {
                    q += std::countr_zero(flagged & kHighs) / 8;
                    return *q == '"' ? q : nullptr;
                }
            }
        }
        for (; q != end_; ++q) {
            const auto c = static_cast<unsigned char>(*q);
            if (c == '"') return q;
            if (c < 0x20 || c >= 0x80 || c == '\\') return nullptr;
        }
        return nullptr;
    }

    // The string begun at `p_` (on its quote), moving past it.
    bool string(std::string& out) {
        ++p_;
        const char* close = string_end();
        if (!close) return false;
        out = std::string(p_, close);
        p_ = close + 1;
        return true;
    }

    static bool is_digit(char c) { return c >= '0' && c <= '9'; }

    // Each reader below makes its value where it belongs through `put`, which constructs a
    // value in place from its arguments and answers it: no value is made and then moved.
    template <class Put>
    bool number(Put&& put) {
        const char* begin = p_;
        const bool negative = *p_ == '-';
        if (negative) ++p_;
        if (p_ == end_ || !is_digit(*p_)) return false;
        if (*p_ == '0') ++p_;
        else
            while (p_ != end_ && is_digit(*p_)) ++p_;
        bool integral = true;
        if (p_ != end_ && *p_ == '.') {
            integral = false;
            ++p_;
            if (p_ == end_ || !is_digit(*p_)) return false;
            while (p_ != end_ && is_digit(*p_)) ++p_;
        }
        if (p_ != end_ && (*p_ == 'e' || *p_ == 'E')) {
            integral = false;
            ++p_;
            if (p_ != end_ && (*p_ == '+' || *p_ == '-')) ++p_;
            if (p_ == end_ || !is_digit(*p_)) return false;
            while (p_ != end_ && is_digit(*p_)) ++p_;
        }
        // An integer past 64 bits, a float out of range or below the smallest: nlohmann's own
        // answer (a float, an error, what strtod rounds to) is taken through the fallback.
        if (integral && negative) {
            std::int64_t v = 0;
            const auto [end, ec] = std::from_chars(begin, p_, v);
            if (ec != std::errc() || end != p_) return false;
            put(static_cast<Value::number_integer_t>(v));
            return true;
        }
        if (integral) {
            std::uint64_t v = 0;
            const auto [end, ec] = std::from_chars(begin, p_, v);
            if (ec != std::errc() || end != p_) return false;
            put(static_cast<Value::number_unsigned_t>(v));
            return true;
        }
        double v = 0;
        const auto [end, ec] = std::from_chars(begin, p_, v, std::chars_format::general);
        if (ec != std::errc() || end != p_ || !std::isfinite(v)) return false;
        put(v);
        return true;
    }

    template <class Put>
    bool value(Put&& put, int depth) {
        if (p_ == end_) return false;
        switch (*p_) {
            case '{': return depth < kMaxDepth && object(put(Value::value_t::object), depth + 1);
            case '[': return depth < kMaxDepth && array(put(Value::value_t::array), depth + 1);
            case '"': {
                ++p_;
                const char* close = string_end();
                if (!close) return false;
                put(std::string(p_, close));
                p_ = close + 1;
                return true;
            }
            case 't': put(true); return literal("true");
            case 'f': put(false); return literal("false");
            case 'n': put(nullptr); return literal("null");
            default: return number(put);
        }
    }

    // The items of the object or array begun at `p_` (on its bracket) up to `close`, each read by
    // `item` from its first byte on.
    template <class Item>
    bool items(char close, Item&& item) {
        ++p_;
        skip_space();
        if (p_ != end_ && *p_ == close) {
            ++p_;
            return true;
        }
        while (true) {
            if (!item()) return false;
            skip_space();
            if (p_ == end_) return false;
            if (*p_ == close) {
                ++p_;
                return true;
            }
            if (*p_ != ',') return false;
            ++p_;
            skip_space();
        }
    }

    bool object(Value& out, int depth) {
        auto& members = out.get_ref<Value::object_t&>();
        return items('}', [&] {
            if (members.empty()) members.reserve(16);
            std::string key;
            if (p_ == end_ || *p_ != '"' || !string(key)) return false;
            skip_space();
            if (p_ == end_ || *p_ != ':') return false;
            ++p_;
            skip_space();
            // A key met again keeps its first place and takes the last value, as nlohmann does.
            auto at = members.begin();
            while (at != members.end() && at->first != key) ++at;
            return at == members.end()
                       ? value([&](auto&& v) -> Value& {
                             return members
                                 .emplace_back(std::piecewise_construct, std::forward_as_tuple(std::move(key)),
                                               std::forward_as_tuple(std::forward<decltype(v)>(v)))
                                 .second;
                         }, depth)
                       : value([&](auto&& v) -> Value& { return at->second = Value(std::forward<decltype(v)>(v)); }, depth);
        });
    }

    bool array(Value& out, int depth) {
        auto& elements = out.get_ref<Value::array_t&>();
        return items(']', [&] {
            return value([&](auto&& v) -> Value& { return elements.emplace_back(std::forward<decltype(v)>(v)); }, depth);
        });
    }
};

}  // namespace

Value read_value(std::string_view text) {
    Value out;
    if (PlainReader(text).read(out)) return out;
    return Value::parse(text.begin(), text.end());
}

}  // namespace qavo::support
