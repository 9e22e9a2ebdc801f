// Guards of a decoding pipeline against pictures larger than the pixel limit: an allocator that
// refuses blocks no allowed picture needs, and probes that refuse oversized caps on every stream.
#pragma once

#include <gst/gst.h>

#include <atomic>

namespace qavo_vodoziv::loader::video::detail {

/// Makes the process's default GStreamer allocator one that refuses a single block larger than
/// eight bytes per pixel of the largest pixel limit in force (once per process).
void install_capped_allocator();

/// Raises the largest pixel limit in force to `max_pixels` when it is larger.
void note_pixel_limit(long long max_pixels);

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

/// decodebin's "element-added" handler (`user` a PictureGuard): every source pad of the new
/// element, present and to come, gets the guard's caps probe.
void on_guarded_element_added(GstBin* bin, GstElement* element, gpointer user);

}  // namespace qavo_vodoziv::loader::video::detail
