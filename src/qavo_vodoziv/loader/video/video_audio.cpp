// The sound track of a video: decoded by a GStreamer pipeline to mono 16-bit samples, bounded
// in length, resampled and normalised, then encoded as one audio file.
#include <gst/app/gstappsink.h>
#include <gst/gst.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cmath>
#include <cstring>
#include <new>
#include <optional>

#include "qavo_vodoziv/loader/exception/loader_exceptions.hpp"
#include "qavo_vodoziv/loader/video/detail/gstreamer.hpp"
#include "qavo_vodoziv/loader/video/resample.hpp"
#include "qavo_vodoziv/loader/video/video_loader_utils.hpp"
#include "qavo_vodoziv/utils/media_limits.hpp"
#include "support/core/errors.hpp"
#include "support/system/fs.hpp"

namespace qavo_vodoziv::loader::video {

using qavo::support::ValueError;
using exception::VideoConversionError;
using namespace detail;

namespace {

/// Decoders and parsers of pictures and subtitles are not plugged: their streams are exposed
/// undecoded and thrown away, so only the sound is decoded.
gint on_autoplug_select(GstElement*, GstPad*, GstCaps*, GstElementFactory* factory, gpointer) {
    const gchar* klass = gst_element_factory_get_metadata(factory, GST_ELEMENT_METADATA_KLASS);
    std::string k = klass ? klass : "";
    if (k.find("Demux") != std::string::npos) return kAutoplugTry;
    if (k.find("Video") != std::string::npos || k.find("Image") != std::string::npos ||
        k.find("Subtitle") != std::string::npos)
        return kAutoplugExpose;
    return kAutoplugTry;
}

struct AudioGraph {
    GstElement* pipeline;
    GstElement* convert;
    std::atomic<bool> audio_linked{false};
    std::atomic<bool> no_more_pads{false};
};

void on_no_more_pads(GstElement*, gpointer user) { static_cast<AudioGraph*>(user)->no_more_pads = true; }

void on_pad_added(GstElement*, GstPad* pad, gpointer user) {
    auto* graph = static_cast<AudioGraph*>(user);
    GstCaps* caps = gst_pad_get_current_caps(pad);
    if (caps == nullptr) caps = gst_pad_query_caps(pad, nullptr);
    std::string name = caps && gst_caps_get_size(caps) > 0 ? gst_structure_get_name(gst_caps_get_structure(caps, 0)) : "";
    if (caps) gst_caps_unref(caps);
    if (name.rfind("audio/x-raw", 0) == 0) {
        GstPtr<GstPad> sinkpad(gst_element_get_static_pad(graph->convert, "sink"));
        if (!gst_pad_is_linked(sinkpad.get()) && gst_pad_link(pad, sinkpad.get()) == GST_PAD_LINK_OK) {
            graph->audio_linked = true;
            return;
        }
    }
    // Every other stream (pictures, further sound tracks) ends in a sink that discards it.
    link_to_discard(graph->pipeline, pad);
}

GstElement* make_element(const char* factory, const char* name, const std::string& video_path) {
    GstElement* e = gst_element_factory_make(factory, name);
    if (e == nullptr)
        throw VideoConversionError(video_path, std::string("Failed to create GStreamer pipeline: no element \"") + factory + "\"");
    return e;
}

/// The decoding pipeline of one extraction: filesrc ! decodebin ! audioconvert !
/// audio/x-raw,format=S16LE,channels=1 ! appsink, the decoder's first sound stream linked to the
/// converter as it appears and every other stream discarded.
class AudioPipeline {
public:
    explicit AudioPipeline(const std::string& video_path)
        : owner_(GST_ELEMENT(gst_object_ref_sink(gst_pipeline_new("audio-extraction")))) {
        GstElement* src = add("filesrc", "source", video_path);
        g_object_set(src, "location", video_path.c_str(), nullptr);
        GstElement* decode = add("decodebin", "decode", video_path);
        GstElement* convert = add("audioconvert", "convert", video_path);
        GstElement* filter = add("capsfilter", "format", video_path);
        sink_ = add("appsink", "sink", video_path);

        GstCaps* caps = gst_caps_from_string("audio/x-raw,format=S16LE,channels=1");
        g_object_set(filter, "caps", caps, nullptr);
        gst_caps_unref(caps);
        g_object_set(sink_, "sync", FALSE, "max-buffers", guint(GSTREAMER_MAX_BUFFERS), "drop", FALSE, "emit-signals",
                     FALSE, nullptr);
        if (!gst_element_link(src, decode) || !gst_element_link_many(convert, filter, sink_, nullptr))
            throw VideoConversionError(video_path, "Failed to create GStreamer pipeline: elements cannot be linked");
        graph_.pipeline = owner_.get();
        graph_.convert = convert;
        g_signal_connect(decode, "no-more-pads", G_CALLBACK(on_no_more_pads), &graph_);
        g_signal_connect(decode, "autoplug-select", G_CALLBACK(on_autoplug_select), nullptr);
        g_signal_connect(decode, "pad-added", G_CALLBACK(on_pad_added), &graph_);
    }
    AudioPipeline(const AudioPipeline&) = delete;
    AudioPipeline& operator=(const AudioPipeline&) = delete;

