// What decoded text looks like: its characters counted by kind and script, its words read for
// what no writing holds, and the tests of writing made of those counts.
#include "support/reading/detail/text_look.hpp"

#include <unicode/uchar.h>
#include <unicode/uscript.h>

#include <cstdint>
#include <vector>

#include "support/text/text.hpp"

namespace qavo::support::text_reading::detail {

namespace {

/// The scripts written without spaces between words.
bool written_without_spaces(int script) {
    return script == USCRIPT_HAN || script == USCRIPT_THAI || script == USCRIPT_LAO || script == USCRIPT_KHMER ||
           script == USCRIPT_MYANMAR || script == USCRIPT_TIBETAN;
}

/// The script a letter is counted in: the CJK ones (kana, bopomofo, hangul) as Han.
int script_of_uncached(UChar32 c) {
    UErrorCode err = U_ZERO_ERROR;
    const int script = uscript_getScript(c, &err);
    if (U_FAILURE(err)) return USCRIPT_INVALID_CODE;
    if (script == USCRIPT_HIRAGANA || script == USCRIPT_KATAKANA || script == USCRIPT_BOPOMOFO ||
        script == USCRIPT_HANGUL || script == USCRIPT_KATAKANA_OR_HIRAGANA)
        return USCRIPT_HAN;
    return script;
}

/// What the look of text goes by, per character: its general category, its script (as
/// `script_of_uncached` counts it) and whether it is punctuation.
struct CharInfo {
    std::int16_t script = 0;
    std::int8_t type = 0;
    bool punct = false;
};

CharInfo char_info_uncached(UChar32 c) {
    return {static_cast<std::int16_t>(script_of_uncached(c)), static_cast<std::int8_t>(u_charType(c)),
            static_cast<bool>(u_ispunct(c))};
}

/// The character's look, of the Basic Multilingual Plane from a table made once (every reading of
/// a text in many code pages looks at the same characters over and over).
CharInfo char_info(UChar32 c) {
    static const std::vector<CharInfo> bmp = [] {
        std::vector<CharInfo> table(0x10000);
        for (UChar32 cp = 0; cp < 0x10000; ++cp) table[static_cast<size_t>(cp)] = char_info_uncached(cp);
        return table;
    }();
    return c >= 0 && c < 0x10000 ? bmp[static_cast<size_t>(c)] : char_info_uncached(c);
}

int script_of(UChar32 c) { return char_info(c).script; }

/// Format characters that ordinary text holds: soft hyphen, zero-width spaces and joiners,
/// direction marks, embeddings and isolates, word joiner, byte-order mark.
bool usual_format(char32_t cp) {
    return cp == 0xAD || (cp >= 0x200B && cp <= 0x200F) || (cp >= 0x202A && cp <= 0x202E) || cp == 0x2060 ||
           (cp >= 0x2066 && cp <= 0x2069) || cp == 0xFEFF;
}

}  // namespace

TextLook look_at(std::string_view utf8) {
    TextLook look;
    for (size_t i = 0; i < utf8.size();) {
        const char32_t cp = text::next_code_point(utf8, i);
        ++look.chars;
        if (never_in_text(cp)) {
            ++look.bad;
            continue;
        }
        if (cp < 0x80) {
            if (cp < 0x20) {  // white space, or the end-of-file mark
                if (cp != 0x1A) {
                    ++look.spaces;
                    ++look.plain;
                }
                continue;
            }
            if (cp == ' ') {
                ++look.spaces;
                ++look.plain;
            } else if ((cp | 0x20) >= 'a' && (cp | 0x20) <= 'z') {
                ++look.letters;
                ++look.plain;
                ++look.scripts[USCRIPT_LATIN];
            } else if (cp >= '0' && cp <= '9') {
                ++look.digits;
                ++look.plain;
            }
            continue;
        }
        const auto c = static_cast<UChar32>(cp);
        switch (char_info(c).type) {
            case U_UPPERCASE_LETTER:
            case U_LOWERCASE_LETTER:
            case U_TITLECASE_LETTER:
            case U_MODIFIER_LETTER:
            case U_OTHER_LETTER: {
                ++look.letters;
                const int script = script_of(c);
                if (script > USCRIPT_INHERITED && script < USCRIPT_CODE_LIMIT)
                    ++look.scripts[static_cast<size_t>(script)];
                break;
            }
            case U_NON_SPACING_MARK:
            case U_ENCLOSING_MARK:
            case U_COMBINING_SPACING_MARK: ++look.marks; break;
            case U_DECIMAL_DIGIT_NUMBER:
            case U_LETTER_NUMBER:
            case U_OTHER_NUMBER: ++look.digits; break;
            case U_SPACE_SEPARATOR:
            case U_LINE_SEPARATOR:
            case U_PARAGRAPH_SEPARATOR: ++look.spaces; break;
            case U_UNASSIGNED:
            case U_PRIVATE_USE_CHAR: ++look.unusual; break;
            case U_FORMAT_CHAR:
                if (!usual_format(cp)) ++look.unusual;
                break;
            case U_CONTROL_CHAR:
            case U_SURROGATE: ++look.bad; break;
            default: break;  // punctuation and symbols
        }
    }
    return look;
}

namespace {

/// Punctuation that stands between letters in writing: apostrophes, middle dots, the ellipsis,
/// the hyphens, Armenian and Hebrew word marks.
bool joins_words(UChar32 c) {
    return c == 0x2018 || c == 0x2019 || c == 0x201B || c == 0x00B7 || c == 0x0387 || c == 0x2027 || c == 0x2026 ||
           c == 0x2010 || c == 0x2011 || c == 0x05F3 || c == 0x05F4 || (c >= 0x055A && c <= 0x055F);
}

/// A word of decoded text as it is read: its letters, their scripts and case, and what else it
/// holds.
class WordReader {
public:
    explicit WordReader(WordsLook& look) : look_(look) {}

