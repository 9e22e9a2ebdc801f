// Bounds on what one picture, animation, video frame or sound track may decode to, so that a
// small hostile file (a header claiming 65,000 x 65,000 pixels, thousands of frames, hours of
// silence in a few kilobytes) gets a clear error instead of exhausting memory or time.
#pragma once

#include <string>

#include "support/core/errors.hpp"
#include "support/kwargs/kwargs.hpp"

namespace qavo_vodoziv::utils {

struct MediaLimits {
    /// Pixels of one decoded picture, animation frame or video frame (keyword "max_pixels").
    /// The default is Pillow's decompression-bomb warning threshold: a picture that large
    /// takes a third of a gigabyte as RGBA.
    long long max_pixels = 89478485;
    /// Frames of one animated or multi-page picture (keyword "max_frames").
    long long max_frames = 1000;
    /// Decoded sound samples of one file (keyword "max_audio_samples"): an hour at 48 kHz.
    long long max_audio_samples = 172800000;

    /// The process-wide defaults with any of the three keywords given as a positive integer in
    /// their place (TypeError / ValueError for another value).
    static MediaLimits from_kwargs(const qavo::support::Kwargs& kwargs);
};

/// The process-wide defaults every media decode of the library uses when its caller gives no
/// keyword (the image parsers, the video and audio routines, the converters).
MediaLimits default_media_limits();
/// Replaces the process-wide defaults; ValueError for a value below 1.
void set_default_media_limits(const MediaLimits& limits);

/// A medium that would go past one of the limits (raised to Python as ValueError). The text
/// names the file, what it asked for, the limit and the setting that raises it.
class MediaLimitError : public qavo::support::ValueError {
public:
    using ValueError::ValueError;
};

/// Memory ran out while a medium was decoded (raised to Python as MemoryError, naming the
/// file) instead of a bare std::bad_alloc or an empty answer.
class MediaMemoryError : public qavo::support::Error {
public:
    using Error::Error;
    ::qavo::support::ErrorKind kind() const noexcept override { return ::qavo::support::ErrorKind::MemoryError; }
};

/// Throws MediaLimitError "Cannot load '<file>': <what> (limit <keyword>=<limit>; pass a larger
/// <keyword>, or raise the default with set_media_limits, to allow it)".
[[noreturn]] void throw_media_limit(const std::string& file, const std::string& what, const std::string& keyword,
                                    long long limit);

}  // namespace qavo_vodoziv::utils
