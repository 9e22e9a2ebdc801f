// File names as the host shows and stores them: every name is text, on one line; and the id a
// file is stored under.
#pragma once

#include <string>
#include <string_view>

#include "support/core/value.hpp"

namespace vodoziv {

/// A stable id for a file: "file_" and the first 16 hex digits of the SHA-256 of its
/// absolute path, so that ingesting the same file again replaces its chunks.
std::string file_id_for(const std::string& path);
/// The same id of a path already absolute, with its links resolved and nothing to normalise.
std::string file_id_of_canonical(const std::string& canonical_path);

/// A file name as text that loses nothing: bytes that are not UTF-8 become "\xff", control
/// characters "\n", "\t", "\r", "\x1b" or "\u0085", and a backslash "\\"; any other name is
/// returned as it is. The host shows and stores every name in this form, so the progress line,
/// the store and search results agree.
std::string escape_name(std::string_view name);

/// `text` on one line for a terminal: control characters and bytes that are not UTF-8 escaped
/// as by `escape_name`, backslashes left as they are (so an escaped name is not escaped twice).
std::string printable(std::string_view text);

/// A chunk's metadata as the store keeps it when its file's path needs escaping: every string
/// that is the file's path or name, in the form it is shown in, and any other text or key that
/// is not UTF-8 (which JSON cannot hold) escaped the same way.
void storable_metadata(qavo::support::Value& metadata, const std::string& path);

/// Sets each chunk's metadata "source_path" to the name its file is shown under.
void set_source_path(qavo::support::Value& chunks, const std::string& display);

}  // namespace vodoziv
