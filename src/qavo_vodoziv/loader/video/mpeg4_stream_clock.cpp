// The timing probe on a video decoder's input: MPEG-4 Part 2 recognised by its caps, container
// timestamps checked, and, for a reading in order, pictures timed by the stream's headers.
#include "qavo_vodoziv/loader/video/detail/mpeg4_stream_clock.hpp"

#include <string>

#include "qavo_vodoziv/loader/video/detail/gstreamer.hpp"

namespace qavo_vodoziv::loader::video::detail {

namespace {

/// MPEG-4 Part 2 as GStreamer names it: "video/mpeg" version 4 outside a system stream, or DivX
/// 4/5 and Xvid.
bool is_mpeg4_part2(const GstCaps* caps) {
    // Only the first structure of the caps is examined; null or empty caps count as not MPEG-4
    // Part 2, which turns off the timing of the stream.
    if (caps == nullptr || gst_caps_get_size(caps) == 0) return false;
    const GstStructure* st = gst_caps_get_structure(caps, 0);
    const std::string name = gst_structure_get_name(st);
    if (name == "video/x-xvid") return true;
    gint version = 0;
    // DivX before version 4 is left out: divxversion 3, or a DivX caps without that field, answers
    // false.
    if (name == "video/x-divx") return gst_structure_get_int(st, "divxversion", &version) && version >= 4;
    gboolean system = FALSE;
    if (name != "video/mpeg" || !gst_structure_get_int(st, "mpegversion", &version) || version != 4) return false;
    // A missing systemstream field counts as an elementary stream, so plain "video/mpeg,
    // mpegversion=4" is accepted.
    return !gst_structure_get_boolean(st, "systemstream", &system) || !system;
}

// Events and buffers share this callback: events carry the caps and the flushes, and anything else
// reaching here is a buffer.
GstPadProbeReturn on_decoder_input(GstPad*, GstPadProbeInfo* info, gpointer user) {
    auto* clock = static_cast<StreamClock*>(user);
    if (info->type & GST_PAD_PROBE_TYPE_EVENT_BOTH) {
        GstEvent* event = GST_PAD_PROBE_INFO_EVENT(info);
        std::lock_guard<std::mutex> hold(clock->lock);
        if (GST_EVENT_TYPE(event) == GST_EVENT_CAPS) {
            GstCaps* caps = nullptr;
            gst_event_parse_caps(event, &caps);
            clock->mpeg4 = is_mpeg4_part2(caps);
            // The decoder configuration in codec_data may hold the video object layer header,
            // which the clock must read before any picture can be given a time.
            const GValue* config = clock->mpeg4 ? gst_structure_get_value(gst_caps_get_structure(caps, 0), "codec_data") : nullptr;
            if (config != nullptr && G_VALUE_HOLDS(config, GST_TYPE_BUFFER)) {
                MappedBuffer bytes(gst_value_get_buffer(config));
                if (bytes.ok()) clock->clock.read(bytes.data(), bytes.size());
            }
        } else if (GST_EVENT_TYPE(event) == GST_EVENT_FLUSH_STOP) {
            // After a flush, the next buffer is not compared with one from before it, the counted
            // seconds restart, and times queued for pictures the decoder discarded are dropped;
            // the layer settings stay.
            clock->have_previous = false;
            clock->clock.restart();
            clock->pending.clear();
        }
        return GST_PAD_PROBE_OK;
    }
    GstBuffer* buffer = GST_PAD_PROBE_INFO_BUFFER(info);
    std::lock_guard<std::mutex> hold(clock->lock);
    if (buffer == nullptr || !clock->mpeg4) return GST_PAD_PROBE_OK;
    // The decoding timestamp is preferred, falling back to the presentation timestamp. A missing
    // time, or a repeat such as two buffers in a row both at 0, marks the stream degenerate, and
    // nothing here clears that flag again.
    const GstClockTime key = GST_BUFFER_DTS_IS_VALID(buffer) ? GST_BUFFER_DTS(buffer) : GST_BUFFER_PTS(buffer);
    if (!GST_CLOCK_TIME_IS_VALID(key) || (clock->have_previous && key == clock->previous)) clock->degenerate = true;
    clock->have_previous = true;
    clock->previous = key;
    // The check above runs even without retime, so the caller still learns whether the timestamps
    // are degenerate; the buffer then passes untouched.
    if (!clock->retime) return GST_PAD_PROBE_OK;
    {
        MappedBuffer bytes(buffer);
        if (bytes.ok())
            for (double t : clock->clock.read(bytes.data(), bytes.size())) {
                // The min-heap turns decoding order into display order for take(): pictures I, P,
                // B timed 0.0, 0.08, 0.04 are taken as 0.0, 0.04, 0.08.
                clock->pending.push_back(t);
                std::push_heap(clock->pending.begin(), clock->pending.end(), std::greater<>());
            }
    }
    // The buffer may be shared, so a writable buffer, possibly a copy, is made first and put back
    // into the probe info; otherwise the cleared timestamps would not be what travels on.
    buffer = gst_buffer_make_writable(buffer);
    GST_BUFFER_PTS(buffer) = GST_CLOCK_TIME_NONE;
    GST_BUFFER_DTS(buffer) = GST_CLOCK_TIME_NONE;
    GST_BUFFER_DURATION(buffer) = GST_CLOCK_TIME_NONE;
    GST_PAD_PROBE_INFO_DATA(info) = buffer;
    return GST_PAD_PROBE_OK;
}

}  // namespace

// Only elements whose factory class names both Decoder and Video get the probe, such as
// "Codec/Decoder/Video"; audio decoders, parsers and demuxers are passed by.
void on_decoder_added(GstBin*, GstElement* element, gpointer user) {
    GstElementFactory* factory = gst_element_get_factory(element);
    const gchar* klass = factory ? gst_element_factory_get_metadata(factory, GST_ELEMENT_METADATA_KLASS) : nullptr;
    const std::string k = klass ? klass : "";
    if (k.find("Decoder") == std::string::npos || k.find("Video") == std::string::npos) return;
    // The probe watches buffers, downstream events and flushes on the decoder's static sink pad; a
    // decoder without such a pad is left unprobed.
    GstPtr<GstPad> sink(gst_element_get_static_pad(element, "sink"));
    if (sink)
        gst_pad_add_probe(sink.get(),
                          GstPadProbeType(GST_PAD_PROBE_TYPE_BUFFER | GST_PAD_PROBE_TYPE_EVENT_DOWNSTREAM |
                                          GST_PAD_PROBE_TYPE_EVENT_FLUSH),
                          on_decoder_input, user, nullptr);
}

}  // namespace qavo_vodoziv::loader::video::detail
