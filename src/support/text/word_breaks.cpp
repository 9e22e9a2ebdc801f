// ICU's word break iterator, one per thread, over UTF-8 text in place.
#include "support/text/word_breaks.hpp"

#include <unicode/ubrk.h>
#include <unicode/uchar.h>
#include <unicode/uscript.h>
#include <unicode/utext.h>

#include <memory>
#include <string>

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

}  // namespace

bool is_mark(char32_t cp) { return (U_GET_GC_MASK(static_cast<UChar32>(cp)) & U_GC_M_MASK) != 0; }

bool is_word_character(char32_t cp) {
    return (U_GET_GC_MASK(static_cast<UChar32>(cp)) & (U_GC_L_MASK | U_GC_N_MASK | U_GC_CO_MASK)) != 0;
}

bool is_unspaced_letter(char32_t cp) {
    // Below Thai, and between the Khmer symbols and the ideographic iteration mark, no such script
    // has a letter.
    if (cp < 0x0E00 || (cp >= 0x1A00 && cp < 0x3005)) return false;
    const auto c = static_cast<UChar32>(cp);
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

bool is_katakana(char32_t cp) {
    UErrorCode status = U_ZERO_ERROR;
    return uscript_getScript(static_cast<UChar32>(cp), &status) == USCRIPT_KATAKANA;
}

bool is_shared_sign(char32_t cp) {
    UErrorCode status = U_ZERO_ERROR;
    const UScriptCode script = uscript_getScript(static_cast<UChar32>(cp), &status);
    return script == USCRIPT_COMMON || script == USCRIPT_INHERITED;
}

void each_word(std::string_view text, const std::function<void(size_t start, size_t end)>& word) {
    if (text.empty()) return;
    UBreakIterator* it = word_iterator();
    UErrorCode status = U_ZERO_ERROR;
    UText ut = UTEXT_INITIALIZER;
    // Over the UTF-8 bytes themselves: the iterator's positions are byte offsets.
    utext_openUTF8(&ut, text.data(), static_cast<int64_t>(text.size()), &status);
    ubrk_setUText(it, &ut, &status);
    if (U_FAILURE(status)) {
        utext_close(&ut);
        throw RuntimeError(std::string("ICU's word break iterator cannot read a text: ") + u_errorName(status));
    }
    int32_t start = ubrk_first(it);
    for (int32_t end = ubrk_next(it); end != UBRK_DONE; start = end, end = ubrk_next(it))
        if (ubrk_getRuleStatus(it) >= UBRK_WORD_NONE_LIMIT) word(static_cast<size_t>(start), static_cast<size_t>(end));
    utext_close(&ut);
}

}  // namespace qavo::support::text
