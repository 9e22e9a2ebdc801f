// Still frames of a video at given times, and its length: a frame pipeline per video that seeks
// accurately to each time, or reads the pictures in order when their timestamps cannot be told apart.
#include <gst/app/gstappsink.h>
#include <gst/app/gstappsrc.h>
#include <gst/gst.h>

#include <algorithm>
#include <atomic>
#include <cmath>
#include <map>
#include <memory>
#include <mutex>
#include <optional>

#include "qavo_vodoziv/loader/video/detail/decode_guards.hpp"
#include "qavo_vodoziv/loader/video/detail/gstreamer.hpp"
#include "qavo_vodoziv/loader/video/detail/mpeg4_stream_clock.hpp"
#include "qavo_vodoziv/loader/video/video_loader_utils.hpp"
#include "qavo_vodoziv/utils/media_limits.hpp"
#include "support/core/errors.hpp"
#include "support/json/pyjson.hpp"
#include "support/system/fs.hpp"

namespace qavo_vodoziv::loader::video {

using qavo::support::RuntimeError;
using qavo::support::ValueError;
using namespace detail;

namespace {

const std::vector<std::pair<std::string, std::string>> kFormatToEncoder = {
    {"PNG", "pngenc"}, {"JPEG", "jpegenc"}, {"JPG", "jpegenc"}};

/// How long one state query waits for a preroll (a wait asks twice), and a pull for the next
/// picture, before the pipeline is taken for stalled. A preroll takes a fraction of a second, but
/// a machine busy with other work stretches it many times over: a wait cut short there went on
/// with a pipeline not yet prerolled, seeking into it, and answered for the same file what a
/// quiet machine never answers. So the bounds only end a pipeline that does not move at all.
constexpr int kStateWaitSeconds = 60;
constexpr GstClockTime kPictureWait = 120 * GST_SECOND;

std::string _validate_output_format(const std::string& output_format) {
    std::string upper = output_format;
    std::transform(upper.begin(), upper.end(), upper.begin(), [](unsigned char c) { return std::toupper(c); });
    for (const auto& [key, encoder] : kFormatToEncoder)
        if (key == upper) return encoder;
    throw ValueError("Unsupported output format: " + output_format + ". Supported formats: ['PNG', 'JPEG', 'JPG']");
}

/// Frame grabbing decodes only pictures: sound and subtitle decoders are not plugged (their
/// streams are exposed undecoded and thrown away), and no element is plugged for a stream
/// whose picture is over the pixel limit.
gint on_frame_autoplug_select(GstElement*, GstPad*, GstCaps* caps, GstElementFactory* factory, gpointer user) {
    if (static_cast<PictureGuard*>(user)->refuses(caps)) return kAutoplugSkip;
    const gchar* klass = gst_element_factory_get_metadata(factory, GST_ELEMENT_METADATA_KLASS);
    std::string k = klass ? klass : "";
    if (k.find("Demux") != std::string::npos) return kAutoplugTry;
    if (k.find("Audio") != std::string::npos || k.find("Subtitle") != std::string::npos) return kAutoplugExpose;
    return kAutoplugTry;
}

/// One decoded picture encoded as an image by `encoder` ("pngenc", "jpegenc").
std::string encode_picture(GstSample* picture, const std::string& encoder) {
    GError* err = nullptr;
    const std::string desc = "appsrc name=src ! videoconvert ! " + encoder + " ! appsink name=sink sync=false";
    GstElement* built = gst_parse_launch(desc.c_str(), &err);
    if (err != nullptr) {
        std::string why = err->message;
        g_clear_error(&err);
        if (built) gst_object_unref(gst_object_ref_sink(built));
        throw RuntimeError("Failed to create video sink bin: " + why);
    }
    PipelineOwner pipeline(GST_ELEMENT(gst_object_ref_sink(built)));
    GstPtr<GstElement> src(gst_bin_get_by_name(GST_BIN(pipeline.get()), "src"));
    GstPtr<GstElement> sink(gst_bin_get_by_name(GST_BIN(pipeline.get()), "sink"));
    g_object_set(src.get(), "caps", gst_sample_get_caps(picture), "format", GST_FORMAT_TIME, nullptr);
    gst_element_set_state(pipeline.get(), GST_STATE_PLAYING);
    gst_app_src_push_buffer(GST_APP_SRC(src.get()), gst_buffer_ref(gst_sample_get_buffer(picture)));
    gst_app_src_end_of_stream(GST_APP_SRC(src.get()));
    SamplePtr encoded(gst_app_sink_try_pull_sample(GST_APP_SINK(sink.get()), kPictureWait));
    if (!encoded) throw RuntimeError("Failed to encode a video frame with " + encoder);
    MappedBuffer mapped(gst_sample_get_buffer(encoded.get()));
    if (!mapped.ok()) throw RuntimeError("Failed to map buffer");
    return std::string(reinterpret_cast<const char*>(mapped.data()), mapped.size());
}

/// The file's first picture stream decoded, through a converter and an image encoder, into an
/// app sink: filesrc ! decodebin ! videoconvert ! <encoder> ! appsink. Every time is reached by
/// an accurate flushing seek, so the frame delivered is the one shown at that time (decoded
/// forward from the key frame before it), not the key frame itself.
class FramePipeline {
public:
    /// `encoder` empty: the decoded pictures themselves reach the sink, every one of them
    /// (for a reading in order).
    FramePipeline(const std::string& video_path, const std::string& encoder, long long max_pixels) : path_(video_path) {
        install_capped_allocator();
        guard_.max_pixels = max_pixels;
        note_pixel_limit(max_pixels);
        GstElement* pipeline = gst_pipeline_new("frame-extraction");
        if (pipeline == nullptr) throw RuntimeError("Failed to create playbin element");
        pipeline_ = std::make_unique<PipelineOwner>(GST_ELEMENT(gst_object_ref_sink(pipeline)));
        GstElement* src = gst_element_factory_make("filesrc", "source");
        GstElement* decode = gst_element_factory_make("decodebin", "decode");
        if (src == nullptr || decode == nullptr) throw RuntimeError("Failed to create playbin element");
        g_object_set(src, "location", video_path.c_str(), nullptr);
        gst_bin_add_many(GST_BIN(pipeline), src, decode, nullptr);
        if (!gst_element_link(src, decode)) throw RuntimeError("Failed to create playbin element");

        GError* err = nullptr;
        std::string desc = encoder.empty()
                               ? std::string("appsink name=appsink sync=false max-buffers=4 drop=false")
                               : "videoconvert ! " + encoder + " ! appsink name=appsink sync=false max-buffers=1 drop=true";
        GstElement* bin = gst_parse_bin_from_description(desc.c_str(), TRUE, &err);
        if (err != nullptr) {
            std::string why = err->message;
            g_clear_error(&err);
            if (bin) gst_object_unref(gst_object_ref_sink(bin));
            throw RuntimeError("Failed to create video sink bin: " + why);
        }
        if (bin == nullptr) throw RuntimeError("Failed to create video sink bin: no bin");
        appsink_.reset(gst_bin_get_by_name(GST_BIN(bin), "appsink"));
        if (!appsink_) {
            gst_object_unref(gst_object_ref_sink(bin));
            throw RuntimeError("Failed to create appsink element");
        }
        gst_bin_add(GST_BIN(pipeline), bin);
        sink_bin_ = bin;
        g_signal_connect(decode, "element-added", G_CALLBACK(on_guarded_element_added), &guard_);
        g_signal_connect(decode, "element-added", G_CALLBACK(on_decoder_added), &clock_);
        g_signal_connect(decode, "autoplug-select", G_CALLBACK(on_frame_autoplug_select), &guard_);
        g_signal_connect(decode, "pad-added", G_CALLBACK(on_pad_added), this);
        g_signal_connect(decode, "no-more-pads", G_CALLBACK(on_no_more_pads), this);
        bus_.reset(gst_element_get_bus(pipeline));
    }

