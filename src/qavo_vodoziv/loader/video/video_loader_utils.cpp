// Video routines on GStreamer: the availability record, the file test, frame grabbing and the
// sound track extraction; encoding with libsndfile.
#include "qavo_vodoziv/loader/video/video_loader_utils.hpp"

#include <gst/app/gstappsink.h>
#include <gst/gst.h>
#include <sndfile.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cmath>
#include <cstring>
#include <map>

#include "platform/qavo_core/logger.hpp"
#include "platform/qavo_multimodal/media_tools.hpp"
#include "qavo_vodoziv/loader/exception/loader_exceptions.hpp"
#include "qavo_vodoziv/loader/image/magic_mime.hpp"
#include "qavo_vodoziv/loader/video/resample.hpp"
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

/// playbin with only its video flag, its video going to an encoder and an app sink.
class FramePipeline {
public:
    FramePipeline(const std::string& video_path, const std::string& encoder) : pipeline_(nullptr) {
        GError* err = nullptr;
        gchar* uri = gst_filename_to_uri(video_path.c_str(), &err);
        if (uri == nullptr) {
            std::string why = err ? err->message : "bad path";
            g_clear_error(&err);
            throw RuntimeError("Failed to build a URI for " + video_path + ": " + why);
        }
        std::unique_ptr<gchar, decltype(&g_free)> uri_owner(uri, g_free);
        GstElement* playbin = gst_element_factory_make("playbin", "playbin");
        if (playbin == nullptr) throw RuntimeError("Failed to create playbin element");
        pipeline_ = std::make_unique<PipelineOwner>(GST_ELEMENT(gst_object_ref_sink(playbin)));

        std::string desc = "videoconvert ! " + encoder + " ! appsink name=appsink sync=false max-buffers=1 drop=true";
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
        g_object_set(playbin, "uri", uri, "video-sink", bin, "flags", 1, nullptr);
        bus_.reset(gst_element_get_bus(playbin));
    }

    GstElement* pipeline() const { return pipeline_->get(); }

    void wait_for_state(int timeout_sec = 10) {
        GstStateChangeReturn ret = gst_element_get_state(pipeline(), nullptr, nullptr, GstClockTime(timeout_sec) * GST_SECOND);
        if (ret == GST_STATE_CHANGE_SUCCESS || ret == GST_STATE_CHANGE_NO_PREROLL) return;
        if (ret == GST_STATE_CHANGE_ASYNC) {
            ret = gst_element_get_state(pipeline(), nullptr, nullptr, GstClockTime(timeout_sec) * GST_SECOND);
            if (ret != GST_STATE_CHANGE_FAILURE) return;
        }
        MessagePtr msg(gst_bus_timed_pop_filtered(bus_.get(), 100 * GST_MSECOND, GST_MESSAGE_ERROR));
        if (msg) throw RuntimeError("GStreamer state change failed: " + error_text(msg.get()));
        throw RuntimeError("Failed to change pipeline state");
    }

    void preroll() {
        gst_element_set_state(pipeline(), GST_STATE_PAUSED);
        wait_for_state();
    }

    std::string frame_at(double ts) {
        gint64 position = static_cast<gint64>(ts * double(GST_SECOND));
        gst_element_seek_simple(pipeline(), GST_FORMAT_TIME,
                                GstSeekFlags(GST_SEEK_FLAG_FLUSH | GST_SEEK_FLAG_KEY_UNIT), position);
        wait_for_state();
        auto* sink = GST_APP_SINK(appsink_.get());
        SamplePtr sample(gst_app_sink_try_pull_preroll(sink, 2 * GST_SECOND));
        if (!sample) sample.reset(gst_app_sink_try_pull_sample(sink, 2 * GST_SECOND));
        if (!sample) throw ValueError("No frame available at " + qavo::support::pyjson::float_repr(ts) + "s");
        MappedBuffer mapped(gst_sample_get_buffer(sample.get()));
        if (!mapped.ok()) throw RuntimeError("Failed to map buffer");
        return std::string(reinterpret_cast<const char*>(mapped.data()), mapped.size());
    }

