// The words ICU's word break iterator finds, and the traits of characters the splitting of
// scripts without spaces asks, against ICU itself.
#include <gtest/gtest.h>

#include <unicode/ubrk.h>
#include <unicode/uchar.h>
#include <unicode/uscript.h>
#include <unicode/utext.h>

#include <random>
#include <string>
#include <utility>
#include <vector>

#include "support/text/text.hpp"
#include "support/text/word_breaks.hpp"

namespace text = qavo::support::text;

namespace {

using Ranges = std::vector<std::pair<size_t, size_t>>;

/// The words of `t` as ICU's word break iterator finds them over its UTF-8 bytes.
Ranges icu_words(const std::string& t) {
    UErrorCode status = U_ZERO_ERROR;
    UBreakIterator* it = ubrk_open(UBRK_WORD, "", nullptr, 0, &status);
    UText ut = UTEXT_INITIALIZER;
    utext_openUTF8(&ut, t.data(), static_cast<int64_t>(t.size()), &status);
    ubrk_setUText(it, &ut, &status);
    EXPECT_TRUE(U_SUCCESS(status)) << u_errorName(status);
    Ranges out;
    int32_t start = ubrk_first(it);
    for (int32_t end = ubrk_next(it); end != UBRK_DONE; start = end, end = ubrk_next(it))
        if (ubrk_getRuleStatus(it) >= UBRK_WORD_NONE_LIMIT) out.emplace_back(start, end);
    utext_close(&ut);
    ubrk_close(it);
    return out;
}

Ranges words_of(const std::string& t) {
    Ranges out;
    text::each_word(t, [&](size_t start, size_t end) { out.emplace_back(start, end); });
    return out;
}

}  // namespace

// Runs of letters of every script without spaces, mixed with one another, with combining marks,
// characters outside the Basic Multilingual Plane, compatibility forms the dictionaries read
// normalised (half-width katakana, compatibility ideographs), Latin words, digits and ill-formed
// bytes: each_word gives the words ICU's iterator gives over the same bytes.
TEST(WordBreaks, EachWordGivesTheWordsOfICUsIteratorOverTheBytes) {
    const std::vector<std::pair<char32_t, char32_t>> blocks = {
        {0x4E00, 0x9FFF}, {0x4E00, 0x4E80}, {0x3041, 0x309F}, {0x30A0, 0x30FF}, {0xFF61, 0xFF9F}, {0xF900, 0xFAFF},
        {0x3099, 0x309C}, {0x20000, 0x20100}, {0x1B000, 0x1B122}, {0x0E00, 0x0E7F}, {0x0E80, 0x0EFF}, {0x1780, 0x17FF},
        {0x1000, 0x109F}, {0xAA60, 0xAA7F}, {0x0300, 0x036F}, {0xFE00, 0xFE0F}, {0x3000, 0x303F}, {0xFF10, 0xFF5A},
        {0x20, 0x7E}, {0xAC00, 0xD7A3}, {0x1F300, 0x1F64F}};
    const std::vector<std::string> fragments = {"東京タワー", "コーヒー", "電波塔", "ｺｰﾋｰ", "ภาษาไทยที่ใช้", "ພາສາລາວ", "ភាសាខ្មែរ",
                                                "မြန်မာ", "iPhone", "2024年", "々", "ヶ月", "\xff", "\xe3\x81", "\xed\xa0\x80", "\xf0\x84\xb8\x80"};
    std::mt19937 rng(11);
    for (int n = 0; n < 3000; ++n) {
        std::string t;
        for (int k = 0, parts = 1 + static_cast<int>(rng() % 24); k < parts; ++k) {
            if (rng() % 3 == 0) {
                t += fragments[rng() % fragments.size()];
            } else {
                const auto [low, high] = blocks[rng() % blocks.size()];
                text::append_utf8(t, low + static_cast<char32_t>(rng() % (high - low + 1)));
            }
        }
        ASSERT_EQ(words_of(t), icu_words(t)) << t;
    }
}

// The traits of every code point are ICU's: its general category and its script.
TEST(WordBreaks, CharacterTraitsAreICUsForEveryCodePoint) {
    for (UChar32 c = 0; c <= 0x10FFFF; ++c) {
        const auto cp = static_cast<char32_t>(c);
        const uint32_t category = U_GET_GC_MASK(c);
        UErrorCode status = U_ZERO_ERROR;
        const UScriptCode script = uscript_getScript(c, &status);
        const text::CharTraits t = text::char_traits(cp);
        const bool mark = (category & U_GC_M_MASK) != 0;
        const bool word = (category & (U_GC_L_MASK | U_GC_N_MASK | U_GC_CO_MASK)) != 0;
        const bool shared = script == USCRIPT_COMMON || script == USCRIPT_INHERITED;
        ASSERT_EQ(t.mark, mark) << std::hex << c;
        ASSERT_EQ(text::is_mark(cp), mark) << std::hex << c;
        ASSERT_EQ(t.word_character, word) << std::hex << c;
        ASSERT_EQ(text::is_word_character(cp), word) << std::hex << c;
        ASSERT_EQ(t.katakana, script == USCRIPT_KATAKANA) << std::hex << c;
        ASSERT_EQ(text::is_katakana(cp), script == USCRIPT_KATAKANA) << std::hex << c;
        ASSERT_EQ(t.shared_sign, shared) << std::hex << c;
        ASSERT_EQ(text::is_shared_sign(cp), shared) << std::hex << c;
        ASSERT_EQ(t.unspaced_letter, text::is_unspaced_letter(cp)) << std::hex << c;
    }
    // Letters of the scripts without spaces, the signs they share, and what is none of them.
    const std::vector<std::pair<char32_t, bool>> unspaced = {
        {U'東', true},   {U'𠀀', true},   {U'か', true},  {U'タ', true}, {U'ｶ', true},  {U'ー', true},   {0x3099, true},
        {U'々', true},   {U'ก', true},    {0x0E49, true}, {U'๓', true},  {U'ກ', true},  {U'ក', true},   {U'က', true},
        {U'A', false},   {U'é', false},   {U'한', false}, {U'，', false}, {U'。', false}, {0x1A20, false}, {U'Ａ', false},
        {U'1', false}};
    for (const auto& [cp, expected] : unspaced) EXPECT_EQ(text::is_unspaced_letter(cp), expected) << std::hex << static_cast<uint32_t>(cp);
}
