// Delimited-text reading and delimiter sniffing with Python's csv rules.
#define PCRE2_CODE_UNIT_WIDTH 8
#include "qavo_vodoziv/loader/csv/csv_dialect.hpp"

#include <pcre2.h>

#include <algorithm>
#include <array>
#include <map>
#include <memory>
#include <optional>
#include <utility>

#include "support/text/text.hpp"

namespace qavo_vodoziv::loader::csv {

namespace {

struct Pcre2CodeFree {
    void operator()(pcre2_code* c) const { pcre2_code_free(c); }
};
struct Pcre2MatchFree {
    void operator()(pcre2_match_data* m) const { pcre2_match_data_free(m); }
};
using Pcre2Code = std::unique_ptr<pcre2_code, Pcre2CodeFree>;

// Compiles one sniffer pattern. DOTALL lets ".*?" run across newlines between quotes, and
// MULTILINE lets "^" and "$" match at each line. A pattern that does not compile throws
// RuntimeError rather than returning null.
Pcre2Code compile(const char* pattern) {
    int err = 0;
    PCRE2_SIZE off = 0;
    pcre2_code* code = pcre2_compile(reinterpret_cast<PCRE2_SPTR>(pattern), PCRE2_ZERO_TERMINATED,
                                     PCRE2_UTF | PCRE2_UCP | PCRE2_DOTALL | PCRE2_MULTILINE | PCRE2_NO_UTF_CHECK, &err,
                                     &off, nullptr);
    if (code == nullptr) throw qavo::support::RuntimeError("internal sniffer pattern failed to compile");
    return Pcre2Code(code);
}

/// One entry per match: the groups "delim", "space", "quote" (empty when the pattern lacks one).
struct QuoteMatch {
    std::string delim, space, quote;
    bool has_delim = false, has_space = false;
};

// Collects every non-overlapping match of `code` in `data`, scanning left to right from where the
// last match ended. A named group the pattern lacks reports false, and a group that took no part
// in the match leaves its string empty.
std::vector<QuoteMatch> find_all(const pcre2_code* code, std::string_view data) {
    std::vector<QuoteMatch> out;
    std::unique_ptr<pcre2_match_data, Pcre2MatchFree> md(pcre2_match_data_create_from_pattern(code, nullptr));
    auto group = [&](const char* name, std::string& dst) -> bool {
        int n = pcre2_substring_number_from_name(code, reinterpret_cast<PCRE2_SPTR>(name));
        if (n < 0) return false;
        PCRE2_SIZE* ov = pcre2_get_ovector_pointer(md.get());
        if (ov[2 * n] != PCRE2_UNSET) dst.assign(data.substr(ov[2 * n], ov[2 * n + 1] - ov[2 * n]));
        return true;
    };
    size_t pos = 0;
    // The bound includes data.size(), so a pattern that can match empty text is still tried at the
    // very end.
    while (pos <= data.size()) {
        int rc = pcre2_match(code, reinterpret_cast<PCRE2_SPTR>(data.data()), data.size(), pos, PCRE2_NO_UTF_CHECK,
                             md.get(), nullptr);
        // A negative rc ends the scan, whether there is no further match or matching failed.
        if (rc < 0) break;
        PCRE2_SIZE* ov = pcre2_get_ovector_pointer(md.get());
        QuoteMatch m;
        m.has_delim = group("delim", m.delim);
        m.has_space = group("space", m.space);
        group("quote", m.quote);
        out.push_back(std::move(m));
        size_t next = ov[1];
        // An empty match would be found again at the same place, so the scan resumes from a
        // boundary at or beyond next + 1.
        if (next == ov[0]) next = qavo::support::text::ceil_char_boundary(data, next + 1);
        pos = next;
    }
    return out;
}

/// `_guess_quote_and_delimiter`: only the delimiter is needed.
std::string guess_quote_and_delimiter(std::string_view data, std::string_view delimiters) {
    // Tried in this order: a delimiter before a quoted text and again after it; a quoted text at
    // line start followed by a delimiter; a delimiter then a quoted text at line end; and a quoted
    // text alone on a line, which has no delimiter group.
    static const char* patterns[] = {
        R"((*LF)(?P<delim>[^\w\n"'])(?P<space> ?)(?P<quote>["']).*?(?P=quote)(?P=delim))",
        R"((*LF)(?:^|\n)(?P<quote>["']).*?(?P=quote)(?P<delim>[^\w\n"'])(?P<space> ?))",
        R"((*LF)(?P<delim>[^\w\n"'])(?P<space> ?)(?P<quote>["']).*?(?P=quote)(?:$|\n))",
        R"((*LF)(?:^|\n)(?P<quote>["']).*?(?P=quote)(?:$|\n))",
    };
    // Compiled once, on the first call, and shared by all later calls.
    static const std::vector<Pcre2Code> compiled = [] {
        std::vector<Pcre2Code> v;
        for (const char* p : patterns) v.push_back(compile(p));
        return v;
    }();
    std::vector<QuoteMatch> matches;
    // Only the matches of the first pattern that matches at all are used; the patterns after it
    // are not tried.
    for (const auto& code : compiled) {
        matches = find_all(code.get(), data);
        if (!matches.empty()) break;
    }
    if (matches.empty()) return {};
    std::vector<std::pair<std::string, int>> delims;  // insertion order, like a dict
    for (const QuoteMatch& m : matches) {
        // Matches of the last pattern carry no delimiter group, so they leave `delims` empty and
        // the caller falls back to frequency counting.
        if (!m.has_delim) continue;
        // A delimiter counts only if it appears in `delimiters`. For `a,"b",c` the first pattern
        // matches `,"b",` and counts ',' once.
        if (!m.delim.empty() && delimiters.find(m.delim) != std::string_view::npos) {
            auto it = std::find_if(delims.begin(), delims.end(), [&](const auto& p) { return p.first == m.delim; });
            if (it == delims.end())
                delims.emplace_back(m.delim, 1);
            else
                ++it->second;
        }
    }
    if (delims.empty()) return {};
    // The highest count wins, and the strict comparison keeps the earliest-seen delimiter on a
    // tie.
    auto best = delims.begin();
    for (auto it = delims.begin(); it != delims.end(); ++it)
        if (it->second > best->second) best = it;
    if (best->first == "\n") return {};
    return best->first;
}

