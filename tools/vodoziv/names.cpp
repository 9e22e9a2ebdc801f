// File names as the host shows and stores them: escaped so that nothing is lost and
// every name stays on one line; and the id a file is stored under, made from its path.
#include "names.hpp"

#include <cstdio>
#include <filesystem>

#include "support/ids/ids.hpp"
#include "support/text/text.hpp"

namespace vodoziv {

namespace {

// Walks `s` one well-formed UTF-8 sequence at a time and copies it as it is unless it is a control
// character, a C1 control or a line or paragraph separator. Any byte that starts no well-formed
// sequence becomes "\x" and two hex digits, e.g. 0xff gives "\xff", and the walk moves on by one
// byte.
std::string escaped(std::string_view s, bool escape_backslash) {
    std::string out;
    out.reserve(s.size());
    char buf[12];
    for (size_t i = 0; i < s.size();) {
        char32_t cp = 0;
        const size_t n = qavo::support::text::well_formed_length(s, i, cp);
        if (n == 0) {
            std::snprintf(buf, sizeof buf, "\\x%02x", static_cast<unsigned char>(s[i]));
            out += buf;
            ++i;
            continue;
        }
        // Doubling the backslash keeps a name that really contains "\xff" distinct from one whose
        // byte 0xff was escaped.
        if (cp == '\\' && escape_backslash) out += "\\\\";
        else if (cp == '\n') out += "\\n";
        else if (cp == '\t') out += "\\t";
        else if (cp == '\r') out += "\\r";
        else if (cp < 0x20 || cp == 0x7f) {
            std::snprintf(buf, sizeof buf, "\\x%02x", static_cast<unsigned>(cp));
            out += buf;
        } else if ((cp >= 0x80 && cp < 0xa0) || cp == 0x2028 || cp == 0x2029) {
            std::snprintf(buf, sizeof buf, "\\u%04x", static_cast<unsigned>(cp));
            out += buf;
        } else {
            out.append(s.substr(i, n));
        }
        i += n;
    }
    return out;
}

// A quick check that sends any byte at or above 0x80 to `escaped`, which copies valid UTF-8
// unchanged, so the result is the same.
bool plain(std::string_view s, bool escape_backslash) {
    for (unsigned char c : s)
        if (c < 0x20 || c == 0x7f || c >= 0x80 || (c == '\\' && escape_backslash)) return false;
    return true;
}

}  // namespace

std::string file_id_for(const std::string& path) {
    std::error_code ec;
    // weakly_canonical resolves the parts of the path that exist, so the same file reached by
    // different relative paths gets one id; `ec` is not checked.
    auto absolute = std::filesystem::weakly_canonical(std::filesystem::absolute(path, ec), ec);
    return file_id_of_canonical(absolute.string());
}

std::string file_id_of_canonical(const std::string& canonical_path) {
    return "file_" + qavo::support::ids::sha256_hex(canonical_path).substr(0, 16);
}

std::string escape_name(std::string_view name) {
    return plain(name, true) ? std::string(name) : escaped(name, true);
}

std::string printable(std::string_view text) {
    return plain(text, false) ? std::string(text) : escaped(text, false);
}

namespace {

// Works depth first through arrays and objects, so nested strings are fixed before the object
// holding them is rebuilt.
void make_storable(qavo::support::Value& v, const std::string& path, const std::string& name) {
    if (v.is_string()) {
        const std::string& text = v.get_ref<const std::string&>();
        if (text == path || text == name || !qavo::support::text::is_valid_utf8(text)) v = escape_name(text);
    } else if (v.is_array()) {
        for (auto& item : v) make_storable(item, path, name);
    } else if (v.is_object()) {
        bool keys_ok = true;
        for (auto it = v.begin(); it != v.end(); ++it) {
            keys_ok = keys_ok && qavo::support::text::is_valid_utf8(it.key());
            make_storable(it.value(), path, name);
        }
        // The object is rebuilt only after the loop so that its iterators stay valid; every key
        // then goes through escape_name, not only the ones that are not UTF-8.
        if (!keys_ok) {
            qavo::support::Value fixed = qavo::support::Value::object();
            for (auto it = v.begin(); it != v.end(); ++it) fixed[escape_name(it.key())] = std::move(it.value());
            v = std::move(fixed);
        }
    }
}


}  // namespace

void storable_metadata(qavo::support::Value& metadata, const std::string& path) {
    // The name compared is the last part of the path, e.g. "b.pdf" for "/a/b.pdf".
    make_storable(metadata, path, std::filesystem::path(path).filename().string());
}

void set_source_path(qavo::support::Value& chunks, const std::string& display) {
    for (auto& chunk : chunks)
        if (chunk.is_object() && chunk.contains("metadata") && chunk["metadata"].is_object())
            chunk["metadata"]["source_path"] = display;
}

}  // namespace vodoziv
