// Shared pieces of the JSON loaders.
#include "qavo_vodoziv/loader/json/detail/service_records.hpp"

#include <cstdio>
#include <string_view>
#include <unordered_map>
#include <unordered_set>

#include "support/core/errors.hpp"
#include "support/json/pyfmt.hpp"
#include "support/json/pyjson.hpp"
#include "support/kwargs/limits.hpp"
#include "support/text/text.hpp"

namespace qavo_vodoziv::loader::json::detail {

namespace support = qavo::support;

// null becomes "", booleans become "True"/"False", and integers become decimal text. Floats go
// through `float_repr`. Arrays and objects become JSON text with non-ASCII characters left as they
// are.
std::string normalize_value(const Value& value) {
    switch (value.type()) {
        case Value::value_t::null: return {};
        case Value::value_t::string: return value.get<std::string>();
        case Value::value_t::boolean: return value.get<bool>() ? "True" : "False";
        case Value::value_t::number_integer: return std::to_string(value.get<long long>());
        case Value::value_t::number_unsigned: return std::to_string(value.get<unsigned long long>());
        case Value::value_t::number_float: return support::pyjson::float_repr(value.get<double>());
        default: {
            support::pyjson::DumpOptions options;
            options.ensure_ascii = false;
            return support::pyjson::dumps(value, options);
        }
    }
}

// Names are collected across all rows in first-seen order; for example, rows {a, b} and {b, c}
// give columns a, b, c.
std::vector<std::string> discover_columns(const std::vector<const Value*>& rows) {
    std::vector<std::string> columns;
    std::unordered_set<std::string> seen;
    for (const Value* row : rows)
        for (const auto& [key, _] : row->items())
            if (seen.insert(key).second) columns.push_back(key);
    return columns;
}

std::vector<std::string> record_values(const Value& row, const std::vector<std::string>& columns,
                                       const std::function<std::string(const Value&)>& normalize) {
    // Each name at its first column; a name the columns repeat takes the same text again.
    std::unordered_map<std::string_view, size_t> index;
    index.reserve(columns.size());
    std::vector<size_t> first(columns.size());
    // `emplace` keeps the earliest index for a name, so columns [a, b, a] give first = [0, 1, 0].
    // The map's views point into `columns`, which outlives it in this call.
    for (size_t i = 0; i < columns.size(); ++i) first[i] = index.emplace(columns[i], i).first->second;
    std::vector<std::string> values(columns.size());
    for (const auto& [key, value] : row.items()) {
        auto it = index.find(key);
        // Row keys that name no column are ignored, and columns the row lacks stay "".
        if (it != index.end()) values[it->second] = normalize(value);
    }
    // This fills the repeated columns from their first occurrence, e.g. values[2] = values[0] for
    // [a, b, a].
    for (size_t i = 0; i < columns.size(); ++i)
        if (first[i] != i) values[i] = values[first[i]];
    return values;
}

void check_record_output(const std::vector<const Value*>& rows, const std::vector<std::string>& columns,
                         const Value& base, const support::Kwargs& kwargs, const std::string& source) {
    // The default cap applies unless `max_output_bytes` in the kwargs replaces it.
    long long limit = kDefaultMaxOutputBytes;
    support::limits::read_limit(kwargs, "max_output_bytes", limit);
    // Each record writes every column name twice (its text line and its table) and carries the
    // metadata; its values once in each.
    size_t per_record = support::limits::approximate_bytes(base) + 64;
    // Each column costs twice its name plus 4, so columns "id" and "name" add 2*6 + 2*8 = 28 on
    // top of the metadata size plus 64.
    for (const auto& column : columns) per_record += 2 * (column.size() + 4);
    const size_t cap = static_cast<size_t>(limit);
    size_t total = 0;
    for (const Value* row : rows) {
        // The running total grows by the fixed per-record cost plus twice the row's approximate
        // size, and the error comes on the first overrun. For example, a cap of 1000 with 300
        // fixed and 100-byte rows gives 500, then 1000, then 1500, which throws at the third row.
        total += per_record + 2 * support::limits::approximate_bytes(*row);
        if (total > cap)
            support::limits::throw_limit(source, "its " + std::to_string(rows.size()) + " records under " +
                                                     std::to_string(columns.size()) + " columns yield more than " +
                                                     std::to_string(limit) + " bytes of elements",
                                         "max_output_bytes", limit);
    }
}

Value record_elements(const std::vector<const Value*>& rows, const std::vector<std::string>& columns, const Value& base,
                      const qavo::support::Kwargs& kwargs, const std::string& source,
                      const std::function<std::string(const Value&)>& normalize,
                      const std::function<void(const Value& row, Value& metadata)>& row_metadata) {
    Value out = Value::array();
    // The estimate runs before any element is built, so an oversized file fails without allocating
    // its output.
    check_record_output(rows, columns, base, kwargs, source);
    for (const Value* row : rows) {
        std::vector<std::string> values = record_values(*row, columns, normalize);
        Value metadata = base;
        if (row_metadata) row_metadata(*row, metadata);
        // "raw_table" is set after the per-row callback, so a callback cannot replace it.
        metadata["raw_table"] = record_table(columns, values);
        out.push_back(Value::object({{"text", record_text(columns, values)},
                                     {"structure", model::TABLE},
                                     {"metadata", std::move(metadata)}}));
    }
    return out;
}

// Columns [id, name] with values [1, Ann] give "id: 1\nname: Ann"; no columns give "".
std::string record_text(const std::vector<std::string>& columns, const std::vector<std::string>& values) {
    std::string text;
    for (size_t i = 0; i < columns.size(); ++i) {
        if (i) text += '\n';
        text += columns[i];
        text += ": ";
        text += values[i];
    }
    return text;
}

// The table has two rows, the column names and then this record's values, in the same order.
Value record_table(const std::vector<std::string>& columns, const std::vector<std::string>& values) {
    return Value::array({Value(columns), Value(values)});
}

namespace {

[[noreturn]] void invalid(const std::string& text) {
    throw support::ValueError("Invalid isoformat string: " + support::pyfmt::repr_str(text));
}

// The length is checked first, so a run that would pass the end of `s` is rejected without reading
// past it.
bool digits(const std::string& s, size_t pos, size_t n) {
    if (pos + n > s.size()) return false;
    for (size_t i = pos; i < pos + n; ++i)
        if (s[i] < '0' || s[i] > '9') return false;
    return true;
}

// This is only called after `digits` has accepted the same span, so `stoi` sees digits only.
int number(const std::string& s, size_t pos, size_t n) { return std::stoi(s.substr(pos, n)); }

// This is the Gregorian rule: 2000 is a leap year, 1900 is not.
bool leap(int y) { return (y % 4 == 0 && y % 100 != 0) || y % 400 == 0; }

int days_in_month(int y, int m) {
    static const int days[] = {31, 28, 31, 30, 31, 30, 31, 31, 30, 31, 30, 31};
    return m == 2 && leap(y) ? 29 : days[m - 1];
}

/// Reads HH[:MM[:SS[.f]]] or HH[MM[SS[.f]]] from `s` at `pos`; answers the end.
size_t parse_clock(const std::string& s, size_t pos, size_t end, int& h, int& m, int& sec, const std::string& text) {
    if (!digits(s, pos, 2)) invalid(text);
    h = number(s, pos, 2);
    pos += 2;
    m = sec = 0;
    if (pos >= end) return pos;
    // The first character after the hour fixes the form. After ':', every later field needs its
    // own colon; otherwise the fields follow without separators.
    const bool extended = s[pos] == ':';
    auto field = [&](int& out) {
        // Reaching `end`, or a missing colon in the extended form, stops quietly. The caller then
        // compares the returned position with where the clock should end.
        if (pos >= end) return false;
        if (extended) {
            if (s[pos] != ':') return false;
            ++pos;
        }
        if (!digits(s, pos, 2)) invalid(text);
        out = number(s, pos, 2);
        pos += 2;
        return true;
    };
    if (!field(m)) return pos;
    if (!field(sec)) return pos;
    // A fraction needs at least one digit after '.' or ','; its digits are checked but not kept.
    if (pos < end && (s[pos] == '.' || s[pos] == ',')) {
        ++pos;
        size_t start = pos;
        while (pos < end && s[pos] >= '0' && s[pos] <= '9') ++pos;
        if (pos == start) invalid(text);
    }
    return pos;
}

}  // namespace

// Either the extended or the basic date form is accepted, with an optional time and zone. The
// output is always "YYYY-MM-DD HH:MM:SS": a missing time becomes 00:00:00, and the zone and
// fraction are checked and dropped.
std::string iso_to_local_text(const std::string& text) {
    const std::string& s = text;
    int y, mo, d;
    size_t pos;
    if (s.size() >= 10 && digits(s, 0, 4) && s[4] == '-' && digits(s, 5, 2) && s[7] == '-' && digits(s, 8, 2)) {
        y = number(s, 0, 4), mo = number(s, 5, 2), d = number(s, 8, 2);
        pos = 10;
    } else if (s.size() >= 8 && digits(s, 0, 8) && (s.size() == 8 || !(s[8] >= '0' && s[8] <= '9'))) {
        y = number(s, 0, 4), mo = number(s, 4, 2), d = number(s, 6, 2);
        pos = 8;
    } else {
        invalid(text);
    }
    // Short-circuiting reaches `days_in_month` only with a month in 1..12. The message is picked
    // in order: month first, then year 0, then day, so day 29 of February in a non-leap year
    // reports the day.
    if (y < 1 || mo < 1 || mo > 12 || d < 1 || d > days_in_month(y, mo)) throw support::ValueError(
        mo < 1 || mo > 12 ? "month must be in 1..12" : y < 1 ? "year 0 is out of range" : "day is out of range for month");
    int h = 0, mi = 0, sec = 0;
    if (pos < s.size()) {
        // Any one character separates the date from the time.
        support::text::next_code_point(s, pos);
        // A date followed only by its separator is invalid.
        if (pos >= s.size()) invalid(text);
        // The zone search starts after the separator, and the first '+', '-' or 'Z' ends the
        // clock.
        size_t tz = s.find_first_of("+-Z", pos);
        size_t end = tz == std::string::npos ? s.size() : tz;
        pos = parse_clock(s, pos, end, h, mi, sec, text);
        // Characters left between the clock and the zone, or the end of the text, make the string
        // invalid.
        if (pos != end) invalid(text);
        if (tz != std::string::npos) {
            if (s[tz] == 'Z') {
                if (tz + 1 != s.size()) invalid(text);
            } else {
                int oh, om, os;
                // An offset uses the same clock grammar and is range-checked but not applied, and
                // 'Z' must be the last character.
                size_t after = parse_clock(s, tz + 1, s.size(), oh, om, os, text);
                if (after != s.size() || oh > 23 || om > 59 || os > 59) invalid(text);
            }
        }
        // The time's ranges are checked only after its whole format has passed, so format errors
        // take precedence.
        if (h > 23) throw support::ValueError("hour must be in 0..23");
        if (mi > 59) throw support::ValueError("minute must be in 0..59");
        if (sec > 59) throw support::ValueError("second must be in 0..59");
    }
    char buf[80];  // room for any int in each field, as the compiler cannot see they are checked
    std::snprintf(buf, sizeof buf, "%04d-%02d-%02d %02d:%02d:%02d", y, mo, d, h, mi, sec);
    return buf;
}

// The file is read with the library's JSON loader; its parse errors propagate unchanged.
Value read_json_file(const std::string& path) { return support::pyjson::load_file(path); }

}  // namespace qavo_vodoziv::loader::json::detail
