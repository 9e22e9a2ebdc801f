// Video routines on GStreamer: the availability record, the file test, frame grabbing and the
// sound track extraction; encoding with libsndfile.
#include "qavo_vodoziv/loader/video/video_loader_utils.hpp"

#include <gst/app/gstappsink.h>
#include <gst/app/gstappsrc.h>
#include <gst/gst.h>
#include <sndfile.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <climits>
#include <cmath>
#include <cstring>
#include <functional>
#include <map>
#include <mutex>

#include "platform/qavo_core/logger.hpp"
#include "platform/qavo_multimodal/media_tools.hpp"
#include "qavo_vodoziv/loader/exception/loader_exceptions.hpp"
#include "qavo_vodoziv/loader/image/magic_mime.hpp"
#include "qavo_vodoziv/loader/video/mpeg4_timing_detail.hpp"
#include "qavo_vodoziv/loader/video/resample.hpp"
#include "qavo_vodoziv/utils/media_limits.hpp"
#include "support/errors.hpp"
#include "support/fs.hpp"
#include "support/pyfmt.hpp"
#include "support/pyjson.hpp"
#include "support/text.hpp"

namespace qavo_vodoziv::loader::video {

using qavo::support::ImportError;
using qavo::support::RuntimeError;
using qavo::support::ValueError;
using exception::VideoConversionError;

const std::set<std::string> SUPPORTED_VIDEO_MIME_TYPES = {
    "video/mp4",   "video/x-msvideo", "video/quicktime", "video/x-matroska", "video/webm",
    "video/x-flv", "video/x-ms-wmv",  "video/x-ms-asf",  "video/mpeg",       "video/mp2t",
    "video/3gpp",  "video/ogg",       "application/ogg"};

namespace {

const qavo::platform::qavo_core::LoggerPtr& logger() {
    static auto l = qavo::platform::qavo_core::LoggerManager().get_logger("qavo_vodoziv.loader.video.video_loader_utils");
    return l;
}

struct GstStart {
    bool available = false;
    std::optional<std::string> error;
};

const GstStart& gst_start() {
    static const GstStart state = [] {
        GstStart s;
        GError* err = nullptr;
        if (gst_init_check(nullptr, nullptr, &err)) {
            s.available = true;
        } else {
            s.error = err != nullptr ? err->message : "GStreamer could not be initialised";
            g_clear_error(&err);
            logger()->warning("GStreamer is not available on Windows. Video processing functionality will not work. ");
        }
        return s;
    }();
    return state;
}

// ---- small owners of GStreamer objects ---------------------------------------------------------

struct GstUnref {
    void operator()(gpointer p) const {
        if (p) gst_object_unref(p);
    }
};
template <class T>
using GstPtr = std::unique_ptr<T, GstUnref>;

struct MessageUnref {
    void operator()(GstMessage* m) const {
        if (m) gst_message_unref(m);
    }
};
using MessagePtr = std::unique_ptr<GstMessage, MessageUnref>;

struct SampleUnref {
    void operator()(GstSample* s) const {
        if (s) gst_sample_unref(s);
    }
};
using SamplePtr = std::unique_ptr<GstSample, SampleUnref>;

/// A pipeline that is set to NULL and released however its scope ends.
class PipelineOwner {
public:
    explicit PipelineOwner(GstElement* p) : p_(p) {}
    ~PipelineOwner() {
        if (p_) {
            gst_element_set_state(p_, GST_STATE_NULL);
            gst_object_unref(p_);
        }
    }
    PipelineOwner(const PipelineOwner&) = delete;
    PipelineOwner& operator=(const PipelineOwner&) = delete;
    GstElement* get() const { return p_; }

private:
    GstElement* p_;
};

std::string error_text(GstMessage* msg) {
    GError* err = nullptr;
    gchar* debug = nullptr;
    gst_message_parse_error(msg, &err, &debug);
    std::string text = err != nullptr ? err->message : "unknown error";
    g_clear_error(&err);
    g_free(debug);
    return text;
}

/// A buffer's bytes, mapped for reading while it lives.
class MappedBuffer {
public:
    explicit MappedBuffer(GstBuffer* b) : b_(b) { ok_ = b_ != nullptr && gst_buffer_map(b_, &info_, GST_MAP_READ); }
    ~MappedBuffer() {
        if (ok_) gst_buffer_unmap(b_, &info_);
    }
    MappedBuffer(const MappedBuffer&) = delete;
    MappedBuffer& operator=(const MappedBuffer&) = delete;
    bool ok() const { return ok_; }
    const guint8* data() const { return info_.data; }
    gsize size() const { return info_.size; }

private:
    GstBuffer* b_;
    GstMapInfo info_{};
    bool ok_ = false;
};

// ---- frames -------------------------------------------------------------------------------------

const std::vector<std::pair<std::string, std::string>> kFormatToEncoder = {
    {"PNG", "pngenc"}, {"JPEG", "jpegenc"}, {"JPG", "jpegenc"}};

std::string _validate_output_format(const std::string& output_format) {
    std::string upper = output_format;
    std::transform(upper.begin(), upper.end(), upper.begin(), [](unsigned char c) { return std::toupper(c); });
    for (const auto& [key, encoder] : kFormatToEncoder)
        if (key == upper) return encoder;
    throw ValueError("Unsupported output format: " + output_format + ". Supported formats: ['PNG', 'JPEG', 'JPG']");
}

// ---- decode guards ----------------------------------------------------------------------------

/// The process's default GStreamer allocator refuses a single block larger than eight bytes per
/// pixel of the largest pixel limit in force: a decoder that trusts a header claiming
/// 65,000 x 65,000 pixels then fails its allocation (an error on the bus) instead of aborting
/// the process in GLib's allocator. Everything else goes to the system allocator unchanged.
struct CappedAllocator {
    GstAllocator parent;
};
struct CappedAllocatorClass {
    GstAllocatorClass parent_class;
};

std::atomic<long long> g_largest_pixel_limit{0};
GstAllocator* g_system_allocator = nullptr;

long long allocation_cap() {
    long long pixels = std::max(g_largest_pixel_limit.load(), qavo_vodoziv::utils::default_media_limits().max_pixels);
    return pixels > (LLONG_MAX / 8) ? LLONG_MAX : pixels * 8;
}

GstMemory* capped_alloc(GstAllocator*, gsize size, GstAllocationParams* params) {
    if (size > static_cast<unsigned long long>(allocation_cap())) return nullptr;
    return gst_allocator_alloc(g_system_allocator, size, params);
}

G_DEFINE_TYPE(CappedAllocator, qavo_capped_allocator, GST_TYPE_ALLOCATOR)
void qavo_capped_allocator_class_init(CappedAllocatorClass* klass) { GST_ALLOCATOR_CLASS(klass)->alloc = capped_alloc; }
void qavo_capped_allocator_init(CappedAllocator* self) { GST_ALLOCATOR(self)->mem_type = "QavoCappedMemory"; }

void install_capped_allocator() {
    static std::once_flag once;
    std::call_once(once, [] {
        g_system_allocator = gst_allocator_find(GST_ALLOCATOR_SYSMEM);
        if (g_system_allocator == nullptr) return;
        gst_allocator_set_default(GST_ALLOCATOR(g_object_new(qavo_capped_allocator_get_type(), nullptr)));
    });
}

/// Watches every stream of a decoding pipeline: caps whose picture is larger than the pixel
/// limit are refused (and recorded) before a decoder or converter sizes a frame by them.
struct PictureGuard {
    long long max_pixels = 0;
    std::atomic<bool> exceeded{false};
    std::atomic<long long> width{0}, height{0};

