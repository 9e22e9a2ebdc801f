// A direct reader of plain JSON text, leaving every rare form and every error to nlohmann.
#include "support/json/value_read.hpp"

#include <algorithm>
#include <bit>
#include <charconv>
#include <cmath>
#include <cstdint>
#include <cstring>
#include <functional>
#include <limits>
#include <string>
#include <tuple>
#include <utility>
#include <vector>


namespace qavo::support {

namespace {

// Deeper texts are left to nlohmann's parser, which reads them without recursing.
constexpr int kMaxDepth = 64;

/// The members of an object being read, found by key to keep a key met again in its first place:
/// by looking at each while they are few, and through a table of their places once they are many,
/// so that an object of many keys is read in time linear in its size.
class MemberIndex {
public:
    static constexpr size_t npos = std::numeric_limits<size_t>::max();

    /// The place of `key` among `members`, or npos.
    [[gnu::always_inline]] size_t find(const Value::object_t& members, std::string_view key) {
        if (members.size() >= kLookedAt) return look_up(members, key);
        for (size_t i = 0; i < members.size(); ++i)
            if (members.begin()[i].first == key) return i;
        return npos;
    }

    /// Takes in the member just added at the end of `members`.
    [[gnu::always_inline]] void added(const Value::object_t& members) {
        if (places_.empty()) return;  // still looked at one by one
        if (2 * members.size() > places_.size()) rebuild(members, 2 * places_.size());
        else place(members, members.size() - 1);
    }

private:
    // Fewer members than this are looked at one by one.
    static constexpr size_t kLookedAt = 16;

    static size_t hash(std::string_view key) { return std::hash<std::string_view>{}(key); }

    [[gnu::noinline]] size_t look_up(const Value::object_t& members, std::string_view key) {
        if (places_.empty()) rebuild(members, 4 * kLookedAt);
        const size_t mask = places_.size() - 1;
        for (size_t i = hash(key) & mask;; i = (i + 1) & mask) {
            if (places_[i] == 0) return npos;
            if (members.begin()[places_[i] - 1].first == key) return places_[i] - 1;
        }
    }

    [[gnu::always_inline]] void place(const Value::object_t& members, size_t at) {
        const size_t mask = places_.size() - 1;
        size_t i = hash(members.begin()[at].first) & mask;
        while (places_[i] != 0) i = (i + 1) & mask;
        places_[i] = at + 1;
    }

    void rebuild(const Value::object_t& members, size_t slots) {
        places_.assign(slots, 0);
        for (size_t i = 0; i < members.size(); ++i) place(members, i);
    }

    std::vector<size_t> places_;  // a member's place + 1, 0 for none; a power of two long
};

/// The refusal of a text that nests deeper than `max_depth`.
RecursionError too_deep(size_t max_depth) {
    return RecursionError("the JSON text nests arrays and objects deeper than " + std::to_string(max_depth) + " levels");
}

/// Reads one text; each step answers false at the first thing it does not take, and the whole
/// text is then read by nlohmann's parser instead, so nothing here decides what is invalid.
class PlainReader {
public:
    /// `max_depth`: the deepest nesting taken (at most `kMaxDepth`).
    PlainReader(std::string_view text, size_t max_depth)
        : p_(text.data()), end_(text.data() + text.size()), max_depth_(static_cast<int>(std::min<size_t>(max_depth, kMaxDepth))) {}

    bool read(Value& out) {
        skip_space();
        if (!value([&](auto&& v) -> Value& { return out = Value(std::forward<decltype(v)>(v)); }, 0)) return false;
        skip_space();
        return p_ == end_;
    }

