// Decoding that never fails: undecodable bytes become U+FFFD.
#include "support/codec/codec_replace.hpp"

#include <algorithm>
#include <cstdlib>
#include <cstring>

#include "support/core/errors.hpp"
#include "support/text/text.hpp"

namespace qavo::support {

namespace {

constexpr std::string_view kReplacement = "\xEF\xBF\xBD";

/// The byte range "position N" or "position N-M" names in a decoder's error text.
bool failed_range(const char* message, size_t& first, size_t& last) {
    const char* p = std::strstr(message, "in position ");
    if (!p) return false;
    p += std::strlen("in position ");
    char* end = nullptr;
    first = std::strtoull(p, &end, 10);
    if (end == p) return false;
    last = first;
    if (*end == '-') {
        const char* q = end + 1;
        last = std::strtoull(q, &end, 10);
        if (end == q || last < first) last = first;
    }
    return true;
}

std::string decode_all(std::string_view bytes, const Codec& codec) {
    std::string out;
    IncrementalDecoder decoder(codec);
    decoder.decode(bytes, true, out);
    return out;
}

/// UTF-8 with each maximal invalid subsequence replaced, as Python replaces them.
std::string utf8_replace(std::string_view s) {
    std::string out;
    out.reserve(s.size());
    const auto* b = reinterpret_cast<const unsigned char*>(s.data());
    size_t i = 0, n = s.size();
    while (i < n) {
        unsigned char c = b[i];
        if (c < 0x80) {
            out += static_cast<char>(c);
            ++i;
            continue;
        }
        const text::SequenceCheck sequence = text::check_sequence(s, i);
        if (sequence.whole()) {
            out.append(s.substr(i, sequence.length));
            i += sequence.length;
        } else {
            out += kReplacement;
            i += std::max<size_t>(1, sequence.valid);
        }
    }
    return out;
}

}  // namespace

std::string decode_replace(std::string_view bytes, const Codec& codec) {
    if (codec.kind == CodecKind::Utf8) return utf8_replace(bytes);
    // Pieces fed to one decoder, small after an error and growing while the text decodes: an
    // error reports the piece it is in, so each costs the size of a piece, not of the rest.
    constexpr size_t kFirstPiece = 256, kLargestPiece = 1 << 16;
    std::string out;
    size_t start = 0;
    bool whole = false;  // decode the rest in one piece (after a piece boundary was refused)
    while (start < bytes.size()) {
        IncrementalDecoder decoder(codec);
        std::string decoded;
        size_t pos = start, piece = whole ? bytes.size() : kFirstPiece;
        whole = false;
        size_t base = start;  // where the buffer the decoder last saw begins
        bool final = false;
        try {
            while (pos < bytes.size()) {
                const std::string_view input = bytes.substr(pos, piece);
                base = pos - decoder.pending();
                final = pos + input.size() >= bytes.size();
                decoder.decode(input, final, decoded);
                pos += input.size();
                piece = std::min(piece * 2, kLargestPiece);
            }
            out += decoded;
            return out;
        } catch (const Error& e) {
            size_t first = 0, last = 0;
            const bool positioned = failed_range(e.what(), first, last);
            if (!positioned && !final) {
                // A decoder that refuses to wait at a piece boundary (an escape sequence cut
                // there): the rest again, in one piece.
                whole = true;
                continue;
            }
            if (!positioned || base + first >= bytes.size() || base + first < start) {
                // No position to resume from: what is left becomes one replacement character.
                out += kReplacement;
                return out;
            }
            first += base;
            last += base;
            if (first > start) {
                try {
                    out += decode_all(bytes.substr(start, first - start), codec);
                } catch (const Error&) {
                    for (size_t k = start; k < first; ++k) out += kReplacement;
                }
            }
            out += kReplacement;
            start = last + 1;
        }
    }
    return out;
}

}  // namespace qavo::support
