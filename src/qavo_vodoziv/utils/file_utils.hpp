// Plain file helpers: folders, paths, JSON, CSV and text files. Every write goes to a temporary
// file beside the target and is renamed over it, so no file is ever left half-written.
#pragma once

#include <string>

#include "support/core/value.hpp"

namespace qavo_vodoziv::utils {

using qavo::support::Value;

/// Creates the folder and its missing parents; does nothing when anything exists at the path.
void create_folder(const std::string& folder_path);

/// `dir_path` joined with `filename` + "." + `file_extension` by the platform's rules.
std::string create_full_path(const std::string& dir_path, const std::string& filename,
                             const std::string& file_extension);

/// Writes `elements` as JSON (indent 4, non-ASCII escaped, key order kept, no final line break)
/// to `<folder_path>/<file_name>.json`, creating the folder; answers the path.
std::string save_to_json(const Value& elements, const std::string& folder_path, const std::string& file_name);

/// Writes a list of maps as CSV to `<folder_path>/<file_name>.csv`: a header of the keys in
/// first-met order, one row per map, "," separated, "\" as escape character, minimal quoting;
/// maps and lists in cells are written in Python's printed form.
void save_to_csv(const Value& elements, const std::string& folder_path, const std::string& file_name);

/// Writes `content` to `filename` (the folder must exist: FileNotFoundError otherwise).
void save_file(const std::string& content, const std::string& filename);

/// The JSON value in the file (UnicodeDecodeError for bytes that are not UTF-8,
/// JSONDecodeError for text that is not one JSON value).
Value read_json_file(const std::string& file_path);

}  // namespace qavo_vodoziv::utils
