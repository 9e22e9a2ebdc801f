// The pieces the frame and sound pipelines share: the logger, bus error texts and the sink for
// streams nothing reads.
#include "qavo_vodoziv/loader/video/detail/gstreamer.hpp"

namespace qavo_vodoziv::loader::video::detail {

const qavo::platform::qavo_core::LoggerPtr& video_logger() {
    static auto l = qavo::platform::qavo_core::LoggerManager().get_logger("qavo_vodoziv.loader.video.video_loader_utils");
    return l;
}

std::string error_text(GstMessage* msg) {
    GError* err = nullptr;
    gchar* debug = nullptr;
    gst_message_parse_error(msg, &err, &debug);
    std::string text = err != nullptr ? err->message : "unknown error";
    g_clear_error(&err);
    // The element that failed (by its kind: the numbers GStreamer gives elements count the
    // pipelines the process made before) and the last line of its detail, which says why
    // ("streaming stopped, reason not-linked (-1)"); the lines before it name source files.
    std::string why = debug != nullptr ? debug : "";
    g_free(debug);
    const size_t line = why.find_last_of('\n');
    why = line != std::string::npos ? why.substr(line + 1) : "";
    GstElementFactory* factory = GST_IS_ELEMENT(GST_MESSAGE_SRC(msg)) ? gst_element_get_factory(GST_ELEMENT(GST_MESSAGE_SRC(msg))) : nullptr;
    const std::string from = factory != nullptr ? gst_plugin_feature_get_name(GST_PLUGIN_FEATURE(factory)) : "";
    if (!from.empty() || !why.empty()) text += " (" + from + (from.empty() || why.empty() ? "" : ": ") + why + ")";
    return text;
}

void link_to_discard(GstElement* pipeline, GstPad* pad) {
    GstElement* discard = gst_element_factory_make("fakesink", nullptr);
    if (discard == nullptr) {
        video_logger()->warning("GStreamer has no fakesink element: a stream nothing reads is left unlinked");
        return;
    }
    g_object_set(discard, "sync", FALSE, "async", FALSE, nullptr);
    gst_bin_add(GST_BIN(pipeline), discard);
    gst_element_sync_state_with_parent(discard);
    GstPtr<GstPad> sinkpad(gst_element_get_static_pad(discard, "sink"));
    if (const GstPadLinkReturn linked = gst_pad_link(pad, sinkpad.get()); linked != GST_PAD_LINK_OK)
        video_logger()->warning(std::string("a stream nothing reads could not be linked to a sink that discards it: ") +
                                gst_pad_link_get_name(linked));
}

}  // namespace qavo_vodoziv::loader::video::detail
