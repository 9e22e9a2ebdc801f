// Converter contracts: audio to text and video to caption. A conversion is one blocking call.
#pragma once

#include <memory>
#include <string>

#include "platform/qavo_multimodal/schema.hpp"

namespace qavo::platform::qavo_multimodal {

/// Speech to timed text. `source` is a file path, an address, or the base64 text of an encoded
/// audio file; the answer's metadata is an `AudioTranscriptMetadata`.
class BaseAudioToText {
public:
    virtual ~BaseAudioToText() = default;
    virtual TextResult convert(const std::string& source) = 0;
    virtual std::string class_name() const = 0;
};

/// Video to captions. The answer's `result` is the summary of the whole video and its metadata
/// a map whose "segments" lists the video's segments.
class BaseVideoToCaption {
public:
    virtual ~BaseVideoToCaption() = default;
    virtual TextResult convert(const std::string& source) = 0;
    virtual std::string class_name() const = 0;
};

using AudioToTextPtr = std::shared_ptr<BaseAudioToText>;
using VideoToCaptionPtr = std::shared_ptr<BaseVideoToCaption>;

}  // namespace qavo::platform::qavo_multimodal
