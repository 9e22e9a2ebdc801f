// The pieces the frame and sound pipelines share: GStreamer's owners, the module's logger, bus
// error texts, autoplug answers and a sink for streams nothing reads.
#pragma once

#include <gst/gst.h>

#include <string>

#include "platform/qavo_core/logger.hpp"
#include "support/gstreamer/gstreamer_owners.hpp"

namespace qavo_vodoziv::loader::video::detail {

/// The logger of the video routines ("qavo_vodoziv.loader.video.video_loader_utils").
const qavo::platform::qavo_core::LoggerPtr& video_logger();

using qavo::support::gstreamer::GstPtr;
using qavo::support::gstreamer::MappedBuffer;
using qavo::support::gstreamer::MessagePtr;
using qavo::support::gstreamer::PipelineOwner;
using qavo::support::gstreamer::SamplePtr;

/// The text of an error message on a pipeline's bus.
std::string error_text(GstMessage* msg);

/// Answers of decodebin's "autoplug-select" signal.
enum AutoplugSelect { kAutoplugTry = 0, kAutoplugExpose = 1, kAutoplugSkip = 2 };

/// A pad nothing reads would stop the whole pipeline with "not-linked": it goes to a sink that
/// discards what it gets.
void link_to_discard(GstElement* pipeline, GstPad* pad);

}  // namespace qavo_vodoziv::loader::video::detail
