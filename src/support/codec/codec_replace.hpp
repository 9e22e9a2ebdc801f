// Decoding that never fails: undecodable bytes become U+FFFD, as Python's errors="replace".
#pragma once

#include <string>
#include <string_view>

#include "support/codec/codec.hpp"

namespace qavo::support {

/// `bytes.decode(codec, "replace")`: each undecodable sequence becomes one U+FFFD and the
/// decoding goes on after it, so no decodable text is lost.
std::string decode_replace(std::string_view bytes, const Codec& codec);

}  // namespace qavo::support
