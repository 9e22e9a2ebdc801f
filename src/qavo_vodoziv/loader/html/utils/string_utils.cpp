// Cleaning of page text and two small string operations.
#include "qavo_vodoziv/loader/html/utils/string_utils.hpp"

#include <array>
#include <cstring>
#if defined(__SSE2__)
#include <emmintrin.h>
#endif

#include "support/text/text.hpp"

namespace qavo_vodoziv::loader::html::utils {

namespace {

/// What a byte tells of the character it starts or continues: plain ASCII, ASCII white space,
/// a byte of a character that is no white space whatever follows (a continuation byte, or a
/// lead whose code points hold none), or the lead of one that may be.
enum ByteKind : unsigned char { kAscii, kAsciiSpace, kNeverSpace, kMaybeSpace };

constexpr std::array<unsigned char, 256> byte_kinds() {
    std::array<unsigned char, 256> kinds{};
    for (int b = 0; b < 256; ++b) {
        if (b < 0x80) {
            // Python's ASCII white space: tab to carriage return, the separators U+001C..U+001F
            // and the blank.
            kinds[b] = (b >= 0x09 && b <= 0x0D) || (b >= 0x1C && b <= 0x20) ? kAsciiSpace : kAscii;
        } else {
            // The leads whose code points reach white space: C0 (U+0000..U+003F), C2 (U+0085,
            // U+00A0), E0..E3 (up to U+3FFF) and F0 (up to U+3FFFF).
            const bool maybe = b == 0xC0 || b == 0xC2 || (b >= 0xE0 && b <= 0xE3) || b == 0xF0;
            kinds[b] = maybe ? kMaybeSpace : kNeverSpace;
        }
    }
    return kinds;
}
constexpr std::array<unsigned char, 256> kByteKinds = byte_kinds();

}  // namespace

std::string StringUtils::clean_text(const std::optional<std::string_view>& text) {
    if (!text) return {};
    const std::string_view s = *text;
    const size_t n = s.size();
    auto kind = [&](size_t i) { return kByteKinds[static_cast<unsigned char>(s[i])]; };
    // Leading ASCII white space never shows; text of nothing else (as between tags) is empty.
    size_t start = 0;
    while (start < n && kind(start) == kAsciiSpace) ++start;
    if (start == n) return {};
    // A run of white space becomes one blank, so the text never grows: it is written in place
    // into room for the whole input, runs of other characters copied at once.
    std::string out(n - start, '\0');
    char* const begin = out.data();
    char* o = begin;
    bool pending_space = false;
    for (size_t i = start; i < n;) {
        // The run of characters up to the next white space.
        size_t end = i;
        size_t space_len = 0;
        while (end < n) {
#if defined(__SSE2__)
            // Sixteen bytes at a time past visible ASCII (0x21..0x7F): as signed bytes, every
            // other byte is below 0x21.
            while (end + 16 <= n) {
                const __m128i chunk = _mm_loadu_si128(reinterpret_cast<const __m128i*>(s.data() + end));
                const int others = _mm_movemask_epi8(_mm_cmplt_epi8(chunk, _mm_set1_epi8(0x21)));
                if (others == 0) {
                    end += 16;
                    continue;
                }
                end += static_cast<size_t>(__builtin_ctz(static_cast<unsigned>(others)));
                break;
            }
            if (end >= n) break;
#endif
            const unsigned char k = kind(end);
            if (k == kAscii) {
                ++end;
            } else if (k == kAsciiSpace) {
                space_len = 1;
                break;
            } else if (k == kNeverSpace) {
                // Such bytes belong to no white space, and the next character whose lead may
                // start one begins after them (a continuation byte never starts a character).
                do ++end;
                while (end < n && kind(end) == kNeverSpace);
            } else {
                size_t next = end;
                if (qavo::support::text::is_space(qavo::support::text::next_code_point(s, next))) {
                    space_len = next - end;
                    break;
                }
                end = next;
            }
        }
        if (end > i) {
            if (pending_space && o != begin) *o++ = ' ';
            pending_space = false;
            std::memcpy(o, s.data() + i, end - i);
            o += end - i;
        }
        if (space_len) pending_space = true;
        i = end + space_len;
    }
    out.resize(static_cast<size_t>(o - begin));
    return out;
}

std::string StringUtils::remove_extension(const std::string& file_name) {
    auto dot = file_name.rfind('.');
    return dot == std::string::npos ? file_name : file_name.substr(0, dot);
}

std::string StringUtils::append_character(const std::string& text, const std::string& new_char) {
    if (!text.empty() && text.back() == '\n') return text.substr(0, text.size() - 1) + " " + new_char + "\n";
    return text + " " + new_char;
}

}  // namespace qavo_vodoziv::loader::html::utils
