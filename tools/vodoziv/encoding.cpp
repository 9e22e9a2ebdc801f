// The encodings the host reads text and delimited-text files in.
#include "encoding.hpp"

#include <algorithm>
#include <array>
#include <cctype>
#include <fstream>
#include <utility>

#include "qavo_vodoziv/model/types.hpp"
#include "support/codec.hpp"
#include "support/codec_replace.hpp"
#include "support/errors.hpp"
#include "support/fs.hpp"
#include "support/text.hpp"

namespace vodoziv {

namespace {

/// How much of a file's start is judged.
constexpr size_t kSampleBytes = size_t{64} << 10;
constexpr size_t kBlockBytes = size_t{4} << 20;

bool starts_with(const std::string& s, std::string_view prefix) { return s.compare(0, prefix.size(), prefix) == 0; }

/// True when decoded text holds no zero character and no control character but tab, line and
/// page breaks, and the end-of-file mark (0x1A) of old editors; and, as written text does, a
/// white space, an ASCII letter or a digit (a few bytes of binary noise that happen to decode
/// hold none).
bool reads_as_text(std::string_view utf8) {
    bool plain = false;
    for (unsigned char c : utf8) {
        if (c >= 0x20 || c == '\t' || c == '\n' || c == '\r' || c == '\v' || c == '\f' || c == 0x1A) {
            plain = plain || c == ' ' || c == '\t' || c == '\n' || c == '\r' || (c < 0x80 && std::isalnum(c));
            continue;
        }
        return false;
    }
    return plain;
}

/// The start of a file decoded in `encoding`, a character cut at its end left out; nullopt
/// when it does not decode.
std::optional<std::string> decoded_start(const std::string& sample, const std::string& encoding, bool whole) {
    try {
        qavo::support::IncrementalDecoder decoder(qavo::support::lookup_codec(encoding));
        std::string out;
        decoder.decode(sample, whole, out);
        return out;
    } catch (const qavo::support::Error&) {
        return std::nullopt;
    }
}

/// The first bytes of the file at `path` (up to `kSampleBytes`), and whether they are all of it.
std::pair<std::string, bool> file_start(const std::string& path) {
    qavo::support::fs::InputFile in(path);
    std::string sample = in.read(kSampleBytes);
    const bool whole = sample.size() < kSampleBytes || in.read(1).empty();
    return {std::move(sample), whole};
}

/// The UTF-16 or UTF-32 encoding whose zero bytes `sample` shows, in either byte order: a text of
/// mostly Latin letters, digits and spaces has a zero byte in the high part of most of its
/// characters and next to none in their low byte. The start must then read as text in it.
std::optional<std::string> zero_pattern_encoding(const std::string& sample, bool whole) {
    if (sample.find('\0') == std::string::npos) return std::nullopt;
    for (const size_t width : {size_t{4}, size_t{2}}) {
        const size_t units = sample.size() / width;
        if (units < 2) continue;
        // zeros[k]: the units whose byte k is zero.
        std::array<size_t, 4> zeros{};
        for (size_t u = 0; u < units; ++u)
            for (size_t k = 0; k < width; ++k) zeros[k] += sample[u * width + k] == '\0';
        for (const bool little : {true, false}) {
            const size_t low = little ? 0 : width - 1;  // the byte that holds an ASCII letter
            const size_t high = little ? width - 1 : 0;
            // Most units zero in the high byte (and, for UTF-32, in the middle ones), next to none
            // in the low one.
            bool pattern = zeros[high] * 2 > units && zeros[low] * 16 <= units;
            for (size_t k = 1; k + 1 < width; ++k) pattern = pattern && zeros[k] * 16 >= units * 15;
            if (!pattern) continue;
            std::string encoding = std::string(width == 2 ? "utf-16" : "utf-32") + (little ? "-le" : "-be");
            const std::optional<std::string> text = decoded_start(sample, encoding, whole);
            if (text && reads_as_text(*text)) return encoding;
        }
    }
    return std::nullopt;
}

/// What a file holds beyond ASCII, read as UTF-8: the characters that are well-formed, the runs
/// of bytes that are not (each read as one U+FFFD, as Python's "replace" reads them) and their
/// bytes; and whether it holds a byte that cp1252 leaves undefined.
struct ByteSurvey {
    size_t characters = 0;
    size_t runs = 0;
    size_t run_bytes = 0;
    bool cp1252_gap = false;
};

/// Calls `piece` with the file's bytes in blocks, a character cut by a block's end carried over
/// to the next block, so that each piece ends where a character ends (or where the file does).
template <class Piece>
void read_whole_characters(const std::string& path, Piece&& piece) {
    qavo::support::fs::InputFile in(path);
    std::string data;
    for (bool last = false; !last;) {
        const std::string block = in.read(kBlockBytes);
        last = block.empty();
        data += block;
        const size_t end = last ? data.size() : data.size() - qavo::support::text::cut_tail_length(data);
        piece(std::string_view(data).substr(0, end), last);
        data.erase(0, end);
    }
}

ByteSurvey survey_bytes(const std::string& path) {
    static const std::array<bool, 256> gaps = [] {
        std::array<bool, 256> g{};
        for (unsigned char b : {0x81, 0x8D, 0x8F, 0x90, 0x9D}) g[b] = true;
        return g;
    }();
    ByteSurvey out;
    read_whole_characters(path, [&](std::string_view piece, bool) {
        for (size_t i = 0; i < piece.size();) {
            const auto c = static_cast<unsigned char>(piece[i]);
            out.cp1252_gap = out.cp1252_gap || gaps[c];
            if (c < 0x80) {
                ++i;
                continue;
            }
            const auto sequence = qavo::support::text::check_sequence(piece, i);
            if (sequence.whole()) {
                ++out.characters;
                for (size_t k = 1; k < sequence.length; ++k) out.cp1252_gap = out.cp1252_gap || gaps[static_cast<unsigned char>(piece[i + k])];
                i += sequence.length;
            } else {
                const size_t bytes = std::max<size_t>(1, sequence.valid);
                for (size_t k = 1; k < bytes; ++k) out.cp1252_gap = out.cp1252_gap || gaps[static_cast<unsigned char>(piece[i + k])];
                ++out.runs;
                out.run_bytes += bytes;
                i += bytes;
            }
        }
    });
    return out;
}

/// A UTF-8 copy of a file in a temporary folder, removed with this.
class Utf8Copy {
public:
    Utf8Copy(const std::string& path, const TextEncoding& encoding) : folder_(qavo::support::fs::make_temp_dir("vodoziv")) {
        try {
            path_ = folder_ + "/" + qavo::support::fs::base_name(path);
            std::ofstream out(path_, std::ios::binary | std::ios::trunc);
            const qavo::support::Codec codec = qavo::support::lookup_codec(encoding.codec);
            if (encoding.replaced > 0) {
                read_whole_characters(path, [&](std::string_view piece, bool) {
                    const std::string utf8 = qavo::support::decode_replace(piece, codec);
                    out.write(utf8.data(), static_cast<std::streamsize>(utf8.size()));
                });
            } else {
                qavo::support::IncrementalDecoder decoder(codec);
                qavo::support::fs::InputFile in(path);
                std::string utf8;
                for (;;) {
                    const std::string block = in.read(kBlockBytes);
                    const bool last = block.size() < kBlockBytes;
                    utf8.clear();
                    decoder.decode(block, last, utf8);
                    out.write(utf8.data(), static_cast<std::streamsize>(utf8.size()));
                    if (last) break;
                }
            }
            out.close();
            if (!out) throw qavo::support::OSError("cannot write a UTF-8 copy of " + path + " in " + folder_);
        } catch (...) {
            qavo::support::fs::remove_all(folder_);
            throw;
        }
    }
    ~Utf8Copy() { qavo::support::fs::remove_all(folder_); }
    Utf8Copy(const Utf8Copy&) = delete;
    Utf8Copy& operator=(const Utf8Copy&) = delete;

