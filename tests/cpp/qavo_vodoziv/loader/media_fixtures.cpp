// Media fixtures made with gst-launch-1.0 and espeak-ng.
#include "media_fixtures.hpp"

#include <png.h>

#include <cmath>
#include <sstream>
#include <stdexcept>
#include <vector>

#include "support/ids/ids.hpp"
#include "support/system/fs.hpp"
#include "support/system/process.hpp"
#include "test_support.hpp"

namespace qavo::testing::media {

// Builds media fixtures by running real tools as child processes. gst_launch turns a pipeline text
// into gst-launch-1.0 arguments and raises std::runtime_error on a timeout or a non-zero exit; the
// video and PNG makers go through it. make_counter_video writes raw gray frames whose level
// encodes the frame index, and counter_frame_of reads that index back from a decoded PNG still.
// ogg_clip builds its clip once per process and keeps the temporary folder alive in a
// function-local static. element and image_media build the Value maps that loader tests compare
// against.
void gst_launch(const std::string& description) {
    std::vector<std::string> argv = {"gst-launch-1.0", "-q"};
    std::istringstream words(description);
    // Words are split on whitespace with no quoting, so paths and property values passed in must
    // not contain blanks.
    for (std::string w; words >> w;) argv.push_back(w);
    support::process::RunOptions o;
    // Only to end a pipeline that hangs: a machine busy with other work makes these fixtures
    // (a second of video or sound each) take many times their usual fraction of a second.
    o.timeout = std::chrono::minutes(10);
    auto r = support::process::run(argv, o);
    if (r.timed_out) throw std::runtime_error("gst-launch-1.0 did not end within ten minutes: " + description);
    // The error text puts stderr first, then stdout.
    if (r.exit_code != 0) throw std::runtime_error("gst-launch-1.0 failed: " + r.err + r.out);
}

void make_ogg_video(const std::string& path, int seconds, int audio_rate) {
    // At 10 frames a second the buffer count is seconds * 10; for example, 5 seconds gives 50
    // frames. keyframe-force=10 forces a keyframe every 10 frames.
    std::string d = "videotestsrc pattern=ball num-buffers=" + std::to_string(seconds * 10) +
                    " ! video/x-raw,width=160,height=120,framerate=10/1 ! theoraenc keyframe-force=10 ! oggmux name=mux ! filesink location=" + path;
    // The audio chain feeds the same muxer through "mux.". Each buffer holds audio_rate / 10
    // samples, a tenth of a second, so seconds * 10 buffers match the video length. At 16000 Hz
    // that is 1600 samples a buffer and 50 buffers for 5 seconds.
    if (audio_rate > 0)
        d += " audiotestsrc wave=sine freq=440 volume=0.3 samplesperbuffer=" + std::to_string(audio_rate / 10) +
             " num-buffers=" + std::to_string(seconds * 10) + " ! audio/x-raw,rate=" + std::to_string(audio_rate) +
             ",channels=1 ! audioconvert ! vorbisenc ! mux.";
    gst_launch(d);
}

const std::string& ogg_clip() {
    struct Clip {
        // dir is declared before path so that it is constructed first; the initializer of path
        // calls dir.file.
        TempDir dir;
        std::string path = dir.file("clip.ogg");
        Clip() { make_ogg_video(path, 5, 16000); }
    };
    // A function-local static is built once, on the first call, and destroyed at program exit,
    // when TempDir's destructor runs.
    static const Clip clip;
    return clip.path;
}

void make_counter_video(const std::string& path, int frames, const std::string& encoder) {
    std::string raw;
    // Each frame is 16 x 16 = 256 bytes of one gray value, 20 + 7 i: frame 0 is 20 and frame 3 is
    // 41. The level fits a byte only for i up to 33 (251), so frames should be at most 34.
    for (int i = 0; i < frames; ++i) raw += std::string(256, static_cast<char>(20 + 7 * i));
    std::string raw_path = path + ".gray";
    // The raw frames go to a sibling file with a ".gray" suffix, which is removed once the
    // pipeline ends.
    support::fs::atomic_write(raw_path, raw);
    gst_launch("filesrc location=" + raw_path +
               " ! rawvideoparse width=16 height=16 format=gray8 framerate=10/1 ! videoconvert ! " + encoder +
               " ! filesink location=" + path);
    support::fs::remove_all(raw_path);
}

int counter_frame_of(const std::string& png) {
    png_image image{};
    image.version = PNG_IMAGE_VERSION;
    // Any decode failure returns -1 rather than throwing.
    if (!png_image_begin_read_from_memory(&image, png.data(), png.size())) return -1;
    // libpng is asked to convert to a single gray channel, so the mean is taken over one value per
    // pixel.
    image.format = PNG_FORMAT_GRAY;
    std::vector<unsigned char> pixels(PNG_IMAGE_SIZE(image));
    if (!png_image_finish_read(&image, nullptr, pixels.data(), 0, nullptr)) return -1;
    double sum = 0;
    for (unsigned char v : pixels) sum += v;
    // The gray levels travel as video-range luma and come back expanded to full range.
    const double level = sum / static_cast<double>(pixels.size()) * 219.0 / 255.0 + 16.0;
    // Worked example: frame 3 is stored at 41 and decodes to about (41 - 16) * 255 / 219 ≈ 29.1.
    // Mapping back gives 29.1 * 219 / 255 + 16 ≈ 41, and (41 - 20) / 7 = 3. Rounding absorbs small
    // codec drift.
    return static_cast<int>(std::lround((level - 20.0) / 7.0));
}

void make_speech(const std::string& path, const std::string& text) {
    // -s sets the speaking rate and -w writes a WAV file instead of playing the sound.
    auto r = support::process::run({"espeak-ng", "-s", "140", "-w", path, text});
    if (r.exit_code != 0) throw std::runtime_error("espeak-ng failed: " + r.err);
}

std::string png_bytes(int w, int h, bool flat) {
    // Every call uses its own temporary folder, removed once the bytes are read, so calls do not
    // collide.
    std::string dir = support::fs::make_temp_dir("qavo-png");
    std::string path = dir + "/x.png";
    // flat selects the plain white pattern; otherwise the smpte test pattern is drawn.
    gst_launch("videotestsrc num-buffers=1 pattern=" + std::string(flat ? "white" : "smpte") + " ! video/x-raw,width=" +
               std::to_string(w) + ",height=" + std::to_string(h) + " ! pngenc ! filesink location=" + path);
    std::string bytes = support::fs::read_file(path);
    support::fs::remove_all(dir);
    return bytes;
}

// The metadata values are fixed so tests can compare whole elements. The "media" key is set only
// when media is not null.
support::Value element(const std::string& structure, support::Value media, const std::string& text) {
    support::Value md = support::Value::object();
    md["source"] = "s";
    md["source_type"] = "pdf";
    md["loaded_datetime"] = "2024-01-01 00:00:00";
    if (!media.is_null()) md["media"] = std::move(media);
    return support::Value{{"text", text}, {"structure", structure}, {"metadata", md}};
}

support::Value image_media(const std::string& bytes, const std::string& id) {
    // The raw bytes are stored base64-encoded, and media_content_type names that encoding.
    return support::Value{{"media_id", id},
                          {"media_type", "image"},
                          {"media_content", support::ids::base64_encode(bytes)},
                          {"media_content_type", "base64"}};
}

}  // namespace qavo::testing::media