    GstElement* pipeline() const { return pipeline_->get(); }

    /// Waits for a state change (at most `timeout_sec`, once more when still under way), and
    /// raises at once for an error on the bus, a picture over the pixel limit or a file without
    /// a picture stream. An element's error ends the wait whether the pipeline has turned it
    /// into a failed state change yet or not: it otherwise waited out its time-out and answered
    /// "no frame" or the error by how the threads met.
    void wait_for_state(int timeout_sec = kStateWaitSeconds) {
        for (int round = 0; round < 2; ++round) {
            const GstClockTime step = 100 * GST_MSECOND;
            for (GstClockTime waited = 0; waited < GstClockTime(timeout_sec) * GST_SECOND; waited += step) {
                GstStateChangeReturn ret = gst_element_get_state(pipeline(), nullptr, nullptr, step);
                check_guards();
                if (ret == GST_STATE_CHANGE_SUCCESS || ret == GST_STATE_CHANGE_NO_PREROLL) return;
                if (ret == GST_STATE_CHANGE_ASYNC) {
                    if (MessagePtr msg(gst_bus_pop_filtered(bus_.get(), GST_MESSAGE_ERROR)); msg)
                        throw RuntimeError("GStreamer state change failed: " + error_text(msg.get()));
                }
                if (ret == GST_STATE_CHANGE_FAILURE) {
                    MessagePtr msg(gst_bus_timed_pop_filtered(bus_.get(), 100 * GST_MSECOND, GST_MESSAGE_ERROR));
                    check_guards();
                    if (msg) throw RuntimeError("GStreamer state change failed: " + error_text(msg.get()));
                    throw RuntimeError("Failed to change pipeline state");
                }
            }
        }
    }