    const std::string& path() const { return path_; }

private:
    std::string folder_;
    std::string path_;
};

}  // namespace

std::string TextEncoding::said() const {
    if (replaced == 0) return codec;
    return codec + ", " + std::to_string(replaced) + (replaced == 1 ? " byte that is" : " bytes that are") +
           " not UTF-8 replaced by U+FFFD";
}

std::optional<TextEncoding> fallback_text_encoding(const std::string& path) {
    const auto [sample, whole] = file_start(path);
    if (sample.empty()) return std::nullopt;
    std::string encoding;
    if (starts_with(sample, std::string_view("\xFF\xFE\0\0", 4)) || starts_with(sample, std::string_view("\0\0\xFE\xFF", 4)))
        encoding = "utf-32";
    else if (starts_with(sample, "\xFF\xFE") || starts_with(sample, "\xFE\xFF"))
        encoding = "utf-16";
    if (!encoding.empty()) {
        const std::optional<std::string> text = decoded_start(sample, encoding, whole);
        if (text && reads_as_text(*text)) return TextEncoding{encoding, 0};
        return std::nullopt;
    }
    if (std::optional<std::string> wide = zero_pattern_encoding(sample, whole)) return TextEncoding{*wide, 0};
    // UTF-8 and the single-byte encodings read ASCII alike: the text test is what tells text
    // from data.
    if (!reads_as_text(sample)) return std::nullopt;
    // A file that is UTF-8 but for a few bytes (a stray byte, a character cut in two) is read as
    // UTF-8 with those bytes replaced: where its well-formed characters beyond ASCII outnumber
    // the runs UTF-8 cannot read, a single-byte encoding would garble more characters (each read
    // as two or three) than the replacement loses. A text in a single-byte encoding is the other
    // way round: next to none of its bytes beyond ASCII happen to form UTF-8.
    const ByteSurvey bytes = survey_bytes(path);
    if (bytes.characters > bytes.runs) return TextEncoding{"utf-8", bytes.run_bytes};
    return TextEncoding{bytes.cp1252_gap ? "latin-1" : "cp1252", 0};
}

std::optional<TextEncoding> wide_encoding(const std::string& path) {
    const auto [sample, whole] = file_start(path);
    if (starts_with(sample, "\xFF\xFE") || starts_with(sample, "\xFE\xFF")) return std::nullopt;
    if (std::optional<std::string> wide = zero_pattern_encoding(sample, whole)) return TextEncoding{*wide, 0};
    return std::nullopt;
}

bool utf8_throughout(const std::string& path) {
    bool valid = true;
    read_whole_characters(path, [&](std::string_view piece, bool) {
        valid = valid && qavo::support::text::is_valid_utf8(piece);
    });
    return valid;
}

TextReading text_reading(const std::string& path, const std::string& loader_type, const TextEncoding& encoding) {
    TextReading reading;
    reading.encoding = encoding.codec;
    if (encoding.codec == "utf-8" && encoding.replaced == 0) return reading;
    if (loader_type == qavo_vodoziv::model::LoaderType::TXT_LOADER || encoding.replaced > 0) {
        auto copy = std::make_shared<Utf8Copy>(path, encoding);
        reading.read_path = copy->path();
        reading.kwargs.set("original_source", path);
        reading.copy = std::move(copy);
    } else {
        reading.kwargs.set("encoding", encoding.codec);
    }
    return reading;
}

}  // namespace vodoziv
