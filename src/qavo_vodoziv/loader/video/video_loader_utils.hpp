// Video routines: the video file test, still frames at given times and the sound track as an
// encoded audio file, on GStreamer (started once per process) with libmagic and libsndfile.
#pragma once

#include <optional>
#include <set>
#include <string>
#include <vector>

namespace qavo_vodoziv::loader::video {

/// MIME types the video file test accepts (compared in lower case).
extern const std::set<std::string> SUPPORTED_VIDEO_MIME_TYPES;

inline constexpr int DEFAULT_SAMPLE_RATE = 16000;
inline constexpr double AUDIO_NORMALIZATION_FACTOR = 0.95;
inline constexpr double INT16_TO_FLOAT_DIVISOR = 32768.0;
inline constexpr int GSTREAMER_MAX_BUFFERS = 1000;
/// Longest a whole audio extraction may take, and longest it may go without any progress.
inline constexpr double AUDIO_EXTRACTION_TIMEOUT_SEC = 3600.0;
inline constexpr double AUDIO_EXTRACTION_STALL_SEC = 60.0;
/// Longest a pipeline may take to start playing before any sound has come.
inline constexpr double AUDIO_EXTRACTION_START_SEC = 10.0;

/// Whether GStreamer started (decided once, on first use), and why not.
bool gstreamer_available();
std::optional<std::string> gstreamer_error_message();
/// ImportError when GStreamer did not start.
void _check_gstreamer_availability();

/// True when the file's content is a supported video type; never raises.
bool is_supported_video_file(const std::string& file_path);

/// One encoded image ("PNG", "JPEG" or "JPG", any letter case) per requested time, in the order
/// asked: the frame shown at that time (an accurate seek, decoding forward from the key frame
/// before it). Each distinct time is grabbed once, in ascending order. All or nothing. A video
/// whose frames have more than `max_pixels` pixels (the process default when unset) raises
/// MediaLimitError before any frame is decoded.
std::vector<std::string> extract_video_frame_at_timestamp(const std::string& video_source,
                                                          const std::vector<double>& timestamps,
                                                          const std::string& output_format = "PNG",
                                                          std::optional<long long> max_pixels = std::nullopt);

/// Length of the video in seconds (RuntimeError when it cannot be told).
double video_duration(const std::string& video_source);

/// The sound track as the bytes of one encoded file: decoded to mono 16-bit, resampled to
/// `target_sample_rate` (the decoded rate when unset), scaled to a peak of 0.95 when
/// `normalize_audio`, encoded by libsndfile. A track that decodes to more than
/// `max_audio_samples` samples (the process default when unset) raises MediaLimitError.
std::string convert_video_to_audio_bytes(const std::string& video_path,
                                         std::optional<int> target_sample_rate = DEFAULT_SAMPLE_RATE,
                                         bool normalize_audio = true, const std::string& audio_format = "WAV",
                                         const std::optional<std::string>& audio_subtype = std::nullopt,
                                         std::optional<long long> max_audio_samples = std::nullopt);

/// Encodes a mono float signal with libsndfile under soundfile's format and subtype names
/// (format in any letter case; subtype as written; null takes the format's default).
std::string audio_to_bytes(const std::vector<float>& audio_data, int sample_rate, const std::string& audio_format = "WAV",
                           const std::optional<std::string>& subtype = std::nullopt);

/// The decoded mono 16-bit samples of the file's first audio stream, and their rate.
struct DecodedAudio {
    std::vector<float> samples;
    int sample_rate = 0;
};
DecodedAudio _extract_audio_with_gstreamer(const std::string& video_path,
                                           std::optional<long long> max_samples = std::nullopt);

/// `audio_data` scaled so that its peak is 0.95 (silence unchanged) when `normalize`.
std::vector<float> _normalize_audio(std::vector<float> audio_data, bool normalize = true);
std::vector<float> _resample_audio(const std::vector<float>& audio_data, int original_rate, int target_rate);

/// Installs the decoding routines above as the media tools of the converter layer.
void install_media_tools();

}  // namespace qavo_vodoziv::loader::video
