// The video routines installed as the media tools of the converter layer: sound as WAV, still
// frames and the length of a video.
#include "platform/qavo_multimodal/media_tools.hpp"
#include "qavo_vodoziv/loader/video/video_loader_utils.hpp"

namespace qavo_vodoziv::loader::video {

void install_media_tools() {
    static const bool installed = [] {
        qavo::platform::qavo_multimodal::MediaTools tools;
        tools.audio_to_wav = [](const std::string& path, int rate) {
            return convert_video_to_audio_bytes(path, rate, true, "WAV", std::nullopt);
        };
        tools.frames = [](const std::string& path, const std::vector<double>& times, const std::string& format) {
            return extract_video_frame_at_timestamp(path, times, format);
        };
        tools.duration = [](const std::string& path) { return video_duration(path); };
        qavo::platform::qavo_multimodal::set_media_tools(std::move(tools));
        return true;
    }();
    (void)installed;
}

}  // namespace qavo_vodoziv::loader::video
