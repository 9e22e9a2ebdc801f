// A direct reader of plain JSON text, leaving every rare form and every error to nlohmann.
#include "support/value_read.hpp"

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
    size_t find(const Value::object_t& members, std::string_view key) {
        if (members.size() < kLookedAt) {
            for (size_t i = 0; i < members.size(); ++i)
                if (members.begin()[i].first == key) return i;
            return npos;
        }
        if (places_.empty()) rebuild(members, 4 * kLookedAt);
        const size_t mask = places_.size() - 1;
        for (size_t i = hash(key) & mask;; i = (i + 1) & mask) {
            if (places_[i] == 0) return npos;
            if (members.begin()[places_[i] - 1].first == key) return places_[i] - 1;
        }
    }

    /// Takes in the member just added at the end of `members`.
    void added(const Value::object_t& members) {
        if (places_.empty()) return;  // still looked at one by one
        if (2 * members.size() > places_.size()) rebuild(members, 2 * places_.size());
        else place(members, members.size() - 1);
    }

private:
    // Fewer members than this are looked at one by one.
    static constexpr size_t kLookedAt = 16;

    static size_t hash(std::string_view key) { return std::hash<std::string_view>{}(key); }

    void place(const Value::object_t& members, size_t at) {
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

/// Reads one text; each step answers false at the first thing it does not take, and the whole
/// text is then read by `Value::parse` instead, so nothing here decides what is invalid.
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

private:
    const char* p_;
    const char* end_;
    int max_depth_;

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
            case '{': return depth < max_depth_ && object(put(Value::value_t::object), depth + 1);
            case '[': return depth < max_depth_ && array(put(Value::value_t::array), depth + 1);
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
    bool number_float(Value::number_float_t v, const std::string&) { return put(v); }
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
        if (open_.size() >= max_depth_)
            throw RecursionError("the JSON text nests arrays and objects deeper than " + std::to_string(max_depth_) +
                                 " levels");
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
    Value::sax_parse(text.begin(), text.end(), &builder);
    return std::move(builder.value());
}

Value read_value(std::string_view text) { return read_value(text, std::numeric_limits<size_t>::max()); }

}  // namespace qavo::support
