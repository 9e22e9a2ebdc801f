// Owners of GStreamer's objects: references, messages, samples, a running pipeline and a
// buffer's mapping, each released however its scope ends.
#pragma once

#include <gst/gst.h>

#include <memory>

#include "support/core/c_owner.hpp"
#include "support/gobject/gobject_owner.hpp"

namespace qavo::support::gstreamer {

/// A reference to a GStreamer object (an element, a pad, a bus).
template <class T>
using GstPtr = CPtr<T, &gst_object_unref>;

/// A reference to a plain GLib object (a discoverer and what it answers).
using gobject::GObjectPtr;

// Messages and samples are released by GStreamer's inline functions, one per translation unit:
// each has a deleter of its own.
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

}  // namespace qavo::support::gstreamer