    bool refuses(const GstCaps* caps) {
        for (guint i = 0; caps != nullptr && i < gst_caps_get_size(caps); ++i) {
            const GstStructure* st = gst_caps_get_structure(caps, i);
            gint w = 0, h = 0;
            if (gst_structure_get_int(st, "width", &w) && gst_structure_get_int(st, "height", &h) &&
                static_cast<long long>(w) * h > max_pixels) {
                width = w;
                height = h;
                exceeded = true;
                return true;
            }
        }
        return false;
    }
};

GstPadProbeReturn on_stream_event(GstPad*, GstPadProbeInfo* info, gpointer user) {
    GstEvent* event = GST_PAD_PROBE_INFO_EVENT(info);
    if (event == nullptr || GST_EVENT_TYPE(event) != GST_EVENT_CAPS) return GST_PAD_PROBE_OK;
    GstCaps* caps = nullptr;
    gst_event_parse_caps(event, &caps);
    if (!static_cast<PictureGuard*>(user)->refuses(caps)) return GST_PAD_PROBE_OK;
    GST_PAD_PROBE_INFO_FLOW_RETURN(info) = GST_FLOW_NOT_NEGOTIATED;
    return GST_PAD_PROBE_DROP;
}

void watch_pad(GstPad* pad, PictureGuard* guard) {
    if (GST_PAD_IS_SRC(pad)) gst_pad_add_probe(pad, GST_PAD_PROBE_TYPE_EVENT_DOWNSTREAM, on_stream_event, guard, nullptr);
}
void on_guarded_pad_added(GstElement*, GstPad* pad, gpointer user) { watch_pad(pad, static_cast<PictureGuard*>(user)); }
gboolean watch_existing_pad(GstElement*, GstPad* pad, gpointer user) {
    watch_pad(pad, static_cast<PictureGuard*>(user));
    return TRUE;
}
void on_guarded_element_added(GstBin*, GstElement* element, gpointer user) {
    gst_element_foreach_src_pad(element, watch_existing_pad, user);
    g_signal_connect(element, "pad-added", G_CALLBACK(on_guarded_pad_added), user);
}

enum AutoplugSelect { kAutoplugTry = 0, kAutoplugExpose = 1, kAutoplugSkip = 2 };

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

/// A pad nothing reads would stop the whole pipeline with "not-linked": it goes to a sink that
/// discards what it gets.
void link_to_discard(GstElement* pipeline, GstPad* pad) {
    GstElement* discard = gst_element_factory_make("fakesink", nullptr);
    if (discard == nullptr) return;
    g_object_set(discard, "sync", FALSE, "async", FALSE, nullptr);
    gst_bin_add(GST_BIN(pipeline), discard);
    gst_element_sync_state_with_parent(discard);
    GstPtr<GstPad> sinkpad(gst_element_get_static_pad(discard, "sink"));
    gst_pad_link(pad, sinkpad.get());
}

// ---- MPEG-4 Part 2 timing ---------------------------------------------------------------------

/// What a frame pipeline learns of an MPEG-4 Part 2 stream on its way into the decoder: whether
/// the container's timestamps tell its pictures apart, and, when `retime` is set (a reading in
/// order), the display times of the pictures from the stream's own headers, with the
/// container's timestamps cleared so that nothing downstream drops a picture by them. Written
/// by the streaming thread and read by the caller, under `lock`.
struct StreamClock {
    std::mutex lock;
    bool mpeg4 = false;
    bool degenerate = false;  // two pictures in a row with the same timestamp, or none
    bool retime = false;
    bool have_previous = false;
    GstClockTime previous = GST_CLOCK_TIME_NONE;
    detail::Mpeg4VopClock clock;
    std::vector<double> pending;  // times of pictures given to the decoder, not yet taken (a min-heap)

