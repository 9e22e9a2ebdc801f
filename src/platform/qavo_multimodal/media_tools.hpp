// Media decoding the converters call on: installed by the library's video routines, so that this
// layer needs no media framework of its own.
#pragma once

#include <functional>
#include <utility>
#include <string>
#include <vector>

namespace qavo::platform::qavo_multimodal {

struct MediaTools {
    /// Bytes of a mono WAV file at `rate` Hz holding the sound of an audio or video file.
    std::function<std::string(const std::string& path, int rate)> audio_to_wav;
    /// Encoded images ("PNG" or "JPEG") of the video at the given seconds, one per time.
    std::function<std::vector<std::string>(const std::string& path, const std::vector<double>& times,
                                           const std::string& format)>
        frames;
    /// Length of the video in seconds.
    std::function<double(const std::string& path)> duration;
};

void set_media_tools(MediaTools tools);
/// The installed tools; RuntimeError when a needed one is missing is raised by the caller.
const MediaTools& media_tools();

/// The bytes an audio source designates: the file at `source` when one exists, else the
/// decoded base64 text (ValueError when that yields nothing).
std::string read_audio_source(const std::string& source);

}  // namespace qavo::platform::qavo_multimodal

namespace qavo::platform::qavo_multimodal {

/// Largest media body fetched from an address.
inline constexpr unsigned long long kMaxMediaFetchBytes = 50ULL << 20;

/// The bytes a media content designates and their MIME type when known: an http(s) address is
/// fetched (at most kMaxMediaFetchBytes, and only from public network addresses unless
/// `allow_private_addresses`), a data URL or bare base64 text is decoded. Errors when it cannot
/// be resolved.
std::pair<std::string, std::string> get_media_binary(const std::string& media_content,
                                                     bool allow_private_addresses = false);

}  // namespace qavo::platform::qavo_multimodal
