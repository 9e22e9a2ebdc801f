// Fuzz target: audio and video files through the media framework as the loaders open them (the
// sound track with a small sample bound, a still with a small pixel bound, the audio header
// test). A crash, an abort or a sanitizer report in our code fails; refusals are answers.
#include <string>

#include "fuzz_common.hpp"
#include "platform/qavo_multimodal/audio_utils.hpp"
#include "qavo_vodoziv/loader/video/video_loader_utils.hpp"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    namespace video = qavo_vodoziv::loader::video;
    const std::string path = qavo::fuzz::write_input(data, size, "medium");
    (void)qavo::platform::qavo_multimodal::get_audio_from_file_path(path);
    (void)video::is_supported_video_file(path);
    // One road per input (by the length's parity), so that a stalled pipeline's waits stay
    // within the per-input time-out.
    if (size % 2 == 0)
        qavo::fuzz::expect_only_library_errors([&] {
            (void)video::convert_video_to_audio_bytes(path, 8000, true, "WAV", std::nullopt, 200000);
        });
    else
        qavo::fuzz::expect_only_library_errors(
            [&] { (void)video::extract_video_frame_at_timestamp(path, {0.0, 0.5}, "PNG", 1 << 20); });
    return 0;
}