    void preroll() {
        gst_element_set_state(pipeline(), GST_STATE_PAUSED);
        wait_for_state();
    }

    std::string frame_at(double ts) {
        gint64 position = static_cast<gint64>(ts * double(GST_SECOND));
        gst_element_seek_simple(pipeline(), GST_FORMAT_TIME,
                                GstSeekFlags(GST_SEEK_FLAG_FLUSH | GST_SEEK_FLAG_ACCURATE), position);
        wait_for_state();
        auto* sink = GST_APP_SINK(appsink_.get());
        SamplePtr sample(gst_app_sink_try_pull_preroll(sink, 2 * GST_SECOND));
        if (!sample) sample.reset(gst_app_sink_try_pull_sample(sink, 2 * GST_SECOND));
        check_guards();
        if (!sample) throw ValueError("No frame available at " + qavo::support::pyjson::float_repr(ts) + "s");
        MappedBuffer mapped(gst_sample_get_buffer(sample.get()));
        if (!mapped.ok()) throw RuntimeError("Failed to map buffer");
        return std::string(reinterpret_cast<const char*>(mapped.data()), mapped.size());
    }

    /// True when the picture stream is MPEG-4 Part 2 whose container timestamps do not tell its
    /// pictures apart: seeking by time cannot find them, and a reading in order must.
    bool timestamps_degenerate() { return clock_.timestamps_degenerate(); }

    /// Reads the pictures from the first one on, in display order, timed by the stream's own
    /// headers from its first picture (a pipeline built with no encoder, not yet started), and
    /// answers for each of `times` (ascending) the picture shown then, encoded by `encoder`. The
    /// last picture is shown for as long as the one before it was.
    std::vector<std::string> read_in_order(const std::vector<double>& times, const std::string& encoder) {
        {
            std::lock_guard<std::mutex> hold(clock_.lock);
            clock_.retime = true;
        }
        gst_element_set_state(pipeline(), GST_STATE_PLAYING);
        std::vector<std::string> out(times.size());
        size_t next = 0;
        SamplePtr shown;
        std::string shown_encoded;
        double shown_at = 0, gap = 0;
        std::optional<double> first;
        auto answer_before = [&](double end) {
            for (; next < times.size() && times[next] < end; ++next) {
                if (shown_encoded.empty()) shown_encoded = encode_picture(shown.get(), encoder);
                out[next] = shown_encoded;
            }
        };
        while (next < times.size()) {
            SamplePtr sample = pull_in_order();
            if (!sample) break;
            std::optional<double> t = clock_.take();
            if (!t) throw RuntimeError("The pictures of " + path_ + " carry no time to tell them apart");
            if (!first) first = *t;
            const double at = *t - *first;
            if (shown) {
                gap = at - shown_at;
                answer_before(at);
            }
            shown = std::move(sample);
            shown_encoded.clear();
            shown_at = at;
        }
        if (shown && gap > 0) answer_before(shown_at + gap);
        if (next < times.size())
            throw ValueError("No frame available at " + qavo::support::pyjson::float_repr(times[next]) + "s");
        return out;
    }

    double duration() {
        gint64 d = -1;
        if (!gst_element_query_duration(pipeline(), GST_FORMAT_TIME, &d) || d < 0)
            throw RuntimeError("The video's duration cannot be told");
        return double(d) / double(GST_SECOND);
    }

private:
    /// The next decoded picture of a playing pipeline, or null at the end of the stream; an
    /// error on the bus raises, and so does a stream that stalls.
    SamplePtr pull_in_order() {
        auto* sink = GST_APP_SINK(appsink_.get());
        for (GstClockTime waited = 0; waited < kPictureWait; waited += 100 * GST_MSECOND) {
            SamplePtr sample(gst_app_sink_try_pull_sample(sink, 100 * GST_MSECOND));
            check_guards();
            if (sample) return sample;
            if (gst_app_sink_is_eos(sink)) return nullptr;
            MessagePtr msg(gst_bus_pop_filtered(bus_.get(), GST_MESSAGE_ERROR));
            if (msg) throw RuntimeError("GStreamer failed reading " + path_ + ": " + error_text(msg.get()));
        }
        throw RuntimeError("GStreamer stalled reading " + path_);
    }

