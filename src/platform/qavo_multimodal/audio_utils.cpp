// Recognising audio files by their leading bytes (see audio_utils.hpp).
#include "platform/qavo_multimodal/audio_utils.hpp"

#include <exception>
#include <string_view>

#include "support/system/fs.hpp"

namespace qavo::platform::qavo_multimodal {

namespace {
bool at(std::string_view s, size_t pos, std::string_view what) {
    return s.size() >= pos + what.size() && s.substr(pos, what.size()) == what;
}
/// The length in bytes of the MPEG audio frame whose header starts at `at` in `h` (11 set sync
/// bits, a known version and layer, a bitrate and sample rate from the tables), or 0.
size_t mpeg_frame_length(std::string_view h, size_t at) {
    if (h.size() < at + 4) return 0;
    const auto b1 = static_cast<unsigned char>(h[at]), b2 = static_cast<unsigned char>(h[at + 1]),
               b3 = static_cast<unsigned char>(h[at + 2]);
    if (b1 != 0xFF || (b2 & 0xE0) != 0xE0) return 0;
    const unsigned version = (b2 >> 3) & 3, layer = (b2 >> 1) & 3, bitrate = b3 >> 4, rate = (b3 >> 2) & 3;
    if (version == 1 || layer == 0 || bitrate == 0 || bitrate == 15 || rate == 3) return 0;
    // Kilobits per second by bitrate index: MPEG-1 layers I, II, III; MPEG-2 and 2.5 layer I,
    // then layers II and III.
    static const unsigned kBitrates[5][15] = {
        {0, 32, 64, 96, 128, 160, 192, 224, 256, 288, 320, 352, 384, 416, 448},
        {0, 32, 48, 56, 64, 80, 96, 112, 128, 160, 192, 224, 256, 320, 384},
        {0, 32, 40, 48, 56, 64, 80, 96, 112, 128, 160, 192, 224, 256, 320},
        {0, 32, 48, 56, 64, 80, 96, 112, 128, 144, 160, 176, 192, 224, 256},
        {0, 8, 16, 24, 32, 40, 48, 56, 64, 80, 96, 112, 128, 144, 160},
    };
    static const unsigned kRates[3] = {44100, 48000, 32000};
    const bool mpeg1 = version == 3;
    const unsigned row = mpeg1 ? 3 - layer : (layer == 3 ? 3 : 4);
    const unsigned long bits = kBitrates[row][bitrate] * 1000ul;
    const unsigned long hertz = kRates[rate] >> (mpeg1 ? 0 : version == 2 ? 1 : 2);
    const unsigned padding = (b3 >> 1) & 1;
    if (layer == 3) return (12 * bits / hertz + padding) * 4;
    return (layer == 1 && !mpeg1 ? 72 : 144) * bits / hertz + padding;
}

}  // namespace

std::optional<std::string> audio_mime_of_header(std::string_view h) {
    if (at(h, 0, "RIFF") && at(h, 8, "WAVE")) return "audio/wav";
    if (at(h, 0, "FORM") && (at(h, 8, "AIFF") || at(h, 8, "AIFC"))) return "audio/aiff";
    // Signatures plain text can begin with ("fLaC is ...", "ID3 tags ...") count only with the
    // structure that follows them in a real file.
    // FLAC: the stream information block comes first, 34 bytes long.
    if (at(h, 0, "fLaC") && h.size() >= 8 && (static_cast<unsigned char>(h[4]) & 0x7F) == 0 &&
        at(h, 5, std::string_view("\0\0\x22", 3)))
        return "audio/flac";
    if (at(h, 0, "#!AMR\n") || at(h, 0, "#!AMR-WB\n") || at(h, 0, "#!AMR_MC1.0\n") || at(h, 0, "#!AMR-WB_MC1.0\n"))
        return "audio/amr";
    // ID3v2: major version 2 to 4, a revision, flags, and a size of four 7-bit bytes.
    if (at(h, 0, "ID3") && h.size() >= 10) {
        auto b = [&](size_t i) { return static_cast<unsigned char>(h[i]); };
        if (b(3) >= 2 && b(3) <= 4 && b(4) != 0xFF && (b(6) | b(7) | b(8) | b(9)) < 0x80) return "audio/mpeg";
    }
    // MPEG audio frames without a tag: a valid frame header, and the next one where the first
    // frame ends (a UTF-16 text's byte-order mark, FF FE, reads as a frame header).
    if (const size_t length = mpeg_frame_length(h, 0); length > 0 && mpeg_frame_length(h, length) > 0 &&
                                                      ((h[1] ^ h[length + 1]) & 0xFE) == 0)
        return "audio/mpeg";
    // Ogg: the first page's packet names its codec.
    if (at(h, 0, "OggS") && h.size() > 28) {
        std::string_view packet = h.substr(28);
        if (at(packet, 0, "\x01vorbis") || at(packet, 0, "OpusHead") || at(packet, 0, "\x7f" "FLAC") ||
            at(packet, 0, "Speex   ")) {
            return "audio/ogg";
        }
        return std::nullopt;
    }
    // ISO media: the brand of the "ftyp" box.
    if (at(h, 4, "ftyp") && (at(h, 8, "M4A ") || at(h, 8, "M4B ") || at(h, 8, "M4P "))) return "audio/mp4";
    return std::nullopt;
}

std::optional<std::string> get_audio_from_file_path(const std::string& file_path) {
    try {
        qavo::support::fs::InputFile file(file_path);
        std::string head = file.read(kAudioHeadBytes);
        if (head.empty()) return std::nullopt;
        return audio_mime_of_header(head);
    } catch (const std::exception&) {
        return std::nullopt;  // missing, unreadable or not a regular file: not audio
    }
}

}  // namespace qavo::platform::qavo_multimodal