    double duration() {
        gint64 d = -1;
        if (!gst_element_query_duration(pipeline(), GST_FORMAT_TIME, &d) || d < 0)
            throw RuntimeError("The video's duration cannot be told");
        return double(d) / double(GST_SECOND);
    }

private:
    std::unique_ptr<PipelineOwner> pipeline_;
    GstPtr<GstElement> appsink_;
    GstPtr<GstBus> bus_;
};

// ---- audio --------------------------------------------------------------------------------------

enum AutoplugSelect { kAutoplugTry = 0, kAutoplugExpose = 1 };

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
    GstElement* discard = gst_element_factory_make("fakesink", nullptr);
    if (discard == nullptr) return;
    g_object_set(discard, "sync", FALSE, "async", FALSE, nullptr);
    gst_bin_add(GST_BIN(graph->pipeline), discard);
    gst_element_sync_state_with_parent(discard);
    GstPtr<GstPad> sinkpad(gst_element_get_static_pad(discard, "sink"));
    gst_pad_link(pad, sinkpad.get());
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
                                                          const std::string& output_format) {
    _check_gstreamer_availability();
    std::string encoder = _validate_output_format(output_format);
    if (!qavo::support::fs::is_regular_file(video_source)) throw ValueError("Video file not found: " + video_source);
    for (double t : timestamps) {
        if (t < 0) throw ValueError("Timestamps must be non-negative");
        if (!std::isfinite(t)) throw ValueError("Timestamps must be finite numbers");
    }
    FramePipeline pipeline(video_source, encoder);
    pipeline.preroll();
    std::map<double, std::vector<size_t>> positions;
    for (size_t i = 0; i < timestamps.size(); ++i) positions[timestamps[i]].push_back(i);
    std::vector<std::string> frames(timestamps.size());
    for (const auto& [ts, where] : positions) {
        std::string image = pipeline.frame_at(timestamps[where.front()]);
        for (size_t i : where) frames[i] = image;
    }
    return frames;
}

double video_duration(const std::string& video_source) {
    _check_gstreamer_availability();
    if (!qavo::support::fs::is_regular_file(video_source)) throw ValueError("Video file not found: " + video_source);
    FramePipeline pipeline(video_source, "pngenc");
    pipeline.preroll();
    return pipeline.duration();
}

DecodedAudio _extract_audio_with_gstreamer(const std::string& video_path) {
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
    std::vector<gint16> samples;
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
            size_t at = samples.size();
            samples.resize(at + n);
            std::memcpy(samples.data() + at, mapped.data(), n * 2);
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
    }
    gst_element_set_state(pipeline.get(), GST_STATE_NULL);
    if (error) throw VideoConversionError(video_path, "GStreamer pipeline error: " + *error);
    if (!any_buffer) throw ValueError("No audio stream found in the video file");
    if (!rate) throw ValueError("Could not determine sample rate from audio stream");

    DecodedAudio out;
    out.sample_rate = *rate;
    out.samples.resize(samples.size());
    for (size_t i = 0; i < samples.size(); ++i)
        out.samples[i] = static_cast<float>(samples[i]) / static_cast<float>(INT16_TO_FLOAT_DIVISOR);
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
                                         const std::optional<std::string>& audio_subtype) {
    _check_gstreamer_availability();
    if (!qavo::support::fs::exists(video_path))
        throw qavo::support::FileNotFoundError("Video file not found: " + video_path);
    try {
        DecodedAudio decoded = _extract_audio_with_gstreamer(video_path);
        if (decoded.samples.empty()) throw ValueError("No audio data found in the video file");
        int output_rate = target_sample_rate ? *target_sample_rate : decoded.sample_rate;
        std::vector<float> signal = std::move(decoded.samples);
        if (target_sample_rate && *target_sample_rate != decoded.sample_rate)
            signal = _resample_audio(signal, decoded.sample_rate, *target_sample_rate);
        signal = _normalize_audio(std::move(signal), normalize_audio);
        return audio_to_bytes(signal, output_rate, audio_format, audio_subtype);
    } catch (const VideoConversionError&) {
        throw;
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
