// Video routines on real GStreamer pipelines: the file test, frame grabbing, sound extraction,
// resampling and encoding (SciPy and soundfile as oracles).
#include <gtest/gtest.h>
#include <sndfile.h>

#include <cmath>
#include <cstring>
#include <random>
#include <set>

#include "media_fixtures.hpp"
#include "qavo_vodoziv/loader/exception/loader_exceptions.hpp"
#include "qavo_vodoziv/loader/video/resample.hpp"
#include "qavo_vodoziv/loader/video/video_loader_utils.hpp"
#include "qavo_vodoziv/utils/media_limits.hpp"
#include "support/system/fs.hpp"
#include "test_support.hpp"

namespace {

using namespace qavo_vodoziv::loader::video;
using qavo::testing::TempDir;
namespace fs = qavo::support::fs;
namespace media = qavo::testing::media;

/// One shared 6-second video with a 44.1 kHz track, one without sound, made once.
struct Videos {
    // dir is declared first because members are initialised in declaration order, and the two path
    // members below call dir.file.
    TempDir dir;
    std::string with_audio = dir.file("clip.ogg");
    std::string silent_video = dir.file("mute.ogg");
    Videos() {
        media::make_ogg_video(with_audio, 6, 44100);
        // A sound rate of 0 gives a clip with a picture stream and no sound track.
        media::make_ogg_video(silent_video, 2, 0);
    }
};
// The function-local static is built on the first call and shared by every test in the process, so
// the clips are encoded once.
const Videos& videos() {
    static Videos v;
    return v;
}

struct WavInfo {
    // format holds the libsndfile major-format and subtype flags combined with |, as compared
    // below.
    int rate = 0, channels = 0, format = 0;
    std::vector<short> samples;
};

// The bytes are written to a temporary file because sf_open takes a path. All frames are read as
// interleaved shorts into a vector sized frames * channels. It throws if libsndfile cannot open
// the result.
WavInfo read_wav(const std::string& bytes) {
    TempDir dir;
    fs::atomic_write(dir.file("a.wav"), bytes);
    SF_INFO info{};
    SNDFILE* f = sf_open(dir.file("a.wav").c_str(), SFM_READ, &info);
    if (!f) throw std::runtime_error("not a sound file");
    WavInfo w{info.samplerate, info.channels, info.format, std::vector<short>(info.frames * info.channels)};
    sf_readf_short(f, w.samples.data(), info.frames);
    sf_close(f);
    return w;
}

// The decision rests on content: the clip renamed to .txt passes, text named .mp4 fails, and a
// missing path and a directory both fail. The corpus mp4 and mp3 are checked only when present.
TEST(VideoFileTest, RecognisesVideoByContentOnly) {
    QAVO_REQUIRE_CORPUS();
    TempDir dir;
    fs::atomic_write(dir.file("notes.mp4"), "just some text, not a video\n");
    // libmagic names transport streams in capitals ("video/MP2T").
    std::string packet = std::string("\x47\x40\x00\x10", 4) + std::string(184, '\0');
    std::string ts;
    for (int i = 0; i < 10; ++i) ts += packet;
    fs::atomic_write(dir.file("stream.ts"), ts);
    std::string renamed = dir.file("movie.txt");
    fs::atomic_write(renamed, fs::read_file(videos().with_audio));
    struct Case {
        std::string path;
        bool expected;
    } cases[] = {
        {videos().with_audio, true},
        {renamed, true},
        {dir.file("stream.ts"), true},
        {dir.file("notes.mp4"), false},
        {dir.file("missing.mp4"), false},
        {dir.path(), false},
    };
    for (const auto& c : cases) EXPECT_EQ(is_supported_video_file(c.path), c.expected) << c.path;
    std::string mp4 = qavo::testing::corpus_file("media/docling_sample_10s_video.mp4");
    std::string mp3 = qavo::testing::corpus_file("media/docling_sample_10s.mp3");
    if (fs::exists(mp4)) {
        EXPECT_TRUE(is_supported_video_file(mp4));
    }
    if (fs::exists(mp3)) {
        EXPECT_FALSE(is_supported_video_file(mp3));
    }
}

// One result comes back per requested time, in the order asked. The repeated 5.0 gives
// byte-identical stills, and different times give different ones. The default output is PNG
// (signature checked), "jpg" gives JPEG, and an empty time list gives an empty result.
TEST(FrameExtraction, GrabsEachDistinctTimeOnceInTheOrderAsked) {
    auto frames = extract_video_frame_at_timestamp(videos().with_audio, {5.0, 1.0, 5.0, 0.0});
    ASSERT_EQ(frames.size(), 4u);
    for (const auto& f : frames) EXPECT_EQ(f.substr(0, 8), std::string("\x89PNG\r\n\x1a\n", 8));
    EXPECT_EQ(frames[0], frames[2]);
    EXPECT_NE(frames[0], frames[1]);
    auto jpeg = extract_video_frame_at_timestamp(videos().with_audio, {2.5}, "jpg");
    EXPECT_EQ(jpeg.at(0).substr(0, 3), "\xFF\xD8\xFF");
    EXPECT_TRUE(extract_video_frame_at_timestamp(videos().with_audio, {}).empty());
}

TEST(FrameExtraction, EachStillShowsTheFrameOfItsTime) {
    // Key frames every frame, every 5 frames, once per clip (Theora), and every 15 frames (VP8):
    // a key-unit seek would answer the key frame before the time on all but the first.
    TempDir dir;
    // Frame number equals floor(t * 10) (30 frames over 3 s). For example, 0.45 s gives frame 4,
    // 2.0 s falls exactly on frame 20, and 2.95 s gives frame 29. Listing 1.25 again after later
    // times forces a backward seek.
    const std::vector<double> times = {2.95, 0.0, 0.45, 1.25, 2.0, 1.25};
    const std::vector<int> expected = {29, 0, 4, 12, 20, 12};
    for (const char* encoder :
         {"theoraenc keyframe-force=1 ! oggmux", "theoraenc keyframe-force=5 ! oggmux",
          "theoraenc keyframe-force=30 keyframe-freq=30 ! oggmux", "vp8enc keyframe-max-dist=15 ! webmmux"}) {
        // The same path is overwritten for each encoder, so every round reads only the clip it
        // just made.
        std::string path = dir.file("counter.video");
        media::make_counter_video(path, 30, encoder);
        auto frames = extract_video_frame_at_timestamp(path, times);
        ASSERT_EQ(frames.size(), times.size()) << encoder;
        for (size_t i = 0; i < times.size(); ++i)
            EXPECT_EQ(media::counter_frame_of(frames[i]), expected[i]) << encoder << " at " << times[i];
    }
}

TEST(FrameExtraction, Mpeg4Part2GivesEveryFrameInEveryContainer) {
    // MPEG-4 Part 2 as cameras and phones write it, in each container that holds it, with key
    // frames every frame, every few frames and once per clip; every time inside the clip
    // gives the frame shown then, the last one included.
    TempDir dir;
    const int frames_in_clip = 30;
    std::vector<double> times;
    std::vector<int> expected;
    // Times run from 2.95 down to 0.25 in steps of 0.3 (frames 29, 26, ..., 2). The +0.05 keeps
    // each time inside its frame, and the descending order makes every grab a backward seek. The
    // extra 2.0 checks a time exactly on a frame boundary.
    for (int i = frames_in_clip - 1; i >= 0; i -= 3) times.push_back(i / 10.0 + 0.05), expected.push_back(i);
    times.push_back(2.0), expected.push_back(20);
    for (const char* muxer : {"mp4mux", "qtmux", "matroskamux", "avimux"})
        for (int gop : {1, 7, 60}) {
            const std::string encoder = "avenc_mpeg4 gop-size=" + std::to_string(gop) + " ! " + muxer;
            std::string path = dir.file("counter.video");
            media::make_counter_video(path, frames_in_clip, encoder);
            auto frames = extract_video_frame_at_timestamp(path, times);
            ASSERT_EQ(frames.size(), times.size()) << encoder;
            for (size_t i = 0; i < times.size(); ++i)
                EXPECT_EQ(media::counter_frame_of(frames[i]), expected[i]) << encoder << " at " << times[i];
        }
}

TEST(FrameExtraction, CorpusVideoGivesADifferentStillEveryTwoSeconds) {
    QAVO_REQUIRE_CORPUS();
    const std::string video = qavo::testing::corpus_file("media/docling_sample_10s_video.mp4");
    ASSERT_FALSE(video.empty());
    // Six times two seconds apart, the last at 9.9 just inside the 10-second clip. The set keeps
    // only distinct stills, so equal sizes mean no two grabs returned the same picture.
    auto frames = extract_video_frame_at_timestamp(video, {0, 2, 4, 6, 8, 9.9});
    std::set<std::string> distinct(frames.begin(), frames.end());
    EXPECT_EQ(distinct.size(), frames.size());
}

TEST(FrameExtraction, RefusesFramesOverThePixelLimitWithoutAllocatingThem) {
    // A motion-JPEG AVI whose pictures claim 65,000 x 65,000 gray pixels: a decoder that trusts
    // the header would ask for 4.2 GB in one block.
    TempDir dir;
    std::string avi = dir.file("huge.avi");
    media::gst_launch("videotestsrc num-buffers=3 ! video/x-raw,format=GRAY8,width=16,height=16,framerate=5/1 ! jpegenc ! "
                      "avimux ! filesink location=" + avi);
    std::string bytes = fs::read_file(avi);
    // Each hit on the 0xFF 0xC0 frame header gets 0xFDE8 written into the two-byte fields at
    // offsets 5 to 6 and 7 to 8. Searching again from at + 2 patches every picture's header, not
    // just the first.
    for (size_t at = bytes.find("\xFF\xC0"); at != std::string::npos; at = bytes.find("\xFF\xC0", at + 2)) {
        bytes[at + 5] = bytes[at + 7] = static_cast<char>(0xFD);
        bytes[at + 6] = bytes[at + 8] = static_cast<char>(0xE8);  // 65000 = 0xFDE8
    }
    fs::atomic_write(avi, bytes);
    try {
        extract_video_frame_at_timestamp(avi, {0.0});
        ADD_FAILURE() << "a 65000 x 65000 frame was decoded";
    } catch (const qavo_vodoziv::utils::MediaLimitError& e) {
        EXPECT_NE(e.message().find("65000 x 65000"), std::string::npos) << e.message();
        EXPECT_NE(e.message().find("max_pixels="), std::string::npos) << e.message();
    }
}

TEST(FrameExtraction, PathsWithUriCharactersOpenTheRightFile) {
    TempDir dir;
    // The name holds spaces, '#', '%' and '?'. If the path were turned into a URI unescaped, '#'
    // would cut it off at "a ", so the decoy file of that name would be opened and give no frame.
    std::string odd = dir.file("a #1 100% sure?.ogg");
    fs::atomic_write(odd, fs::read_file(videos().with_audio));
    fs::atomic_write(dir.file("a "), "decoy");
    EXPECT_EQ(extract_video_frame_at_timestamp(odd, {1.0}).size(), 1u);
}

// The cases show the order of checks. The format comes first, so a missing file with "gif" reports
// the format. File existence comes next, ahead of the timestamps, so -1.0 on a missing file
// reports not found. Then the timestamps are checked. "Png" is accepted in any case, and NaN and
// infinity get their own message apart from negatives.
TEST(FrameExtraction, RejectsBadArgumentsBeforeAnyPipeline) {
    TempDir dir;
    struct Case {
        std::string path;
        std::vector<double> times;
        std::string format;
        std::string message;
    } cases[] = {
        {"missing.ogg", {1.0}, "gif", "Unsupported output format: gif. Supported formats: ['PNG', 'JPEG', 'JPG']"},
        {"missing.ogg", {-1.0}, "png", "Video file not found: missing.ogg"},
        {dir.path(), {1.0}, "PNG", "Video file not found: " + dir.path()},
        {"", {1.0}, "PNG", "Video file not found: "},
        {videos().with_audio, {1.0, -0.5}, "Png", "Timestamps must be non-negative"},
        {videos().with_audio, {NAN}, "PNG", "Timestamps must be finite numbers"},
        {videos().with_audio, {INFINITY}, "PNG", "Timestamps must be finite numbers"},
    };
    for (const auto& c : cases) {
        try {
            extract_video_frame_at_timestamp(c.path, c.times, c.format);
            ADD_FAILURE() << c.message;
        } catch (const qavo::support::ValueError& e) {
            EXPECT_EQ(e.message(), c.message);
        }
    }
}

// The error names the element that stopped and why, by the element's kind (the same however
// many pipelines the process made before).
TEST(FrameExtraction, FailsAsAWholeOnUnreadableVideo) {
    TempDir dir;
    fs::atomic_write(dir.file("fake.mp4"), "not a video at all");
    fs::atomic_write(dir.file("empty.mp4"), "");
    // The clip with its picture stream's set-up headers (after its first pages) zeroed.
    std::string clip = fs::read_file(videos().with_audio);
    clip.replace(200, 2000, std::string(2000, '\0'));
    fs::atomic_write(dir.file("headless.ogg"), clip);
    const struct {
        const char* name;
        const char* element;
    } cases[] = {{"fake.mp4", "(typefind"}, {"empty.mp4", "(typefind: "}, {"headless.ogg", "(theoradec: "}};
    for (const auto& c : cases) {
        std::string first;
        // The second round on the same file must give the identical message, so the element is
        // named by its kind and not by anything that changes from one pipeline to the next.
        for (int round = 0; round < 2; ++round) {
            try {
                extract_video_frame_at_timestamp(dir.file(c.name), {1.0});
                ADD_FAILURE() << c.name << " gave a frame";
            } catch (const qavo::support::RuntimeError& e) {
                EXPECT_EQ(e.message().rfind("GStreamer state change failed: ", 0), 0u) << e.message();
                EXPECT_NE(e.message().find(c.element), std::string::npos) << e.message();
                if (round == 0) first = e.message();
                else EXPECT_EQ(e.message(), first);
            }
        }
    }
}

// The default conversion is 16 kHz, mono, 16-bit PCM WAV. Six seconds give about 96000 samples
// (±3200 allowed), and the peak is scaled to 0.95 × 32767 ≈ 31129 (±40).
TEST(AudioExtraction, DecodesResamplesAndNormalisesToSixteenKilohertzWav) {
    std::string wav = convert_video_to_audio_bytes(videos().with_audio);
    WavInfo w = read_wav(wav);
    EXPECT_EQ(w.rate, 16000);
    EXPECT_EQ(w.channels, 1);
    EXPECT_EQ(w.format, SF_FORMAT_WAV | SF_FORMAT_PCM_16);
    EXPECT_NEAR(double(w.samples.size()), 6 * 16000, 16000 * 0.2);
    int peak = 0;
    for (short s : w.samples) peak = std::max(peak, std::abs(int(s)));
    EXPECT_NEAR(peak, 0.95 * 32767, 40);

    // The raw decode keeps the track's 44.1 kHz. Converting with no target rate, false as the
    // third argument and FLAC must keep that rate and the same sample count, and each checked
    // sample must equal the decoded float × 32768, rounded.
    DecodedAudio decoded = _extract_audio_with_gstreamer(videos().with_audio);
    EXPECT_EQ(decoded.sample_rate, 44100);
    std::string native = convert_video_to_audio_bytes(videos().with_audio, std::nullopt, false, "flac");
    WavInfo f = read_wav(native);
    EXPECT_EQ(f.rate, 44100);
    EXPECT_EQ(f.format, SF_FORMAT_FLAC | SF_FORMAT_PCM_16);
    ASSERT_EQ(f.samples.size(), decoded.samples.size());
    // A stride of 997 spot-checks positions spread over the whole track without comparing every
    // sample.
    for (size_t i = 0; i < f.samples.size(); i += 997) EXPECT_EQ(f.samples[i], std::lround(decoded.samples[i] * 32768.0f));
}

// Each failure has its own type. A missing file throws FileNotFoundError. Unparseable content
// throws VideoConversionError whose message starts with the path and the pipeline error. A clip
// with no sound track and a WAV with zero samples both throw ValueError with the same message, so
// an empty track counts as no audio.
TEST(AudioExtraction, ReportsEachFailureWithItsOwnError) {
    TempDir dir;
    fs::atomic_write(dir.file("fake.mp4"), "plain text named like a video");
    fs::atomic_write(dir.file("empty.mp4"), "");
    EXPECT_THROW(convert_video_to_audio_bytes(dir.file("missing.mp4")), qavo::support::FileNotFoundError);
    for (const char* name : {"fake.mp4", "empty.mp4"}) {
        try {
            convert_video_to_audio_bytes(dir.file(name));
            ADD_FAILURE() << name;
        } catch (const qavo_vodoziv::loader::exception::VideoConversionError& e) {
            EXPECT_EQ(e.message().rfind("Video to audio conversion failed for '" + dir.file(name) + "': GStreamer pipeline error: ", 0), 0u)
                << e.message();
        }
    }
    // num-buffers=0 gives a WAV file with a header and no samples.
    media::gst_launch("audiotestsrc num-buffers=0 ! wavenc ! filesink location=" + dir.file("zero.wav"));
    for (const std::string& path : {videos().silent_video, dir.file("zero.wav")}) {
        try {
            convert_video_to_audio_bytes(path);
            ADD_FAILURE() << path;
        } catch (const qavo::support::ValueError& e) {
            EXPECT_EQ(e.message(), "No audio stream found in the video file") << path;
        }
    }
}

TEST(AudioExtraction, DecodedSamplesAreBoundedByTheLimit) {
    // Six seconds at 44.1 kHz decode to 264,600 samples: a bound of 100,000 stops the decode.
    try {
        convert_video_to_audio_bytes(videos().with_audio, DEFAULT_SAMPLE_RATE, true, "WAV", std::nullopt, 100000);
        ADD_FAILURE() << "the sound track was decoded past its bound";
    } catch (const qavo_vodoziv::utils::MediaLimitError& e) {
        EXPECT_NE(e.message().find("decodes to more than 100000 samples (limit max_audio_samples=100000;"),
                  std::string::npos)
            << e.message();
    }
    // 300000 is above the 264,600 decoded samples, so the same call with the higher bound returns
    // audio.
    EXPECT_FALSE(convert_video_to_audio_bytes(videos().with_audio, DEFAULT_SAMPLE_RATE, true, "WAV", std::nullopt, 300000).empty());
}

TEST(AudioExtraction, PathIsAPropertyNotPartOfAPipelineText) {
    TempDir dir;
    // A quote, a backslash and "! fakesink" in the name would break or rewrite a textual pipeline
    // description if the path were pasted into one. The file must still convert to a 16 kHz WAV.
    std::string odd = dir.file("quote\" back\\slash ! fakesink.ogg");
    fs::atomic_write(odd, fs::read_file(videos().with_audio));
    EXPECT_EQ(read_wav(convert_video_to_audio_bytes(odd)).rate, 16000);
}

TEST(AudioExtraction, LoadsTheCorpusRecordings) {
    QAVO_REQUIRE_CORPUS();
    // The list includes an mp3 and a wav, so conversion accepts sound-only files even though
    // is_supported_video_file rejects the mp3. Missing corpus files are skipped, and more than
    // 8000 samples means over half a second at 16 kHz.
    for (const char* name : {"media/docling_sample_10s_video.mp4", "media/docling_sample_10s.mp3", "media/docling_silent_1s.wav"}) {
        std::string path = qavo::testing::corpus_file(name);
        if (path.empty()) continue;
        WavInfo w = read_wav(convert_video_to_audio_bytes(path));
        EXPECT_EQ(w.rate, 16000) << name;
        EXPECT_GT(w.samples.size(), 8000u) << name;
    }
}

// The largest absolute sample is scaled to 0.95. In {-1, 0.5, 0.25} the peak is 1, so -1 becomes
// -0.95. In {0.1, -0.05} the peak is 0.1, a gain of 9.5, so 0.1 becomes 0.95. All-zero input stays
// zero instead of being divided by a zero peak, and false as the second argument returns the input
// unchanged.
TEST(Normalisation, ScalesThePeakToNinetyFivePercentAndKeepsSilence) {
    auto loud = _normalize_audio({-1.0f, 0.5f, 0.25f});
    EXPECT_FLOAT_EQ(loud[0], -0.95f);
    auto quiet = _normalize_audio({0.1f, -0.05f});
    EXPECT_FLOAT_EQ(quiet[0], 0.95f);
    EXPECT_EQ(_normalize_audio({0.0f, 0.0f}), (std::vector<float>{0.0f, 0.0f}));
    EXPECT_EQ(_normalize_audio({-1.0f, 0.5f}, false), (std::vector<float>{-1.0f, 0.5f}));
}

// Gives two lowercase digits per byte, high nibble first, the same form numpy's tobytes().hex()
// prints, so results from both sides compare as text.
std::string to_hex(const std::string& bytes) {
    static const char* digits = "0123456789abcdef";
    std::string hex;
    for (unsigned char c : bytes) {
        hex.push_back(digits[c >> 4]);
        hex.push_back(digits[c & 15]);
    }
    return hex;
}

std::string floats_hex(const std::vector<float>& v) {
    // The floats' in-memory bytes are used as they stand, so byte order is the host's.
    // np.frombuffer with float32 reads the same machine's order in the child process.
    return to_hex(std::string(reinterpret_cast<const char*>(v.data()), v.size() * sizeof(float)));
}

std::vector<float> floats_from_hex(const std::string& hex) {
    std::string bytes;
    // Reads two hex digits at a time, so an odd trailing digit is ignored. Leftover bytes short of
    // a whole float are dropped by the division by 4.
    for (size_t i = 0; i + 1 < hex.size(); i += 2) bytes.push_back(static_cast<char>(std::stoi(hex.substr(i, 2), nullptr, 16)));
    std::vector<float> v(bytes.size() / 4);
    std::memcpy(v.data(), bytes.data(), v.size() * 4);
    return v;
}

// For each common source rate, a random signal of rate / 4 + 17 samples (e.g. 2017 at 8 kHz) is
// resampled to 16 kHz both by scipy's resample_poly in a child process and by _resample_audio.
// Lengths must match and every sample must agree within 2e-6. Fixed seeds keep the inputs the same
// on every run.
TEST(Resampling, EqualsScipyResamplePolyOnRandomSignals) {
    std::mt19937 rng(7);
    std::uniform_real_distribution<float> dist(-1.0f, 1.0f);
    const int rates[] = {8000, 11025, 22050, 24000, 32000, 44100, 48000};
    for (int rate : rates) {
        std::vector<float> x(rate / 4 + 17);
        for (auto& v : x) v = dist(rng);
        std::string out = qavo::testing::run_python(
            "import sys, numpy as np\nfrom scipy.signal import resample_poly\n"
            "x = np.frombuffer(bytes.fromhex(sys.stdin.read()), dtype=np.float32)\n"
            "print(resample_poly(x, 16000, " + std::to_string(rate) + ").astype(np.float32).tobytes().hex())\n",
            floats_hex(x));
        while (!out.empty() && (out.back() == '\n' || out.back() == '\r')) out.pop_back();
        std::vector<float> expected = floats_from_hex(out);
        std::vector<float> got = _resample_audio(x, rate, 16000);
        ASSERT_EQ(got.size(), expected.size()) << rate;
        float worst = 0;
        for (size_t i = 0; i < got.size(); ++i) worst = std::max(worst, std::fabs(got[i] - expected[i]));
        EXPECT_LE(worst, 2e-6f) << rate;
    }
}

TEST(Encoding, EqualsSoundfileBytesAndReportsBadNames) {
    std::mt19937 rng(3);
    std::uniform_real_distribution<float> dist(-1.0f, 1.0f);
    std::vector<float> x(4000);
    for (auto& v : x) v = dist(rng);
    // Each pair is split at the comma into format and subtype. audio_to_bytes must produce the
    // same bytes soundfile writes for the same samples, and the lowercase "flac" shows format
    // names are accepted in any case.
    for (const char* pair : {"WAV,PCM_16", "flac,PCM_24", "WAV,FLOAT"}) {
        std::string p = pair;
        std::string fmt = p.substr(0, p.find(',')), sub = p.substr(p.find(',') + 1);
        std::string expected = qavo::testing::run_python(
            "import io, sys, numpy as np, soundfile as sf\n"
            "x = np.frombuffer(bytes.fromhex(sys.stdin.read()), dtype=np.float32)\n"
            "b = io.BytesIO(); sf.write(b, x, 16000, format='" + fmt + "', subtype='" + sub + "')\n"
            "print(b.getvalue().hex())\n",
            floats_hex(x));
        while (!expected.empty() && expected.back() == '\n') expected.pop_back();
        std::string got = to_hex(audio_to_bytes(x, 16000, fmt, sub));
        // A float WAV's PEAK chunk holds the time it was written: the two files may be written
        // either side of a second, so that field is left out of the comparison.
        auto without_time = [](std::string hex) {
            const size_t at = hex.find(to_hex("PEAK"));
            // at % 2 == 0 keeps the match on a byte boundary of the hex text. The 8 hex digits at
            // offset 24 are the 4 bytes 12 bytes after the chunk name. at + 32 checks those 16
            // bytes exist before replacing.
            if (at != std::string::npos && at % 2 == 0 && at + 32 <= hex.size()) hex.replace(at + 24, 8, "00000000");
            return hex;
        };
        EXPECT_EQ(without_time(got), without_time(expected)) << pair;
    }
    // The error messages quote soundfile's own lists, so the three printed lines give the exact
    // text expected: all formats, all subtypes, and the WAV subtypes.
    std::string names = qavo::testing::run_python(
        "import soundfile as sf\n"
        "print(list(sf.available_formats().keys()))\nprint(list(sf.available_subtypes().keys()))\n"
        "print(sf.available_subtypes('WAV'))\n");
    std::vector<std::string> lines;
    // Splits at each '\n'. A final line with no newline would be lost, but print ends every line
    // with one.
    for (size_t at = 0, nl; (nl = names.find('\n', at)) != std::string::npos; at = nl + 1) lines.push_back(names.substr(at, nl - at));
    ASSERT_EQ(lines.size(), 3u);
    struct Case {
        std::string format;
        std::optional<std::string> subtype;
        std::string message;
    } cases[] = {
        {"xyz", std::nullopt, "Unsupported audio format: XYZ. Available formats: " + lines[0]},
        {"wav", "pcm_16", "Unsupported audio subtype: pcm_16. Available subtypes: " + lines[1]},
        {"RAW", std::nullopt, "Unsupported audio subtype: None. Available subtypes: " + lines[1]},
        {"Wav", "VORBIS", "Incompatible format-subtype combination: WAV with VORBIS. Compatible subtypes for WAV: " + lines[2]},
    };
    // The messages show format names are upper-cased ("xyz" becomes XYZ, "Wav" becomes WAV) while
    // subtypes are matched as given, so "pcm_16" is refused. RAW with no subtype reports None, and
    // a valid WAV with an incompatible subtype lists WAV's own subtypes.
    for (const auto& c : cases) {
        try {
            audio_to_bytes(x, 16000, c.format, c.subtype);
            ADD_FAILURE() << c.message;
        } catch (const qavo::support::ValueError& e) {
            EXPECT_EQ(e.message(), c.message);
        }
    }
}

}  // namespace
