// The timing probe of a frame pipeline: what it learns of an MPEG-4 Part 2 stream on its way
// into the decoder, and the pictures' display times read from the stream's own headers.
#pragma once

#include <gst/gst.h>

#include <algorithm>
#include <functional>
#include <mutex>
#include <optional>
#include <vector>

#include "qavo_vodoziv/loader/video/detail/mpeg4_timing.hpp"

namespace qavo_vodoziv::loader::video::detail {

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
    Mpeg4VopClock clock;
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

/// decodebin's "element-added" handler (`user` a StreamClock): a video decoder plugged into the
/// pipeline gets the timing probe on its input.
void on_decoder_added(GstBin* bin, GstElement* element, gpointer user);

}  // namespace qavo_vodoziv::loader::video::detail
