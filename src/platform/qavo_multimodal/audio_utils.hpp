// Recognising audio files by their leading bytes.
#pragma once

#include <cstddef>
#include <optional>
#include <string>
#include <string_view>

namespace qavo::platform::qavo_multimodal {

/// The audio MIME type of the file at `file_path` ("audio/wav", "audio/mpeg", "audio/flac",
/// "audio/ogg", "audio/aiff", "audio/mp4", "audio/amr"), judged by its leading bytes; nullopt for
/// anything else, a missing, unreadable or non-regular file included. Never raises.
std::optional<std::string> get_audio_from_file_path(const std::string& file_path);

/// How many leading bytes the test reads: an MPEG stream's first frame and the start of its
/// second.
inline constexpr size_t kAudioHeadBytes = 4096;

/// The same test over the first bytes of a file (at least kAudioHeadBytes where available).
std::optional<std::string> audio_mime_of_header(std::string_view head);

}  // namespace qavo::platform::qavo_multimodal
