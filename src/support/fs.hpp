// File-system helpers: names and extensions by the library's rules, whole-file I/O, atomic writes.
#pragma once

#include <string>
#include <string_view>

namespace qavo::support::fs {

/// Last path component under this platform's rules ("/" here; "\" too on Windows).
std::string base_name(std::string_view path);

/// The text after the last "." of `source` (the whole text when it has none).
std::string extension_after_last_dot(std::string_view source);

bool is_regular_file(const std::string& path);
bool exists(const std::string& path);
bool is_directory(const std::string& path);

/// Creates the folder with its parents when nothing exists at `path`.
void create_folder(const std::string& path);

/// Joins a folder and a name ("" folder gives the name alone).
std::string join(std::string_view dir, std::string_view name);

/// Reads a whole file as bytes. FileNotFoundError when it does not exist.
std::string read_file(const std::string& path);

/// Writes bytes to `path` through a temporary file in the same folder and a rename, so a
/// failed write never leaves a half-written file behind.
void atomic_write(const std::string& path, std::string_view data);

/// A new empty folder under the system's temporary folder (caller removes it).
std::string make_temp_dir(std::string_view prefix = "qavo");

/// Removes a file or a folder tree; errors are ignored.
void remove_all(const std::string& path);

}  // namespace qavo::support::fs
