// Guards of a decoding pipeline against oversized pictures: the capped default allocator and
// the caps probes on every stream.
#include "qavo_vodoziv/loader/video/detail/decode_guards.hpp"

#include <algorithm>
#include <climits>
#include <mutex>

#include "qavo_vodoziv/utils/media_limits.hpp"

namespace qavo_vodoziv::loader::video::detail {

namespace {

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

}  // namespace

void install_capped_allocator() {
    static std::once_flag once;
    std::call_once(once, [] {
        g_system_allocator = gst_allocator_find(GST_ALLOCATOR_SYSMEM);
        if (g_system_allocator == nullptr) return;
        gst_allocator_set_default(GST_ALLOCATOR(g_object_new(qavo_capped_allocator_get_type(), nullptr)));
    });
}

void note_pixel_limit(long long max_pixels) {
    for (long long seen = g_largest_pixel_limit.load(); max_pixels > seen;)
        if (g_largest_pixel_limit.compare_exchange_weak(seen, max_pixels)) break;
}

void on_guarded_element_added(GstBin*, GstElement* element, gpointer user) {
    gst_element_foreach_src_pad(element, watch_existing_pad, user);
    g_signal_connect(element, "pad-added", G_CALLBACK(on_guarded_pad_added), user);
}

}  // namespace qavo_vodoziv::loader::video::detail
