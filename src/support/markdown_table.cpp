// Pipe-Markdown tables: tabulate's pipe layout over cell text kept as written.
#include "support/markdown_table.hpp"

#include <algorithm>
#include <charconv>
#include <cstring>

#include "support/pyfmt.hpp"
#include "support/text.hpp"

namespace qavo::support::markdown {
namespace {

// Python's `_PyUnicode_TransformDecimalAndSpaceToASCII`: blanks become ' ', decimal digits of
// any script their ASCII digit, other non-ASCII code points '?' (never valid in a number).
std::string to_ascii_number_text(std::string_view s) {
    // Builds the text that reads_as_int and read_float parse, one output byte per code point, so
    // the later scans work on ASCII alone.
    std::string out;
    out.reserve(s.size());
    size_t i = 0;
    while (i < s.size()) {
        unsigned char c = static_cast<unsigned char>(s[i]);
        if (c < 0x80) {
            out.push_back(text::is_space(c) ? ' ' : static_cast<char>(c));
            ++i;
            continue;
        }
        // The lead byte gives the sequence length. A continuation byte or an invalid lead counts
        // as a one-byte sequence. A sequence cut short by the end of the text is decoded from what
        // remains, after which `i` passes the end and the loop stops.
        size_t len = (c & 0xE0) == 0xC0 ? 2 : (c & 0xF0) == 0xE0 ? 3 : (c & 0xF8) == 0xF0 ? 4 : 1;
        std::u32string cps = text::decode(s.substr(i, std::min(len, s.size() - i)));
        i += len;
        // When decoding yields nothing, U+FFFD stands in; it is neither blank nor a digit, so it
        // becomes '?' and the text no longer reads as a number.
        char32_t cp = cps.empty() ? 0xFFFD : cps[0];
        if (text::is_space(cp)) {
            out.push_back(' ');
        } else if (int d = text::decimal_value(cp); d >= 0) {
            out.push_back(static_cast<char>('0' + d));
        } else {
            out.push_back('?');
        }
    }
    return out;
}

// Only ' ' is stripped: to_ascii_number_text has already turned every blank, ASCII or not, into
// it.
std::string_view strip_ascii_blanks(std::string_view s) {
    size_t b = 0, e = s.size();
    while (b < e && s[b] == ' ') ++b;
    while (e > b && s[e - 1] == ' ') --e;
    return s.substr(b, e - b);
}

bool is_digit(char c) { return c >= '0' && c <= '9'; }

// Digits with single underscores between them, from `i`; answers the end or npos.
size_t scan_digits(std::string_view s, size_t i, std::string* digits) {
    size_t start = i;
    while (i < s.size()) {
        if (is_digit(s[i])) {
            if (digits) digits->push_back(s[i]);
            ++i;
        } else if (s[i] == '_' && i > start && is_digit(s[i - 1]) && i + 1 < s.size() && is_digit(s[i + 1])) {
            ++i;
        } else {
            break;
        }
    }
    return i == start ? std::string_view::npos : i;
}

// Only `a` is folded to lower case; `b` is compared as given, so it must be written in lower case,
// as every caller here does.
bool ascii_iequals(std::string_view a, std::string_view b) {
    if (a.size() != b.size()) return false;
    for (size_t i = 0; i < a.size(); ++i) {
        char x = a[i] >= 'A' && a[i] <= 'Z' ? static_cast<char>(a[i] + 32) : a[i];
        if (x != b[i]) return false;
    }
    return true;
}

enum class FloatRead { kNo, kFinite, kInfinite, kNan };

// Classifies the text the way Python's float() parses it: blanks around, an optional sign, then a
// number with underscores between digits, or inf, infinity or nan in any case. A number that
// parses is further told apart as finite or overflowing to infinity.
FloatRead read_float(std::string_view text) {
    std::string ascii = to_ascii_number_text(text);
    std::string_view s = strip_ascii_blanks(ascii);
    size_t i = 0;
    bool negative = false;
    // The sign is skipped; whether it is minus plays no part, since only the size of the value is
    // asked.
    if (i < s.size() && (s[i] == '+' || s[i] == '-')) negative = s[i++] == '-';
    (void)negative;
    std::string_view word = s.substr(i);
    if (ascii_iequals(word, "inf") || ascii_iequals(word, "infinity")) return FloatRead::kInfinite;
    if (ascii_iequals(word, "nan")) return FloatRead::kNan;
    std::string int_digits, frac_digits, exp_digits;
    size_t j = i;
    // The integer part is optional, so ".5" parses; a '.' with no digits after it is taken too, so
    // "5." parses.
    if (j < s.size() && is_digit(s[j])) {
        j = scan_digits(s, j, &int_digits);
        if (j == std::string_view::npos) return FloatRead::kNo;
    }
    if (j < s.size() && s[j] == '.') {
        ++j;
        if (j < s.size() && is_digit(s[j])) {
            j = scan_digits(s, j, &frac_digits);
            if (j == std::string_view::npos) return FloatRead::kNo;
        }
    }
    // A point alone, or an exponent with no mantissa as in "." or "e5", is no number.
    if (int_digits.empty() && frac_digits.empty()) return FloatRead::kNo;
    bool exp_negative = false;
    if (j < s.size() && (s[j] == 'e' || s[j] == 'E')) {
        ++j;
        if (j < s.size() && (s[j] == '+' || s[j] == '-')) exp_negative = s[j++] == '-';
        // An exponent mark needs at least one digit after its optional sign, so "1e" and "1e+" are
        // rejected.
        if (j >= s.size() || !is_digit(s[j])) return FloatRead::kNo;
        j = scan_digits(s, j, &exp_digits);
        if (j == std::string_view::npos) return FloatRead::kNo;
    }
    // Anything left over, such as in "1.2.3" or "5 kg", means the whole text is no number.
    if (j != s.size()) return FloatRead::kNo;

    // Overflow to infinity: the order of magnitude of the first significant digit.
    std::string all = int_digits + frac_digits;
    size_t first = all.find_first_not_of('0');
    // All zeros make zero whatever the exponent, which never overflows.
    if (first == std::string::npos) return FloatRead::kFinite;
    // `order` is the power of ten of the first nonzero digit: for "123.4" it is 3 - 1 - 0 = 2, and
    // for "0.005" (digits "0005", first at 3) it is 1 - 1 - 3 = -3.
    long long order = static_cast<long long>(int_digits.size()) - 1 - static_cast<long long>(first);
    long long exponent = 0;
    // Accumulation stops past 100000, so an exponent of many digits cannot overflow the long long.
    for (char c : exp_digits) {
        exponent = exponent * 10 + (c - '0');
        if (exponent > 100000) break;
    }
    if (exp_negative) exponent = -exponent;
    long long magnitude = order + exponent;
    // A double's largest value is about 1.8e308, so a first digit below 10^308 always fits and one
    // above it never does; only magnitude 308 needs the digits themselves.
    if (magnitude < 308) return FloatRead::kFinite;
    if (magnitude > 308) return FloatRead::kInfinite;
    // The digits are parsed as 0.<digits>e<magnitude + 1>, which has the same value. For
    // "123.4e306" that is "0.1234e309", about 1.234e308, which from_chars reads as finite. "2e308"
    // becomes "0.2e309", which is out of range.
    std::string normal = "0." + all.substr(first) + "e" + std::to_string(magnitude + 1);
    double value = 0;
    auto res = std::from_chars(normal.data(), normal.data() + normal.size(), value);
    return res.ec == std::errc::result_out_of_range ? FloatRead::kInfinite : FloatRead::kFinite;
}

// Column kinds in tabulate's order of generality.
enum class Kind { kNone = 0, kBool = 1, kInt = 2, kFloat = 3, kText = 5 };

// A cell's text is a view into storage the caller keeps alive. Default-constructed, a cell is
// missing; that is how null values and the places past a short row's end are told from empty text.
struct Cell {
    std::string_view text;
    bool missing = true;
};

// Tried from the most specific kind. Only the exact words True and False are booleans, and an
// integer also reads as a float, so the int test comes first.
Kind kind_of(const Cell& cell) {
    if (cell.missing) return Kind::kNone;
    if (cell.text == "True" || cell.text == "False") return Kind::kBool;
    if (reads_as_int(cell.text)) return Kind::kInt;
    if (reads_as_float(cell.text)) return Kind::kFloat;
    return Kind::kText;
}

// tabulate's `_afterpoint`: code points after the decimal point (or the exponent mark).
long long after_point(std::string_view s) {
    // Integers and non-numbers answer -1. Otherwise the count is taken after the last '.', or
    // after the last exponent mark when there is none: "3.25" gives 2, "1e5" gives 1, and "1.5e10"
    // gives 4, since the '.' is found first.
    if (!reads_as_float(s) || reads_as_int(s)) return -1;
    size_t pos = s.rfind('.');
    if (pos == std::string_view::npos) {
        pos = s.find_last_of("eE");
        if (pos == std::string_view::npos) return -1;
    }
    return static_cast<long long>(text::length(s.substr(pos + 1)));
}

// "|" as "\|" and each line break as "<br>".
void append_escaped(std::string& out, std::string_view s) {
    for (size_t i = 0; i < s.size(); ++i) {
        char c = s[i];
        if (c == '|') {
            out += "\\|";
        } else if (c == '\r') {
            out += "<br>";
            if (i + 1 < s.size() && s[i + 1] == '\n') ++i;
        } else if (c == '\n') {
            out += "<br>";
        } else {
            out.push_back(c);
        }
    }
}

// Counts code points by skipping UTF-8 continuation bytes; each counts as one column whatever its
// display width.
size_t width_of(std::string_view s) {
    size_t n = 0;
    for (unsigned char c : s) n += (c & 0xC0) != 0x80;
    return n;
}

// Writes " text |" with the text padded to `width`, on the left when right-aligned and on the
// right otherwise, so each cell takes width + 3 bytes; text wider than `width` is written whole.
void append_padded(std::string& out, std::string_view s, size_t width, bool right) {
    size_t w = width_of(s);
    size_t fill = width > w ? width - w : 0;
    out.push_back(' ');
    if (right) out.append(fill, ' ');
    out.append(s);
    if (!right) out.append(fill, ' ');
    out += " |";
}

struct Column {
    std::string header;             // escaped label
    bool numeric = false;           // right-aligned on the decimal point
    size_t width = 0;
    std::vector<std::string> cells;  // escaped, decimal padding applied, not yet width-padded
};

// Lays out tabulate's pipe format: one column per position up to the longest row or header list,
// with an optional index column first. Each column is sized to its widest escaped cell and to at
// least its header plus two.
std::string render(const std::vector<std::vector<Cell>>& rows, const TableOptions& options) {
    size_t ncols = 0;
    for (const auto& row : rows) ncols = std::max(ncols, row.size());
    if (options.headers) ncols = std::max(ncols, options.headers->size());

    std::vector<Column> columns;
    // One more than the data columns, for the index column.
    columns.reserve(ncols + 1);
    const size_t nrows = rows.size();
    if (nrows == 0) {
        if (ncols == 0) return "";
        // Header line and a plain dash line, as tabulate writes a frame with no rows.
        std::string head = "|", rule = "|";
        for (size_t c = 0; c < ncols; ++c) {
            std::string label;
            if (!options.headers) label = std::to_string(c);
            else if (c < options.headers->size()) append_escaped(label, (*options.headers)[c]);
            // Each cell is the label plus two blanks, and the rule's width + 2 dashes and '|'
            // match the header cell's width + 3 bytes: labels "0" and "1" give "| 0   | 1   |"
            // over "|-----|-----|".
            size_t width = width_of(label) + 2;
            append_padded(head, label, width, false);
            rule.append(width + 2, '-');
            rule.push_back('|');
        }
        return head + "\n" + rule;
    }

    // The index column numbers rows from first_row_number, is right-aligned and has an empty
    // header.
    if (options.index) {
        Column col;
        col.numeric = true;
        col.cells.reserve(nrows);
        for (size_t r = 0; r < nrows; ++r) col.cells.push_back(std::to_string(options.first_row_number + static_cast<long long>(r)));
        columns.push_back(std::move(col));
    }
    // One shared missing cell stands for each place past the end of a shorter row.
    static const Cell kMissing;
    for (size_t c = 0; c < ncols; ++c) {
        Column col;
        // Without headers, columns are labelled by number; with headers, columns past the last
        // header get an empty label.
        if (!options.headers) col.header = std::to_string(c);
        else if (c < options.headers->size()) append_escaped(col.header, (*options.headers)[c]);
        // Starting at kBool and taking the maximum gives the column the most general kind among
        // its cells. Missing cells are kNone and never raise it, so an all-missing column stays
        // non-numeric.
        Kind kind = Kind::kBool;
        for (const auto& row : rows) kind = std::max(kind, kind_of(c < row.size() ? row[c] : kMissing));
        col.numeric = kind == Kind::kInt || kind == Kind::kFloat;
        col.cells.reserve(nrows);
        // Numbers line up on the decimal point: each cell gets as many trailing blanks as it has
        // fewer digits after the point than the column's most. For "1.5", "2.25" and "3" the
        // counts are 1, 2 and -1, so the cells become "1.5 ", "2.25" and "3   ". Once
        // right-aligned, their points fall in one place.
        if (col.numeric) {
            std::vector<long long> points(nrows);
            long long most = -1;
            for (size_t r = 0; r < nrows; ++r) {
                const Cell& cell = c < rows[r].size() ? rows[r][c] : kMissing;
                points[r] = cell.missing ? -1 : after_point(cell.text);
                most = std::max(most, points[r]);
            }
            for (size_t r = 0; r < nrows; ++r) {
                const Cell& cell = c < rows[r].size() ? rows[r][c] : kMissing;
                std::string out;
                // Numeric cells keep their text as written, blanks included; a missing one is
                // empty text, padded like an integer.
                append_escaped(out, cell.text);
                out.append(static_cast<size_t>(most - points[r]), ' ');
                col.cells.push_back(std::move(out));
            }
        } else {
            for (const auto& row : rows) {
                std::string out;
                // Text cells are stripped of surrounding blanks; missing ones stay empty.
                if (c < row.size() && !row[c].missing) append_escaped(out, text::strip(row[c].text));
                col.cells.push_back(std::move(out));
            }
        }
        columns.push_back(std::move(col));
    }

    // Two bytes per line for its leading '|' and line break, and width + 3 per cell, so the output
    // is reserved once.
    size_t line_bytes = 2;
    for (auto& col : columns) {
        // The header's two extra columns set the minimum width.
        col.width = width_of(col.header) + 2;
        for (const auto& s : col.cells) col.width = std::max(col.width, width_of(s));
        line_bytes += col.width + 3;
    }

    std::string out;
    out.reserve(line_bytes * (nrows + 2) + 64);
    out.push_back('|');
    for (const auto& col : columns) append_padded(out, col.header, col.width, col.numeric);
    out += "\n|";
    for (const auto& col : columns) {
        // The alignment row marks numeric columns "---:" and the others ":---", both width + 2
        // characters, matching the cells.
        if (col.numeric) {
            out.append(col.width + 1, '-');
            out += ":|";
        } else {
            out.push_back(':');
            out.append(col.width + 1, '-');
            out.push_back('|');
        }
    }
    for (size_t r = 0; r < nrows; ++r) {
        out += "\n|";
        for (const auto& col : columns) append_padded(out, col.cells[r], col.width, col.numeric);
    }
    return out;
}

}  // namespace

// Accepts surrounding blanks, one sign and digits with single underscores between them, after the
// same conversion of other scripts' digits as read_float. "-1_000" reads as an integer; "1.",
// "1__0" and "+" do not.
bool reads_as_int(std::string_view text) {
    std::string ascii = to_ascii_number_text(text);
    std::string_view s = strip_ascii_blanks(ascii);
    size_t i = 0;
    if (i < s.size() && (s[i] == '+' || s[i] == '-')) ++i;
    if (i >= s.size() || !is_digit(s[i])) return false;
    return scan_digits(s, i, nullptr) == s.size();
}

// Only a float() parse that stays finite counts. For one that overflows, or is a NaN or infinity
// word, the original text decides, so "1e999", "Infinity", "+inf" and " inf" make a cell text
// while "INF" stays a number.
bool reads_as_float(std::string_view text) {
    switch (read_float(text)) {
        case FloatRead::kNo: return false;
        case FloatRead::kFinite: return true;
        case FloatRead::kInfinite:
        case FloatRead::kNan: break;
    }
    // tabulate counts an infinite or NaN value as a number only when spelled exactly so.
    return ascii_iequals(text, "inf") || ascii_iequals(text, "-inf") || ascii_iequals(text, "nan");
}

// Every given cell is present, even when empty; only places past a row's end are missing. The
// cells view the grid's strings, which outlive the render.
std::string to_markdown(const std::vector<std::vector<std::string>>& grid, const TableOptions& options) {
    std::vector<std::vector<Cell>> rows;
    rows.reserve(grid.size());
    for (const auto& row : grid) {
        std::vector<Cell> cells;
        cells.reserve(row.size());
        for (const auto& s : row) cells.push_back(Cell{s, false});
        rows.push_back(std::move(cells));
    }
    return render(rows, options);
}

std::string to_markdown(const Value& grid, const TableOptions& options) {
    std::vector<std::vector<Cell>> rows;
    std::vector<std::string> owned;
    // Anything but a list renders as a table with no rows: empty, or just the header and rule when
    // headers are given.
    if (!grid.is_array()) return render(rows, options);
    size_t total = 0;
    // Each value adds at most one string, so reserving this count keeps `owned` from reallocating
    // and moving the strings the cells view.
    for (const auto& row : grid) total += row.is_array() ? row.size() : 1;
    owned.reserve(total);  // stable addresses for the views below
    rows.reserve(grid.size());
    for (const auto& row : grid) {
        std::vector<Cell> cells;
        // Null is a missing cell, a string is viewed in place, and any other value is viewed
        // through its pyfmt::str text kept in `owned`.
        auto add = [&](const Value& v) {
            if (v.is_null()) {
                cells.push_back(Cell{});
            } else if (v.is_string()) {
                cells.push_back(Cell{v.get_ref<const std::string&>(), false});
            } else {
                owned.push_back(pyfmt::str(v));
                cells.push_back(Cell{owned.back(), false});
            }
        };
        // A row that is not a list is a row of one cell.
        if (row.is_array()) {
            for (const auto& v : row) add(v);
        } else {
            add(row);
        }
        rows.push_back(std::move(cells));
    }
    return render(rows, options);
}

}  // namespace qavo::support::markdown
