// Compact JSON text with integers of any size, and objects' texts patched member by member.
#include "support/json/value_write.hpp"

#include <unordered_map>
#include <utility>
#include <vector>

#include "support/core/errors.hpp"
#include "support/json/value_read.hpp"

namespace qavo::support {

namespace {

/// True when `v` holds an integer past 64 bits anywhere (looked at without recursing).
bool holds_big_integer(const Value& v) {
    if (!v.is_structured()) return is_big_integer(v);
    std::vector<const Value*> open{&v};
    while (!open.empty()) {
        const Value* at = open.back();
        open.pop_back();
        if (at->is_array()) {
            for (const Value& item : at->get_ref<const Value::array_t&>())
                if (item.is_structured()) open.push_back(&item);
                else if (is_big_integer(item)) return true;
        } else {
            for (const auto& [key, item] : at->get_ref<const Value::object_t&>())
                if (item.is_structured()) open.push_back(&item);
                else if (is_big_integer(item)) return true;
        }
    }
    return false;
}

std::string dumped(const Value& v, Value::error_handler_t handler) { return v.dump(-1, ' ', false, handler); }

// `v` written into `out` as `write_value` writes it, where `v` may hold a big integer: every
// other part as nlohmann writes it.
void write_parts(std::string& out, const Value& v, Value::error_handler_t handler) {
    if (is_big_integer(v)) {
        out += big_integer_digits(v);
    } else if (v.is_array()) {
        out += '[';
        bool first = true;
        for (const Value& item : v.get_ref<const Value::array_t&>()) {
            if (!std::exchange(first, false)) out += ',';
            write_parts(out, item, handler);
        }
        out += ']';
    } else if (v.is_object()) {
        out += '{';
        bool first = true;
        for (const auto& [key, item] : v.get_ref<const Value::object_t&>()) {
            if (!std::exchange(first, false)) out += ',';
            out += dumped(Value(key), handler);
            out += ':';
            write_parts(out, item, handler);
        }
        out += '}';
    } else {
        out += dumped(v, handler);
    }
}

/// One member of a JSON object's text: its key (decoded) and where its key and value stand.
struct MemberSpan {
    std::string key;
    size_t value_begin = 0;
    size_t value_end = 0;
};

/// Finds the members of a JSON text that reads as an object, and where it closes.
class ObjectSpans {
public:
    explicit ObjectSpans(std::string_view text) : text_(text) {
        if (text_.substr(0, 3) == "\xEF\xBB\xBF") at_ = 3;  // nlohmann's parser skips a leading mark
        space();
        expect('{');
        space();
        if (peek() == '}') {
            close_ = at_;
            return;
        }
        for (;;) {
            space();
            MemberSpan m;
            const size_t key_begin = at_;
            skip_string();
            m.key = read_value(text_.substr(key_begin, at_ - key_begin)).get<std::string>();
            space();
            expect(':');
            space();
            m.value_begin = at_;
            skip_value();
            m.value_end = at_;
            members_.push_back(std::move(m));
            space();
            if (peek() == '}') break;
            expect(',');
        }
        close_ = at_;
    }

    const std::vector<MemberSpan>& members() const { return members_; }
    /// Where the closing brace stands.
    size_t close() const { return close_; }

private:
    char peek() const { return at_ < text_.size() ? text_[at_] : '\0'; }

    void expect(char c) {
        if (peek() != c) throw ValueError("the stored metadata is not a JSON object");
        ++at_;
    }

    void space() {
        while (at_ < text_.size() && (text_[at_] == ' ' || text_[at_] == '\t' || text_[at_] == '\n' || text_[at_] == '\r'))
            ++at_;
    }

    // Past the string at `at_` (on its quote).
    void skip_string() {
        expect('"');
        while (at_ < text_.size() && text_[at_] != '"') at_ += text_[at_] == '\\' ? 2 : 1;
        expect('"');
    }

    // Past the value at `at_`, however deep it nests (counted, not recursed).
    void skip_value() {
        size_t depth = 0;
        do {
            const char c = peek();
            if (c == '"') {
                skip_string();
            } else if (c == '{' || c == '[') {
                ++depth;
                ++at_;
            } else if (c == '}' || c == ']') {
                if (depth == 0) throw ValueError("the stored metadata is not a JSON object");
                --depth;
                ++at_;
            } else if (depth > 0 && (c == ',' || c == ':' || c == ' ' || c == '\t' || c == '\n' || c == '\r')) {
                ++at_;
            } else {
                // A number or a literal: up to what ends it.
                const size_t begin = at_;
                while (at_ < text_.size() && std::string_view(",:]} \t\n\r").find(text_[at_]) == std::string_view::npos)
                    ++at_;
                if (at_ == begin) throw ValueError("the stored metadata is not a JSON object");
            }
        } while (depth > 0);
    }

    std::string_view text_;
    size_t at_ = 0;
    size_t close_ = 0;
    std::vector<MemberSpan> members_;
};

}  // namespace

std::string write_value(const Value& v, Value::error_handler_t handler) {
    if (!holds_big_integer(v)) return dumped(v, handler);
    std::string out;
    write_parts(out, v, handler);
    return out;
}

std::string patched_object_text(std::string_view stored, const Value& patch) {
    const ObjectSpans spans(stored);
    const auto& entries = patch.get_ref<const Value::object_t&>();
    std::unordered_map<std::string_view, const Value*> named;
    for (const auto& [key, value] : entries) named[key] = &value;
    std::string out;
    out.reserve(stored.size() + 64);
    size_t copied = 0;  // `stored` is in `out` up to here
    std::unordered_map<std::string_view, bool> set;  // the keys of `patch` met
    const auto& members = spans.members();
    for (size_t i = 0; i < members.size(); ++i) {
        const MemberSpan& m = members[i];
        const auto it = named.find(m.key);
        if (it == named.end()) continue;
        if (!std::exchange(set[it->first], true)) {
            out.append(stored, copied, m.value_begin - copied);
            out += write_value(*it->second);
        } else {
            // A later copy of a key set goes, with the comma before it (it is never the first).
            out.append(stored, copied, members[i - 1].value_end - copied);
        }
        copied = m.value_end;
    }
    out.append(stored, copied, spans.close() - copied);
    bool empty = members.empty();
    for (const auto& [key, value] : entries) {
        if (set.count(key)) continue;
        if (!std::exchange(empty, false)) out += ',';
        out += write_value(Value(key));
        out += ':';
        out += write_value(value);
    }
    out.append(stored, spans.close());
    return out;
}

}  // namespace qavo::support
