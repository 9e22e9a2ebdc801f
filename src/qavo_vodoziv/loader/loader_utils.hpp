// Helpers every loader shares: the extension guard, base metadata, table trimming.
#pragma once

#include <string>
#include <vector>

#include "qavo_vodoziv/model/element_metadata.hpp"

namespace qavo_vodoziv::loader {

using TableGrid = std::vector<std::vector<std::string>>;

/// Raises UnsupportedFileExtensionError unless the text after the last "." of `source`
/// equals one of `expected_extensions`, ignoring letter case; ValueError "embedded null byte"
/// for a path the system would read only up to a NUL. Call first thing in `load`.
void validate_file_extension(const std::string& source, const std::vector<std::string>& expected_extensions,
                             const std::string& loader_name);

/// The three mandatory fields; `source` becomes the base name when it names an existing
/// regular file. `loaded_datetime` is the local time "%Y-%m-%d %H:%M:%S".
model::ElementMetadata create_base_element_metadata(const std::string& source, const std::string& source_type);

/// The current local time as "%Y-%m-%d %H:%M:%S".
std::string current_local_datetime();

/// Cuts each row after its last non-blank cell, drops rows with none, pads to the widest.
TableGrid trim_table_empty_cells(const TableGrid& table);

}  // namespace qavo_vodoziv::loader
