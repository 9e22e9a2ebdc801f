// MIME types detected from content: libmagic's answer (qavo_vodoziv/utils/libmagic.hpp),
// checked against the image readers' own header tests.
#pragma once

#include <string>
#include <string_view>
#include <vector>

namespace qavo_vodoziv::loader::image {

/// The bare MIME type ("image/png") of the file at `path`; OSError when detection fails
/// (a missing or unreadable path included).
std::string mime_type_of_file(const std::string& path);

/// The bare MIME type of the bytes; OSError when detection fails.
std::string mime_type_of_buffer(std::string_view data);

/// Under an address-space limit (ulimit -v), detects the types of the files at `paths` now,
/// one after another, and keeps them for `mime_type_of_file`; without a limit, does nothing.
/// A program about to read many files on several threads calls it first: the C library's
/// pattern compiler, which libmagic uses, aborts the process when memory runs out inside it,
/// and room held for a detection can be taken by threads that allocate meanwhile. Paths whose
/// detection fails are left to be detected when asked for.
void detect_before_reading(const std::vector<std::string>& paths);

}  // namespace qavo_vodoziv::loader::image
