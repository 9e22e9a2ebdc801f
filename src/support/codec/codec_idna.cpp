// Punycode and IDNA decoding as Python's codecs decode, with the nameprep and punycode encoding
// that IDNA's round trip needs.
#include <algorithm>
#include <cstdio>
#include <vector>

#include <unicode/normalizer2.h>
#include <unicode/uchar.h>
#include <unicode/uniset.h>
#include <unicode/unistr.h>

#include "support/codec/detail/codec.hpp"

namespace qavo::support::codec_detail {
namespace {

// An inclusive range of code points; in_ranges needs each table of these sorted by lo.
struct CodeRange {
    char32_t lo, hi;
};
// One nameprep mapping: `code` is replaced by the nonzero entries of `to`, in order. The
// lower_bound lookup in nameprep needs the table sorted by code.
struct NameprepMapping {
    char32_t code;
    char32_t to[4];  // ends early with 0
};

#include "support/codec/codec_nameprep_tables.inc"

/// `str(bytes, "ascii")` on a part of a piece: Python's error counts positions in that part.
void check_ascii(std::string_view part) {
    // Offsets are relative to `part`, so the first non-ASCII byte is at `run` and the reported
    // span is that one byte; for part "ab\xC3" the error covers 2 to 3.
    const size_t run = ascii_prefix(part);
    if (run < part.size()) fail("ascii", part, run, run + 1, "ordinal not in range(128)");
}

/// A natural number of any size, for punycode's arithmetic: Python's integers do not overflow,
/// and a long run of digits only shows in the error's code point.
class BigNat {
public:
    // Zero is held as no limbs at all. The loop splits v into 32-bit limbs, low first, so
    // 0x100000002 becomes {2, 1}.
    explicit BigNat(std::uint64_t v = 0) {
        for (; v != 0; v >>= 32) limbs_.push_back(static_cast<std::uint32_t>(v));
    }
    // Grows to the longer operand's size and carries through every limb, and a last carry becomes
    // a new top limb. Adding zero, which has no limbs, changes nothing.
    void add(const BigNat& o) {
        if (o.limbs_.size() > limbs_.size()) limbs_.resize(o.limbs_.size(), 0);
        std::uint64_t carry = 0;
        for (size_t i = 0; i < limbs_.size(); ++i) {
            carry += static_cast<std::uint64_t>(limbs_[i]) + (i < o.limbs_.size() ? o.limbs_[i] : 0);
            limbs_[i] = static_cast<std::uint32_t>(carry);
            carry >>= 32;
        }
        if (carry != 0) limbs_.push_back(static_cast<std::uint32_t>(carry));
    }
    // Multiplies limb by limb by a 32-bit factor. Each 64-bit product plus carry cannot overflow,
    // since (2^32-1)^2 + (2^32-1) is below 2^64. Multiplying by zero trims down to the empty limbs
    // that stand for zero.
    void multiply(std::uint32_t m) {
        std::uint64_t carry = 0;
        for (std::uint32_t& limb : limbs_) {
            carry += static_cast<std::uint64_t>(limb) * m;
            limb = static_cast<std::uint32_t>(carry);
            carry >>= 32;
        }
        if (carry != 0) limbs_.push_back(static_cast<std::uint32_t>(carry));
        trim();
    }
    /// Divides in place and answers the remainder.
    std::uint32_t divide(std::uint32_t d) {
        // Long division from the most significant limb. rem stays below d, so (rem << 32) | limb
        // fits in 64 bits; d must be nonzero.
        std::uint64_t rem = 0;
        for (size_t i = limbs_.size(); i-- > 0;) {
            const std::uint64_t cur = (rem << 32) | limbs_[i];
            limbs_[i] = static_cast<std::uint32_t>(cur / d);
            rem = cur % d;
        }
        trim();
        return static_cast<std::uint32_t>(rem);
    }
    // No operation leaves a zero top limb, so at most two limbs means the value is below 2^64.
    bool fits_u64() const { return limbs_.size() <= 2; }
    std::uint64_t to_u64() const {
        std::uint64_t v = 0;
        for (size_t i = std::min<size_t>(limbs_.size(), 2); i-- > 0;) v = (v << 32) | limbs_[i];
        return v;
    }
    // Lowercase hex without leading zeros. The top limb is printed bare and each lower limb is
    // padded to eight digits, so {1, 2} gives "200000001".
    std::string hex() const {
        if (limbs_.empty()) return "0";
        char buf[16];
        std::snprintf(buf, sizeof buf, "%x", limbs_.back());
        std::string out = buf;
        for (size_t i = limbs_.size() - 1; i-- > 0;) {
            std::snprintf(buf, sizeof buf, "%08x", limbs_[i]);
            out += buf;
        }
        return out;
    }

private:
    void trim() {
        while (!limbs_.empty() && limbs_.back() == 0) limbs_.pop_back();
    }
    std::vector<std::uint32_t> limbs_;  // least significant first
};

}  // namespace

// Decodes as Python's insertion sort does. Everything before the last '-' is the basic string,
// taken as it is, and each generalized number after the dash inserts one code point. Both parts
// must be ASCII, and error positions are counted within each part. A text with no '-' is all
// extended digits, and empty text gives an empty result.
std::u32string punycode_decode(std::string_view text) {
    const size_t dash = text.rfind('-');
    std::u32string base;
    std::string_view extended = text;
    if (dash != std::string_view::npos) {
        check_ascii(text.substr(0, dash));
        for (char c : text.substr(0, dash)) base.push_back(static_cast<unsigned char>(c));
        extended = text.substr(dash + 1);
    }
    check_ascii(extended);
    // ch is the code point inserted last, starting at 0x80. Each step only adds to it, so inserted
    // code points never go down.
    std::uint64_t ch = 0x80;
    BigNat pos;
    bool pos_negative = true;  // pos starts at -1: the first delta adds one
    unsigned bias = 72;
    size_t extpos = 0;
    while (extpos < extended.size()) {
        BigNat result, w(1);
        // j counts the digits of this number. w is the weight of the next digit: the product of
        // (36 - t) over the digits before it.
        unsigned j = 0;
        const size_t first = extpos;
        while (true) {
            if (extpos >= extended.size()) throw UnicodeError("incomplete punicode string");
            unsigned c = static_cast<unsigned char>(extended[extpos++]);
            // Lowercase letters are folded to uppercase, so both cases give the same digit.
            if (c >= 'a' && c <= 'z') c -= 32;
            unsigned digit;
            // Letters give digits 0 to 25. '0' to '9' give 26 to 35, since '0' is 48 and 48 - 22 =
            // 26.
            if (c >= 'A' && c <= 'Z')
                digit = c - 'A';
            else if (c >= '0' && c <= '9')
                digit = c - 22;
            else
                throw UnicodeError(std::string("Invalid extended code point '") + static_cast<char>(c) + "'");
            // The threshold t is 36(j+1) - bias, clamped to 1..26. With the starting bias 72, the
            // first two digits get t = 1 and the third gets t = 26. A digit below t ends the
            // number.
            const int t0 = 36 * static_cast<int>(j + 1) - static_cast<int>(bias);
            const unsigned t = t0 < 1 ? 1 : t0 > 26 ? 26 : static_cast<unsigned>(t0);
            BigNat term = w;
            term.multiply(digit);
            result.add(term);
            if (digit < t) break;
            w.multiply(36 - t);
            ++j;
        }
        const BigNat delta = result;
        // The first number sets pos to -1 + delta + 1. Each later one adds delta + 1 to the slot
        // of the previous insertion.
        if (pos_negative) {
            pos = delta;
            pos_negative = false;
        } else {
            pos.add(delta);
            pos.add(BigNat(1));
        }
        // Dividing pos by the number of places (base length plus one) gives how far ch advances,
        // and the remainder is where the new character goes. With base "ab" and pos 7, ch advances
        // by 2 and the character is inserted at slot 1.
        BigNat steps = pos;
        const std::uint32_t slot = steps.divide(static_cast<std::uint32_t>(base.size() + 1));
        // Any code point above U+10FFFF is refused. The message shows the whole would-be code
        // point, which may not fit 64 bits, so the size is checked before to_u64.
        if (!steps.fits_u64() || steps.to_u64() > 0x10FFFF - ch) {
            steps.add(BigNat(ch));
            throw UnicodeError("Invalid character U+" + steps.hex());
        }
        ch += steps.to_u64();
        // The next number counts on from the slot just used.
        pos = BigNat(slot);
        base.insert(base.begin() + static_cast<std::ptrdiff_t>(slot), static_cast<char32_t>(ch));
        // Bias adaptation. The delta fits: a larger one would have made the character invalid.
        std::uint64_t d = first == 0 ? delta.to_u64() / 700 : delta.to_u64() / 2;
        // The text's first number (first == 0) is scaled down by 700 and later ones by 2, then d
        // grows by d divided by the new length. A first delta of 1000 gives d = 1, and with one
        // character d becomes 2.
        d += d / base.size();
        unsigned divisions = 0;
        // Each division by 35 while d is above 455 adds 36 to the bias, and the last term adds
        // 36d/(d+38). So d = 2 gives bias 0 + 72/40 = 1.
        while (d > 455) {
            d /= 35;
            divisions += 36;
        }
        bias = divisions + static_cast<unsigned>(36 * d / (d + 38));
    }
    return base;
}

namespace {

// upper_bound finds the first range that starts after c, so only the range before it can hold c.
// This needs the ranges sorted by lo and not overlapping. With [0x10,0x20] and [0x30,0x40], 0x25
// falls after the first range but is beyond its hi.
template <size_t N>
bool in_ranges(const CodeRange (&ranges)[N], char32_t c) {
    auto it = std::upper_bound(std::begin(ranges), std::end(ranges), c,
                               [](char32_t v, const CodeRange& r) { return v < r.lo; });
    return it != std::begin(ranges) && c <= std::prev(it)->hi;
}

/// Python's repr() of a one-character string that nameprep refuses.
std::string char_repr(char32_t c) {
    std::string out = "'";
    char hex[16];
    if (in_ranges(kNameprepProhibitedPrintable, c)) {
        text::append_utf8(out, c);
    } else if (c == '\t' || c == '\n' || c == '\r') {
        out += c == '\t' ? "\\t" : c == '\n' ? "\\n" : "\\r";
    } else {
        std::snprintf(hex, sizeof hex, c < 0x100 ? "\\x%02x" : c < 0x10000 ? "\\u%04x" : "\\U%08x", static_cast<unsigned>(c));
        out += hex;
    }
    return out + "'";
}

/// NFKC on Unicode 3.2 as Python's unicodedata.ucd_3_2_0 does it: characters that came later
/// are neither decomposed nor composed, but marks are put in order by today's classes.
std::u32string nfkc_unicode32(const std::u32string& text) {
    struct Normalizers {
        const icu::Normalizer2* decompose;
        const icu::Normalizer2* compose;
    };
    // The normalisers are built on first use and kept for the life of the process; the set and
    // both filtered normalisers are never freed. All three steps share one status, and ICU calls
    // do nothing once it holds a failure, so the single check catches a failure in any of them.
    static const Normalizers normalizers = [] {
        UErrorCode status = U_ZERO_ERROR;
        const icu::Normalizer2* nfkd = icu::Normalizer2::getNFKDInstance(status);
        const icu::Normalizer2* nfc = icu::Normalizer2::getNFCInstance(status);
        auto* set = new icu::UnicodeSet(icu::UnicodeString(u"[:age=3.2:]"), status);
        set->freeze();
        if (U_FAILURE(status)) throw std::runtime_error("Unicode 3.2 normalisation is not available");
        return Normalizers{new icu::FilteredNormalizer2(*nfkd, *set), new icu::FilteredNormalizer2(*nfc, *set)};
    }();
    std::u32string out;
    // Lone surrogates cannot pass through UTF-16: normalise the runs between them.
    size_t from = 0;
    // Because of `from <= size`, the loop runs once for empty text, and once more with an empty
    // run after a surrogate at the very end. A surrogate found at `to` is written out unchanged
    // and then skipped.
    while (from <= text.size()) {
        size_t to = from;
        while (to < text.size() && !(text[to] >= 0xD800 && text[to] < 0xE000)) ++to;
        icu::UnicodeString piece;
        for (size_t k = from; k < to; ++k) piece.append(static_cast<UChar32>(text[k]));
        UErrorCode status = U_ZERO_ERROR;
        // The status of this call is only checked after composition, which does nothing if
        // decomposition has already failed.
        const icu::UnicodeString decomposed = normalizers.decompose->normalize(piece, status);
        std::u32string chars;
        for (int32_t k = 0; k < decomposed.length();) {
            const UChar32 c = decomposed.char32At(k);
            chars.push_back(static_cast<char32_t>(c));
            k += U16_LENGTH(c);
        }
        // Each run of characters with a nonzero combining class is sorted stably by class, so
        // marks of equal class keep their order. A starter, or a run of one mark, is passed over.
        for (size_t k = 0; k < chars.size();) {
            size_t end = k;
            while (end < chars.size() && u_getCombiningClass(static_cast<UChar32>(chars[end])) != 0) ++end;
            if (end > k + 1)
                std::stable_sort(chars.begin() + static_cast<std::ptrdiff_t>(k), chars.begin() + static_cast<std::ptrdiff_t>(end),
                                 [](char32_t a, char32_t b) {
                                     return u_getCombiningClass(static_cast<UChar32>(a)) < u_getCombiningClass(static_cast<UChar32>(b));
                                 });
            k = end == k ? k + 1 : end;
        }
        icu::UnicodeString ordered;
        for (char32_t c : chars) ordered.append(static_cast<UChar32>(c));
        const icu::UnicodeString normal = normalizers.compose->normalize(ordered, status);
        if (U_FAILURE(status)) throw std::runtime_error("Unicode normalisation failed");
        for (int32_t k = 0; k < normal.length();) {
            const UChar32 c = normal.char32At(k);
            out.push_back(static_cast<char32_t>(c));
            k += U16_LENGTH(c);
        }
        // The surrogate that ended the run, if any, is written out untouched.
        if (to < text.size()) out.push_back(text[to]);
        from = to + 1;
    }
    return out;
}

/// IDNA's nameprep (stringprep tables B.1, B.2, C and D on Unicode 3.2) with Python's errors.
std::u32string nameprep(const std::u32string& label) {
    // Mapping comes first. Characters in kNameprepDropped vanish, characters found in kNameprepMap
    // become up to four code points, and all others stay as they are.
    std::u32string mapped;
    for (char32_t c : label) {
        if (in_ranges(kNameprepDropped, c)) continue;
        auto it = std::lower_bound(std::begin(kNameprepMap), std::end(kNameprepMap), c,
                                   [](const NameprepMapping& m, char32_t v) { return m.code < v; });
        if (it != std::end(kNameprepMap) && it->code == c) {
            for (char32_t t : it->to)
                if (t != 0) mapped.push_back(t);
        } else {
            mapped.push_back(c);
        }
    }
    const std::u32string text = nfkc_unicode32(mapped);
    // Prohibited characters are checked after normalisation, and the first one found is reported.
    for (char32_t c : text)
        if (in_ranges(kNameprepProhibited, c)) throw UnicodeError("Invalid character " + char_repr(c));
    // Once any right-to-left character is present, no left-to-right one may be, and the text must
    // start and end with a right-to-left character. Text with no right-to-left character, empty
    // text included, passes.
    bool any_rtl = false, any_ltr = false;
    for (char32_t c : text) {
        any_rtl = any_rtl || in_ranges(kBidiRightToLeft, c);
        any_ltr = any_ltr || in_ranges(kBidiLeftToRight, c);
    }
    if (any_rtl) {
        if (any_ltr) throw UnicodeError("Violation of BIDI requirement 2");
        if (!in_ranges(kBidiRightToLeft, text.front()) || !in_ranges(kBidiRightToLeft, text.back()))
            throw UnicodeError("Violation of BIDI requirement 3");
    }
    return text;
}

/// Punycode encoding as Python's encodings.punycode writes it.
std::string punycode_encode(const std::u32string& text) {
    // The ASCII characters, in their order, form the basic part. Each distinct non-ASCII code
    // point, in rising order, then gives one delta for each of its occurrences.
    std::string base;
    std::vector<char32_t> extended;
    for (char32_t c : text) {
        if (c < 0x80)
            base.push_back(static_cast<char>(c));
        else
            extended.push_back(c);
    }
    // Sorting and removing duplicates gives the distinct non-ASCII code points in rising order,
    // the order in which the decoder inserts them.
    std::sort(extended.begin(), extended.end());
    extended.erase(std::unique(extended.begin(), extended.end()), extended.end());
    std::vector<uint64_t> deltas;
    uint64_t oldchar = 0x80;
    int64_t oldindex = -1;
    for (char32_t c : extended) {
        int64_t index = -1, pos = -1;
        uint64_t curlen = 0;
        // curlen counts the characters below c, ASCII included, which is the decoder's string
        // length when it reaches c. Moving from oldchar to c costs curlen + 1 places per code
        // point.
        for (char32_t t : text) curlen += t < c ? 1 : 0;
        uint64_t delta = (curlen + 1) * (c - oldchar);
        // index counts the characters below c, plus the copies of c up to this one. pos and index
        // restart for each code point, but oldindex carries over, so deltas continue from the last
        // insertion. Each delta is stored minus one.
        while (true) {
            // The next place of c, counting the smaller characters on the way.
            bool found = false;
            while (++pos < static_cast<int64_t>(text.size())) {
                const char32_t t = text[static_cast<size_t>(pos)];
                if (t == c) {
                    ++index;
                    found = true;
                    break;
                }
                if (t < c) ++index;
            }
            if (!found) break;
            delta += static_cast<uint64_t>(index - oldindex);
            deltas.push_back(delta - 1);
            oldindex = index;
            delta = 0;
        }
        oldchar = c;
    }
    // Digit values 0 to 25 are letters and 26 to 35 are digits, all lowercase.
    static const char* digits = "abcdefghijklmnopqrstuvwxyz0123456789";
    std::string out;
    unsigned bias = 72;
    // For "ü" alone, the single delta is 1*(0xFC-0x80) + 1 - 1 = 124. With bias 72 it is written
    // as 't' (1 + 123 % 35), then 'd' (value 3 gives 1 + 2 % 35), then 'a' once t is 26, which
    // gives "tda".
    for (size_t points = 0; points < deltas.size(); ++points) {
        uint64_t value = deltas[points];
        for (unsigned j = 0;; ++j) {
            const int t0 = 36 * static_cast<int>(j + 1) - static_cast<int>(bias);
            const uint64_t t = t0 < 1 ? 1 : t0 > 26 ? 26 : static_cast<uint64_t>(t0);
            if (value < t) {
                out.push_back(digits[value]);
                break;
            }
            out.push_back(digits[t + (value - t) % (36 - t)]);
            value = (value - t) / (36 - t);
        }
        // The bias adapts as in decoding, using base.size() + points + 1 as the length after this
        // insertion.
        uint64_t d = points == 0 ? deltas[points] / 700 : deltas[points] / 2;
        d += d / (base.size() + points + 1);
        unsigned divisions = 0;
        while (d > 455) {
            d /= 35;
            divisions += 36;
        }
        bias = divisions + static_cast<unsigned>(36 * d / (d + 38));
    }
    // The '-' separator is written only when there is a basic part.
    return base.empty() ? out : base + "-" + out;
}

/// Python's repr() of ASCII bytes.
std::string bytes_repr(std::string_view bytes) {
    // Double quotes are used only when the bytes hold a single quote and no double quote, so
    // "it's" prints as b"it's". Only when both kinds appear does the chosen quote need escaping.
    const bool double_quotes = bytes.find('\'') != std::string_view::npos && bytes.find('"') == std::string_view::npos;
    const char quote = double_quotes ? '"' : '\'';
    std::string out = "b";
    out.push_back(quote);
    for (char ch : bytes) {
        const auto c = static_cast<unsigned char>(ch);
        if (ch == quote || ch == '\\') {
            out.push_back('\\');
            out.push_back(ch);
        } else if (ch == '\t') {
            out += "\\t";
        } else if (ch == '\n') {
            out += "\\n";
        } else if (ch == '\r') {
            out += "\\r";
        } else if (c < 0x20 || c >= 0x7F) {
            char hex[8];
            std::snprintf(hex, sizeof hex, "\\x%02x", c);
            out += hex;
        } else {
            out.push_back(ch);
        }
    }
    out.push_back(quote);
    return out;
}

}  // namespace

/// Python's IDNA decoding of a piece: dot-separated ASCII labels, "xn--" labels through
/// punycode. A label still open at the end of a piece waits for the next one.
size_t decode_idna(std::string_view buf, bool final, std::string& out) {
    // Empty input consumes nothing. The whole piece must be ASCII before it is split on dots.
    if (buf.empty()) return 0;
    check_ascii(buf);
    std::vector<std::string_view> labels;
    for (size_t from = 0;;) {
        const size_t dot = buf.find('.', from);
        labels.push_back(buf.substr(from, dot == std::string_view::npos ? std::string_view::npos : dot - from));
        if (dot == std::string_view::npos) break;
        from = dot + 1;
    }
    // If the last label is empty, the piece ended in a dot, and that dot is written after the
    // labels. If the call is not final, the last label may still grow, so it is held back; the dot
    // before it is written now if labels remain. "a.b" not final writes "a.", answers 2 and leaves
    // "b" pending.
    bool trailing_dot = false;
    if (labels.back().empty()) {
        trailing_dot = true;
        labels.pop_back();
    } else if (!final) {
        labels.pop_back();
        trailing_dot = !labels.empty();
    }
    size_t size = 0;
    for (size_t i = 0; i < labels.size(); ++i) {
        if (i > 0) out.push_back('.');
        const std::string_view label = labels[i];
        // Only the lowercase "xn--" prefix selects punycode; all other labels are copied as they
        // are.
        if (label.substr(0, 4) != "xn--") {
            out.append(label);
        } else {
            std::u32string text;
            try {
                text = punycode_decode(label.substr(4));
            } catch (const UnicodeError& e) {
                // Punycode errors are wrapped in Python's message for a failed inner codec.
                throw UnicodeError(std::string("decoding with 'punycode' codec failed (UnicodeError: ") + e.what() + ")");
            }
            // ToASCII of the result must spell the label again.
            const auto is_ascii = [](const std::u32string& t) {
                return std::all_of(t.begin(), t.end(), [](char32_t c) { return c < 0x80; });
            };
            std::string again;
            // This builds ToASCII of the decoded text. Pure ASCII text is used as it is. Otherwise
            // nameprep runs, and a result that is still not ASCII is punycode-encoded behind
            // "xn--", unless it already starts with that prefix.
            if (is_ascii(text)) {
                again.assign(text.begin(), text.end());
            } else {
                const std::u32string prepped = nameprep(text);
                if (is_ascii(prepped)) {
                    again.assign(prepped.begin(), prepped.end());
                } else {
                    if (prepped.starts_with(U"xn--")) throw UnicodeError("Label starts with ACE prefix");
                    again = "xn--" + punycode_encode(prepped);
                }
            }
            // The result must be 1 to 63 bytes long; a bare "xn--" decodes to empty text and fails
            // here.
            if (again.empty() || again.size() >= 64) throw UnicodeError("label empty or too long");
            // The comparison uses the label lowercased, so "xn--TDA" and "xn--tda" both
            // round-trip. The output is the decoded text, not the nameprepped one.
            if (text::ascii_lower(label) != again)
                throw UnicodeError("('IDNA does not round-trip', " + bytes_repr(label) + ", " + bytes_repr(again) + ")");
            out += text::encode(text);
        }
        // size counts the input bytes these labels used, plus one for each dot between them, and
        // tells the caller how much of buf was consumed.
        if (i > 0) ++size;
        size += label.size();
    }
    if (trailing_dot) {
        out.push_back('.');
        ++size;
    }
    return size;
}

}  // namespace qavo::support::codec_detail
