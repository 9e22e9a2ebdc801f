// Refuses an audio or video file that plays longer than a number of seconds
// (see media_duration_validator.hpp).
#include "qavo_vodoziv/validator/media_duration_validator.hpp"

#include <gst/gst.h>
#include <gst/pbutils/pbutils.h>

#include <atomic>
#include <chrono>
#include <cmath>
#include <cstdint>
#include <memory>
#include <mutex>

#include "qavo_vodoziv/validator/page_count_validator.hpp"
#include "support/core/errors.hpp"
#include "support/gstreamer/gstreamer_owners.hpp"

namespace qavo_vodoziv::validator {

namespace {
// Runs the limit check and hands back the same value, so the check can sit inside the base-class
// initializer below (see 146) and a bad limit throws before BaseValidator is built.
const qavo::support::Value& checked(const qavo::support::Value& v) {
    MediaDurationValidator::_validate_input(v);
    return v;
}

// Starts GStreamer once per process; the failure text is kept in a static, so every later call
// throws ImportError again, not just the first one.
void start_gstreamer() {
    static std::once_flag once;
    static std::string failure;
    std::call_once(once, [] {
        GError* error = nullptr;
        if (!gst_init_check(nullptr, nullptr, &error)) {
            // The message is copied into the static before the GError is freed; a failure without
            // a GError still yields a non-empty text, so it is still reported.
            failure = error ? error->message : "unknown error";
            if (error) g_error_free(error);
        }
    });
    if (!failure.empty())
        throw qavo::support::ImportError("Duration validation requires GStreamer, which failed to start: " + failure);
}

using qavo::support::gstreamer::GObjectPtr;
using qavo::support::gstreamer::GstPtr;
using qavo::support::gstreamer::MessagePtr;
using qavo::support::gstreamer::PipelineOwner;
}  // namespace

// Gets the duration from the headers through a discoverer. A path that cannot become a URI, a
// failed discovery, a result other than OK, or an unknown duration all give 0. Only failing to
// create the discoverer throws.
long long media_duration_milliseconds(const std::string& path) {
    start_gstreamer();
    GError* error = nullptr;
    std::unique_ptr<gchar, decltype(&g_free)> uri(gst_filename_to_uri(path.c_str(), &error), &g_free);
    if (!uri) {
        if (error) g_error_free(error);
        return 0;
    }
    // Each discovery may take up to 30 seconds.
    GObjectPtr<GstDiscoverer> discoverer(gst_discoverer_new(30 * GST_SECOND, &error));
    if (!discoverer) {
        std::string text = error ? error->message : "unknown error";
        if (error) g_error_free(error);
        throw qavo::support::RuntimeError("Cannot create the media discoverer: " + text);
    }
    GObjectPtr<GstDiscovererInfo> info(
        gst_discoverer_discover_uri(discoverer.get(), uri.get(), &error));
    // The error is freed whatever happened; success is judged from `info` and its result alone.
    if (error) g_error_free(error);
    if (!info) return 0;
    GstDiscovererResult result = gst_discoverer_info_get_result(info.get());
    if (result != GST_DISCOVERER_OK) return 0;
    GstClockTime duration = gst_discoverer_info_get_duration(info.get());
    if (!GST_CLOCK_TIME_IS_VALID(duration)) return 0;
    // Nanoseconds to milliseconds, rounded to nearest: 1,500,400,000 ns gives 1500.4, which
    // becomes 1500.
    return static_cast<long long>(std::llround(static_cast<double>(duration) / 1e6));
}

namespace {

/// What a demux of the whole file finds: the latest end time of any packet, in nanoseconds.
struct Measure {
    // Atomic because the probe runs on streaming threads while the caller's loop reads it.
    std::atomic<std::uint64_t> end_ns{0};
    // The loop in demuxed_duration_milliseconds stops once end_ns passes this.
    std::uint64_t stop_after_ns = 0;
    // Not owned here; on_stream adds its sinks to this bin.
    GstElement* pipeline = nullptr;
};

// Tracks the latest packet end across all streams. The end is PTS plus duration, with duration
// taken as 0 when unknown, so PTS 2 s and duration 20 ms give 2,020,000,000. Buffers without a PTS
// are ignored.
GstPadProbeReturn on_packet(GstPad*, GstPadProbeInfo* info, gpointer user) {
    auto* m = static_cast<Measure*>(user);
    GstBuffer* buffer = GST_PAD_PROBE_INFO_BUFFER(info);
    if (buffer == nullptr || !GST_BUFFER_PTS_IS_VALID(buffer)) return GST_PAD_PROBE_OK;
    std::uint64_t end = GST_BUFFER_PTS(buffer) + (GST_BUFFER_DURATION_IS_VALID(buffer) ? GST_BUFFER_DURATION(buffer) : 0);
    // On failure compare_exchange_weak reloads `seen`, so the loop retries until the stored value
    // is already at least `end` or the store succeeds; no stream can lower the maximum.
    for (std::uint64_t seen = m->end_ns.load(); end > seen && !m->end_ns.compare_exchange_weak(seen, end);) {
    }
    return GST_PAD_PROBE_OK;
}

/// Streams are parsed, never decoded: decoders are left out, and every stream ends in a sink
/// that counts its packets' times and throws them away.
gint on_autoplug_select(GstElement*, GstPad*, GstCaps*, GstElementFactory* factory, gpointer) {
    // The factory class string is matched by substring, so any class containing "Decoder" is
    // caught.
    const gchar* klass = gst_element_factory_get_metadata(factory, GST_ELEMENT_METADATA_KLASS);
    return klass != nullptr && std::string(klass).find("Decoder") != std::string::npos ? 1 : 0;  // expose : try
}

// Each pad decodebin exposes gets its own fakesink with a buffer probe. sync=FALSE consumes
// packets as fast as they are read, not in real time. async=FALSE keeps the sink from holding up
// the state change.
void on_stream(GstElement*, GstPad* pad, gpointer user) {
    auto* m = static_cast<Measure*>(user);
    GstElement* sink = gst_element_factory_make("fakesink", nullptr);
    if (sink == nullptr) return;
    g_object_set(sink, "sync", FALSE, "async", FALSE, nullptr);
    gst_bin_add(GST_BIN(m->pipeline), sink);
    // The sink is added while the pipeline is already going to PLAYING; without this it would stay
    // in the NULL state and no data would flow into it.
    gst_element_sync_state_with_parent(sink);
    GstPad* sinkpad = gst_element_get_static_pad(sink, "sink");
    gst_pad_add_probe(sinkpad, GST_PAD_PROBE_TYPE_BUFFER, on_packet, m, nullptr);
    gst_pad_link(pad, sinkpad);
    // Drops the reference that gst_element_get_static_pad returned.
    gst_object_unref(sinkpad);
}

}  // namespace

// Plays filesrc into decodebin and polls the bus every 50 ms until EOS, an error, packets passing
// the stop point, or the timeout. It returns the latest packet end reached, even after an error. A
// failed setup returns 0.
long long demuxed_duration_milliseconds(const std::string& path, double stop_after_seconds, double timeout_seconds) {
    start_gstreamer();
    Measure m;
    // A negative stop is clamped to 0; 1800 s becomes 1,800,000,000,000 ns.
    m.stop_after_ns = static_cast<std::uint64_t>(std::max(0.0, stop_after_seconds) * 1e9);
    // The new pipeline's floating reference is sunk, so the owner holds a normal one.
    PipelineOwner pipeline(GST_ELEMENT(gst_object_ref_sink(gst_pipeline_new("duration"))));
    m.pipeline = pipeline.get();
    GstElement* src = gst_element_factory_make("filesrc", nullptr);
    GstElement* decode = gst_element_factory_make("decodebin", nullptr);
    // 0 here counts as "nothing read": the caller then keeps the header's duration, because it
    // takes the larger of the two.
    if (src == nullptr || decode == nullptr) return 0;
    g_object_set(src, "location", path.c_str(), nullptr);
    gst_bin_add_many(GST_BIN(pipeline.get()), src, decode, nullptr);
    if (!gst_element_link(src, decode)) return 0;
    // Both signals are connected before the pipeline plays, so no stream pad is missed.
    g_signal_connect(decode, "autoplug-select", G_CALLBACK(on_autoplug_select), nullptr);
    g_signal_connect(decode, "pad-added", G_CALLBACK(on_stream), &m);
    if (gst_element_set_state(pipeline.get(), GST_STATE_PLAYING) == GST_STATE_CHANGE_FAILURE) return 0;
    GstPtr<GstBus> bus(gst_element_get_bus(pipeline.get()));
    const auto started = std::chrono::steady_clock::now();
    // Stops as soon as a packet ends past the limit, because the answer is already over it. The
    // check runs only between 50 ms polls, so end_ns may overshoot the stop point.
    while (m.end_ns.load() <= m.stop_after_ns) {
        MessagePtr msg(
            gst_bus_timed_pop_filtered(bus.get(), 50 * GST_MSECOND, GstMessageType(GST_MESSAGE_EOS | GST_MESSAGE_ERROR)));
        if (msg) break;
        // The timeout is wall-clock time since the start, checked after each poll; the message
        // shows the seconds truncated to a whole number.
        if (std::chrono::duration<double>(std::chrono::steady_clock::now() - started).count() > timeout_seconds)
            throw qavo::support::TimeoutError("Reading the play time of '" + path + "' took longer than " +
                                              std::to_string(static_cast<int>(timeout_seconds)) + " seconds");
    }
    return static_cast<long long>(std::llround(static_cast<double>(m.end_ns.load()) / 1e6));
}

// The limit must be a number, not a boolean, and greater than 0.
void MediaDurationValidator::_validate_input(const qavo::support::Value& max_duration_seconds) {
    check_positive_limit(max_duration_seconds, "max_duration_seconds");
}

// The comma expression calls checked() only for its throw; stop_on_failure is the value actually
// passed.
MediaDurationValidator::MediaDurationValidator(qavo::support::Value max_duration_seconds_, bool stop_on_failure,
                                               std::optional<std::vector<std::string>> applicable_extensions,
                                               std::string class_name)
    : BaseValidator((checked(max_duration_seconds_), stop_on_failure), std::move(applicable_extensions),
                    std::move(class_name)),
      max_duration_seconds(std::move(max_duration_seconds_)) {}

// Example with a limit of 1800: a header saying 5 s is within the limit, so the streams are read;
// if their packets run to 7200 s, reading stops just past 1800 s and the result is over the limit.
// A header saying 3600 s is reported as it is, without reading.
double MediaDurationValidator::_get_duration_seconds(const ValidatorInput& input) const {
    long long ms = media_duration_milliseconds(input.file->name());
    // Covers every 0 that media_duration_milliseconds returns.
    if (ms <= 0) throw qavo::support::ValueError("No duration info found in file: " + input.name);
    // A header may claim less than the file holds (a few kilobytes of compressed silence can
    // play for hours): when the claim is within the limit, the streams are read to their end,
    // or until they pass the limit, and the longer of the two is the play time.
    const double limit = max_duration_seconds.is_number() ? max_duration_seconds.get<double>() : 0.0;
    if (static_cast<double>(ms) / 1000.0 <= limit) {
        long long real = demuxed_duration_milliseconds(input.file->name(), limit, kDurationReadTimeout);
        ms = std::max(ms, real);
    }
    return static_cast<double>(ms) / 1000.0;
}

ValidatorResult MediaDurationValidator::_validate(const ValidatorInput& input) const {
    double seconds = _get_duration_seconds(input);
    ValidatorResult r;
    r.source_validator = class_name();
    r.params["duration_input_duration_seconds"] = seconds;
    r.params["duration_max_duration_seconds"] = max_duration_seconds;
    // Inclusive: a file exactly at the limit passes.
    r.is_valid = seconds <= max_duration_seconds.get<double>();
    if (!r.is_valid)
        r.message = "Media duration exceeded. Maximum allowed duration is {duration_max_duration_seconds} seconds.";
    return r;
}

}  // namespace qavo_vodoziv::validator