    void letter(UChar32 c, int8_t type) {
        Word& w = word_;
        w.beyond_ascii = w.beyond_ascii || c >= 0x80;
        ++(c < 0x80 ? w.ascii_letters : w.other_letters);
        if (const int script = script_of(c); script > USCRIPT_INHERITED && !written_without_spaces(script)) {
            if (w.script == USCRIPT_INVALID_CODE) w.script = script;
            else if (w.script != script) w.two_scripts = true;
        } else if (script > USCRIPT_INHERITED) {
            w.unspaced = true;
        }
        if (type != U_UPPERCASE_LETTER && type != U_TITLECASE_LETTER && type != U_LOWERCASE_LETTER) return;
        const bool capital = type != U_LOWERCASE_LETTER;
        if (w.cased == Cased::None) w.cased = capital ? Cased::Capital : Cased::Small;
        else if (capital) w.capitals_after = true;
        else w.smalls_after = true;
    }
    void symbol(UChar32 c) {
        word_.beyond_ascii = word_.beyond_ascii || c >= 0x80;
        word_.symbol = true;
    }
    void mark(UChar32 c) { word_.beyond_ascii = word_.beyond_ascii || c >= 0x80; }

    void end() {
        const Word& w = word_;
        if (w.beyond_ascii && w.ascii_letters + w.other_letters > 0) {
            ++look_.words;
            const bool bad_case = (w.cased == Cased::Small && w.capitals_after) ||
                                  (w.cased == Cased::Capital && w.capitals_after && w.smalls_after);
            const bool accents_only =
                w.script == USCRIPT_LATIN && w.ascii_letters + w.other_letters >= 4 && w.other_letters > w.ascii_letters;
            // Symbols stand among the letters of scripts written without spaces ("約5％", "～").
            if (w.two_scripts || bad_case || (w.symbol && !w.unspaced) || accents_only) ++look_.odd;
            if (w.unspaced && w.script != USCRIPT_INVALID_CODE) ++look_.mixed;
        }
        word_ = {};
    }

private:
    enum class Cased { None, Small, Capital };
    struct Word {
        bool beyond_ascii = false, two_scripts = false, symbol = false, unspaced = false;
        bool capitals_after = false, smalls_after = false;
        Cased cased = Cased::None;
        int script = USCRIPT_INVALID_CODE;
        size_t ascii_letters = 0, other_letters = 0;
    };
    WordsLook& look_;
    Word word_;
};

}  // namespace

namespace {

/// The words of decoded text as `look_at_words` reads them, and where `bad` is given, its
/// characters that `look_at` counts bad or unusual added to it: one pass for both, as a
/// reading's garbling weighs both.
WordsLook read_words(std::string_view utf8, size_t* bad) {
    WordsLook look;
    WordReader word(look);
    bool after_letter = false;  // the last character was a letter of a script written with spaces
    bool glued = false;         // a letter, then punctuation beyond ASCII that joins no words
    for (size_t i = 0; i < utf8.size();) {
        const auto c = static_cast<UChar32>(text::next_code_point(utf8, i));
        const CharInfo info = char_info(c);
        const auto type = info.type;
        if (bad != nullptr) {
            if (never_in_text(static_cast<char32_t>(c))) ++*bad;
            else if (c >= 0x80)
                *bad += type == U_UNASSIGNED || type == U_PRIVATE_USE_CHAR || type == U_CONTROL_CHAR || type == U_SURROGATE ||
                        (type == U_FORMAT_CHAR && !usual_format(static_cast<char32_t>(c)));
        }
        const bool letter = type == U_UPPERCASE_LETTER || type == U_LOWERCASE_LETTER || type == U_TITLECASE_LETTER ||
                            type == U_MODIFIER_LETTER || type == U_OTHER_LETTER;
        // Punctuation beyond ASCII between two letters of a script written with spaces ("Clú«ach",
        // "sa s‰ur"), where a wrong code page put it for a letter; an apostrophe, a middle dot, an
        // ellipsis or a Hebrew geresh stands there in writing, as any punctuation does between
        // the letters of Chinese or Thai.
        const bool spaced = letter && info.script > USCRIPT_INHERITED && !written_without_spaces(info.script);
        if (spaced && glued) ++look.words, ++look.odd;
        glued = after_letter && c >= 0x80 && info.punct && !joins_words(c);
        after_letter = spaced;
        switch (type) {
            case U_UPPERCASE_LETTER:
            case U_LOWERCASE_LETTER:
            case U_TITLECASE_LETTER:
            case U_MODIFIER_LETTER:
            case U_OTHER_LETTER:
                word.letter(c, type);
                break;
            case U_NON_SPACING_MARK:
            case U_ENCLOSING_MARK:
            case U_COMBINING_SPACING_MARK: word.mark(c); break;
            case U_DECIMAL_DIGIT_NUMBER:
            case U_LETTER_NUMBER: break;
            case U_OTHER_NUMBER:
            case U_MATH_SYMBOL:
            case U_CURRENCY_SYMBOL:
            case U_MODIFIER_SYMBOL:
            case U_OTHER_SYMBOL:
                // ASCII's symbols ("=", "+", "$", "|") join words of any text ("--time=WORD").
                if (c < 0x80) word.end();
                else word.symbol(c);
                break;
            default: word.end(); break;  // white space, punctuation, controls
        }
    }
    word.end();
    return look;
}

}  // namespace

WordsLook look_at_words(std::string_view utf8) { return read_words(utf8, nullptr); }

std::pair<size_t, int> leading_scripts(const TextLook& look) {
    size_t first = 0, second = 0;
    int script = USCRIPT_LATIN;
    for (size_t s = 0; s < look.scripts.size(); ++s) {
        const size_t n = look.scripts[s];
        if (n > first) {
            second = first;
            first = n;
            script = static_cast<int>(s);
        } else if (n > second) {
            second = n;
        }
    }
    return {first + second, script};
}

bool of_few_scripts(const TextLook& look) {
    size_t scripted = 0;
    for (size_t n : look.scripts) scripted += n;
    return leading_scripts(look).first * 5 >= scripted * 4;
}

bool made_of_writing(const TextLook& look) {
    return look.unusual * kUnusualChars <= look.chars && (look.letters + look.marks + look.digits) * kWritingChars >= look.chars;
}

bool plausible(const TextLook& look) {
    if (look.chars == 0 || look.bad * kOwnControls > look.chars || !made_of_writing(look)) return false;
    const int script = leading_scripts(look).second;
    size_t scripted = 0;
    for (size_t n : look.scripts) scripted += n;
    // Letters of many scripts at once are bytes read in the wrong encoding.
    if (scripted >= 16 && !of_few_scripts(look)) return false;
    // Words of a script written with spaces are a few letters long.
    if (!written_without_spaces(script) && look.chars >= 64 && look.spaces * 64 < look.chars) return false;
    return true;
}

Garbling garbling(std::string_view text) {
    size_t bad = 0;
    const WordsLook words = read_words(text, &bad);
    return {bad, words.odd + words.mixed};
}

}  // namespace qavo::support::text_reading::detail
