// The device that collects a page's raw content as MuPDF draws it: its state, shared by the
// text and path callbacks, and the installers of those callbacks.
#pragma once

#include <mupdf/fitz.h>

#include <cstddef>
#include <exception>
#include <vector>

#include "qavo_vodoziv/loader/pdf/detail/page_content.hpp"

namespace qavo_vodoziv::loader::pdf::detail {

struct LayoutDevice {
    fz_device super;
    LayoutPage* out;
    std::exception_ptr error;
    // The last text or path drawn, to fold fill-then-stroke of one object into one entry.
    const void* last_text;
    size_t last_text_first;
    size_t last_text_count;
    const void* last_path;
};

inline LayoutDevice* self_of(fz_device* dev) { return reinterpret_cast<LayoutDevice*>(dev); }

/// The colour components of a drawing call, in its colour space; empty without one.
inline std::vector<float> color_of(fz_context* ctx, fz_colorspace* cs, const float* color) {
    std::vector<float> out;
    if (!cs || !color) return out;
    const int n = fz_colorspace_n(ctx, cs);
    out.assign(color, color + n);
    return out;
}

/// Runs one callback's work; the first exception it throws is kept (nothing may escape into
/// MuPDF) and the device does nothing more.
template <class Fn>
void guard(LayoutDevice* dev, Fn&& fn) {
    if (dev->error) return;
    try {
        fn();
    } catch (...) {
        dev->error = std::current_exception();
    }
}

/// Sets the device's text callbacks: characters of filled, stroked, clipping and invisible text.
void set_text_callbacks(fz_device& dev);
/// Sets the device's path callbacks: filled and stroked paths.
void set_path_callbacks(fz_device& dev);

}  // namespace qavo_vodoziv::loader::pdf::detail
