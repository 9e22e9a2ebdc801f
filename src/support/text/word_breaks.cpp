// ICU's word break iterator, one per thread, over UTF-8 text in place.
#include "support/text/word_breaks.hpp"

#include <unicode/ubrk.h>
#include <unicode/uchar.h>
#include <unicode/uscript.h>
#include <unicode/utext.h>
#include <unicode/utf16.h>
#include <unicode/utf8.h>

#include <algorithm>
#include <array>
#include <atomic>
#include <climits>
#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "support/core/errors.hpp"

namespace qavo::support::text {

namespace {

bool unspaced_script(UScriptCode script) {
    switch (script) {
        case USCRIPT_HAN:
        case USCRIPT_HIRAGANA:
        case USCRIPT_KATAKANA:
        case USCRIPT_THAI:
        case USCRIPT_LAO:
        case USCRIPT_KHMER:
        case USCRIPT_MYANMAR:
            return true;
        default:
            return false;
    }
}

struct IteratorCloser {
    void operator()(UBreakIterator* it) const { ubrk_close(it); }
};

/// This thread's word break iterator, opened on first use.
UBreakIterator* word_iterator() {
    thread_local std::unique_ptr<UBreakIterator, IteratorCloser> it = [] {
        UErrorCode status = U_ZERO_ERROR;
        std::unique_ptr<UBreakIterator, IteratorCloser> opened(ubrk_open(UBRK_WORD, "", nullptr, 0, &status));
        if (U_FAILURE(status)) throw RuntimeError(std::string("ICU's word break iterator cannot be opened: ") + u_errorName(status));
        return opened;
    }();
    return it.get();
}

// The answers for a code point, as ICU's properties give them.
bool mark_of(UChar32 c) { return (U_GET_GC_MASK(c) & U_GC_M_MASK) != 0; }

bool word_character_of(UChar32 c) { return (U_GET_GC_MASK(c) & (U_GC_L_MASK | U_GC_N_MASK | U_GC_CO_MASK)) != 0; }

bool unspaced_letter_of(UChar32 c) {
    // Below Thai, and between the Khmer symbols and the ideographic iteration mark, no such script
    // has a letter.
    if (c < 0x0E00 || (c >= 0x1A00 && c < 0x3005)) return false;
    if ((U_GET_GC_MASK(c) & (U_GC_L_MASK | U_GC_M_MASK | U_GC_N_MASK)) == 0) return false;
    UErrorCode status = U_ZERO_ERROR;
    const UScriptCode script = uscript_getScript(c, &status);
    if (unspaced_script(script)) return true;
    if (script != USCRIPT_COMMON && script != USCRIPT_INHERITED) return false;
    // A sign of several scripts ("ー", a combining sound mark) goes with theirs.
    for (UScriptCode s : {USCRIPT_HAN, USCRIPT_HIRAGANA, USCRIPT_KATAKANA, USCRIPT_THAI, USCRIPT_LAO, USCRIPT_KHMER, USCRIPT_MYANMAR})
        if (uscript_hasScript(c, s)) return true;
    return false;
}

bool katakana_of(UChar32 c) {
    UErrorCode status = U_ZERO_ERROR;
    return uscript_getScript(c, &status) == USCRIPT_KATAKANA;
}

bool shared_sign_of(UChar32 c) {
    UErrorCode status = U_ZERO_ERROR;
    const UScriptCode script = uscript_getScript(c, &status);
    return script == USCRIPT_COMMON || script == USCRIPT_INHERITED;
}

/// True for a character of the scripts whose words ICU's Thai, Lao, Khmer and Burmese engines find
/// (Unicode's line break class SA).
bool complex_context_of(UChar32 c) { return u_getIntPropertyValue(c, UCHAR_LINE_BREAK) == U_LB_COMPLEX_CONTEXT; }

enum Trait : uint8_t { kMark = 1, kWordCharacter = 2, kUnspacedLetter = 4, kKatakana = 8, kSharedSign = 16, kComplexContext = 32 };

/// The traits of every code point of the Basic Multilingual Plane, as ICU gives them.
std::array<uint8_t, 0x10000> make_plane_traits() {
    std::array<uint8_t, 0x10000> t{};
    for (UChar32 c = 0; c < 0x10000; ++c)
        t[static_cast<size_t>(c)] = static_cast<uint8_t>((mark_of(c) ? kMark : 0) | (word_character_of(c) ? kWordCharacter : 0) |
                                                         (unspaced_letter_of(c) ? kUnspacedLetter : 0) |
                                                         (katakana_of(c) ? kKatakana : 0) | (shared_sign_of(c) ? kSharedSign : 0) |
                                                         (complex_context_of(c) ? kComplexContext : 0));
    return t;
}

using PlaneTraits = std::array<uint8_t, 0x10000>;

std::atomic<const PlaneTraits*> made_plane_traits{nullptr};

const PlaneTraits& make_plane_traits_once() {
    static const PlaneTraits traits = make_plane_traits();
    made_plane_traits.store(&traits, std::memory_order_release);
    return traits;
}

/// Those traits, looked up once for the process: a text of these scripts asks them of each of
/// its characters, several times (this is the path of every such question, kept short).
inline const PlaneTraits& plane_traits() {
    const PlaneTraits* made = made_plane_traits.load(std::memory_order_acquire);
    return made ? *made : make_plane_traits_once();
}

bool has_trait(char32_t cp, Trait trait, bool (*of)(UChar32)) {
    return cp < 0x10000 ? (plane_traits()[cp] & trait) != 0 : of(static_cast<UChar32>(cp));
}

}  // namespace

bool is_mark(char32_t cp) { return has_trait(cp, kMark, mark_of); }

bool is_word_character(char32_t cp) { return has_trait(cp, kWordCharacter, word_character_of); }

bool is_unspaced_letter(char32_t cp) { return has_trait(cp, kUnspacedLetter, unspaced_letter_of); }

bool is_katakana(char32_t cp) { return has_trait(cp, kKatakana, katakana_of); }

bool is_shared_sign(char32_t cp) { return has_trait(cp, kSharedSign, shared_sign_of); }

CharTraits char_traits(char32_t cp) {
    if (cp >= 0x10000) {
        const auto c = static_cast<UChar32>(cp);
        return {mark_of(c), word_character_of(c), unspaced_letter_of(c), katakana_of(c), shared_sign_of(c)};
    }
    const uint8_t t = plane_traits()[cp];
    return {(t & kMark) != 0, (t & kWordCharacter) != 0, (t & kUnspacedLetter) != 0, (t & kKatakana) != 0,
            (t & kSharedSign) != 0};
}

namespace {

/// Runs `it` over `ut` (opened with `status`) and hands each word's range, in the iterator's
/// indexes; closes `ut`.
template <class Word>
void words_of(UBreakIterator* it, UText* ut, UErrorCode status, const Word& word) {
    // Closed however the walk ends, a word's handler throwing included.
    const std::unique_ptr<UText, decltype(&utext_close)> closing(ut, &utext_close);
    ubrk_setUText(it, ut, &status);
    if (U_FAILURE(status))
        throw RuntimeError(std::string("ICU's word break iterator cannot read a text: ") + u_errorName(status));
    int32_t start = ubrk_first(it);
    for (int32_t end = ubrk_next(it); end != UBRK_DONE; start = end, end = ubrk_next(it))
        if (ubrk_getRuleStatus(it) >= UBRK_WORD_NONE_LIMIT) word(start, end);
}

}  // namespace

void each_word(std::string_view text, const std::function<void(size_t start, size_t end)>& word) {
    if (text.empty()) return;
    UBreakIterator* it = word_iterator();
    // The iterator reads UTF-16 in place; over UTF-8 it decodes each character again wherever it
    // looks, and its dictionaries copy the text first. A well-formed text is read as UTF-16, its
    // words' bounds counted back in bytes; any other as its UTF-8 bytes, whose ill-formed
    // sequences the iterator reads its own way.
    thread_local std::vector<UChar> units;
    units.clear();
    units.reserve(text.size());
    const auto* bytes = reinterpret_cast<const uint8_t*>(text.data());
    const auto n = static_cast<int32_t>(std::min<size_t>(text.size(), INT32_MAX));
    const PlaneTraits& traits = plane_traits();
    bool well_formed = text.size() <= INT32_MAX;
    for (int32_t i = 0; i < n && well_formed;) {
        UChar32 c;
        U8_NEXT(bytes, i, n, c);
        if (c < 0 || (c < 0x10000 ? (traits[static_cast<size_t>(c)] & kComplexContext) != 0 : complex_context_of(c)))
            well_formed = false;
        else if (c <= 0xFFFF) units.push_back(static_cast<UChar>(c));
        else {
            units.push_back(U16_LEAD(c));
            units.push_back(U16_TRAIL(c));
        }
    }
    UErrorCode status = U_ZERO_ERROR;
    UText ut = UTEXT_INITIALIZER;
    if (!well_formed) {
        // The iterator's positions are byte offsets.
        utext_openUTF8(&ut, text.data(), static_cast<int64_t>(text.size()), &status);
        words_of(it, &ut, status, [&](int32_t start, int32_t end) { word(static_cast<size_t>(start), static_cast<size_t>(end)); });
        return;
    }
    utext_openUChars(&ut, units.data(), static_cast<int64_t>(units.size()), &status);
    // The iterator's positions only grow: the byte offset of each is counted on from the last.
    int32_t unit = 0, byte = 0;
    auto byte_at = [&](int32_t at) {
        while (unit < at) {
            const uint8_t lead = bytes[byte];
            const int32_t length = lead < 0x80 ? 1 : lead < 0xE0 ? 2 : lead < 0xF0 ? 3 : 4;
            byte += length;
            unit += length == 4 ? 2 : 1;
        }
        return static_cast<size_t>(byte);
    };
    words_of(it, &ut, status, [&](int32_t start, int32_t end) {
        const size_t from = byte_at(start);
        word(from, byte_at(end));
    });
    // A thread keeps the room of an everyday text, not of the largest it ever read.
    if (units.capacity() > (size_t{1} << 20)) std::vector<UChar>().swap(units);
}

}  // namespace qavo::support::text
