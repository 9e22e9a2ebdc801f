// A grid of texts held as JSON text.
#include "support/json/json_grid.hpp"

#include <algorithm>
#include <cstring>

#include "support/core/errors.hpp"
#include "support/json/pyjson.hpp"
#include "support/text/text.hpp"

namespace qavo::support::json_grid {
namespace {

// Thrown with the byte offset where reading stopped; being noreturn, its callers need no path
// after it.
[[noreturn]] void malformed(size_t at) {
    throw ValueError("a table grid's JSON text is malformed at byte " + std::to_string(at));
}

// The value of a hexadecimal digit in either case, or 16 for any other character, which the caller
// takes as a bad escape.
unsigned hex_value(char c) {
    if (c >= '0' && c <= '9') return static_cast<unsigned>(c - '0');
    if (c >= 'a' && c <= 'f') return static_cast<unsigned>(c - 'a' + 10);
    if (c >= 'A' && c <= 'F') return static_cast<unsigned>(c - 'A' + 10);
    return 16;
}

}  // namespace

void append_string(std::string& out, std::string_view text) {
    // Checked before anything is written, so a refused text leaves `out` as it was.
    if (!qavo::support::text::is_valid_utf8(text))
        throw ValueError("a table cell is not valid UTF-8 and cannot be written as JSON");
    static const char* hex = "0123456789abcdef";
    out.push_back('"');
    // Start of the pending run of bytes copied unchanged; plain bytes, UTF-8 sequences and DEL go
    // out in one append per run.
    size_t run = 0;
    for (size_t i = 0; i < text.size(); ++i) {
        const auto c = static_cast<unsigned char>(text[i]);
        if (c >= 0x20 && c != '"' && c != '\\') continue;
        out.append(text.data() + run, i - run);
        run = i + 1;
        switch (c) {
            case '"': out += "\\\""; break;
            case '\\': out += "\\\\"; break;
            case '\b': out += "\\b"; break;
            case '\t': out += "\\t"; break;
            case '\n': out += "\\n"; break;
            case '\f': out += "\\f"; break;
            case '\r': out += "\\r"; break;
            default:
                out += "\\u00";
                out.push_back(hex[c >> 4]);
                out.push_back(hex[c & 15]);
        }
    }
    out.append(text.data() + run, text.size() - run);
    out.push_back('"');
}

Writer::Writer(std::string& out) { out.push_back('['); }

void Writer::add_row(std::string& out, const std::vector<std::string_view>& cells) {
    // A comma goes before every row but the first.
    if (rows_) out.push_back(',');
    out.push_back('[');
    for (size_t c = 0; c < cells.size(); ++c) {
        if (c) out.push_back(',');
        append_string(out, cells[c]);
    }
    out.push_back(']');
    // The first row sets the minimum outright, since the zero it starts at would otherwise stay.
    min_cells_ = rows_ ? std::min(min_cells_, cells.size()) : cells.size();
    max_cells_ = std::max(max_cells_, cells.size());
    ++rows_;
}

void Writer::finish(std::string& out) { out.push_back(']'); }

Reader::Reader(std::string_view json) : json_(json) {
    // Only the opening bracket is checked here; every other byte is checked as `next` reaches it,
    // and no blanks are allowed anywhere.
    if (json_.empty() || json_[0] != '[') malformed(0);
    at_ = 1;
}

bool Reader::next(std::vector<std::string_view>& cells) {
    cells.clear();
    // The comma between rows is taken at the start of the next call. Once the closing bracket is
    // found, `at_` stays on it, so later calls answer false again.
    if (at_ < json_.size() && json_[at_] == ',') ++at_;
    if (at_ >= json_.size()) malformed(at_);
    if (json_[at_] == ']') return false;
    if (json_[at_] != '[') malformed(at_);
    ++at_;
    size_t column = 0;
    while (true) {
        if (at_ >= json_.size()) malformed(at_);
        if (json_[at_] == ']') {
            ++at_;
            return true;
        }
        // Cells after the first need a comma; the row's closing bracket is tested first, so a
        // trailing comma is refused.
        if (column > 0) {
            if (json_[at_] != ',') malformed(at_);
            ++at_;
        }
        if (at_ >= json_.size() || json_[at_] != '"') malformed(at_);
        const size_t begin = ++at_;
        // The closing quote is the first one not escaped; a cell without a backslash is read
        // where it lies.
        size_t end = begin;
        bool escaped = false;
        // A quote ends the cell when an even number of backslashes stands before it: in `a\"` the
        // one backslash escapes it and the search goes on, while in `a\\"` the two make an escaped
        // backslash and the quote closes.
        while (true) {
            const void* q = std::memchr(json_.data() + end, '"', json_.size() - end);
            if (q == nullptr) malformed(begin);
            end = static_cast<size_t>(static_cast<const char*>(q) - json_.data());
            size_t slashes = 0;
            while (end - slashes > begin && json_[end - slashes - 1] == '\\') ++slashes;
            if (slashes) escaped = true;
            if (slashes % 2 == 0) break;
            ++end;
        }
        std::string_view raw = json_.substr(begin, end - begin);
        at_ = end + 1;
        // A cell without escapes is a view into the JSON text itself and lives as long as that
        // text.
        if (!escaped && raw.find('\\') == std::string_view::npos) {
            cells.push_back(raw);
        } else {
            // Each column reuses its own buffer, so an unescaped cell is rewritten when the next
            // row reaches that column; the deque keeps the buffers of earlier columns of this row
            // in place while it grows.
            if (unescaped_.size() <= column) unescaped_.resize(column + 1);
            std::string& out = unescaped_[column];
            out.clear();
            for (size_t i = 0; i < raw.size(); ++i) {
                if (raw[i] != '\\') {
                    out.push_back(raw[i]);
                    continue;
                }
                if (++i >= raw.size()) malformed(begin + i);
                if (const char plain = pyjson::short_escape(raw[i])) {
                    out.push_back(plain);
                    continue;
                }
                if (raw[i] != 'u') malformed(begin + i);
                // Four hex digits must follow the u, so `i + 4` must lie inside the cell.
                if (i + 4 >= raw.size()) malformed(begin + i);
                char32_t cp = 0;
                for (size_t k = 1; k <= 4; ++k) {
                    const unsigned v = hex_value(raw[i + k]);
                    if (v > 15) malformed(begin + i);
                    cp = cp * 16 + v;
                }
                i += 4;
                qavo::support::text::append_utf8(out, cp);
            }
            cells.emplace_back(out);
        }
        ++column;
    }
}

}  // namespace qavo::support::json_grid
