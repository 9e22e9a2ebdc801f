// Media throughput: sound extraction from a 10-minute video (seconds of media per second) beside
// gst-launch-1.0 decoding the same track in the same run; resampling; image loading and MIME
// normalisation over the corpus pictures (images per second).
//
//   build/bench/media/media_bench [--benchmark_filter=...]
// QAVO_CORPUS_DIR names the corpus (default: ../shared/corpus beside the source tree).
#include <benchmark/benchmark.h>

#include <cstdlib>
#include <random>

#include "qavo_vodoziv/loader/image/image_loader.hpp"
#include "qavo_vodoziv/loader/video/resample.hpp"
#include "qavo_vodoziv/loader/video/video_loader_utils.hpp"
#include "qavo_vodoziv/parser/image/image_mime_normalization_parser.hpp"
#include "support/ids/ids.hpp"
#include "support/system/fs.hpp"
#include "support/system/process.hpp"

namespace {

namespace fs = qavo::support::fs;
// The generated video's length in seconds. Every video throughput counter multiplies it by the
// iteration count.
constexpr int kVideoSeconds = 600;

/// A 10-minute Ogg video (Theora 160x120 at 10 fps, Vorbis 44.1 kHz mono), made once per run.
const std::string& long_video() {
    // Made on first use and reused for the rest of the process. A failing gst-launch-1.0 run
    // throws with its error output.
    static const std::string path = [] {
        std::string dir = fs::make_temp_dir("qavo-bench-media");
        std::string p = dir + "/ten_minutes.ogg";
        // The same buffer count is used for both streams. At 10 frames/s, 600 s is 6000 video
        // frames. At 44100 Hz with 4410 samples per buffer, each audio buffer is 0.1 s, so 6000
        // buffers also make 600 s.
        std::string n = std::to_string(kVideoSeconds * 10);
        auto r = qavo::support::process::run(
            {"gst-launch-1.0", "-q", "videotestsrc", "num-buffers=" + n, "!", "video/x-raw,width=160,height=120,framerate=10/1",
             "!", "theoraenc", "!", "oggmux", "name=mux", "!", "filesink", "location=" + p, "audiotestsrc", "wave=pink-noise",
             "samplesperbuffer=4410", "num-buffers=" + n, "!", "audio/x-raw,rate=44100,channels=1", "!", "audioconvert", "!",
             "vorbisenc", "!", "mux."});
        if (r.exit_code != 0) throw std::runtime_error("cannot make the benchmark video: " + r.err);
        return p;
    }();
    return path;
}

// Times the full conversion path on the video. media_s_per_s is 600 seconds of media per iteration
// over elapsed time, so 3 iterations taking 2 s in all give 900.
void BM_ConvertVideoToAudioBytes(benchmark::State& state) {
    const std::string& video = long_video();
    for (auto _ : state) benchmark::DoNotOptimize(qavo_vodoziv::loader::video::convert_video_to_audio_bytes(video));
    state.counters["media_s_per_s"] = benchmark::Counter(double(kVideoSeconds) * double(state.iterations()), benchmark::Counter::kIsRate);
}
BENCHMARK(BM_ConvertVideoToAudioBytes)->Unit(benchmark::kMillisecond)->UseRealTime()->Iterations(3);

/// Only the decode to mono 16-bit samples (no resampling, no encoding), as gst-launch does below.
void BM_ExtractAudioDecodeOnly(benchmark::State& state) {
    const std::string& video = long_video();
    for (auto _ : state) benchmark::DoNotOptimize(qavo_vodoziv::loader::video::_extract_audio_with_gstreamer(video));
    state.counters["media_s_per_s"] = benchmark::Counter(double(kVideoSeconds) * double(state.iterations()), benchmark::Counter::kIsRate);
}
BENCHMARK(BM_ExtractAudioDecodeOnly)->Unit(benchmark::kMillisecond)->UseRealTime()->Iterations(3);

/// The same decode to mono 16-bit samples by gst-launch-1.0 (no resampling, no encoding).
void BM_GstLaunchSameDecode(benchmark::State& state) {
    const std::string& video = long_video();
    for (auto _ : state) {
        // fakesink with sync=false consumes samples as fast as they decode, not at playback speed.
        // The start-up of the gst-launch-1.0 process is inside the timing.
        auto r = qavo::support::process::run({"gst-launch-1.0", "-q", "filesrc", "location=" + video, "!", "decodebin", "!",
                                              "audioconvert", "!", "audio/x-raw,format=S16LE,channels=1", "!", "fakesink", "sync=false"});
        if (r.exit_code != 0) state.SkipWithError("gst-launch-1.0 failed");
    }
    state.counters["media_s_per_s"] = benchmark::Counter(double(kVideoSeconds) * double(state.iterations()), benchmark::Counter::kIsRate);
}
BENCHMARK(BM_GstLaunchSameDecode)->Unit(benchmark::kMillisecond)->UseRealTime()->Iterations(3);

void BM_ResamplePoly44100To16000(benchmark::State& state) {
    // One minute of mono samples at 44100 Hz (2,646,000 floats), drawn from a fixed seed so every
    // run resamples the same signal.
    std::vector<float> x(44100 * 60);
    std::mt19937 rng(1);
    std::uniform_real_distribution<float> d(-1, 1);
    for (auto& v : x) v = d(rng);
    for (auto _ : state) benchmark::DoNotOptimize(qavo_vodoziv::loader::video::resample_poly(x, 16000, 44100));
    // Each iteration resamples 60 seconds of media, which is what the counter is scaled by.
    state.counters["media_s_per_s"] = benchmark::Counter(60.0 * double(state.iterations()), benchmark::Counter::kIsRate);
}
BENCHMARK(BM_ResamplePoly44100To16000)->Unit(benchmark::kMillisecond)->UseRealTime();

// Only the listed pictures that exist under media/ are returned. A partial corpus gives fewer
// images, and an absent one an empty list, which the image benchmarks skip on.
std::vector<std::string> corpus_images() {
    const char* env = std::getenv("QAVO_CORPUS_DIR");
    std::string dir = env ? env : std::string(QAVO_BENCH_SOURCE_DIR) + "/../shared/corpus";
    std::vector<std::string> out;
    // The six names cover .jpg, .webp, .png and .gif files.
    for (const char* name : {"docling_qr_bill_example.jpg", "docling_webp-test.webp", "pngsuite_ct1n0g04_tEXt.png",
                             "pngsuite_ctzn0g04_zTXt.png", "python-docx_court-exif.jpg", "python-pptx_sonic_animated.gif"})
        if (fs::exists(dir + "/media/" + name)) out.push_back(dir + "/media/" + name);
    return out;
}

void BM_ImageLoader(benchmark::State& state) {
    auto images = corpus_images();
    if (images.empty()) return state.SkipWithError("corpus missing");
    qavo_vodoziv::loader::image::ImageLoader loader;
    // One iteration loads every listed image once, so images_per_s is images times iterations over
    // elapsed time.
    for (auto _ : state)
        for (const auto& p : images) benchmark::DoNotOptimize(loader.load(p));
    state.counters["images_per_s"] = benchmark::Counter(double(images.size() * state.iterations()), benchmark::Counter::kIsRate);
}
BENCHMARK(BM_ImageLoader)->Unit(benchmark::kMillisecond)->UseRealTime();

void BM_MimeNormalisationToJpeg(benchmark::State& state) {
    auto images = corpus_images();
    if (images.empty()) return state.SkipWithError("corpus missing");
    qavo::support::Value elements = qavo::support::Value::array();
    for (const auto& p : images) {
        // Each picture becomes one element that carries its file bytes, base64-encoded, as its
        // only media item. This is built before the loop so that only parsing is timed.
        qavo::support::Value media{{"media_id", "m"}, {"media_type", "image"},
                                   {"media_content", qavo::support::ids::base64_encode(fs::read_file(p))},
                                   {"media_content_type", "base64"}};
        qavo::support::Value md{{"source", p}, {"source_type", "image"}, {"loaded_datetime", "now"}, {"media", qavo::support::Value::array({media})}};
        elements.push_back(qavo::support::Value{{"text", "[m]"}, {"structure", "image"}, {"metadata", md}});
    }
    // The target type for every image is image/jpeg.
    qavo_vodoziv::parser::image::ImageMIMENormalizationParser parser("image/jpeg");
    for (auto _ : state) benchmark::DoNotOptimize(parser.parse(elements));
    state.counters["images_per_s"] = benchmark::Counter(double(images.size() * state.iterations()), benchmark::Counter::kIsRate);
}
BENCHMARK(BM_MimeNormalisationToJpeg)->Unit(benchmark::kMillisecond)->UseRealTime();

}  // namespace

BENCHMARK_MAIN();
