// Recognising audio files by their leading bytes (see audio_utils.hpp).
#include "platform/qavo_multimodal/audio_utils.hpp"

#include <exception>
#include <string_view>

#include "support/fs.hpp"

namespace qavo::platform::qavo_multimodal {

namespace {
bool at(std::string_view s, size_t pos, std::string_view what) {
    return s.size() >= pos + what.size() && s.substr(pos, what.size()) == what;
}
}  // namespace

std::optional<std::string> audio_mime_of_header(std::string_view h) {
    if (at(h, 0, "RIFF") && at(h, 8, "WAVE")) return "audio/wav";
    if (at(h, 0, "FORM") && (at(h, 8, "AIFF") || at(h, 8, "AIFC"))) return "audio/aiff";
    if (at(h, 0, "fLaC")) return "audio/flac";
    if (at(h, 0, "#!AMR")) return "audio/amr";
    if (at(h, 0, "ID3")) return "audio/mpeg";
    // An MPEG audio frame header: 11 set sync bits, a valid layer and bitrate index.
    if (h.size() >= 4) {
        auto b1 = static_cast<unsigned char>(h[0]), b2 = static_cast<unsigned char>(h[1]),
             b3 = static_cast<unsigned char>(h[2]);
        const unsigned bitrate = b3 >> 4;
        if (b1 == 0xFF && (b2 & 0xE0) == 0xE0 && (b2 & 0x18) != 0x08 && (b2 & 0x06) != 0 && bitrate != 0 &&
            bitrate != 15 && (b3 & 0x0C) != 0x0C) {
            return "audio/mpeg";
        }
    }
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
        std::string head = file.read(64);
        if (head.empty()) return std::nullopt;
        return audio_mime_of_header(head);
    } catch (const std::exception&) {
        return std::nullopt;  // missing, unreadable or not a regular file: not audio
    }
}

}  // namespace qavo::platform::qavo_multimodal