    /// The time of the next picture in display order (the earliest time not yet taken).
    std::optional<double> take() {
        std::lock_guard<std::mutex> hold(lock);
        if (pending.empty()) return std::nullopt;
        std::pop_heap(pending.begin(), pending.end(), std::greater<>());
        double t = pending.back();
        pending.pop_back();
        return t;
    }
    bool timestamps_degenerate() {
        std::lock_guard<std::mutex> hold(lock);
        return mpeg4 && degenerate;
    }
};

/// MPEG-4 Part 2 as GStreamer names it: "video/mpeg" version 4 outside a system stream, or DivX
/// 4/5 and Xvid.
bool is_mpeg4_part2(const GstCaps* caps) {
    if (caps == nullptr || gst_caps_get_size(caps) == 0) return false;
    const GstStructure* st = gst_caps_get_structure(caps, 0);
    const std::string name = gst_structure_get_name(st);
    if (name == "video/x-xvid") return true;
    gint version = 0;
    if (name == "video/x-divx") return gst_structure_get_int(st, "divxversion", &version) && version >= 4;
    gboolean system = FALSE;
    if (name != "video/mpeg" || !gst_structure_get_int(st, "mpegversion", &version) || version != 4) return false;
    return !gst_structure_get_boolean(st, "systemstream", &system) || !system;
}

GstPadProbeReturn on_decoder_input(GstPad*, GstPadProbeInfo* info, gpointer user) {
    auto* clock = static_cast<StreamClock*>(user);
    if (info->type & GST_PAD_PROBE_TYPE_EVENT_BOTH) {
        GstEvent* event = GST_PAD_PROBE_INFO_EVENT(info);
        std::lock_guard<std::mutex> hold(clock->lock);
        if (GST_EVENT_TYPE(event) == GST_EVENT_CAPS) {
            GstCaps* caps = nullptr;
            gst_event_parse_caps(event, &caps);
            clock->mpeg4 = is_mpeg4_part2(caps);
            const GValue* config = clock->mpeg4 ? gst_structure_get_value(gst_caps_get_structure(caps, 0), "codec_data") : nullptr;
            if (config != nullptr && G_VALUE_HOLDS(config, GST_TYPE_BUFFER)) {
                MappedBuffer bytes(gst_value_get_buffer(config));
                if (bytes.ok()) clock->clock.read(bytes.data(), bytes.size());
            }
        } else if (GST_EVENT_TYPE(event) == GST_EVENT_FLUSH_STOP) {
            clock->have_previous = false;
            clock->clock.restart();
            clock->pending.clear();
        }
        return GST_PAD_PROBE_OK;
    }
    GstBuffer* buffer = GST_PAD_PROBE_INFO_BUFFER(info);
    std::lock_guard<std::mutex> hold(clock->lock);
    if (buffer == nullptr || !clock->mpeg4) return GST_PAD_PROBE_OK;
    const GstClockTime key = GST_BUFFER_DTS_IS_VALID(buffer) ? GST_BUFFER_DTS(buffer) : GST_BUFFER_PTS(buffer);
    if (!GST_CLOCK_TIME_IS_VALID(key) || (clock->have_previous && key == clock->previous)) clock->degenerate = true;
    clock->have_previous = true;
    clock->previous = key;
    if (!clock->retime) return GST_PAD_PROBE_OK;
    {
        MappedBuffer bytes(buffer);
        if (bytes.ok())
            for (double t : clock->clock.read(bytes.data(), bytes.size())) {
                clock->pending.push_back(t);
                std::push_heap(clock->pending.begin(), clock->pending.end(), std::greater<>());
            }
    }
    buffer = gst_buffer_make_writable(buffer);
    GST_BUFFER_PTS(buffer) = GST_CLOCK_TIME_NONE;
    GST_BUFFER_DTS(buffer) = GST_CLOCK_TIME_NONE;
    GST_BUFFER_DURATION(buffer) = GST_CLOCK_TIME_NONE;
    GST_PAD_PROBE_INFO_DATA(info) = buffer;
    return GST_PAD_PROBE_OK;
}

/// A video decoder plugged into the pipeline gets the timing probe on its input.
void on_decoder_added(GstBin*, GstElement* element, gpointer user) {
    GstElementFactory* factory = gst_element_get_factory(element);
    const gchar* klass = factory ? gst_element_factory_get_metadata(factory, GST_ELEMENT_METADATA_KLASS) : nullptr;
    const std::string k = klass ? klass : "";
    if (k.find("Decoder") == std::string::npos || k.find("Video") == std::string::npos) return;
    GstPtr<GstPad> sink(gst_element_get_static_pad(element, "sink"));
    if (sink)
        gst_pad_add_probe(sink.get(),
                          GstPadProbeType(GST_PAD_PROBE_TYPE_BUFFER | GST_PAD_PROBE_TYPE_EVENT_DOWNSTREAM |
                                          GST_PAD_PROBE_TYPE_EVENT_FLUSH),
                          on_decoder_input, user, nullptr);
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
    SamplePtr encoded(gst_app_sink_try_pull_sample(GST_APP_SINK(sink.get()), 10 * GST_SECOND));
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
        for (long long seen = g_largest_pixel_limit.load(); max_pixels > seen;)
            if (g_largest_pixel_limit.compare_exchange_weak(seen, max_pixels)) break;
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
    /// a picture stream.
    void wait_for_state(int timeout_sec = 10) {
        for (int round = 0; round < 2; ++round) {
            const GstClockTime step = 100 * GST_MSECOND;
            for (GstClockTime waited = 0; waited < GstClockTime(timeout_sec) * GST_SECOND; waited += step) {
                GstStateChangeReturn ret = gst_element_get_state(pipeline(), nullptr, nullptr, step);
                check_guards();
                if (ret == GST_STATE_CHANGE_SUCCESS || ret == GST_STATE_CHANGE_NO_PREROLL) return;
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
        for (GstClockTime waited = 0; waited < 30 * GST_SECOND; waited += 100 * GST_MSECOND) {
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

// ---- audio --------------------------------------------------------------------------------------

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

// ---- libsndfile catalogue and writing -----------------------------------------------------------

const std::vector<std::pair<std::string, int>> kFormats = {
    {"WAV", 0x010000},   {"AIFF", 0x020000}, {"AU", 0x030000},  {"RAW", 0x040000},   {"PAF", 0x050000},
    {"SVX", 0x060000},   {"NIST", 0x070000}, {"VOC", 0x080000}, {"IRCAM", 0x0A0000}, {"W64", 0x0B0000},
    {"MAT4", 0x0C0000},  {"MAT5", 0x0D0000}, {"PVF", 0x0E0000}, {"XI", 0x0F0000},    {"HTK", 0x100000},
    {"SDS", 0x110000},   {"AVR", 0x120000},  {"WAVEX", 0x130000}, {"SD2", 0x160000}, {"FLAC", 0x170000},
    {"CAF", 0x180000},   {"WVE", 0x190000},  {"OGG", 0x200000}, {"MPC2K", 0x210000}, {"RF64", 0x220000},
    {"MP3", 0x230000}};

const std::vector<std::pair<std::string, int>> kSubtypes = {
    {"PCM_S8", 0x0001},       {"PCM_16", 0x0002},        {"PCM_24", 0x0003},        {"PCM_32", 0x0004},
    {"PCM_U8", 0x0005},       {"FLOAT", 0x0006},         {"DOUBLE", 0x0007},        {"ULAW", 0x0010},
    {"ALAW", 0x0011},         {"IMA_ADPCM", 0x0012},     {"MS_ADPCM", 0x0013},      {"GSM610", 0x0020},
    {"VOX_ADPCM", 0x0021},    {"NMS_ADPCM_16", 0x0022},  {"NMS_ADPCM_24", 0x0023},  {"NMS_ADPCM_32", 0x0024},
    {"G721_32", 0x0030},      {"G723_24", 0x0031},       {"G723_40", 0x0032},       {"DWVW_12", 0x0040},
    {"DWVW_16", 0x0041},      {"DWVW_24", 0x0042},       {"DWVW_N", 0x0043},        {"DPCM_8", 0x0050},
    {"DPCM_16", 0x0051},      {"VORBIS", 0x0060},        {"OPUS", 0x0064},          {"ALAC_16", 0x0070},
    {"ALAC_20", 0x0071},      {"ALAC_24", 0x0072},       {"ALAC_32", 0x0073},       {"MPEG_LAYER_I", 0x0080},
    {"MPEG_LAYER_II", 0x0081}, {"MPEG_LAYER_III", 0x0082}};

const std::map<std::string, std::string> kDefaultSubtypes = {
    {"WAV", "PCM_16"},  {"AIFF", "PCM_16"}, {"AU", "PCM_16"},   {"PAF", "PCM_16"},   {"SVX", "PCM_16"},
    {"NIST", "PCM_16"}, {"VOC", "PCM_16"},  {"IRCAM", "PCM_16"}, {"W64", "PCM_16"},  {"MAT4", "DOUBLE"},
    {"MAT5", "DOUBLE"}, {"PVF", "PCM_16"},  {"XI", "DPCM_16"},  {"HTK", "PCM_16"},   {"SDS", "PCM_16"},
    {"AVR", "PCM_16"},  {"WAVEX", "PCM_16"}, {"SD2", "PCM_16"}, {"FLAC", "PCM_16"},  {"CAF", "PCM_16"},
    {"WVE", "ALAW"},    {"OGG", "VORBIS"},  {"MPC2K", "PCM_16"}, {"RF64", "PCM_16"}, {"MP3", "MPEG_LAYER_III"}};

std::string format_name(int value) {
    for (const auto* table : {&kFormats, &kSubtypes})
        for (const auto& [name, v] : *table)
            if (v == value) return name;
    if (value == 0) return "FILE";
    return "n/a";
}

/// (name, description) pairs as a dict keeps them: first place, last value.
using Catalogue = std::vector<std::pair<std::string, std::string>>;

Catalogue catalogue(int count_cmd, int info_cmd) {
    int count = 0;
    sf_command(nullptr, count_cmd, &count, sizeof(int));
    Catalogue out;
    for (int i = 0; i < count; ++i) {
        SF_FORMAT_INFO info{};
        info.format = i;
        sf_command(nullptr, info_cmd, &info, sizeof(info));
        std::string name = format_name(info.format);
        std::string desc = info.name ? info.name : "";
        auto it = std::find_if(out.begin(), out.end(), [&](const auto& p) { return p.first == name; });
        if (it != out.end()) it->second = desc;
        else out.emplace_back(name, desc);
    }
    return out;
}

bool format_check(int format) {
    SF_INFO info{};
    info.format = format;
    info.channels = 1;
    return sf_format_check(&info) == SF_TRUE;
}

std::string render_names(const Catalogue& c) {
    std::string out = "[";
    for (size_t i = 0; i < c.size(); ++i) out += (i ? ", " : "") + qavo::support::pyfmt::repr_str(c[i].first);
    return out + "]";
}

std::string render_map(const Catalogue& c) {
    std::string out = "{";
    for (size_t i = 0; i < c.size(); ++i)
        out += (i ? ", " : "") + qavo::support::pyfmt::repr_str(c[i].first) + ": " + qavo::support::pyfmt::repr_str(c[i].second);
    return out + "}";
}

struct MemoryFile {
    std::string data;
    sf_count_t pos = 0;
};

sf_count_t vio_len(void* user) { return static_cast<sf_count_t>(static_cast<MemoryFile*>(user)->data.size()); }
sf_count_t vio_seek(sf_count_t offset, int whence, void* user) {
    auto* f = static_cast<MemoryFile*>(user);
    sf_count_t base = whence == SEEK_SET ? 0 : whence == SEEK_CUR ? f->pos : static_cast<sf_count_t>(f->data.size());
    f->pos = std::max<sf_count_t>(0, base + offset);
    return f->pos;
}
sf_count_t vio_read(void* ptr, sf_count_t count, void* user) {
    auto* f = static_cast<MemoryFile*>(user);
    sf_count_t avail = std::max<sf_count_t>(0, static_cast<sf_count_t>(f->data.size()) - f->pos);
    sf_count_t n = std::min(count, avail);
    if (n > 0) std::memcpy(ptr, f->data.data() + f->pos, static_cast<size_t>(n));
    f->pos += n;
    return n;
}
sf_count_t vio_write(const void* ptr, sf_count_t count, void* user) {
    auto* f = static_cast<MemoryFile*>(user);
    size_t end = static_cast<size_t>(f->pos + count);
    if (end > f->data.size()) f->data.resize(end);
    std::memcpy(f->data.data() + f->pos, ptr, static_cast<size_t>(count));
    f->pos += count;
    return count;
}
sf_count_t vio_tell(void* user) { return static_cast<MemoryFile*>(user)->pos; }

}  // namespace

bool gstreamer_available() { return gst_start().available; }
std::optional<std::string> gstreamer_error_message() { return gst_start().error; }

void _check_gstreamer_availability() {
    const auto& s = gst_start();
    if (s.available) return;
    throw ImportError(
        "GStreamer is not compatible with Windows in this environment. Video processing functionality is not "
        "available on Windows. Original error: " +
        s.error.value_or("None"));
}

bool is_supported_video_file(const std::string& file_path) {
    try {
        std::string mime = image::mime_type_of_file(file_path);
        std::string lower = qavo::support::text::lower(mime);
        if (SUPPORTED_VIDEO_MIME_TYPES.count(lower)) {
            logger()->debug("File " + file_path + " has supported video MIME type: " + mime);
            return true;
        }
        logger()->debug("File " + file_path + " has MIME type: " + mime + " which is not supported");
        return false;
    } catch (const std::exception& e) {
        qavo::support::rethrow_if_out_of_memory();
        logger()->debug("Failed to validate video file " + file_path + ": " + e.what());
        return false;
    }
}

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

DecodedAudio _extract_audio_with_gstreamer(const std::string& video_path, std::optional<long long> max_samples) {
    const long long sample_limit = max_samples.value_or(qavo_vodoziv::utils::default_media_limits().max_audio_samples);
    logger()->debug("Creating GStreamer pipeline: filesrc location=" + video_path +
                    " ! decodebin ! audioconvert ! audio/x-raw,format=S16LE,channels=1 ! appsink name=sink "
                    "sync=false max-buffers=" + std::to_string(GSTREAMER_MAX_BUFFERS) + " drop=false");
    PipelineOwner pipeline(GST_ELEMENT(gst_object_ref_sink(gst_pipeline_new("audio-extraction"))));
    GstElement* src = make_element("filesrc", "source", video_path);
    gst_bin_add(GST_BIN(pipeline.get()), src);
    g_object_set(src, "location", video_path.c_str(), nullptr);
    GstElement* decode = make_element("decodebin", "decode", video_path);
    gst_bin_add(GST_BIN(pipeline.get()), decode);
    GstElement* convert = make_element("audioconvert", "convert", video_path);
    gst_bin_add(GST_BIN(pipeline.get()), convert);
    GstElement* filter = make_element("capsfilter", "format", video_path);
    gst_bin_add(GST_BIN(pipeline.get()), filter);
    GstElement* sink = make_element("appsink", "sink", video_path);
    gst_bin_add(GST_BIN(pipeline.get()), sink);

    GstCaps* caps = gst_caps_from_string("audio/x-raw,format=S16LE,channels=1");
    g_object_set(filter, "caps", caps, nullptr);
    gst_caps_unref(caps);
    g_object_set(sink, "sync", FALSE, "max-buffers", guint(GSTREAMER_MAX_BUFFERS), "drop", FALSE, "emit-signals", FALSE,
                 nullptr);
    if (!gst_element_link(src, decode) || !gst_element_link_many(convert, filter, sink, nullptr))
        throw VideoConversionError(video_path, "Failed to create GStreamer pipeline: elements cannot be linked");
    AudioGraph graph;
    graph.pipeline = pipeline.get();
    graph.convert = convert;
    g_signal_connect(decode, "no-more-pads", G_CALLBACK(on_no_more_pads), &graph);
    g_signal_connect(decode, "autoplug-select", G_CALLBACK(on_autoplug_select), nullptr);
    g_signal_connect(decode, "pad-added", G_CALLBACK(on_pad_added), &graph);

    logger()->debug("Starting GStreamer pipeline");
    if (gst_element_set_state(pipeline.get(), GST_STATE_PLAYING) == GST_STATE_CHANGE_FAILURE)
        throw VideoConversionError(video_path, "Failed to start GStreamer pipeline");

    GstPtr<GstBus> bus(gst_element_get_bus(pipeline.get()));
    auto* appsink = GST_APP_SINK(sink);
    DecodedAudio out;
    std::optional<int> rate;
    bool any_buffer = false;
    std::optional<std::string> error;
    using Clock = std::chrono::steady_clock;
    const auto started = Clock::now();
    auto last_progress = started;
    while (true) {
        SamplePtr sample(gst_app_sink_try_pull_sample(appsink, 50 * GST_MSECOND));
        if (sample) {
            last_progress = Clock::now();
            if (!rate) {
                if (GstCaps* sc = gst_sample_get_caps(sample.get()); sc && gst_caps_get_size(sc) > 0) {
                    gint r = 0;
                    if (gst_structure_get_int(gst_caps_get_structure(sc, 0), "rate", &r)) {
                        rate = r;
                        logger()->debug("Detected sample rate: " + std::to_string(r) + " Hz");
                    }
                }
            }
            MappedBuffer mapped(gst_sample_get_buffer(sample.get()));
            if (!mapped.ok()) {
                logger()->warning("Failed to map GStreamer buffer - audio sample may be incomplete");
                continue;
            }
            any_buffer = true;
            size_t n = mapped.size() / 2;
            // A few kilobytes of compressed silence can claim hours of sound: the decoded
            // length is bounded before it is stored.
            if (static_cast<long long>(out.samples.size() + n) > sample_limit) {
                gst_element_set_state(pipeline.get(), GST_STATE_NULL);
                qavo_vodoziv::utils::throw_media_limit(
                    video_path, "its sound track decodes to more than " + std::to_string(sample_limit) + " samples",
                    "max_audio_samples", sample_limit);
            }
            size_t at = out.samples.size();
            out.samples.resize(at + n);
            for (size_t i = 0; i < n; ++i) {
                gint16 v;
                std::memcpy(&v, mapped.data() + 2 * i, 2);
                out.samples[at + i] = static_cast<float>(v) / static_cast<float>(INT16_TO_FLOAT_DIVISOR);
            }
        }
        MessagePtr msg(gst_bus_pop_filtered(bus.get(), GstMessageType(GST_MESSAGE_ERROR | GST_MESSAGE_EOS)));
        if (msg) {
            if (GST_MESSAGE_TYPE(msg.get()) == GST_MESSAGE_ERROR) error = error_text(msg.get());
            break;
        }
        if (!sample && gst_app_sink_is_eos(appsink)) break;
        // Every stream was exposed and none is sound: nothing will ever reach the sink.
        if (!sample && graph.no_more_pads && !graph.audio_linked) break;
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
    gst_element_set_state(pipeline.get(), GST_STATE_NULL);
    if (error) throw VideoConversionError(video_path, "GStreamer pipeline error: " + *error);
    if (!any_buffer) throw ValueError("No audio stream found in the video file");
    if (!rate) throw ValueError("Could not determine sample rate from audio stream");

    out.sample_rate = *rate;
    logger()->debug("Extracted " + std::to_string(out.samples.size()) + " audio samples at " + std::to_string(*rate) + " Hz");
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

std::string audio_to_bytes(const std::vector<float>& audio_data, int sample_rate, const std::string& audio_format,
                           const std::optional<std::string>& subtype) {
    std::string format = audio_format;
    std::transform(format.begin(), format.end(), format.begin(), [](unsigned char c) { return std::toupper(c); });
    Catalogue formats = catalogue(SFC_GET_FORMAT_MAJOR_COUNT, SFC_GET_FORMAT_MAJOR);
    Catalogue subtypes = catalogue(SFC_GET_FORMAT_SUBTYPE_COUNT, SFC_GET_FORMAT_SUBTYPE);
    auto has = [](const Catalogue& c, const std::string& name) {
        return std::any_of(c.begin(), c.end(), [&](const auto& p) { return p.first == name; });
    };
    if (!has(formats, format))
        throw ValueError("Unsupported audio format: " + format + ". Available formats: " + render_names(formats));
    std::optional<std::string> sub = subtype;
    if (!sub) {
        auto it = kDefaultSubtypes.find(format);
        if (it != kDefaultSubtypes.end()) sub = it->second;
    }
    if (!sub || !has(subtypes, *sub))
        throw ValueError("Unsupported audio subtype: " + sub.value_or("None") +
                         ". Available subtypes: " + render_names(subtypes));
    int format_id = 0, subtype_id = 0;
    for (const auto& [n, v] : kFormats)
        if (n == format) format_id = v;
    for (const auto& [n, v] : kSubtypes)
        if (n == *sub) subtype_id = v;
    if (!format_check(format_id | subtype_id)) {
        Catalogue compatible;
        for (const auto& [n, d] : subtypes) {
            for (const auto& [sn, sv] : kSubtypes)
                if (sn == n && format_check(format_id | sv)) compatible.emplace_back(n, d);
        }
        throw ValueError("Incompatible format-subtype combination: " + format + " with " + *sub +
                         ". Compatible subtypes for " + format + ": " + render_map(compatible));
    }
    MemoryFile mem;
    SF_VIRTUAL_IO vio{vio_len, vio_seek, vio_read, vio_write, vio_tell};
    SF_INFO info{};
    info.samplerate = sample_rate;
    info.channels = 1;
    info.format = format_id | subtype_id;
    SNDFILE* file = sf_open_virtual(&vio, SFM_WRITE, &info, &mem);
    if (file == nullptr) throw RuntimeError(std::string("Error opening <in-memory file>: ") + sf_strerror(nullptr));
    sf_command(file, SFC_SET_CLIPPING, nullptr, SF_TRUE);
    sf_count_t written = sf_writef_float(file, audio_data.data(), static_cast<sf_count_t>(audio_data.size()));
    std::string write_error = written == static_cast<sf_count_t>(audio_data.size()) ? "" : sf_strerror(file);
    int rc = sf_close(file);
    if (!write_error.empty()) throw RuntimeError("Error writing audio: " + write_error);
    if (rc != 0) throw RuntimeError(std::string("Error closing audio: ") + sf_error_number(rc));
    return std::move(mem.data);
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