    /// As `read`, at any depth up to `max_depth` (a text nesting deeper is refused with
    /// RecursionError), the lists and maps being filled kept on a stack of its own, not in calls;
    /// a leading byte-order mark is skipped, as nlohmann's parser skips it.
    [[gnu::noinline]] bool read_deep(Value& out, size_t max_depth) {
        if (end_ - p_ >= 3 && std::memcmp(p_, "\xEF\xBB\xBF", 3) == 0) p_ += 3;
        struct Open {
            Value* value;
            MemberIndex members;  // an object's
        };
        std::vector<Open> open;
        std::string key;  // the key whose value comes next, in an object
        // Puts a value made of `v` where the next one goes, and answers it.
        const auto put = [&](auto&& v) -> Value& {
            if (open.empty()) return out = Value(std::forward<decltype(v)>(v));
            Open& top = open.back();
            if (top.value->is_array())
                return top.value->get_ref<Value::array_t&>().emplace_back(std::forward<decltype(v)>(v));
            auto& members = top.value->get_ref<Value::object_t&>();
            const size_t at = top.members.find(members, key);
            if (at != MemberIndex::npos) return members.begin()[at].second = Value(std::forward<decltype(v)>(v));
            members.emplace_back(std::move(key), Value(std::forward<decltype(v)>(v)));
            top.members.added(members);
            return members.back().second;
        };
        // The key of an object's next member and its colon, from `p_` on.
        const auto member_key = [&] {
            if (p_ == end_ || *p_ != '"' || !string(key)) return false;
            skip_space();
            if (p_ == end_ || *p_ != ':') return false;
            ++p_;
            skip_space();
            return true;
        };
        skip_space();
        for (;;) {
            if (p_ == end_) return false;
            const char c = *p_;
            bool filled = true;  // no list or map opened that waits for its items
            if (c == '{' || c == '[') {
                if (open.size() >= max_depth) throw too_deep(max_depth);
                open.push_back({&put(c == '{' ? Value::value_t::object : Value::value_t::array), {}});
                ++p_;
                skip_space();
                if (p_ != end_ && *p_ == (c == '{' ? '}' : ']')) {
                    ++p_;
                    open.pop_back();
                } else if (c == '{' && !member_key()) {
                    return false;
                } else {
                    filled = false;
                }
            } else if (!value(put, 0)) {  // a text, a literal or a number
                return false;
            }
            // What follows a value: a comma before the next item, or the ends of lists and maps.
            while (filled) {
                skip_space();
                if (open.empty()) return p_ == end_;
                const bool object = open.back().value->is_object();
                if (p_ == end_) return false;
                if (*p_ == ',') {
                    ++p_;
                    skip_space();
                    if (object && !member_key()) return false;
                    break;
                }
                if (*p_ != (object ? '}' : ']')) return false;
                ++p_;
                open.pop_back();
            }
        }
    }

private:
    const char* p_;
    const char* end_;
    int max_depth_;

    [[gnu::always_inline]] void skip_space() {
        while (p_ != end_ && (*p_ == ' ' || *p_ == '\n' || *p_ == '\r' || *p_ == '\t')) ++p_;
    }

    bool literal(std::string_view word) {
        if (static_cast<size_t>(end_ - p_) < word.size() || std::string_view(p_, word.size()) != word) return false;
        p_ += word.size();
        return true;
    }

    // The first byte from `q` on that is a quote, a backslash, a control character or past ASCII
    // (DEL is none: JSON allows it as it is), or `end_`. Eight bytes are looked at a time; the
    // lowest byte flagged in a word is always a true one.
    const char* next_special(const char* q) const {
        constexpr std::uint64_t kOnes = 0x0101010101010101ull, kHighs = 0x8080808080808080ull;
        if constexpr (std::endian::native == std::endian::little) {
            for (; end_ - q >= 8; q += 8) {
                std::uint64_t w;
                std::memcpy(&w, q, 8);
                const std::uint64_t quote = w ^ (kOnes * '"'), slash = w ^ (kOnes * '\\');
                const std::uint64_t flagged = ((quote - kOnes) & ~quote) | ((slash - kOnes) & ~slash) |
                                              ((w - kOnes * 0x20) & ~w) | w;
                if (flagged & kHighs) return q + std::countr_zero(flagged & kHighs) / 8;
            }
        }
        for (; q != end_; ++q) {
            const auto c = static_cast<unsigned char>(*q);
            if (c == '"' || c == '\\' || c < 0x20 || c >= 0x80) return q;
        }
        return q;
    }

