// Small owners of GStreamer objects and the pieces the frame and sound pipelines share: the
// module's logger, bus error texts, autoplug answers and a sink for streams nothing reads.
#pragma once

#include <gst/gst.h>

#include <memory>
#include <string>

#include "platform/qavo_core/logger.hpp"

namespace qavo_vodoziv::loader::video::detail {

/// The logger of the video routines ("qavo_vodoziv.loader.video.video_loader_utils").
const qavo::platform::qavo_core::LoggerPtr& video_logger();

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

/// The text of an error message on a pipeline's bus.
std::string error_text(GstMessage* msg);

/// Answers of decodebin's "autoplug-select" signal.
enum AutoplugSelect { kAutoplugTry = 0, kAutoplugExpose = 1, kAutoplugSkip = 2 };

/// A pad nothing reads would stop the whole pipeline with "not-linked": it goes to a sink that
/// discards what it gets.
void link_to_discard(GstElement* pipeline, GstPad* pad);

}  // namespace qavo_vodoziv::loader::video::detail