/// `_guess_delimiter`: per-line character frequencies and their modes over chunks of 10 lines.
std::string guess_delimiter(std::string_view text, std::string_view delimiters) {
    // Only non-empty lines are kept, because end > start drops empty ones: "a,b\n\nc,d" gives two
    // lines.
    std::vector<std::string_view> data;
    size_t start = 0;
    while (start <= text.size()) {
        size_t end = text.find('\n', start);
        if (end == std::string_view::npos) end = text.size();
        if (end > start) data.push_back(text.substr(start, end - start));
        start = end + 1;
    }
    // Codes 0 to 126 are the candidates; bytes of 127 and above are counted but never considered.
    constexpr int kAscii = 127;
    // charFrequency[c]: frequency -> rows, in first-seen order of frequencies.
    std::array<std::vector<std::pair<long, long>>, kAscii> char_frequency;
    std::array<bool, kAscii> seen{};
    std::array<std::optional<std::pair<long, long>>, kAscii> modes;
    std::vector<int> mode_order;  // insertion order of `modes`
    std::vector<std::pair<int, std::pair<long, long>>> delims;
    // Lines are examined in chunks of up to 10. With no lines the loop never runs and no delimiter
    // is found.
    const size_t chunk_length = std::min<size_t>(10, data.size());
    long iteration = 0;
    size_t s = 0, e = chunk_length;
    std::array<long, 256> counts{};
    while (s < data.size()) {
        ++iteration;
        for (size_t li = s; li < std::min(e, data.size()); ++li) {
            counts.fill(0);
            for (unsigned char ch : data[li]) ++counts[ch];
            for (int c = 0; c < kAscii; ++c) {
                seen[c] = true;
                auto& meta = char_frequency[c];
                long freq = counts[c];
                // Each line adds one row to the entry for its count of c, zero included, so
                // char_frequency accumulates over all chunks read so far.
                auto it = std::find_if(meta.begin(), meta.end(), [&](const auto& p) { return p.first == freq; });
                if (it == meta.end())
                    meta.emplace_back(freq, 1);
                else
                    ++it->second;
            }
        }
        for (int c = 0; c < kAscii; ++c) {
            if (!seen[c]) continue;
            auto items = char_frequency[c];
            // A character found on no line has only the zero entry and gets no mode.
            if (items.size() == 1 && items[0].first == 0) continue;
            std::pair<long, long> mode;
            // The mode is the (frequency, rows) pair with the most rows, earliest first on ties,
            // less the rows of every other frequency. For ',' over 10 lines, 9 with two commas and
            // 1 with three give (2, 9) minus 1, so (2, 8).
            if (items.size() > 1) {
                auto best = items.begin();
                for (auto it = items.begin(); it != items.end(); ++it)
                    if (it->second > best->second) best = it;
                mode = *best;
                long others = 0;
                for (auto it = items.begin(); it != items.end(); ++it)
                    if (it != best) others += it->second;
                mode.second -= others;
            } else {
                mode = items[0];
            }
            // mode_order keeps the order in which characters first got a mode, which is the order
            // candidates are then checked in.
            if (!modes[c]) mode_order.push_back(c);
            modes[c] = mode;
        }
        // total is the number of lines read so far: with 25 lines it is 10, then 20, then 25.
        const double total = static_cast<double>(std::min<size_t>(chunk_length * iteration, data.size()));
        double consistency = 1.0;
        const double threshold = 0.9;
        // Lowers the required share of consistent lines from 1.0 in 0.01 steps down to 0.9,
        // stopping at the first step that yields a candidate. A mode of (2, 8) over 10 lines is
        // 0.8 and never qualifies. The loop runs only while delims is empty, so candidates found
        // in an earlier chunk stay as they are.
        while (delims.empty() && consistency >= threshold) {
            for (int c : mode_order) {
                const auto& v = *modes[c];
                if (v.first > 0 && v.second > 0) {
                    if (static_cast<double>(v.second) / total >= consistency &&
                        delimiters.find(static_cast<char>(c)) != std::string_view::npos) {
                        auto it = std::find_if(delims.begin(), delims.end(), [&](const auto& p) { return p.first == c; });
                        if (it == delims.end()) delims.emplace_back(c, v);
                        else it->second = v;
                    }
                }
            }
            consistency -= 0.01;
        }
        // A single candidate is answered at once, without reading further chunks.
        if (delims.size() == 1) return std::string(1, static_cast<char>(delims[0].first));
        s = e;
        e += chunk_length;
    }
    if (delims.empty()) return {};
    // When several candidates remain, this preference order decides first.
    for (char d : {',', '\t', ';', ' ', ':'}) {
        for (const auto& p : delims)
            if (p.first == d) return std::string(1, d);
    }
    // Failing that, the largest candidate by frequency, then rows, then character code wins.
    auto best = delims.front();
    for (const auto& p : delims) {
        auto key_p = std::make_tuple(p.second.first, p.second.second, p.first);
        auto key_b = std::make_tuple(best.second.first, best.second.second, best.first);
        if (key_p > key_b) best = p;
    }
    return std::string(1, static_cast<char>(best.first));
}

}  // namespace

