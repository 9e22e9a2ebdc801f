// Adapters from a host's Python converter objects to the C++ converter contracts.
#pragma once

#include "base/stage_binding.hpp"
#include "platform/qavo_multimodal/converters.hpp"

namespace qavo::binding {

/// The C++ captioner behind `obj`: a bound one as it is, else an adapter that calls the Python
/// object's `convert(source)` (driving a coroutine to completion on a fresh event loop).
qavo::platform::qavo_multimodal::VideoToCaptionPtr as_video_to_caption(py::handle obj);

/// The C++ speech-recognition converter behind `obj`: a bound one as it is, else an adapter
/// that calls the Python object's `convert(source)` the same way.
qavo::platform::qavo_multimodal::AudioToTextPtr as_audio_to_text(py::handle obj);

}  // namespace qavo::binding
