// Video routines on GStreamer: whether it started (once per process) and the video file test.
// Frames, sound and encoding are in video_frames.cpp, video_audio.cpp and audio_encoding.cpp.
#include "qavo_vodoziv/loader/video/video_loader_utils.hpp"

#include <gst/gst.h>

#include "qavo_vodoziv/loader/image/magic_mime.hpp"
#include "qavo_vodoziv/loader/video/detail/gstreamer.hpp"
#include "support/core/errors.hpp"
#include "support/text/text.hpp"

namespace qavo_vodoziv::loader::video {

using qavo::support::ImportError;
using detail::video_logger;

// The detected type is lower-cased before it is looked up here, so only lower-case entries can
// ever match.
const std::set<std::string> SUPPORTED_VIDEO_MIME_TYPES = {
    "video/mp4",   "video/x-msvideo", "video/quicktime", "video/x-matroska", "video/webm",
    "video/x-flv", "video/x-ms-wmv",  "video/x-ms-asf",  "video/mpeg",       "video/mp2t",
    "video/3gpp",  "video/ogg",       "application/ogg"};

namespace {

struct GstStart {
    bool available = false;
    std::optional<std::string> error;
};

// The lambda runs once per process, on first use, and C++ makes that first run thread-safe; a
// failed gst_init_check is remembered and never retried, so every later call gets the same answer
// and the warning is logged only once.
const GstStart& gst_start() {
    static const GstStart state = [] {
        GstStart s;
        GError* err = nullptr;
        if (gst_init_check(nullptr, nullptr, &err)) {
            s.available = true;
        } else {
            // A failure may come without a GError, so a fixed message stands in and the stored
            // error is never empty.
            s.error = err != nullptr ? err->message : "GStreamer could not be initialised";
            g_clear_error(&err);
            video_logger()->warning("GStreamer is not available on Windows. Video processing functionality will not work. ");
        }
        return s;
    }();
    return state;
}

}  // namespace

bool gstreamer_available() { return gst_start().available; }
std::optional<std::string> gstreamer_error_message() { return gst_start().error; }

// The stored error goes into the message, with "None" when there is none.
void _check_gstreamer_availability() {
    const auto& s = gst_start();
    if (s.available) return;
    throw ImportError(
        "GStreamer is not compatible with Windows in this environment. Video processing functionality is not "
        "available on Windows. Original error: " +
        s.error.value_or("None"));
}

// An error while finding the type, such as an unreadable file, gives false, unless
// rethrow_if_out_of_memory raises first; a type such as "Video/MP4" still matches after
// lower-casing.
bool is_supported_video_file(const std::string& file_path) {
    try {
        std::string mime = image::mime_type_of_file(file_path);
        std::string lower = qavo::support::text::lower(mime);
        if (SUPPORTED_VIDEO_MIME_TYPES.count(lower)) {
            video_logger()->debug("File " + file_path + " has supported video MIME type: " + mime);
            return true;
        }
        video_logger()->debug("File " + file_path + " has MIME type: " + mime + " which is not supported");
        return false;
    } catch (const std::exception& e) {
        qavo::support::rethrow_if_out_of_memory();
        video_logger()->debug("Failed to validate video file " + file_path + ": " + e.what());
        return false;
    }
}

}  // namespace qavo_vodoziv::loader::video