    GstElement* get() const { return owner_.get(); }
    GstAppSink* sink() const { return GST_APP_SINK(sink_); }
    /// Every stream was exposed and none is sound: nothing will ever reach the sink.
    bool soundless() const { return graph_.no_more_pads && !graph_.audio_linked; }

private:
    GstElement* add(const char* factory, const char* name, const std::string& video_path) {
        GstElement* e = make_element(factory, name, video_path);
        gst_bin_add(GST_BIN(owner_.get()), e);
        return e;
    }

    AudioGraph graph_;  // outlives the pipeline, whose callbacks point at it
    PipelineOwner owner_;
    GstElement* sink_ = nullptr;
};

/// What the pull loop gathered: the samples, their rate (read from the first sample's caps that
/// tell it), whether any buffer came, and the error the bus reported.
struct PulledAudio {
    DecodedAudio audio;
    std::optional<int> rate;
    bool any_buffer = false;
    std::optional<std::string> error;
};

void note_sample_rate(GstSample* sample, std::optional<int>& rate) {
    if (rate) return;
    if (GstCaps* sc = gst_sample_get_caps(sample); sc && gst_caps_get_size(sc) > 0) {
        gint r = 0;
        if (gst_structure_get_int(gst_caps_get_structure(sc, 0), "rate", &r)) {
            rate = r;
            video_logger()->debug("Detected sample rate: " + std::to_string(r) + " Hz");
        }
    }
}

/// Appends the 16-bit samples of `mapped` as floats. A few kilobytes of compressed silence can
/// claim hours of sound: the decoded length is bounded by `sample_limit` before it is stored.
void append_samples(const AudioPipeline& pipeline, const std::string& video_path, const MappedBuffer& mapped,
                    long long sample_limit, std::vector<float>& samples) {
    size_t n = mapped.size() / 2;
    if (static_cast<long long>(samples.size() + n) > sample_limit) {
        gst_element_set_state(pipeline.get(), GST_STATE_NULL);
        qavo_vodoziv::utils::throw_media_limit(
            video_path, "its sound track decodes to more than " + std::to_string(sample_limit) + " samples",
            "max_audio_samples", sample_limit);
    }
    size_t at = samples.size();
    samples.resize(at + n);
    for (size_t i = 0; i < n; ++i) {
        gint16 v;
        std::memcpy(&v, mapped.data() + 2 * i, 2);
        samples[at + i] = static_cast<float>(v) / static_cast<float>(INT16_TO_FLOAT_DIVISOR);
    }
}

using Clock = std::chrono::steady_clock;

/// Raises VideoConversionError for a pipeline that has run too long in all, made no progress
/// for too long, or never started playing and gave nothing.
void check_progress(const AudioPipeline& pipeline, const std::string& video_path, Clock::time_point started,
                    Clock::time_point last_progress, bool any_buffer) {
    auto now = Clock::now();
    if (std::chrono::duration<double>(now - started).count() > AUDIO_EXTRACTION_TIMEOUT_SEC ||
        std::chrono::duration<double>(now - last_progress).count() > AUDIO_EXTRACTION_STALL_SEC)
        throw VideoConversionError(video_path, "GStreamer pipeline timed out");
    // A demuxer whose read was refused (a chunk far past the allocation bound) can pause
    // without a word: a pipeline that never started playing and gave nothing has stalled.
    if (!any_buffer && std::chrono::duration<double>(now - started).count() > AUDIO_EXTRACTION_START_SEC) {
        GstState state = GST_STATE_NULL;
        gst_element_get_state(pipeline.get(), &state, nullptr, 0);
        if (state != GST_STATE_PLAYING)
            throw VideoConversionError(video_path, "GStreamer pipeline stalled before any sound was decoded");
    }
}

/// Pulls samples from a playing pipeline until the end of the stream, an error on the bus, or a
/// stream without sound.
PulledAudio pull_audio(const AudioPipeline& pipeline, const std::string& video_path, long long sample_limit) {
    GstPtr<GstBus> bus(gst_element_get_bus(pipeline.get()));
    PulledAudio out;
    const auto started = Clock::now();
    auto last_progress = started;
    while (true) {
        SamplePtr sample(gst_app_sink_try_pull_sample(pipeline.sink(), 50 * GST_MSECOND));
        if (sample) {
            last_progress = Clock::now();
            note_sample_rate(sample.get(), out.rate);
            MappedBuffer mapped(gst_sample_get_buffer(sample.get()));
            if (!mapped.ok()) {
                video_logger()->warning("Failed to map GStreamer buffer - audio sample may be incomplete");
                continue;
            }
            out.any_buffer = true;
            append_samples(pipeline, video_path, mapped, sample_limit, out.audio.samples);
        }
        MessagePtr msg(gst_bus_pop_filtered(bus.get(), GstMessageType(GST_MESSAGE_ERROR | GST_MESSAGE_EOS)));
        if (msg) {
            if (GST_MESSAGE_TYPE(msg.get()) == GST_MESSAGE_ERROR) out.error = error_text(msg.get());
            break;
        }
        if (!sample && gst_app_sink_is_eos(pipeline.sink())) break;
        if (!sample && pipeline.soundless()) break;
        check_progress(pipeline, video_path, started, last_progress, out.any_buffer);
    }
    return out;
}

}  // namespace

DecodedAudio _extract_audio_with_gstreamer(const std::string& video_path, std::optional<long long> max_samples) {
    const long long sample_limit = max_samples.value_or(qavo_vodoziv::utils::default_media_limits().max_audio_samples);
    video_logger()->debug("Creating GStreamer pipeline: filesrc location=" + video_path +
                          " ! decodebin ! audioconvert ! audio/x-raw,format=S16LE,channels=1 ! appsink name=sink "
                          "sync=false max-buffers=" + std::to_string(GSTREAMER_MAX_BUFFERS) + " drop=false");
    AudioPipeline pipeline(video_path);

    video_logger()->debug("Starting GStreamer pipeline");
    if (gst_element_set_state(pipeline.get(), GST_STATE_PLAYING) == GST_STATE_CHANGE_FAILURE)
        throw VideoConversionError(video_path, "Failed to start GStreamer pipeline");

    PulledAudio pulled = pull_audio(pipeline, video_path, sample_limit);
    gst_element_set_state(pipeline.get(), GST_STATE_NULL);
    if (pulled.error) throw VideoConversionError(video_path, "GStreamer pipeline error: " + *pulled.error);
    if (!pulled.any_buffer) throw ValueError("No audio stream found in the video file");
    if (!pulled.rate) throw ValueError("Could not determine sample rate from audio stream");

    DecodedAudio out = std::move(pulled.audio);
    out.sample_rate = *pulled.rate;
    video_logger()->debug("Extracted " + std::to_string(out.samples.size()) + " audio samples at " +
                          std::to_string(*pulled.rate) + " Hz");
    return out;
}

std::vector<float> _resample_audio(const std::vector<float>& audio_data, int original_rate, int target_rate) {
    if (original_rate == target_rate) return audio_data;
    return resample_poly(audio_data, target_rate, original_rate);
}

std::vector<float> _normalize_audio(std::vector<float> audio_data, bool normalize) {
    if (!normalize) return audio_data;
    float peak = 0.0f;
    for (float v : audio_data) peak = std::max(peak, std::fabs(v));
    if (peak > 0.0f) {
        const float factor = static_cast<float>(AUDIO_NORMALIZATION_FACTOR);
        for (float& v : audio_data) v = v / peak * factor;
    }
    return audio_data;
}

std::string convert_video_to_audio_bytes(const std::string& video_path, std::optional<int> target_sample_rate,
                                         bool normalize_audio, const std::string& audio_format,
                                         const std::optional<std::string>& audio_subtype,
                                         std::optional<long long> max_audio_samples) {
    _check_gstreamer_availability();
    if (!qavo::support::fs::exists(video_path))
        throw qavo::support::FileNotFoundError("Video file not found: " + video_path);
    try {
        DecodedAudio decoded = _extract_audio_with_gstreamer(video_path, max_audio_samples);
        if (decoded.samples.empty()) throw ValueError("No audio data found in the video file");
        int output_rate = target_sample_rate ? *target_sample_rate : decoded.sample_rate;
        std::vector<float> signal = std::move(decoded.samples);
        if (target_sample_rate && *target_sample_rate != decoded.sample_rate)
            signal = _resample_audio(signal, decoded.sample_rate, *target_sample_rate);
        signal = _normalize_audio(std::move(signal), normalize_audio);
        return audio_to_bytes(signal, output_rate, audio_format, audio_subtype);
    } catch (const VideoConversionError&) {
        throw;
    } catch (const std::bad_alloc&) {
        throw qavo_vodoziv::utils::MediaMemoryError("Cannot load '" + video_path + "': out of memory decoding its sound track");
    } catch (const ValueError&) {
        throw;
    } catch (const std::exception& e) {
        throw VideoConversionError(video_path, e.what());
    }
}

}  // namespace qavo_vodoziv::loader::video