    // The length of the UTF-8 character that begins at `q` as JSON takes it (no overlong form,
    // no surrogate, nothing past U+10FFFF), or 0.
    size_t utf8_length(const char* q) const {
        const auto at = [&](size_t i) { return static_cast<unsigned char>(q[i]); };
        const size_t left = static_cast<size_t>(end_ - q);
        const unsigned char c = at(0);
        size_t n = 0;
        unsigned char low = 0x80, high = 0xBF;  // the second byte's range
        if (c >= 0xC2 && c <= 0xDF) n = 2;
        else if (c >= 0xE0 && c <= 0xEF) n = 3, low = c == 0xE0 ? 0xA0 : 0x80, high = c == 0xED ? 0x9F : 0xBF;
        else if (c >= 0xF0 && c <= 0xF4) n = 4, low = c == 0xF0 ? 0x90 : 0x80, high = c == 0xF4 ? 0x8F : 0xBF;
        if (n == 0 || left < n || at(1) < low || at(1) > high) return 0;
        for (size_t i = 2; i < n; ++i)
            if (at(i) < 0x80 || at(i) > 0xBF) return 0;
        return n;
    }

    // The four hex digits at `q`, or -1.
    long hex4(const char* q) const {
        if (end_ - q < 4) return -1;
        long v = 0;
        for (int i = 0; i < 4; ++i) {
            const char c = q[i];
            const int d = c >= '0' && c <= '9' ? c - '0' : c >= 'a' && c <= 'f' ? c - 'a' + 10 : c >= 'A' && c <= 'F' ? c - 'A' + 10 : -1;
            if (d < 0) return -1;
            v = v * 16 + d;
        }
        return v;
    }

    // The escape at `q` (on its backslash) added to `out` as the character it stands for (a
    // surrogate pair as one), moving `q` past it.
    bool escape(const char*& q, std::string& out) const {
        if (end_ - q < 2) return false;
        char plain = 0;
        switch (q[1]) {
            case '"': plain = '"'; break;
            case '\\': plain = '\\'; break;
            case '/': plain = '/'; break;
            case 'b': plain = '\b'; break;
            case 'f': plain = '\f'; break;
            case 'n': plain = '\n'; break;
            case 'r': plain = '\r'; break;
            case 't': plain = '\t'; break;
            case 'u': break;
            default: return false;
        }
        if (q[1] != 'u') {
            out += plain;
            q += 2;
            return true;
        }
        long cp = hex4(q + 2);
        q += 6;
        if (cp < 0 || (cp >= 0xDC00 && cp <= 0xDFFF)) return false;
        if (cp >= 0xD800 && cp <= 0xDBFF) {
            const long second = end_ - q >= 6 && q[0] == '\\' && q[1] == 'u' ? hex4(q + 2) : -1;
            if (second < 0xDC00 || second > 0xDFFF) return false;
            cp = 0x10000 + ((cp - 0xD800) << 10) + (second - 0xDC00);
            q += 6;
        }
        if (cp < 0x80) {
            out += static_cast<char>(cp);
        } else if (cp < 0x800) {
            out += static_cast<char>(0xC0 | (cp >> 6));
            out += static_cast<char>(0x80 | (cp & 0x3F));
        } else if (cp < 0x10000) {
            out += static_cast<char>(0xE0 | (cp >> 12));
            out += static_cast<char>(0x80 | ((cp >> 6) & 0x3F));
            out += static_cast<char>(0x80 | (cp & 0x3F));
        } else {
            out += static_cast<char>(0xF0 | (cp >> 18));
            out += static_cast<char>(0x80 | ((cp >> 12) & 0x3F));
            out += static_cast<char>(0x80 | ((cp >> 6) & 0x3F));
            out += static_cast<char>(0x80 | (cp & 0x3F));
        }
        return true;
    }

