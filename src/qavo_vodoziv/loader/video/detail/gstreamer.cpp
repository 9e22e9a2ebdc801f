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
    g_free(debug);
    return text;
}

void link_to_discard(GstElement* pipeline, GstPad* pad) {
    GstElement* discard = gst_element_factory_make("fakesink", nullptr);
    if (discard == nullptr) return;
    g_object_set(discard, "sync", FALSE, "async", FALSE, nullptr);
    gst_bin_add(GST_BIN(pipeline), discard);
    gst_element_sync_state_with_parent(discard);
    GstPtr<GstPad> sinkpad(gst_element_get_static_pad(discard, "sink"));
    gst_pad_link(pad, sinkpad.get());
}

}  // namespace qavo_vodoziv::loader::video::detail
