// Pipe-Markdown tables: tabulate's pipe layout over cell text kept as written.
#include "support/json/markdown_table.hpp"

#include <algorithm>
#include <charconv>
#include <cstring>
#include <limits>

#include "support/core/errors.hpp"
#include "support/json/pyfmt.hpp"
#include "support/system/parallel.hpp"
#include "support/text/text.hpp"

namespace qavo::support::markdown {
namespace {

// Python's `_PyUnicode_TransformDecimalAndSpaceToASCII`: blanks become ' ', decimal digits of
// any script their ASCII digit, other non-ASCII code points '?' (never valid in a number).
std::string to_ascii_number_text(std::string_view s) {
    // One byte is written per code point, so the result is never longer than `s` and the reserve
    // covers it.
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
        // The length is clamped to the bytes left, so a sequence cut short at the end is not read
        // past; `i` may then pass the end, which ends the loop.
        const size_t len = text::lead_length(c);
        const char32_t cp = text::code_point_at(s.substr(i, std::min(len, s.size() - i)));
        i += len;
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

// Only ' ' needs stripping, since `to_ascii_number_text` has already turned every blank into it.
std::string_view strip_ascii_blanks(std::string_view s) {
    size_t b = 0, e = s.size();
    while (b < e && s[b] == ' ') ++b;
    while (e > b && s[e - 1] == ' ') --e;
    return s.substr(b, e - b);
}

bool is_digit(char c) { return c >= '0' && c <= '9'; }

// Digits with single underscores between them, from `i`; answers the end or npos.
size_t scan_digits(std::string_view s, size_t i, std::string* digits) {
    // An underscore is taken only with a digit on each side, and only digits go to `digits`:
    // "1_000" gives "1000" and its end, while "1__0" stops at the first underscore and leaves text
    // that callers refuse.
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

// Only `a` is folded to lower case, so `b` must be given in lower case, as every caller here does.
bool ascii_iequals(std::string_view a, std::string_view b) {
    if (a.size() != b.size()) return false;
    for (size_t i = 0; i < a.size(); ++i) {
        char x = a[i] >= 'A' && a[i] <= 'Z' ? static_cast<char>(a[i] + 32) : a[i];
        if (x != b[i]) return false;
    }
    return true;
}

enum class FloatRead { kNo, kFinite, kInfinite, kNan };

FloatRead read_float(std::string_view text) {
    // Answers whether Python's float() would take the text and, if so, whether its value is
    // finite, infinite or NaN; the sign is read only to step past it, since it changes none of
    // these.
    std::string ascii = to_ascii_number_text(text);
    std::string_view s = strip_ascii_blanks(ascii);
    size_t i = 0;
    bool negative = false;
    if (i < s.size() && (s[i] == '+' || s[i] == '-')) negative = s[i++] == '-';
    (void)negative;
    std::string_view word = s.substr(i);
    // The words are tried after the sign and in any case, so "-Infinity" and "NaN" count here;
    // "infinity" must match whole.
    if (ascii_iequals(word, "inf") || ascii_iequals(word, "infinity")) return FloatRead::kInfinite;
    if (ascii_iequals(word, "nan")) return FloatRead::kNan;
    std::string int_digits, frac_digits, exp_digits;
    size_t j = i;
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
    // At least one digit is needed before or after the point: "5." and ".5" pass, "." and "e5" do
    // not.
    if (int_digits.empty() && frac_digits.empty()) return FloatRead::kNo;
    bool exp_negative = false;
    if (j < s.size() && (s[j] == 'e' || s[j] == 'E')) {
        ++j;
        if (j < s.size() && (s[j] == '+' || s[j] == '-')) exp_negative = s[j++] == '-';
        if (j >= s.size() || !is_digit(s[j])) return FloatRead::kNo;
        j = scan_digits(s, j, &exp_digits);
        if (j == std::string_view::npos) return FloatRead::kNo;
    }
    // Any text left over, such as a second point, makes it no number.
    if (j != s.size()) return FloatRead::kNo;

    // Overflow to infinity: the order of magnitude of the first significant digit.
    std::string all = int_digits + frac_digits;
    // A value whose digits are all zero is zero whatever its exponent, so "0e999" is finite.
    size_t first = all.find_first_not_of('0');
    if (first == std::string::npos) return FloatRead::kFinite;
    // `order` is the power of ten of the first significant digit: in "123.4e306" it is 2, which
    // gives a magnitude of 308.
    long long order = static_cast<long long>(int_digits.size()) - 1 - static_cast<long long>(first);
    long long exponent = 0;
    for (char c : exp_digits) {
        exponent = exponent * 10 + (c - '0');
        // The exponent stops growing once it passes 100000, so a long run of exponent digits
        // cannot overflow.
        if (exponent > 100000) break;
    }
    if (exp_negative) exponent = -exponent;
    long long magnitude = order + exponent;
    // Below an order of 308 a value stays under the largest double, about 1.8e308; above it, the
    // value always overflows.
    if (magnitude < 308) return FloatRead::kFinite;
    if (magnitude > 308) return FloatRead::kInfinite;
    // At exactly 308 the digits decide: "123.4e306" becomes "0.1234e309", which parses as finite,
    // while "2e308" becomes "0.2e309", which is out of range and so infinite.
    std::string normal = "0." + all.substr(first) + "e" + std::to_string(magnitude + 1);
    double value = 0;
    auto res = std::from_chars(normal.data(), normal.data() + normal.size(), value);
    return res.ec == std::errc::result_out_of_range ? FloatRead::kInfinite : FloatRead::kFinite;
}

// Column kinds in tabulate's order of generality.
enum class Kind { kNone = 0, kBool = 1, kInt = 2, kFloat = 3, kText = 5 };

// A default Cell is a missing one; a present empty text has `missing` false.
struct Cell {
    std::string_view text;
    bool missing = true;
};

// Kinds are tried from the narrowest up; only the exact words "True" and "False" are booleans.
Kind kind_of(const Cell& cell) {
    if (cell.missing) return Kind::kNone;
    if (cell.text == "True" || cell.text == "False") return Kind::kBool;
    if (reads_as_int(cell.text)) return Kind::kInt;
    if (reads_as_float(cell.text)) return Kind::kFloat;
    return Kind::kText;
}

// tabulate's `_afterpoint`: code points after the decimal point (or the exponent mark).
long long after_point(std::string_view s) {
    // Everything after the last point counts, exponent included: "1.25" gives 2, "1.5e10" gives 4,
    // "1e5" gives 1. Integers, text and floats with neither mark, such as "inf", give -1.
    if (!reads_as_float(s) || reads_as_int(s)) return -1;
    size_t pos = s.rfind('.');
    if (pos == std::string_view::npos) {
        pos = s.find_last_of("eE");
        if (pos == std::string_view::npos) return -1;
    }
    return static_cast<long long>(text::length(s.substr(pos + 1)));
}

// Python's blanks below U+0080.
bool is_ascii_space(unsigned char c) { return c == ' ' || (c >= 0x09 && c <= 0x0D) || (c >= 0x1C && c <= 0x1F); }

// `read_float` over plain ASCII already stripped of blanks, without copying; `sign_end` is
// where the digits start. Sets `unsure` where only the exact value can tell (an order of
// magnitude of 308).
FloatRead read_float_ascii(std::string_view s, size_t sign_end, bool& unsure) {
    // Follows the same steps as `read_float` but only counts digits in place, skipping the
    // underscores that `scan_digits` lets through.
    std::string_view word = s.substr(sign_end);
    if (ascii_iequals(word, "inf") || ascii_iequals(word, "infinity")) return FloatRead::kInfinite;
    if (ascii_iequals(word, "nan")) return FloatRead::kNan;
    long long int_len = 0, digits = 0, first = -1;  // first: index of the first significant digit
    auto take = [&](size_t from, bool integer) {
        size_t end = scan_digits(s, from, nullptr);
        for (size_t k = from; k < end; ++k) {
            if (!is_digit(s[k])) continue;
            if (first < 0 && s[k] != '0') first = digits;
            ++digits;
            if (integer) ++int_len;
        }
        return end;
    };
    size_t j = sign_end;
    if (j < s.size() && is_digit(s[j])) j = take(j, true);
    if (j < s.size() && s[j] == '.') {
        ++j;
        if (j < s.size() && is_digit(s[j])) j = take(j, false);
    }
    if (digits == 0) return FloatRead::kNo;
    bool exp_negative = false;
    long long exponent = 0;
    if (j < s.size() && (s[j] == 'e' || s[j] == 'E')) {
        ++j;
        if (j < s.size() && (s[j] == '+' || s[j] == '-')) exp_negative = s[j++] == '-';
        if (j >= s.size() || !is_digit(s[j])) return FloatRead::kNo;
        size_t end = scan_digits(s, j, nullptr);
        for (size_t k = j; k < end; ++k) {
            if (!is_digit(s[k])) continue;
            exponent = exponent * 10 + (s[k] - '0');
            if (exponent > 100000) break;
        }
        j = end;
    }
    if (j != s.size()) return FloatRead::kNo;
    // Only zeros among the digits: the value is zero and finite.
    if (first < 0) return FloatRead::kFinite;
    long long magnitude = int_len - 1 - first + (exp_negative ? -exponent : exponent);
    if (magnitude < 308) return FloatRead::kFinite;
    if (magnitude > 308) return FloatRead::kInfinite;
    // The answer is of no use once `unsure` is set; `classify` then reads the cell again with the
    // full tests.
    unsure = true;
    return FloatRead::kNo;
}

struct Classified {
    Kind kind;
    long long point;  // decimal places of a float, else -1
};

// Kind and decimal places from the full Unicode-aware tests, for cells the fast path cannot
// settle.
Classified classify_general(std::string_view s) {
    Kind kind = kind_of(Cell{s, false});
    return {kind, kind == Kind::kFloat ? after_point(s) : -1};
}

// Whether `s` holds a well-formed character beyond ASCII that is neither a blank nor a decimal
// digit: its number text then holds a '?', so that it reads as no number at all. False as
// well where a malformed sequence leaves it to the full reading.
bool holds_other_character(std::string_view s) {
    for (size_t i = 0; i < s.size();) {
        if (static_cast<unsigned char>(s[i]) < 0x80) {
            ++i;
            continue;
        }
        char32_t cp;
        const size_t len = text::well_formed_length(s, i, cp);
        // A malformed sequence stops the scan and leaves the decision to `classify_general`.
        if (len == 0) return false;
        if (!text::is_space(cp) && text::decimal_value(cp) < 0) return true;
        i += len;
    }
    return false;
}

// The kind and decimal places of a present cell: plain ASCII is read in place, anything else
// by the Unicode-aware tests.
Classified classify(std::string_view s) {
    if (s == "True" || s == "False") return {Kind::kBool, -1};
    // Any non-ASCII byte leaves the fast path. A character that is neither a blank nor a decimal
    // digit makes the cell text at once, since its number text would hold a '?'; other non-ASCII
    // cells go to the full tests.
    for (unsigned char c : s)
        if (c >= 0x80) return holds_other_character(s) ? Classified{Kind::kText, -1} : classify_general(s);
    // Python's ASCII blanks are stripped here, matching what the full reading does after turning
    // them into ' '.
    size_t b = 0, e = s.size();
    while (b < e && is_ascii_space(static_cast<unsigned char>(s[b]))) ++b;
    while (e > b && is_ascii_space(static_cast<unsigned char>(s[e - 1]))) --e;
    std::string_view t = s.substr(b, e - b);
    size_t i = 0;
    if (i < t.size() && (t[i] == '+' || t[i] == '-')) ++i;
    // A sign followed by digits with single underscores up to the end is an int, e.g. "-1_000"; a
    // lone sign falls through and reads as no number.
    if (i < t.size() && is_digit(t[i]) && scan_digits(t, i, nullptr) == t.size()) return {Kind::kInt, -1};
    bool unsure = false;
    FloatRead read = read_float_ascii(t, i, unsure);
    if (unsure) return classify_general(s);
    // Infinite and NaN values are numbers only when the unstripped cell is exactly "inf", "-inf"
    // or "nan" in any case, as `reads_as_float` decides.
    bool number = read == FloatRead::kFinite ||
                  (read != FloatRead::kNo &&
                   (ascii_iequals(s, "inf") || ascii_iequals(s, "-inf") || ascii_iequals(s, "nan")));
    if (!number) return {Kind::kText, -1};
    // Decimal places count from the unstripped cell, so trailing blanks add to them as they do in
    // `after_point`: "1.5 " has 2.
    size_t pos = s.rfind('.');
    if (pos == std::string_view::npos) {
        pos = s.find_last_of("eE");
        // A float with neither a point nor an exponent mark, such as "nan", has no decimal places.
        if (pos == std::string_view::npos) return {Kind::kFloat, -1};
    }
    return {Kind::kFloat, static_cast<long long>(s.size() - pos - 1)};
}

// Python's `strip()` as a view into `s`.
std::string_view strip_view(std::string_view s) {
    // When both ends are ASCII and not blanks there is nothing to strip, and no Unicode scan is
    // done; otherwise the start comes from how much the left strip removed, and the length from
    // the full strip.
    if (s.empty()) return s;
    unsigned char f = static_cast<unsigned char>(s.front()), l = static_cast<unsigned char>(s.back());
    if (f < 0x80 && !is_ascii_space(f) && l < 0x80 && !is_ascii_space(l)) return s;
    size_t begin = s.size() - text::lstrip(s).size();
    return s.substr(begin, text::strip(s).size());
}

// "|" as "\|" and each line break as "<br>".
void append_escaped(std::string& out, std::string_view s) {
    // "\r\n" gives one "<br>", and a lone "\r" or "\n" gives one each: "a|b\r\nc" becomes
    // "a\|b<br>c".
    size_t run = 0;  // start of the pending run of plain bytes
    for (size_t i = 0; i < s.size(); ++i) {
        char c = s[i];
        if (c != '|' && c != '\r' && c != '\n') continue;
        out.append(s.data() + run, i - run);
        if (c == '|') {
            out += "\\|";
        } else {
            out += "<br>";
            if (c == '\r' && i + 1 < s.size() && s[i + 1] == '\n') ++i;
        }
        run = i + 1;
    }
    out.append(s.data() + run, s.size() - run);
}

size_t width_of(std::string_view s) { return text::length_of_valid(s); }

// The width (code points) of `s` once escaped.
size_t escaped_width(std::string_view s) {
    // Must agree with `append_escaped` byte for byte: "a|b\r\nc" counts 1 + 2 + 1 + 4 + 1 = 9.
    // Other text counts the bytes that are not UTF-8 continuation bytes, one per code point.
    size_t n = 0;
    for (size_t i = 0; i < s.size(); ++i) {
        unsigned char c = static_cast<unsigned char>(s[i]);
        if (c == '|') {
            n += 2;
        } else if (c == '\r' || c == '\n') {
            n += 4;
            if (c == '\r' && i + 1 < s.size() && s[i + 1] == '\n') ++i;
        } else {
            n += !text::is_continuation(c);
        }
    }
    return n;
}

// `s` is measured as it stands, so it must already be escaped, as headers and row numbers are; a
// text wider than `width` gets no fill and widens its line.
void append_padded(std::string& out, std::string_view s, size_t width, bool right) {
    size_t w = width_of(s);
    size_t fill = width > w ? width - w : 0;
    out.push_back(' ');
    if (right) out.append(fill, ' ');
    out.append(s);
    if (!right) out.append(fill, ' ');
    out += " |";
}

// One cell: `s` escaped, followed by `trail` blanks, padded to `width`.
void append_cell(std::string& out, std::string_view s, size_t trail, size_t width, bool right) {
    // The trailing blanks count toward the width, so numeric cells line up on their decimal point.
    size_t used = escaped_width(s) + trail;
    size_t fill = width > used ? width - used : 0;
    out.push_back(' ');
    if (right) out.append(fill, ' ');
    append_escaped(out, s);
    out.append(trail, ' ');
    if (!right) out.append(fill, ' ');
    out += " |";
}

// One output column. Its `width` is the text width between the blank on each side, and it is 0
// once `cap_widths` drops padding.
struct Column {
    std::string header;             // escaped label
    bool numeric = false;           // right-aligned on the decimal point
    size_t width = 0;
    long long most = -1;            // numeric: the most decimal places of any cell
    std::vector<long long> points;  // numeric: each cell's decimal places (-1 for none)
    size_t text_width = 0;          // the widths of its cells and label, added up
};

// Grids as the renderer reads them: `rows()`, and `at(r, c)` for any column (missing past a
// row's end).
struct RaggedCells {
    const std::vector<std::vector<Cell>>& rows_;
    size_t rows() const { return rows_.size(); }
    // A column past a row's end reads as a missing cell, so rows shorter than the table are filled
    // with empty cells.
    Cell at(size_t r, size_t c) const { return c < rows_[r].size() ? rows_[r][c] : Cell{}; }
};

struct RaggedStrings {
    const std::vector<std::vector<std::string>>& rows_;
    size_t rows() const { return rows_.size(); }
    Cell at(size_t r, size_t c) const { return c < rows_[r].size() ? Cell{rows_[r][c], false} : Cell{}; }
};

struct DenseViews {
    const std::vector<std::string_view>& cells_;
    size_t rows_, cols_;
    size_t rows() const { return rows_; }
    // Cells are stored row after row, `cols_` to a row, and all of them are present.
    Cell at(size_t r, size_t c) const { return c < cols_ ? Cell{cells_[r * cols_ + c], false} : Cell{}; }
};

// A column's kind and widths, gathered one cell at a time: both the numeric and the text
// measures, since the kind is known only at the end.
struct ColumnMeasure {
    // Starts at the narrowest present kind, so a column whose cells are all missing settles as
    // boolean, which is not numeric.
    Kind kind = Kind::kBool;
    long long most = -1;
    long long excess = std::numeric_limits<long long>::min();  // the largest width less decimal places
    size_t numeric_sum = 0;                                      // widths as written
    size_t text_sum = 0, text_max = 0;                           // widths once stripped

    /// Answers the cell's decimal places (-1 for none).
    long long add(std::string_view text) {
        const Classified k = classify(text);
        kind = std::max(kind, k.kind);
        most = std::max(most, k.point);
        // The numeric sums stop once the kind has passed float; the kind never narrows again, so
        // they matter only while the column can still be numeric.
        if (kind <= Kind::kFloat) {
            const size_t w = escaped_width(text);
            numeric_sum += w;
            // Width less decimal places, where integers subtract -1: "12.5" (width 4, 1 place)
            // gives 3 and "3.125" gives 2. With `most` at 3 the column is 3 + 3 = 6 wide, so
            // "12.5" is written with two trailing blanks and "3.125" with one leading blank.
            excess = std::max(excess, static_cast<long long>(w) - k.point);
        }
        // The text measures are kept for every cell, since a later cell may still turn the column
        // into text.
        const size_t w = escaped_width(strip_view(text));
        text_sum += w;
        text_max = std::max(text_max, w);
        return k.point;
    }
    /// A missing cell: no kind, no text, an empty cell in a numeric column.
    void add_missing() { excess = std::max(excess, 1LL); }

    void settle(Column& col) const {
        // A column is numeric only when every present cell reads as an int or a float; either way
        // it is at least as wide as its label plus two.
        col.numeric = kind == Kind::kInt || kind == Kind::kFloat;
        const size_t header = width_of(col.header);
        col.width = header + 2;
        if (col.numeric) {
            col.most = most;
            col.text_width = header + numeric_sum;
            if (excess != std::numeric_limits<long long>::min())
                col.width = std::max(col.width, static_cast<size_t>(excess + most));
        } else {
            col.text_width = header + text_sum;
            col.width = std::max(col.width, text_max);
        }
    }
};

template <class Grid>
void analyse_column(const Grid& grid, size_t c, Column& col) {
    // Touches only its own Column and only reads the grid, so columns can be measured on separate
    // threads.
    const size_t nrows = grid.rows();
    ColumnMeasure measure;
    col.points.assign(nrows, -1);
    for (size_t r = 0; r < nrows; ++r) {
        Cell cell = grid.at(r, c);
        // A missing cell in a numeric column is written as nothing followed by `most + 1` blanks;
        // the excess of 1 from `add_missing` makes room for them.
        if (cell.missing) measure.add_missing();
        else col.points[r] = measure.add(cell.text);
    }
    measure.settle(col);
    // Per-row decimal places are needed only to align numeric cells, so text columns drop them.
    if (!col.numeric) std::vector<long long>().swap(col.points);
}

// No padding at all for a table that would not keep it (see TableOptions::max_line_width).
void cap_widths(std::vector<Column>& columns, size_t lines, const TableOptions& options) {
    std::vector<size_t> widths;
    widths.reserve(columns.size());
    size_t cell_width = 0;
    for (const auto& col : columns) {
        widths.push_back(col.width);
        cell_width += col.text_width;
    }
    // When the padded table fails the limits, every width becomes 0 and each cell is written at
    // its own width.
    if (keeps_padding(widths, lines, cell_width, options)) return;
    for (auto& col : columns) col.width = 0;
}

// The header line and the alignment line.
void append_head(std::string& out, const std::vector<Column>& columns) {
    // The alignment line has width + 2 characters per column, matching a cell's blank on each
    // side: a numeric column of width 3 gives "----:|" and a text one gives ":----|".
    out.push_back('|');
    for (const auto& col : columns) append_padded(out, col.header, col.width, col.numeric);
    out += "\n|";
    for (const auto& col : columns) {
        if (col.numeric) {
            out.append(col.width + 1, '-');
            out += ":|";
        } else {
            out.push_back(':');
            out.append(col.width + 1, '-');
            out.push_back('|');
        }
    }
}

// Big grids are measured and written on several threads; the text is the same.
constexpr size_t kCellsPerThread = 1 << 15;
constexpr size_t kMaxThreads = 8;

size_t threads_for(size_t cells) { return parallel::threads_for(cells, kCellsPerThread, kMaxThreads); }

// One row's line: "\n|", the row number, the cells; `cell_at(c)` gives the cell of column c,
// `point_at(k, cell)` the decimal places of a cell of numeric column k.
template <class CellAt, class PointAt>
void append_row(std::string& out, size_t r, const std::vector<Column>& columns, const TableOptions& options,
                CellAt&& cell_at, PointAt&& point_at) {
    const size_t data_start = options.index ? 1 : 0;
    // Room for any long long, whose longest text, with its sign, is 20 characters.
    char number[24];
    out += "\n|";
    if (options.index) {
        auto res = std::to_chars(number, number + sizeof number, options.first_row_number + static_cast<long long>(r));
        append_padded(out, std::string_view(number, static_cast<size_t>(res.ptr - number)), columns[0].width, true);
    }
    for (size_t k = data_start; k < columns.size(); ++k) {
        const Column& col = columns[k];
        const Cell cell = cell_at(k - data_start);
        // `most` is the most decimal places in the column, so `most - point` is never negative:
        // with `most` at 2, "7" (no places, -1) gets three trailing blanks and "2.5" gets one.
        // Text cells are written stripped, with no trailing blanks.
        if (col.numeric)
            append_cell(out, cell.text, static_cast<size_t>(col.most - point_at(k, cell)), col.width, true);
        else
            append_cell(out, cell.missing ? std::string_view() : strip_view(cell.text), 0, col.width, false);
    }
}

template <class Grid>
void write_rows(std::string& out, const Grid& grid, size_t first, size_t last, const std::vector<Column>& columns,
                const TableOptions& options) {
    // Decimal places come from those `analyse_column` kept per row, so cells are not classified
    // again.
    for (size_t r = first; r < last; ++r)
        append_row(out, r, columns, options, [&](size_t c) { return grid.at(r, c); },
                   [&](size_t k, const Cell&) { return columns[k].points[r]; });
}

template <class Grid>
std::string render(const Grid& grid, size_t ncols, const TableOptions& options) {
    // Header labels widen the table to at least as many columns as there are labels.
    if (options.headers) ncols = std::max(ncols, options.headers->size());
    const size_t nrows = grid.rows();
    if (nrows == 0) {
        if (ncols == 0) return "";
        // Header line and a plain dash line, as tabulate writes a frame with no rows.
        std::vector<Column> labels(ncols);
        for (size_t c = 0; c < ncols; ++c) {
            // Without headers the labels are the column numbers "0", "1" and so on; with headers,
            // columns past the last label get an empty one.
            if (!options.headers) labels[c].header = std::to_string(c);
            else if (c < options.headers->size()) append_escaped(labels[c].header, (*options.headers)[c]);
            labels[c].width = width_of(labels[c].header) + 2;
            labels[c].text_width = width_of(labels[c].header);
        }
        // Two lines, the header and the dash line; the dash line has width + 2 dashes and no
        // colons.
        cap_widths(labels, 2, options);
        std::string head = "|", rule = "|";
        for (const auto& col : labels) {
            append_padded(head, col.header, col.width, false);
            rule.append(col.width + 2, '-');
            rule.push_back('|');
        }
        return head + "\n" + rule;
    }

    std::vector<Column> columns(ncols + (options.index ? 1 : 0));
    const size_t data_start = options.index ? 1 : 0;
    if (options.index) {
        Column& col = columns[0];
        col.numeric = true;
        col.width = 2;
        col.points.assign(nrows, -1);
        // The index is as wide as the wider of the first and last row numbers, and never under 2:
        // numbers 0 to 999 give 3.
        for (long long n : {options.first_row_number, options.first_row_number + static_cast<long long>(nrows) - 1})
            col.width = std::max(col.width, std::to_string(n).size());
    }
    for (size_t c = 0; c < ncols; ++c) {
        Column& col = columns[data_start + c];
        if (!options.headers) col.header = std::to_string(c);
        else if (c < options.headers->size()) append_escaped(col.header, (*options.headers)[c]);
    }
    // The thread count depends on the number of cells, and a grid without columns counts as one
    // column wide.
    const size_t threads = threads_for(nrows * std::max<size_t>(ncols, 1));
    parallel::for_each_index(ncols, threads, [&](size_t c) { analyse_column(grid, c, columns[data_start + c]); });
    if (options.index) {
        // Row numbers are text the table holds too.
        for (size_t r = 0; r < nrows; ++r)
            columns[0].text_width += std::to_string(options.first_row_number + static_cast<long long>(r)).size();
    }
    // The limits weigh every line: the header, the alignment line and one line per row.
    if (options.max_line_width || options.max_padding_ratio > 0) cap_widths(columns, nrows + 2, options);

    // An estimate for the reserves: the leading '|' and newline, then each column's width and its
    // three added characters; escapes and multi-byte text can make lines longer.
    size_t line_bytes = 2;
    for (const auto& col : columns) line_bytes += col.width + 3;
    std::string out;
    out.reserve(line_bytes * 2 + 64);
    append_head(out, columns);
    if (threads <= 1) {
        out.reserve(out.size() + line_bytes * nrows + 64);
        write_rows(out, grid, 0, nrows, columns, options);
        return out;
    }
    // Rows in blocks, each written to its own text, then joined in order.
    const size_t blocks = threads * 4;
    // Four blocks per thread even out uneven rows. The block size is rounded up, so the last
    // blocks may be empty: 10 rows in 8 blocks of 2 leave blocks 5 to 7 empty.
    const size_t per_block = (nrows + blocks - 1) / blocks;
    std::vector<std::string> parts(blocks);
    parallel::for_each_index(blocks, threads, [&](size_t b) {
        size_t first = std::min(nrows, b * per_block), last = std::min(nrows, first + per_block);
        parts[b].reserve(line_bytes * (last - first) + 64);
        write_rows(parts[b], grid, first, last, columns, options);
    });
    size_t total = out.size();
    for (const auto& p : parts) total += p.size();
    out.reserve(total);
    for (auto& p : parts) {
        out += p;
        // Each part is freed as soon as it is copied in, so the parts and the joined text are not
        // all held at once.
        std::string().swap(p);
    }
    return out;
}

}  // namespace

// One Column per output column, index included, and one ColumnMeasure per data column, index
// excluded.
struct TableLayout::Columns {
    std::vector<Column> columns;
    std::vector<ColumnMeasure> measures;
};

// Lays out a table without holding it: `measure` each row, call `finish` once for the header
// lines, then `write_row` each row, since widths are settled only in `finish`.
TableLayout::TableLayout(size_t columns, TableOptions options)
    : options_(std::move(options)), columns_(std::make_unique<Columns>()) {
    size_t ncols = columns;
    if (options_.headers) ncols = std::max(ncols, options_.headers->size());
    // `cells_` is the row size that `measure` requires; labels beyond it still make columns.
    cells_ = columns;
    const size_t data_start = options_.index ? 1 : 0;
    columns_->columns.resize(ncols + data_start);
    columns_->measures.resize(ncols);
    for (size_t c = 0; c < ncols; ++c) {
        Column& col = columns_->columns[data_start + c];
        if (!options_.headers) col.header = std::to_string(c);
        else if (c < options_.headers->size()) append_escaped(col.header, (*options_.headers)[c]);
    }
}

TableLayout::~TableLayout() = default;

// Each row must hold exactly the number of cells given at construction.
void TableLayout::measure(const std::vector<std::string_view>& row) {
    if (row.size() != cells_)
        throw ValueError("a row of " + std::to_string(row.size()) + " cells in a table of " + std::to_string(cells_) +
                         " columns");
    for (size_t c = 0; c < cells_; ++c) columns_->measures[c].add(row[c]);
    ++rows_;
}

std::string TableLayout::finish() {
    // At least one row is required; a table without rows cannot be laid out this way.
    if (rows_ == 0) throw ValueError("a table laid out row by row needs a row");
    std::vector<Column>& columns = columns_->columns;
    const size_t data_start = options_.index ? 1 : 0;
    if (options_.index) {
        Column& col = columns[0];
        col.numeric = true;
        col.width = 2;
        for (long long n : {options_.first_row_number, options_.first_row_number + static_cast<long long>(rows_) - 1})
            col.width = std::max(col.width, std::to_string(n).size());
        for (size_t r = 0; r < rows_; ++r)
            col.text_width += std::to_string(options_.first_row_number + static_cast<long long>(r)).size();
    }
    // Data columns with cells settle from their measures; columns made by labels alone are as wide
    // as the label plus two and are not numeric.
    for (size_t c = 0; c + data_start < columns.size(); ++c) {
        Column& col = columns[data_start + c];
        if (c < cells_) {
            columns_->measures[c].settle(col);
        } else {  // a label without cells: every cell missing
            col.width = width_of(col.header) + 2;
            col.text_width = width_of(col.header);
        }
    }
    if (options_.max_line_width || options_.max_padding_ratio > 0) cap_widths(columns, rows_ + 2, options_);
    std::string out;
    append_head(out, columns);
    return out;
}

void TableLayout::write_row(std::string& out, size_t r, const std::vector<std::string_view>& row) const {
    // Decimal places are not kept per row here, so each numeric cell is classified again; rows are
    // numbered by the `r` given.
    append_row(out, r, columns_->columns, options_,
               [&](size_t c) { return c < row.size() ? Cell{row[c], false} : Cell{}; },
               [](size_t, const Cell& cell) { return classify(cell.text).point; });
}

bool keeps_padding(const std::vector<size_t>& widths, size_t lines, size_t cell_width, const TableOptions& options) {
    // A line is '|' followed by " cell |" for each column: widths 3 and 5 give 1 + 6 + 8 = 15.
    size_t line = 1;
    for (size_t w : widths) line += w + 3;
    if (options.max_line_width && line > options.max_line_width) return false;
    if (options.max_padding_ratio > 0) {
        // The unpadded size counts the cell text plus, per line, the '|' and three characters per
        // column. Two columns, 4 lines and 20 characters of text give 20 + 4 × 7 = 48, and padding
        // is dropped when 15 × 4 = 60 exceeds ratio × 48, e.g. at a ratio of 1.
        const double unpadded = static_cast<double>(cell_width) + static_cast<double>(lines) * (1 + 3.0 * widths.size());
        if (static_cast<double>(line) * static_cast<double>(lines) > options.max_padding_ratio * unpadded) return false;
    }
    return true;
}

bool reads_as_int(std::string_view text) {
    // Follows Python's int(): blanks around, an optional sign, then digits with single
    // underscores; decimal digits of other scripts count as their ASCII digits.
    std::string ascii = to_ascii_number_text(text);
    std::string_view s = strip_ascii_blanks(ascii);
    size_t i = 0;
    if (i < s.size() && (s[i] == '+' || s[i] == '-')) ++i;
    if (i >= s.size() || !is_digit(s[i])) return false;
    return scan_digits(s, i, nullptr) == s.size();
}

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

std::string to_markdown(const std::vector<std::vector<std::string>>& grid, const TableOptions& options) {
    // The table is as wide as its longest row; shorter rows are filled with missing cells.
    size_t ncols = 0;
    for (const auto& row : grid) ncols = std::max(ncols, row.size());
    return render(RaggedStrings{grid}, ncols, options);
}

std::string to_markdown(const std::vector<std::string_view>& cells, size_t rows, size_t cols, const TableOptions& options) {
    // Cells are stored row after row and must number exactly rows × cols.
    if (cells.size() != rows * cols) throw ValueError("a grid of " + std::to_string(rows) + " rows and " + std::to_string(cols) +
                                                      " columns needs " + std::to_string(rows * cols) + " cells, not " +
                                                      std::to_string(cells.size()));
    return render(DenseViews{cells, rows, cols}, cols, options);
}

std::string to_markdown(const Value& grid, const TableOptions& options) {
    std::vector<std::vector<Cell>> rows;
    std::vector<std::string> owned;
    // Anything but an array gives a table of no rows, which is empty unless headers give it
    // columns.
    if (!grid.is_array()) return render(RaggedCells{rows}, 0, options);
    size_t total = 0;
    // An upper bound on the cells that need text made for them.
    for (const auto& row : grid) total += row.is_array() ? row.size() : 1;
    owned.reserve(total);  // stable addresses for the views below
    rows.reserve(grid.size());
    for (const auto& row : grid) {
        std::vector<Cell> cells;
        // Null is a missing cell; a string is viewed where it lies in `grid`; anything else is
        // written as text by `pyfmt::str` and kept in `owned`.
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
        if (row.is_array()) {
            for (const auto& v : row) add(v);
        } else {
            // A row that is not an array becomes a one-cell row.
            add(row);
        }
        rows.push_back(std::move(cells));
    }
    size_t ncols = 0;
    for (const auto& row : rows) ncols = std::max(ncols, row.size());
    return render(RaggedCells{rows}, ncols, options);
}

}  // namespace qavo::support::markdown