    static void on_pad_added(GstElement*, GstPad* pad, gpointer user) {
        auto* self = static_cast<FramePipeline*>(user);
        GstCaps* caps = gst_pad_get_current_caps(pad);
        if (caps == nullptr) caps = gst_pad_query_caps(pad, nullptr);
        std::string name = caps && gst_caps_get_size(caps) > 0 ? gst_structure_get_name(gst_caps_get_structure(caps, 0)) : "";
        if (caps) gst_caps_unref(caps);
        if (name.rfind("video/x-raw", 0) == 0 && !self->video_linked_) {
            GstPtr<GstPad> sinkpad(gst_element_get_static_pad(self->sink_bin_, "sink"));
            if (gst_pad_link(pad, sinkpad.get()) == GST_PAD_LINK_OK) {
                self->video_linked_ = true;
                return;
            }
        }
        link_to_discard(self->pipeline(), pad);
    }
    static void on_no_more_pads(GstElement*, gpointer user) { static_cast<FramePipeline*>(user)->no_more_pads_ = true; }

    void check_guards() {
        if (guard_.exceeded)
            qavo_vodoziv::utils::throw_media_limit(
                path_,
                "its video frames are " + std::to_string(guard_.width.load()) + " x " + std::to_string(guard_.height.load()) +
                    " pixels",
                "max_pixels", guard_.max_pixels);
        if (no_more_pads_ && !video_linked_) throw RuntimeError("GStreamer state change failed: no video stream in " + path_);
    }

    std::string path_;
    PictureGuard guard_;  // outlives the pipeline, whose callbacks point at it
    StreamClock clock_;   // the same
    std::atomic<bool> video_linked_{false};
    std::atomic<bool> no_more_pads_{false};
    std::unique_ptr<PipelineOwner> pipeline_;
    GstElement* sink_bin_ = nullptr;
    GstPtr<GstElement> appsink_;
    GstPtr<GstBus> bus_;
};

}  // namespace

std::vector<std::string> extract_video_frame_at_timestamp(const std::string& video_source,
                                                          const std::vector<double>& timestamps,
                                                          const std::string& output_format,
                                                          std::optional<long long> max_pixels) {
    _check_gstreamer_availability();
    std::string encoder = _validate_output_format(output_format);
    if (!qavo::support::fs::is_regular_file(video_source)) throw ValueError("Video file not found: " + video_source);
    for (double t : timestamps) {
        if (t < 0) throw ValueError("Timestamps must be non-negative");
        if (!std::isfinite(t)) throw ValueError("Timestamps must be finite numbers");
    }
    FramePipeline pipeline(video_source, encoder,
                           max_pixels.value_or(qavo_vodoziv::utils::default_media_limits().max_pixels));
    pipeline.preroll();
    std::map<double, std::vector<size_t>> positions;
    for (size_t i = 0; i < timestamps.size(); ++i) positions[timestamps[i]].push_back(i);
    std::vector<std::string> frames(timestamps.size());
    for (const auto& [ts, where] : positions) {
        std::string image;
        try {
            image = pipeline.frame_at(timestamps[where.front()]);
        } catch (const ValueError&) {
            if (!pipeline.timestamps_degenerate()) throw;
        }
        // MPEG-4 Part 2 whose container does not time its pictures (all at 0, or at no time):
        // every time is found by reading the pictures in order, timed by the stream itself.
        if (pipeline.timestamps_degenerate()) {
            std::vector<double> times;
            for (const auto& entry : positions) times.push_back(entry.first);
            FramePipeline in_order(video_source, "", max_pixels.value_or(qavo_vodoziv::utils::default_media_limits().max_pixels));
            std::vector<std::string> stills = in_order.read_in_order(times, encoder);
            size_t k = 0;
            for (const auto& entry : positions) {
                for (size_t i : entry.second) frames[i] = stills[k];
                ++k;
            }
            return frames;
        }
        for (size_t i : where) frames[i] = image;
    }
    return frames;
}

double video_duration(const std::string& video_source) {
    _check_gstreamer_availability();
    if (!qavo::support::fs::is_regular_file(video_source)) throw ValueError("Video file not found: " + video_source);
    FramePipeline pipeline(video_source, "pngenc", qavo_vodoziv::utils::default_media_limits().max_pixels);
    pipeline.preroll();
    return pipeline.duration();
}

}  // namespace qavo_vodoziv::loader::video
