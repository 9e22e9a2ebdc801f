// Text forms of spreadsheet cell values.
#include "qavo_vodoziv/loader/xlsx/cell_text.hpp"

#include <charconv>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <map>

#include "support/core/calendar.hpp"
#include "support/json/pyfmt.hpp"
#include "support/text/text.hpp"

namespace qavo_vodoziv::loader::xlsx {

namespace {

// Keeps only the text before the first ';', the positive-number section. Without a ';', find
// returns npos and the whole code is kept: "0.00;[Red]-0.00" gives "0.00".
std::string first_section(std::string_view fmt) {
    auto semi = fmt.find(';');
    return std::string(fmt.substr(0, semi));
}

bool elapsed_bracket_at(std::string_view s, size_t i) {
    // "[h]", "[hh]", "[m]", "[mm]", "[s]", "[ss]" (case-insensitive) starting at s[i] == '['.
    for (const char* unit : {"hh]", "h]", "mm]", "m]", "ss]", "s]"}) {
        size_t len = std::char_traits<char>::length(unit);
        // Units that would run past the end of s are skipped instead of read out of bounds.
        if (i + 1 + len > s.size()) continue;
        bool ok = true;
        for (size_t k = 0; k < len; ++k) {
            char c = s[i + 1 + k];
            // Only letters are lowercased; the closing ']' is compared as is.
            if (unit[k] != ']' && c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
            if (c != unit[k]) {
                ok = false;
                break;
            }
        }
        if (ok) return true;
    }
    return false;
}

// A lowercase-only twin used by is_date_format: there "[H]" is not an elapsed unit, so it is
// dropped like any other bracket. is_timedelta_format uses the case-insensitive version above.
bool elapsed_bracket_lower_at(std::string_view s, size_t i) {
    for (const char* unit : {"hh]", "h]", "mm]", "m]", "ss]", "s]"}) {
        size_t len = std::char_traits<char>::length(unit);
        if (i + 1 + len <= s.size() && s.compare(i + 1, len, unit) == 0) return true;
    }
    return false;
}

using qavo::support::civil_from_days;
using qavo::support::days_from_civil;

// Writes v as two digits; callers keep v within 0..99 (datetime_text splits a year of at most 9999
// into two such halves).
void append_2_digits(std::string& out, long long v) {
    out.push_back(static_cast<char>('0' + v / 10));
    out.push_back(static_cast<char>('0' + v % 10));
}

std::string clock_text(long long secs_of_day, long long micros, bool pad_hour) {
    char buf[48];
    long long h = secs_of_day / 3600, mi = (secs_of_day / 60) % 60, s = secs_of_day % 60;
    // Fast path for hours 0..99 with non-negative parts; negative or larger values go through
    // snprintf. For example, 3725 seconds and 500000 micros, unpadded, give "1:02:05.500000".
    if (h >= 0 && h < 100 && mi >= 0 && s >= 0 && micros >= 0 && micros < 1000000) {
        std::string out;
        out.reserve(15);
        if (pad_hour || h >= 10) append_2_digits(out, h);
        else out.push_back(static_cast<char>('0' + h));
        out.push_back(':');
        append_2_digits(out, mi);
        out.push_back(':');
        append_2_digits(out, s);
        if (micros != 0) {
            out.push_back('.');
            for (long long div = 100000; div > 0; div /= 10) out.push_back(static_cast<char>('0' + micros / div % 10));
        }
        return out;
    }
    if (pad_hour)
        std::snprintf(buf, sizeof buf, "%02lld:%02lld:%02lld", h, mi, s);
    else
        std::snprintf(buf, sizeof buf, "%lld:%02lld:%02lld", h, mi, s);
    std::string out = buf;
    if (micros != 0) {
        std::snprintf(buf, sizeof buf, ".%06lld", micros);
        out += buf;
    }
    return out;
}

std::string datetime_text(long long days_since_epoch0, long long micros_of_day) {
    long long y;
    unsigned m, d;
    civil_from_days(days_since_epoch0, y, m, d);
    // Years outside 1..9999 have no four-digit form, so they become "#VALUE!".
    if (y < 1 || y > 9999) return "#VALUE!";
    std::string out;
    out.reserve(26);
    append_2_digits(out, y / 100);
    append_2_digits(out, y % 100);
    out.push_back('-');
    append_2_digits(out, m);
    out.push_back('-');
    append_2_digits(out, d);
    out.push_back(' ');
    out += clock_text(micros_of_day / 1000000, micros_of_day % 1000000, true);
    return out;
}

/// Python's timedelta(days=x): microseconds rounded half to even.
long long timedelta_micros(double days) {
    double us = days * 86400e6;
    // nearbyint under the default rounding mode rounds halves to even: 1.5 days gives 129600000000
    // microseconds.
    return static_cast<long long>(std::nearbyint(us));
}

std::string timedelta_text(long long total_us) {
    // Floor division keeps rest non-negative: -1 microsecond gives days -1 and rest 86399999999,
    // written "-1 day, 23:59:59.999999".
    long long days = total_us >= 0 ? total_us / 86400000000LL : -((-total_us + 86400000000LL - 1) / 86400000000LL);
    long long rest = total_us - days * 86400000000LL;
    std::string out;
    if (days != 0) out = std::to_string(days) + (days == 1 || days == -1 ? " day, " : " days, ");
    return out + clock_text(rest / 1000000, rest % 1000000, false);
}

}  // namespace

bool is_date_format(std::string_view fmt_in) {
    std::string fmt = first_section(fmt_in);
    std::string kept;
    for (size_t i = 0; i < fmt.size();) {
        // An unterminated quote or bracket is not skipped; its character is kept like any other.
        if (fmt[i] == '"') {
            size_t close = fmt.find('"', i + 1);
            if (close != std::string::npos) {
                i = close + 1;
                continue;
            }
        } else if (fmt[i] == '[' && !elapsed_bracket_lower_at(fmt, i)) {
            size_t close = fmt.find(']', i + 1);
            if (close != std::string::npos) {
                i = close + 1;
                continue;
            }
        }
        kept.push_back(fmt[i++]);
    }
    static const std::string_view letters = "dmhysDMHYS";
    // The scan starts at index 1, so a letter in the first position is never counted; a letter
    // escaped by a preceding backslash is ignored too. "mm-dd-yy" is true, "General" and "[Red]0"
    // are false.
    for (size_t i = 1; i < kept.size(); ++i)
        if (letters.find(kept[i]) != std::string_view::npos && kept[i - 1] != '\\') return true;
    return false;
}

bool is_timedelta_format(std::string_view fmt_in) {
    std::string fmt = first_section(fmt_in);
    // Quoted text is not skipped here, unlike in is_date_format.
    for (size_t i = 0; i < fmt.size(); ++i)
        if (fmt[i] == '[' && elapsed_bracket_at(fmt, i)) return true;
    return false;
}

std::optional<std::string> builtin_format_code(int id) {
    static const std::map<int, std::string> formats = {
        {0, "General"}, {1, "0"}, {2, "0.00"}, {3, "#,##0"}, {4, "#,##0.00"},
        {5, "\"$\"#,##0_);(\"$\"#,##0)"}, {6, "\"$\"#,##0_);[Red](\"$\"#,##0)"},
        {7, "\"$\"#,##0.00_);(\"$\"#,##0.00)"}, {8, "\"$\"#,##0.00_);[Red](\"$\"#,##0.00)"},
        {9, "0%"}, {10, "0.00%"}, {11, "0.00E+00"}, {12, "# ?/?"}, {13, "# ?\?/?\?"},
        {14, "mm-dd-yy"}, {15, "d-mmm-yy"}, {16, "d-mmm"}, {17, "mmm-yy"}, {18, "h:mm AM/PM"},
        {19, "h:mm:ss AM/PM"}, {20, "h:mm"}, {21, "h:mm:ss"}, {22, "m/d/yy h:mm"},
        {37, "#,##0_);(#,##0)"}, {38, "#,##0_);[Red](#,##0)"}, {39, "#,##0.00_);(#,##0.00)"},
        {40, "#,##0.00_);[Red](#,##0.00)"}, {41, R"(_(* #,##0_);_(* \(#,##0\);_(* "-"_);_(@_))"},
        {42, R"(_("$"* #,##0_);_("$"* \(#,##0\);_("$"* "-"_);_(@_))"},
        {43, R"(_(* #,##0.00_);_(* \(#,##0.00\);_(* "-"??_);_(@_))"},
        {44, R"(_("$"* #,##0.00_)_("$"* \(#,##0.00\)_("$"* "-"??_)_(@_))"},
        {45, "mm:ss"}, {46, "[h]:mm:ss"}, {47, "mmss.0"}, {48, "##0.0E+0"}, {49, "@"},
    };
    // Ids missing from the table, such as 23 to 36 or anything above 49, give nullopt.
    auto it = formats.find(id);
    if (it == formats.end()) return std::nullopt;
    return it->second;
}

std::string number_text(std::string_view stored) {
    // Plain non-negative integers without leading zeros read back as themselves.
    if (!stored.empty() && stored.size() < 19 && stored[0] != '0') {
        bool digits = true;
        for (char ch : stored)
            if (ch < '0' || ch > '9') {
                digits = false;
                break;
            }
        if (digits) return std::string(stored);
    }
    // A plain decimal real, read in place (strtod reads it the same way).
    if (!stored.empty() && ((stored[0] >= '0' && stored[0] <= '9') || stored[0] == '-' || stored[0] == '.') &&
        stored.find_first_of(".eE") != std::string_view::npos) {
        double v = 0;
        auto res = std::from_chars(stored.data(), stored.data() + stored.size(), v);
        if (res.ec == std::errc() && res.ptr == stored.data() + stored.size()) return qavo::support::pyfmt::repr_float(v);
    }
    std::string s = qavo::support::text::strip(stored);
    bool is_float = s.find_first_of(".eE") != std::string::npos;
    if (!is_float) {
        // Python int(): optional sign, digits, underscores between digits.
        std::string digits;
        bool neg = false;
        size_t i = 0;
        // After an optional sign, underscores are skipped wherever they appear. Leading zeros go:
        // "007" gives "7".
        if (i < s.size() && (s[i] == '+' || s[i] == '-')) neg = s[i++] == '-';
        for (; i < s.size(); ++i) {
            if (s[i] >= '0' && s[i] <= '9') digits.push_back(s[i]);
            else if (s[i] != '_') return std::string(stored);  // not a number: keep as stored
        }
        size_t nz = digits.find_first_not_of('0');
        // A zero keeps no sign ("-000" gives "0"); a bare sign with no digits returns the stored
        // text.
        if (nz == std::string::npos) return digits.empty() ? std::string(stored) : "0";
        std::string number = neg ? "-" : "";
        number.append(digits, nz);
        return number;
    }
    char* end = nullptr;
    double v = std::strtod(s.c_str(), &end);
    // strtod stops at the first unreadable character, so "1.5abc" gives repr_float(1.5); only text
    // with no leading number is kept as stored.
    if (end == s.c_str()) return std::string(stored);
    return qavo::support::pyfmt::repr_float(v);
}

std::string serial_date_text(double value, bool epoch_1904, bool duration) {
    if (!std::isfinite(value)) return "#VALUE!";
    if (duration) {
        // Durations beyond 999999999 days in either direction are refused before the conversion to
        // microseconds.
        if (std::fabs(value) > 999999999.0) return "#VALUE!";
        long long us = timedelta_micros(value);
        if (us % 1000000 != 0) {
            // Round to milliseconds: whole seconds floored, microseconds rounded to thousands.
            long long secs = static_cast<long long>(std::floor(static_cast<double>(us) / 1e6));
            long long micro = us - secs * 1000000;
            long long rounded = static_cast<long long>(std::nearbyint(static_cast<double>(micro) / 1000.0)) * 1000;
            us = secs * 1000000 + rounded;
        }
        return timedelta_text(us);
    }
    double day = std::floor(value);
    double fraction = value - day;
    long long ms = static_cast<long long>(std::nearbyint(fraction * 86400.0 * 1000.0));
    // A pure time of day applies only while the fraction does not round up to a whole day: 0.5
    // gives 43200000 ms and "12:00:00".
    if (value >= 0 && value < 1 && ms < 86400000LL) return clock_text(ms / 1000, (ms % 1000) * 1000, true);
    // In the 1900 system, serials below 60 move one day forward: serial 1 gives 1899-12-30 + 2 =
    // 1900-01-01. Serial 61 is not moved and gives 1900-03-01.
    if (!epoch_1904 && value > 0 && value < 60) day += 1;
    // Bounds the day count before it is cast to an integer and turned into a date.
    if (std::fabs(day) > 4e6) return "#VALUE!";
    long long epoch = epoch_1904 ? days_from_civil(1904, 1, 1) : days_from_civil(1899, 12, 30);
    // A fraction that rounds up to 86400000 ms carries into the day count and leaves 00:00:00.
    long long total_days = epoch + static_cast<long long>(day) + ms / 86400000LL;
    long long ms_of_day = ms % 86400000LL;
    return datetime_text(total_days, ms_of_day * 1000);
}

std::string iso_date_text(std::string_view stored) {
    int y = 0, mo = 0, d = 0, h = 0, mi = 0;
    double sec = 0;
    std::string s(stored);
    // Unconsumed text after the seconds, such as a trailing "Z", is ignored:
    // "2024-01-31T10:00:00Z" gives "2024-01-31 10:00:00". A bare date leaves the time at zero.
    int n = std::sscanf(s.c_str(), "%d-%d-%dT%d:%d:%lf", &y, &mo, &d, &h, &mi, &sec);
    if (n < 3) {
        n = std::sscanf(s.c_str(), "%d:%d:%lf", &h, &mi, &sec);
        // Text that reads as neither a date nor an "H:MM" time is returned unchanged.
        if (n < 2) return s;
        long long us = static_cast<long long>(std::nearbyint(sec * 1e6));
        return clock_text(h * 3600LL + mi * 60LL + us / 1000000, us % 1000000, true);
    }
    // Seconds, fractions included, are rounded to whole microseconds before the date is written.
    long long us = static_cast<long long>(std::nearbyint(sec * 1e6));
    return datetime_text(days_from_civil(y, static_cast<unsigned>(mo), static_cast<unsigned>(d)),
                         (h * 3600LL + mi * 60LL) * 1000000LL + us);
}

}  // namespace qavo_vodoziv::loader::xlsx
