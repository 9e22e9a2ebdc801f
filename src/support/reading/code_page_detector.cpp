// The code page of text that is not UTF-8: escapes first, then the code pages that decode the
// bytes, the East Asian ones kept only where their multi-byte characters are really there, ranked
// by their languages' byte pairs, and the ranking corrected where the scores are close.
#include "support/reading/detail/code_page_detector.hpp"

#include <unicode/uchar.h>

#include <algorithm>
#include <map>
#include <set>

#include "support/codec/codec.hpp"
#include "support/core/errors.hpp"
#include "support/reading/code_page_models.hpp"
#include "support/reading/detail/code_page_decoding.hpp"
#include "support/reading/detail/code_page_ranking.hpp"

namespace qavo::support::code_pages {

namespace {

// ---- Escapes ----

bool contains(std::string_view data, std::string_view what) { return data.find(what) != std::string_view::npos; }

/// The ISO-2022 variant whose designations the bytes hold.
const char* iso2022_variant(std::string_view data) {
    using namespace std::string_view_literals;
    if (contains(data, "\x1b$(O"sv) || contains(data, "\x1b$(P"sv) || contains(data, "\x1b$(Q"sv))
        return "iso2022_jp_2004";
    if (contains(data, "\x1b(I"sv)) return "iso2022_jp_ext";
    if (contains(data, "\x1b$B"sv) || contains(data, "\x1b$@"sv) || contains(data, "\x1b(J"sv) ||
        contains(data, "\x1b$(D"sv)) {
        if (contains(data, "\x0e"sv) && contains(data, "\x0f"sv)) return "iso2022_jp_ext";
        return "iso2022_jp_2";
    }
    if (contains(data, "\x1b$)C"sv)) return "iso2022_kr";
    return nullptr;
}

/// A region "~{" ... "~}" of HZ holding GB2312 pairs: an even number of bytes 0x21-0x7E.
bool hz_regions(std::string_view data) {
    for (size_t start = 0;;) {
        const size_t begin = data.find("~{", start);
        if (begin == std::string_view::npos) return false;
        const size_t end = data.find("~}", begin + 2);
        if (end == std::string_view::npos) return false;
        const std::string_view region = data.substr(begin + 2, end - begin - 2);
        if (region.size() >= 2 && region.size() % 2 == 0 &&
            std::all_of(region.begin(), region.end(), [](char c) { return c >= 0x21 && c <= 0x7E; }))
            return true;
        start = end + 2;
    }
}

constexpr std::string_view kBase64 = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";

int base64_value(char c) {
    const size_t at = kBase64.find(c);
    return at == std::string_view::npos ? -1 : static_cast<int>(at);
}

/// A run of UTF-7's base 64 that is UTF-16: its unused low bits zero, no lone surrogate.
bool utf7_run(std::string_view run) {
    const size_t bits = run.size() * 6;
    if (const size_t padding = bits % 16; padding > 0 && (base64_value(run.back()) & ((1 << padding) - 1)) != 0)
        return false;
    std::vector<unsigned char> raw;
    unsigned buffer = 0;
    int count = 0;
    for (char c : run) {
        buffer = (buffer << 6) | static_cast<unsigned>(base64_value(c));
        count += 6;
        if (count >= 8) {
            count -= 8;
            raw.push_back(static_cast<unsigned char>((buffer >> count) & 0xFF));
        }
    }
    bool high = false;
    for (size_t i = 0; i + 1 < raw.size(); i += 2) {
        const unsigned unit = (unsigned{raw[i]} << 8) | raw[i + 1];
        if (unit >= 0xD800 && unit <= 0xDBFF) {
            if (high) return false;
            high = true;
        } else if (unit >= 0xDC00 && unit <= 0xDFFF) {
            if (!high) return false;
            high = false;
        } else if (high) {
            return false;
        }
    }
    return !high;
}

/// A "+" that stands in a base 64 blob (four of its characters or "=" just before it, line
/// breaks passed over), as in a certificate or a mail attachment, not a shift into UTF-7.
bool in_base64_blob(std::string_view data, size_t pos) {
    int count = 0;
    for (size_t i = pos; i-- > 0;) {
        const char b = data[i];
        if (b == '\n' || b == '\r') continue;
        if (base64_value(b) < 0 && b != '=') break;
        if (++count >= 4) return true;
    }
    return false;
}

/// The most letters beyond ASCII a word holds in a row: a longer run of them is no word's.
constexpr size_t kWordShiftUnits = 64;

/// True when the "+" at `pos`, after the letters of a word (ASCII letters alone since the last
/// character that is no base 64, on the same line), shifts into letters that go on with it: the
/// run of base 64 after it is Latin letters beyond ASCII ("Fors+APg-ger", "Gr+APYA3w-e"), the
/// accented letters of the word's own alphabet, not the letters of another script glued to it or
/// the units of a blob's bytes. Reads the run only as far as it can be a word's, so that the
/// "+" signs of a long blob cost a few characters each.
bool shift_inside_word(std::string_view data, size_t pos) {
    for (size_t i = pos; i-- > 0;) {
        const auto b = static_cast<unsigned char>(data[i]);
        if (base64_value(static_cast<char>(b)) < 0) break;
        if (!((b | 0x20) >= 'a' && (b | 0x20) <= 'z')) return false;
    }
    unsigned buffer = 0;
    int bits = 0;
    size_t seen = 0;
    for (size_t i = pos + 1; i < data.size() && base64_value(data[i]) >= 0; ++i) {
        buffer = (buffer << 6) | static_cast<unsigned>(base64_value(data[i]));
        bits += 6;
        if (bits < 16) continue;
        bits -= 16;
        const auto unit = static_cast<UChar32>((buffer >> bits) & 0xFFFF);
        const bool latin = (unit >= 0xC0 && unit <= 0x24F) || (unit >= 0x1E00 && unit <= 0x1EFF);
        if (!latin || !u_isalpha(unit) || ++seen > kWordShiftUnits) return false;
    }
    return seen > 0;
}

/// A single UTF-16 unit in a script where one character shifted alone is met.
bool plausible_lone_unit(unsigned unit) {
    return (unit >= 0x0080 && unit <= 0x07FF) || (unit >= 0x0E00 && unit <= 0x0FFF) || (unit >= 0x2000 && unit <= 0x2BFF) ||
           (unit >= 0x3000 && unit <= 0x30FF) || (unit >= 0x4E00 && unit <= 0x9FFF) || (unit >= 0xAC00 && unit <= 0xD7A3) ||
           (unit >= 0xFF00 && unit <= 0xFFEF);
}

/// A shifted run of UTF-7 as text writes it: "+" then base 64 with a capital (the high byte of
/// nearly every script gives one), which is UTF-16 and, for one unit alone, of a script where
/// that is met. "+-" (a plus sign), "++", and a "+" in a base 64 blob are no shift (but one
/// after a word's letters that shifts into the accented letters of its alphabet is).
bool utf7_shifts(std::string_view data) {
    for (size_t start = 0;;) {
        const size_t shift = data.find('+', start);
        if (shift == std::string_view::npos) return false;
        size_t pos = shift + 1;
        if (pos < data.size() && data[pos] == '-') {
            start = pos + 1;
            continue;
        }
        if (pos < data.size() && data[pos] == '+') {
            while (pos < data.size() && data[pos] == '+') ++pos;
            start = pos;
            continue;
        }
        if (in_base64_blob(data, shift) && !shift_inside_word(data, shift)) {
            start = pos;
            continue;
        }
        size_t i = pos;
        while (i < data.size() && base64_value(data[i]) >= 0) ++i;
        const std::string_view run = data.substr(pos, i - pos);
        if (run.size() >= 3 && std::none_of(run.begin(), run.end(), [](char c) { return c >= 'A' && c <= 'Z'; })) {
            start = i;
            continue;
        }
        if (run.size() >= 3 && utf7_run(run)) {
            if (run.size() * 6 / 16 == 1) {
                const unsigned unit = ((unsigned(base64_value(run[0])) << 12) | (unsigned(base64_value(run[1])) << 6) |
                                       unsigned(base64_value(run[2]))) >> 2;
                if (!plausible_lone_unit(unit)) {
                    start = i;
                    continue;
                }
            }
            return true;
        }
        start = std::max(pos, i);
    }
}

// ---- East Asian structure ----

/// Of the bytes that may begin a multi-byte character in a code page: the share that do (are
/// followed by a byte that ends one), the bytes beyond ASCII in the characters, and how many
/// different first bytes they have.
struct Structure {
    double ratio = 0;
    size_t multi_bytes = 0;
    size_t leads = 0;
};

/// Counts the first bytes of multi-byte characters and the characters they begin.
class Tally {
public:
    void lead() { ++leads_; }
    /// A character of first byte `b` holding `high` bytes beyond ASCII.
    void character(unsigned char b, size_t high) {
        ++valid_;
        first_.insert(b);
        high_ += high;
    }
    Structure result() const {
        return {leads_ > 0 ? static_cast<double>(valid_) / static_cast<double>(leads_) : 0.0, high_, first_.size()};
    }

private:
    size_t leads_ = 0, valid_ = 0, high_ = 0;
    std::set<unsigned char> first_;
};

constexpr bool in(unsigned char b, unsigned lo, unsigned hi) { return b >= lo && b <= hi; }

template <class Lead, class Trail>
Structure pairs(std::string_view data, Lead lead, Trail trail) {
    Tally tally;
    for (size_t i = 0; i < data.size();) {
        const auto b = static_cast<unsigned char>(data[i]);
        if (!lead(b)) {
            ++i;
            continue;
        }
        tally.lead();
        if (i + 1 < data.size()) {
            const auto t = static_cast<unsigned char>(data[i + 1]);
            if (trail(t)) {
                tally.character(b, (b > 0x7F) + (t > 0x7F));
                i += 2;
                continue;
            }
        }
        ++i;
    }
    return tally.result();
}

Structure euc_jp(std::string_view data) {
    Tally tally;
    auto at = [&](size_t i) { return static_cast<unsigned char>(data[i]); };
    for (size_t i = 0; i < data.size();) {
        const unsigned char b = at(i);
        // Half-width katakana after 0x8E, JIS X 0212 after 0x8F, JIS X 0208 in pairs.
        const size_t length = b == 0x8E ? 2 : b == 0x8F ? 3 : in(b, 0xA1, 0xFE) ? 2 : 0;
        if (length == 0) {
            ++i;
            continue;
        }
        tally.lead();
        const bool whole = i + length - 1 < data.size() && (b == 0x8E ? in(at(i + 1), 0xA1, 0xDF) : in(at(i + 1), 0xA1, 0xFE)) &&
                           (length < 3 || in(at(i + 2), 0xA1, 0xFE));
        if (whole) {
            tally.character(b, length);
            i += length;
            continue;
        }
        ++i;
    }
    return tally.result();
}

/// GB2312's pairs and GB18030's four-byte characters (GBK's wider pairs match too much else).
Structure gb18030(std::string_view data) {
    Tally tally;
    auto at = [&](size_t i) { return static_cast<unsigned char>(data[i]); };
    for (size_t i = 0; i < data.size();) {
        const unsigned char b = at(i);
        if (!in(b, 0x81, 0xFE)) {
            ++i;
            continue;
        }
        tally.lead();
        if (i + 3 < data.size() && in(at(i + 1), 0x30, 0x39) && in(at(i + 2), 0x81, 0xFE) && in(at(i + 3), 0x30, 0x39)) {
            tally.character(b, 2);
            i += 4;
            continue;
        }
        if (in(b, 0xA1, 0xF7) && i + 1 < data.size() && in(at(i + 1), 0xA1, 0xFE)) {
            tally.character(b, 2);
            i += 2;
            continue;
        }
        ++i;
    }
    return tally.result();
}

std::optional<Structure> structure(std::string_view data, const std::string& encoding) {
    if (encoding == "shift_jis_2004")
        return pairs(data, [](unsigned char b) { return in(b, 0x81, 0x9F) || in(b, 0xE0, 0xEF); },
                     [](unsigned char t) { return in(t, 0x40, 0x7E) || in(t, 0x80, 0xFC); });
    if (encoding == "cp932")
        return pairs(data, [](unsigned char b) { return in(b, 0x81, 0x9F) || in(b, 0xE0, 0xFC); },
                     [](unsigned char t) { return in(t, 0x40, 0x7E) || in(t, 0x80, 0xFC); });
    if (encoding == "euc_jis_2004") return euc_jp(data);
    if (encoding == "euc_kr")
        return pairs(data, [](unsigned char b) { return in(b, 0xA1, 0xFE); }, [](unsigned char t) { return in(t, 0xA1, 0xFE); });
    if (encoding == "cp949")
        return pairs(data, [](unsigned char b) { return in(b, 0x81, 0xC8) || in(b, 0xCA, 0xFD); },
                     [](unsigned char t) { return in(t, 0x41, 0x5A) || in(t, 0x61, 0x7A) || in(t, 0x81, 0xFE); });
    if (encoding == "gb18030") return gb18030(data);
    if (encoding == "big5hkscs")
        return pairs(data, [](unsigned char b) { return in(b, 0x87, 0xFE); },
                     [](unsigned char t) { return in(t, 0x40, 0x7E) || in(t, 0xA1, 0xFE); });
    if (encoding == "johab")
        return pairs(data, [](unsigned char b) { return in(b, 0x84, 0xD3) || in(b, 0xD8, 0xDE) || in(b, 0xE0, 0xF9); },
                     [](unsigned char t) { return in(t, 0x31, 0x7E) || in(t, 0x91, 0xFE); });
    return std::nullopt;
}

// ---- Ranking ----

constexpr double kStructuralConfidence = 0.85;
constexpr double kMinPairRatio = 0.05;
constexpr size_t kMinNonAscii = 2;
constexpr double kMinByteCoverage = 0.35;
constexpr size_t kMinLeadDiversity = 4;
constexpr size_t kDiversityMinNonAscii = 16;

/// Each candidate's best score over its languages' models, where above zero, in candidate order.
std::vector<Ranked> score(std::string_view data, const std::vector<std::string>& candidates) {
    std::vector<Ranked> out;
    if (data.empty()) return out;
    const BigramProfile profile(data);
    if (profile.empty()) return out;
    for (const std::string& enc : candidates) {
        auto [s, language] = profile.best(enc);
        if (s > 0) out.push_back({enc, s, std::move(language)});
    }
    std::stable_sort(out.begin(), out.end(), [](const Ranked& a, const Ranked& b) { return a.confidence > b.confidence; });
    return out;
}

}  // namespace

std::optional<std::string> escape_encoding(std::string_view data) {
    const bool esc = contains(data, "\x1b"), tilde = contains(data, "~"), plus = contains(data, "+");
    if (!esc && !tilde && !plus) return std::nullopt;
    if (esc)
        if (const char* variant = iso2022_variant(data); variant && detail::decodes(data, variant)) return variant;
    if (tilde && contains(data, "~{") && contains(data, "~}") && hz_regions(data) && detail::decodes(data, "hz"))
        return "hz";
    const bool ascii = std::all_of(data.begin(), data.end(), [](char c) { return static_cast<unsigned char>(c) < 0x80; });
    if (plus && ascii && utf7_shifts(data) && detail::decodes(data, "utf-7")) return "utf-7";
    return std::nullopt;
}

double fit(std::string_view data, const std::string& encoding) {
    return BigramProfile(data.substr(0, detail::kScoredBytes)).best(encoding).first;
}

std::vector<Ranked> rank_code_pages(std::string_view input, bool truncated) {
    const std::string_view data = input.substr(0, kRankedBytes);
    truncated = truncated || input.size() > data.size();
    const std::vector<Ranked> none = {{"cp1252", 0, ""}};

    // A one-byte code page decodes the bytes where its table holds each of them.
    std::array<bool, 256> held{};
    for (char c : data) held[static_cast<unsigned char>(c)] = true;
    std::vector<std::string> valid;
    for (const Encoding& e : encodings()) {
        const Codec codec = lookup_codec(e.name);
        bool ok = true;
        if (codec.kind == CodecKind::SingleByte && codec.table != nullptr) {
            for (size_t b = 0; b < 256 && ok; ++b) ok = !held[b] || codec.table[b] != 0xFFFF;
        } else {
            ok = detail::decodes(data, e.name);
        }
        if (ok) valid.emplace_back(e.name);
    }
    if (valid.empty()) return none;

    // East Asian code pages whose multi-byte characters are not really there: few of their first
    // bytes followed by a second, few high bytes, most high bytes outside any pair, or pairs of a
    // narrow band of first bytes (a Western text's accented letters).
    const size_t non_ascii = static_cast<size_t>(
        std::count_if(data.begin(), data.end(), [](char c) { return static_cast<unsigned char>(c) >= 0x80; }));
    std::vector<std::string> gated;
    std::vector<std::pair<std::string, double>> structural;
    std::map<std::string, double> coverage;
    for (const std::string& enc : valid) {
        const Encoding* info = find_encoding(enc);
        if (info->multi_byte) {
            const std::optional<Structure> s = structure(data, enc);
            const double ratio = s ? s->ratio : 0.0;
            if (ratio < kMinPairRatio || non_ascii < kMinNonAscii) continue;
            const double cover = non_ascii > 0 ? static_cast<double>(s->multi_bytes) / static_cast<double>(non_ascii) : 0.0;
            coverage[enc] = cover;
            if (cover < kMinByteCoverage) continue;
            if (non_ascii >= kDiversityMinNonAscii && s->leads < kMinLeadDiversity) continue;
            if (ratio > 0) structural.emplace_back(enc, ratio);
        }
        gated.push_back(enc);
    }
    if (gated.empty()) return none;

    std::stable_sort(structural.begin(), structural.end(), [](const auto& a, const auto& b) { return a.second > b.second; });
    const std::string_view scored = data.substr(0, detail::kScoredBytes);
    if (!structural.empty() && structural.front().second >= kStructuralConfidence) {
        // The East Asian candidates in their structural order, then the others; one whose pairs
        // cover nearly all the high bytes gains by its coverage.
        std::vector<std::string> order;
        for (const auto& [enc, ratio] : structural) order.push_back(enc);
        for (const std::string& enc : gated)
            if (!find_encoding(enc)->multi_byte) order.push_back(enc);
        std::vector<Ranked> results = score(scored, order);
        for (Ranked& r : results)
            if (const auto it = coverage.find(r.encoding); it != coverage.end() && it->second >= 0.95)
                r.confidence *= 1 + it->second;
        std::stable_sort(results.begin(), results.end(),
                         [](const Ranked& a, const Ranked& b) { return a.confidence > b.confidence; });
        if (!results.empty()) return detail::postprocess(data, std::move(results), truncated);
    }
    std::vector<Ranked> results = score(scored, gated);
    if (results.empty()) return none;
    return detail::postprocess(data, std::move(results), truncated);
}

}  // namespace qavo::support::code_pages
