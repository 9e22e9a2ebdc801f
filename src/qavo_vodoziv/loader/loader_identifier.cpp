// The texts of loaders' cache identifiers, beneath the loader contract and the pipeline.
#include "qavo_vodoziv/loader/loader_identifier.hpp"

#include <algorithm>
#include <cctype>

#include "support/json/pyfmt.hpp"
#include "support/text/text.hpp"

namespace qavo_vodoziv::loader {

namespace pyfmt = qavo::support::pyfmt;

// Recursive, so nested lists and maps get the same form and equal settings give equal text
// whatever their member order.
std::string stable_value_identifier(const Value& value) {
    switch (value.type()) {
        case Value::value_t::array: {
            // Unlike Python's repr there is no space after a comma and strings are bare, so [1,
            // "a"] becomes [1,a].
            std::string out = "[";
            bool first = true;
            for (const auto& item : value) {
                if (!first) out += ",";
                first = false;
                out += stable_value_identifier(item);
            }
            return out + "]";
        }
        case Value::value_t::object: {
            // Python orders str keys by code point, which is UTF-8 byte order.
            std::vector<const std::string*> keys;
            for (const auto& [k, v] : value.items()) keys.push_back(&k);
            std::sort(keys.begin(), keys.end(), [](auto* a, auto* b) { return *a < *b; });
            // Keys are not quoted, so {"b": 2, "a": 1} becomes {a:1,b:2}.
            std::string out = "{";
            for (size_t i = 0; i < keys.size(); ++i) {
                if (i) out += ",";
                out += *keys[i] + ":" + stable_value_identifier(value.at(*keys[i]));
            }
            return out + "}";
        }
        default: return pyfmt::str(value);
    }
}

std::string identifier_map_text(std::vector<std::pair<std::string, std::string>> entries) {
    // stable_sort keeps entries that share a name in the order they were given. repr_str quotes
    // every name and text.
    std::stable_sort(entries.begin(), entries.end(), [](const auto& a, const auto& b) { return a.first < b.first; });
    std::string out = "{";
    for (size_t i = 0; i < entries.size(); ++i) {
        if (i) out += ", ";
        out += pyfmt::repr_str(entries[i].first) + ": " + pyfmt::repr_str(entries[i].second);
    }
    return out + "}";
}

bool shows_memory_address(std::string_view text) {
    // i + 2 < size keeps the hex digit inside the text, so "0x7f" matches while a trailing "0x" or
    // "0xg" does not.
    for (size_t i = 0; i + 2 < text.size(); ++i) {
        if (text[i] == '0' && text[i + 1] == 'x' && std::isxdigit(static_cast<unsigned char>(text[i + 2])))
            return true;
    }
    // "<" then at most 100 characters other than ">", a word, at most 100 more, ">".
    std::u32string cps = qavo::support::text::decode(text);
    for (size_t open = 0; open < cps.size(); ++open) {
        if (cps[open] != U'<') continue;
        // Only the first ">" after each "<" is taken, so the run never holds a ">".
        size_t close = cps.find(U'>', open + 1);
        if (close == std::u32string::npos) break;  // no later "<" can close either
        std::u32string_view inner(cps.data() + open + 1, close - open - 1);
        for (std::u32string_view word : {std::u32string_view(U"object"), std::u32string_view(U"at")}) {
            // Each occurrence is tried; the word must start within 100 characters after "<" and
            // end within 100 before ">". It is matched as a substring, so "<data>" counts through
            // "at".
            for (size_t at = inner.find(word); at != std::u32string_view::npos; at = inner.find(word, at + 1)) {
                if (at <= 100 && inner.size() - at - word.size() <= 100) return true;
            }
        }
    }
    return false;
}

}  // namespace qavo_vodoziv::loader
