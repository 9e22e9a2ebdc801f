// Walks the media lists of element maps and rewrites the contents of base64 images.
#pragma once

#include <functional>
#include <string>

#include "platform/qavo_core/logger.hpp"
#include "support/core/value.hpp"

namespace qavo_vodoziv::parser::image::detail {

/// For every element (any structure), in order: its "media" list (an empty one is set where the
/// metadata has none); for every entry whose "media_type" is "image" and "media_content_type" is
/// "base64", "media_content" becomes `rewrite(content, media_id)`. An entry that cannot be read
/// or rewritten keeps its content and is named in a warning; the others go on. Answers the
/// elements in the element-map form.
qavo::support::Value rewrite_base64_images(
    const qavo::support::Value& loaded_elements, const qavo::platform::qavo_core::Logger& logger,
    const std::function<std::string(const std::string& content, const std::string& media_id)>& rewrite);

}  // namespace qavo_vodoziv::parser::image::detail