// The quote-based guess is tried first, and the frequency guess only when it finds nothing.
std::string sniff_delimiter(std::string_view sample, std::string_view delimiters) {
    std::string delim = guess_quote_and_delimiter(sample, delimiters);
    if (delim.empty()) delim = guess_delimiter(sample, delimiters);
    if (delim.empty()) throw SniffError("Could not determine delimiter");
    return delim;
}

// Splits records in one pass over `text`. Fields with no quotes to remove are views straight into
// it; only fields that need rewriting are copied.
void for_each_record(std::string_view text, std::string_view sep,
                     const std::function<void(std::vector<std::string_view>&)>& on_record, bool strict) {
    // An empty separator is refused before sep[0] is read.
    if (sep.empty()) throw qavo::support::TypeError("\"delimiter\" must be a 1-character string");
    const bool single = sep.size() == 1;
    const char d = sep[0];
    // Strict checks apply only to single-character separators; a longer separator is matched as a
    // whole string by at_sep.
    strict = strict && single;
    auto unexpected_end = [&] {
        if (strict) throw ParserError("unexpected end of data");
    };
    const size_t n = text.size();
    // A field is a view of `text`, or of `scratch` when quotes had to be taken out of it.
    struct Span {
        size_t begin, size;
        bool in_scratch;
    };
    std::vector<Span> spans;
    std::vector<std::string_view> fields;
    // scratch can reallocate as it grows, so fields held in it are kept as offsets in Span. They
    // become views only in emit, once the record is complete.
    std::string scratch;
    auto at_sep = [&](size_t i) { return single ? text[i] == d : text.compare(i, sep.size(), sep) == 0; };
    auto is_eol = [&](size_t i) { return text[i] == '\n' || text[i] == '\r'; };
    // "\r\n" counts as one line end, and a lone "\r" or "\n" as one.
    auto skip_eol = [&](size_t i) { return i + ((text[i] == '\r' && i + 1 < n && text[i + 1] == '\n') ? 2 : 1); };
    auto emit = [&] {
        fields.clear();
        for (const Span& s : spans)
            fields.push_back(s.in_scratch ? std::string_view(scratch).substr(s.begin, s.size) : text.substr(s.begin, s.size));
        on_record(fields);
    };
    size_t i = 0;
    while (i < n) {
        spans.clear();
        scratch.clear();
        // A line end at the start of a record is an empty line and comes out as a record with no
        // fields.
        if (is_eol(i)) {
            i = skip_eol(i);
            emit();
            continue;
        }
        bool record_done = false;
        while (!record_done) {
            // Only a quote at the very start of a field opens a quoted field; a quote later in an
            // unquoted field stays as text. The quoted part may span line ends.
            if (i < n && text[i] == '"') {
                ++i;
                size_t q = text.find('"', i);
                // For an unclosed quote, strict mode throws ParserError; otherwise the rest of the
                // text becomes the field.
                if (q == std::string_view::npos) {
                    unexpected_end();
                    spans.push_back({i, n - i, false});
                    i = n;
                } else if (q + 1 >= n || is_eol(q + 1) || at_sep(q + 1)) {
                    // The common case: the closing quote ends the field.
                    spans.push_back({i, q - i, false});
                    i = q + 1;
                } else {
                    // On the slow path the field is rebuilt in scratch, with each doubled quote
                    // becoming one, so "a""b" reads as a"b.
                    const size_t start = scratch.size();
                    bool closed = false;
                    while (i < n) {
                        q = text.find('"', i);
                        if (q == std::string_view::npos) {
                            unexpected_end();
                            scratch.append(text.substr(i));
                            i = n;
                            break;
                        }
                        scratch.append(text.substr(i, q - i));
                        i = q + 1;
                        if (i < n && text[i] == '"') {
                            scratch.push_back('"');
                            ++i;
                            continue;
                        }
                        closed = true;
                        break;
                    }
                    if (closed) {
                        // Text after the closing quote, as in "ab"cd, which otherwise reads as
                        // abcd, is refused in strict mode.
                        if (strict && i < n && !is_eol(i) && !at_sep(i))
                            throw ParserError(std::string("'") + d + "' expected after '\"'");
                        // After the closing quote, anything up to the delimiter is kept as text.
                        const size_t from = i;
                        while (i < n && !is_eol(i) && !at_sep(i)) ++i;
                        scratch.append(text.substr(from, i - from));
                    }
                    spans.push_back({start, scratch.size() - start, true});
                }
            } else {
                const size_t start = i;
                if (single) {
                    while (i < n && text[i] != '\n' && text[i] != '\r' && text[i] != d) ++i;
                } else {
                    while (i < n && !is_eol(i) && !at_sep(i)) ++i;
                }
                spans.push_back({start, i - start, false});
            }
            // After a field, the end of text or a line end closes the record, and a delimiter
            // moves past the whole separator.
            if (i >= n) {
                record_done = true;
            } else if (is_eol(i)) {
                i = skip_eol(i);
                record_done = true;
            } else {
                i += sep.size();  // a delimiter: another field follows, possibly empty at the end
                if (i >= n) {
                    // A delimiter right before the end or a line end leaves one more, empty field:
                    // "a,\n" gives ["a", ""]. The span {0, 0} is an empty view of text.
                    spans.push_back({0, 0, false});
                    record_done = true;
                } else if (is_eol(i)) {
                    spans.push_back({0, 0, false});
                    i = skip_eol(i);
                    record_done = true;
                }
            }
        }
        emit();
    }
}

// Copies each field, since the views handed to the callback stop being valid once it returns.
std::vector<std::vector<std::string>> read_records(std::string_view text, std::string_view sep) {
    std::vector<std::vector<std::string>> rows;
    for_each_record(text, sep, [&](std::vector<std::string_view>& fields) {
        rows.emplace_back(fields.begin(), fields.end());
    });
    return rows;
}

}  // namespace qavo_vodoziv::loader::csv
