// libmagic, owned once for the library: its compiled database mapped once for the process, a
// handle for each thread, and detections that hold up when memory runs out.
#pragma once

#include <string>
#include <string_view>

namespace qavo_vodoziv::utils {

/// The tests a libmagic detection runs.
enum class MagicTests {
    all,                 ///< every test, its signature table first
    without_signatures,  ///< its text and encoding tests alone ("text/plain", "application/octet-stream")
};

/// libmagic's bare MIME type ("image/png") of the file at `path`. std::bad_alloc when memory
/// runs out inside libmagic (never a verdict on the file's kind); OSError when detection fails
/// otherwise (a missing or unreadable path included).
std::string magic_mime_of_file(const std::string& path, MagicTests tests = MagicTests::all);

/// libmagic's bare MIME type of the bytes; the errors of `magic_mime_of_file`.
std::string magic_mime_of_buffer(std::string_view data, MagicTests tests = MagicTests::all);

}  // namespace qavo_vodoziv::utils