    // The string begun at `p_` (on its quote), moving past it: its escapes decoded, its UTF-8
    // taken as it is. A control character, a bad escape or bytes that are not UTF-8 are left to
    // nlohmann's parser, which says what is wrong.
    [[gnu::always_inline]] bool string(std::string& out) {
        const char* q = next_special(p_ + 1);
        if (q != end_ && *q == '"') {
            out = std::string(p_ + 1, q);
            p_ = q + 1;
            return true;
        }
        out.assign(p_ + 1, q);
        return rest_of_string(q, out);
    }

    // The string being read into `out` on from `q`, where an escape or a byte past ASCII stands
    // (or its end, or what ends the read).
    [[gnu::noinline]] bool rest_of_string(const char* q, std::string& out) {
        while (q != end_) {
            const auto c = static_cast<unsigned char>(*q);
            if (c == '"') {
                p_ = q + 1;
                return true;
            }
            if (c == '\\') {
                if (!escape(q, out)) return false;
            } else if (c >= 0x80) {
                const size_t n = utf8_length(q);
                if (n == 0) return false;
                out.append(q, n);
                q += n;
            } else {
                return false;
            }
            const char* run = q;
            q = next_special(q);
            out.append(run, q);
        }
        return false;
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
        // A float out of range or below the smallest: nlohmann's own answer (an error, what
        // strtod rounds to) is taken through the fallback. An integer past 64 bits is kept whole.
        if (integral && negative) {
            std::int64_t v = 0;
            const auto [end, ec] = std::from_chars(begin, p_, v);
            if (ec == std::errc::result_out_of_range) return big(put, begin);
            if (ec != std::errc() || end != p_) return false;
            put(static_cast<Value::number_integer_t>(v));
            return true;
        }
        if (integral) {
            std::uint64_t v = 0;
            const auto [end, ec] = std::from_chars(begin, p_, v);
            if (ec == std::errc::result_out_of_range) return big(put, begin);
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

    // The integer past 64 bits from `begin` to `p_`, as its digits.
    template <class Put>
    [[gnu::noinline]] bool big(Put&& put, const char* begin) {
        put(big_integer(std::string_view(begin, static_cast<size_t>(p_ - begin))));
        return true;
    }

    template <class Put>
    bool value(Put&& put, int depth) {
        if (p_ == end_) return false;
        switch (*p_) {
            case '{': return depth < max_depth_ && object(put(Value::value_t::object), depth + 1);
            case '[': return depth < max_depth_ && array(put(Value::value_t::array), depth + 1);
            case '"': {
                const char* q = next_special(p_ + 1);
                if (q != end_ && *q == '"') {
                    put(std::string(p_ + 1, q));
                    p_ = q + 1;
                    return true;
                }
                std::string text(p_ + 1, q);
                if (!rest_of_string(q, text)) return false;
                put(std::move(text));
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
        MemberIndex index;
        return items('}', [&] {
            if (members.empty()) members.reserve(16);
            std::string key;
            if (p_ == end_ || *p_ != '"' || !string(key)) return false;
            skip_space();
            if (p_ == end_ || *p_ != ':') return false;
            ++p_;
            skip_space();
            // A key met again keeps its first place and takes the last value, as nlohmann does.
            const size_t at = index.find(members, key);
            if (at != MemberIndex::npos) {
                Value& held = members.begin()[at].second;
                return value([&](auto&& v) -> Value& { return held = Value(std::forward<decltype(v)>(v)); }, depth);
            }
            if (!value([&](auto&& v) -> Value& {
                    return members
                        .emplace_back(std::piecewise_construct, std::forward_as_tuple(std::move(key)),
                                      std::forward_as_tuple(std::forward<decltype(v)>(v)))
                        .second;
                }, depth))
                return false;
            index.added(members);
            return true;
        });
    }

    bool array(Value& out, int depth) {
        auto& elements = out.get_ref<Value::array_t&>();
        return items(']', [&] {
            return value([&](auto&& v) -> Value& { return elements.emplace_back(std::forward<decltype(v)>(v)); }, depth);
        });
    }
};

/// Makes the value of a text from what nlohmann's parser meets in it, as its own parse makes it
/// (the same values, the same exceptions), but finding an object's keys through `MemberIndex`
/// and refusing nesting past a bound.
class ValueBuilder {
public:
    explicit ValueBuilder(size_t max_depth) : max_depth_(max_depth) {}

    Value& value() { return root_; }

    bool null() { return put(nullptr); }
    bool boolean(bool v) { return put(v); }
    bool number_integer(Value::number_integer_t v) { return put(v); }
    bool number_unsigned(Value::number_unsigned_t v) { return put(v); }
    /// nlohmann reads an integer past 64 bits as a float: it is kept whole, as its digits.
    bool number_float(Value::number_float_t v, const std::string& text) {
        if (text.find_first_of(".eE") == std::string::npos) return put(big_integer(text));
        return put(v);
    }
    bool string(std::string& v) { return put(std::move(v)); }
    bool binary(Value::binary_t& v) { return put(std::move(v)); }

    bool start_object(size_t) { return open(Value::value_t::object); }
    bool start_array(size_t) { return open(Value::value_t::array); }
    bool end_object() { return close(); }
    bool end_array() { return close(); }

    bool key(std::string& k) {
        Open& top = open_.back();
        auto& members = top.value->get_ref<Value::object_t&>();
        size_t at = top.members.find(members, k);
        if (at == MemberIndex::npos) {
            members.emplace_back(std::move(k), Value());
            top.members.added(members);
            at = members.size() - 1;
        }
        slot_ = &members.begin()[at].second;
        return true;
    }

    template <class Exception>
    bool parse_error(size_t, const std::string&, const Exception& e) {
        throw e;
    }

private:
    struct Open {
        Value* value;
        MemberIndex members;  // an object's
    };

    // The value `v` in its place: the whole text's, the next item of the array open, or the
    // value of the key just read (a key met again has its value replaced).
    template <class V>
    bool put(V&& v) {
        place(std::forward<V>(v));
        return true;
    }

    template <class V>
    Value* place(V&& v) {
        if (open_.empty()) {
            root_ = Value(std::forward<V>(v));
            return &root_;
        }
        Value& top = *open_.back().value;
        if (top.is_array()) {
            auto& items = top.get_ref<Value::array_t&>();
            items.emplace_back(std::forward<V>(v));
            return &items.back();
        }
        *slot_ = Value(std::forward<V>(v));
        return slot_;
    }

    bool open(Value::value_t kind) {
        if (open_.size() >= max_depth_) throw too_deep(max_depth_);
        open_.push_back({place(kind), {}});
        return true;
    }

    bool close() {
        open_.pop_back();
        return true;
    }

    Value root_;
    std::vector<Open> open_;
    Value* slot_ = nullptr;
    size_t max_depth_;
};

}  // namespace

Value read_value(std::string_view text, size_t max_depth) {
    Value out;
    if (PlainReader(text, max_depth).read(out)) return out;
    ValueBuilder builder(max_depth);
    try {
        Value::sax_parse(text.begin(), text.end(), &builder);
    } catch (const Value::out_of_range& e) {
        // nlohmann's parser takes an integer past a double's range for a float out of range: a
        // text holding one, and deeper than the direct reader goes, is read again as it is.
        if (e.id == 406 && PlainReader(text, max_depth).read_deep(out, max_depth)) return out;
        throw;
    }
    return std::move(builder.value());
}

Value read_value(std::string_view text) { return read_value(text, std::numeric_limits<size_t>::max()); }

}  // namespace qavo::support
