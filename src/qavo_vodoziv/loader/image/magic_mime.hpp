// MIME types detected from content by libmagic (one database handle per thread).
#pragma once

#include <string>
#include <string_view>

namespace qavo_vodoziv::loader::image {

/// The bare MIME type ("image/png") of the file at `path`; OSError when detection fails
/// (a missing or unreadable path included).
std::string mime_type_of_file(const std::string& path);

/// The bare MIME type of the bytes; OSError when detection fails.
std::string mime_type_of_buffer(std::string_view data);

}  // namespace qavo_vodoziv::loader::image
