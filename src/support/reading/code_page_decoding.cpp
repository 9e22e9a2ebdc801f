// Decoding in a code page: whether bytes decode, their text, how each code page reads each byte
// on its own, and how common a code page is today.
#include "support/reading/detail/code_page_decoding.hpp"

#include <unicode/uchar.h>

#include <map>
#include <mutex>

#include "support/codec/codec.hpp"
#include "support/core/errors.hpp"
#include "support/reading/code_page_models.hpp"

namespace qavo::support::code_pages {

namespace detail {

// Checks the whole of `data` as one range from 0 to its size; `final` is passed through, so a
// character cut off at the end is allowed only when it is false.
bool decodes(std::string_view data, const std::string& encoding, bool final) {
    return text_reading::detail::decodes(text_reading::detail::Bytes(data), {0, data.size()}, encoding, final);
}

namespace {

// Maps ICU's general category to its two-letter Unicode abbreviation; any category not listed,
// unassigned code points included, falls to "Cn".
std::array<char, 2> category_of(UChar32 c) {
    switch (u_charType(c)) {
        case U_UPPERCASE_LETTER: return {'L', 'u'};
        case U_LOWERCASE_LETTER: return {'L', 'l'};
        case U_TITLECASE_LETTER: return {'L', 't'};
        case U_MODIFIER_LETTER: return {'L', 'm'};
        case U_OTHER_LETTER: return {'L', 'o'};
        case U_NON_SPACING_MARK: return {'M', 'n'};
        case U_ENCLOSING_MARK: return {'M', 'e'};
        case U_COMBINING_SPACING_MARK: return {'M', 'c'};
        case U_DECIMAL_DIGIT_NUMBER: return {'N', 'd'};
        case U_LETTER_NUMBER: return {'N', 'l'};
        case U_OTHER_NUMBER: return {'N', 'o'};
        case U_SPACE_SEPARATOR: return {'Z', 's'};
        case U_LINE_SEPARATOR: return {'Z', 'l'};
        case U_PARAGRAPH_SEPARATOR: return {'Z', 'p'};
        case U_CONTROL_CHAR: return {'C', 'c'};
        case U_FORMAT_CHAR: return {'C', 'f'};
        case U_PRIVATE_USE_CHAR: return {'C', 'o'};
        case U_SURROGATE: return {'C', 's'};
        case U_DASH_PUNCTUATION: return {'P', 'd'};
        case U_START_PUNCTUATION: return {'P', 's'};
        case U_END_PUNCTUATION: return {'P', 'e'};
        case U_CONNECTOR_PUNCTUATION: return {'P', 'c'};
        case U_OTHER_PUNCTUATION: return {'P', 'o'};
        case U_MATH_SYMBOL: return {'S', 'm'};
        case U_CURRENCY_SYMBOL: return {'S', 'c'};
        case U_MODIFIER_SYMBOL: return {'S', 'k'};
        case U_OTHER_SYMBOL: return {'S', 'o'};
        case U_INITIAL_PUNCTUATION: return {'P', 'i'};
        case U_FINAL_PUNCTUATION: return {'P', 'f'};
        default: return {'C', 'n'};
    }
}

// Builds the table by decoding each of the 256 bytes alone; a byte that fails keeps category "Cn",
// no character and no decodes flag.
ByteReadings read_bytes(const std::string& encoding) {
    ByteReadings r;
    const Codec codec = lookup_codec(encoding);
    r.character.fill(ByteReadings::kNoCharacter);
    for (size_t b = 0; b < 256; ++b) {
        r.category[b] = {'C', 'n'};
        std::string text;
        try {
            // A fresh decoder per byte, so state left by one byte never reaches the next; with
            // final set, a lead byte that needs a second byte throws.
            IncrementalDecoder decoder(codec);
            const char byte = static_cast<char>(b);
            decoder.decode(std::string_view(&byte, 1), true, text);
        } catch (const Error&) {
            continue;
        }
        r.decodes[b] = true;
        r.text[b] = text;
        // One character: its category.
        UChar32 c = 0;
        int32_t i = 0;
        // Reads the first code point; the byte gets a character and category only when its text is
        // exactly one valid code point, so an invalid sequence (c < 0) or a text of two code
        // points stops here.
        U8_NEXT(text.data(), i, static_cast<int32_t>(text.size()), c);
        if (c < 0 || static_cast<size_t>(i) != text.size()) continue;
        r.character[b] = static_cast<char32_t>(c);
        r.category[b] = category_of(c);
        const int8_t type = u_charType(c);
        // The letter flag is 1 for uppercase letters and 2 for other letters and for spacing or
        // non-spacing marks.
        if (type == U_UPPERCASE_LETTER) r.letter[b] = 1;
        else if (r.category[b][0] == 'L' || type == U_NON_SPACING_MARK || type == U_COMBINING_SPACING_MARK)
            r.letter[b] = 2;
    }
    return r;
}

}  // namespace

// Computes each encoding's table once and keeps it in a map guarded by the mutex. The lock is held
// through read_bytes, so two first calls do not build it twice. The returned reference stays valid
// because map nodes do not move when others are inserted.
const ByteReadings& byte_readings(const std::string& encoding) {
    static std::mutex mutex;
    static std::map<std::string, ByteReadings, std::less<>> cache;
    std::lock_guard lock(mutex);
    auto it = cache.find(encoding);
    if (it == cache.end()) it = cache.emplace(encoding, read_bytes(encoding)).first;
    return it->second;
}

int era_rank(const std::string& encoding) {
    const Encoding* e = find_encoding(encoding);
    if (e == nullptr) return kUnknownEra;
    // Keeps only the lowest set bit of era: for example, era 6 (binary 110) gives 2. An encoding
    // not found gives kUnknownEra.
    return e->era & -e->era;
}

}  // namespace detail

}  // namespace qavo::support::code_pages

namespace qavo::support::text_reading::detail {

void decode_blocks(const Bytes& in, Range r, const std::string& codec, bool final,
                   const std::function<void(std::string_view)>& sink) {
    // One decoder serves all blocks, so a character split across a block boundary is joined.
    // `final` is applied only to the last block, which lets earlier blocks leave an incomplete
    // tail pending.
    IncrementalDecoder decoder(lookup_codec(codec));
    std::string text;
    for (BlockReader blocks(in, r); blocks.next();) {
        text.clear();
        decoder.decode(blocks.block(), final && blocks.last(), text);
        if (!text.empty()) sink(text);
    }
}

bool decodes(const Bytes& in, Range r, const std::string& codec, bool final) {
    try {
        // The sink throws the text away; only whether an Error is thrown matters.
        decode_blocks(in, r, codec, final, [](std::string_view) {});
    } catch (const Error&) {
        return false;
    }
    return true;
}

std::optional<std::string> decoded(std::string_view bytes, const std::string& codec, bool final) {
    std::string out;
    try {
        // Appends each block's text to out; any Error yields nullopt rather than a partial result.
        decode_blocks(Bytes(bytes), {0, bytes.size()}, codec, final, [&](std::string_view text) { out += text; });
    } catch (const Error&) {
        return std::nullopt;
    }
    return out;
}

}  // namespace qavo::support::text_reading::detail
