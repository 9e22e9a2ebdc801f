// Helpers every loader shares: the extension guard, base metadata, table trimming.
#pragma once

#include <map>
#include <string>
#include <vector>

#include "qavo_vodoziv/model/element_metadata.hpp"

namespace qavo_vodoziv::loader {

using TableGrid = std::vector<std::vector<std::string>>;

/// Raises UnsupportedFileExtensionError unless the text after the last "." of `source`
/// equals one of `expected_extensions`, ignoring letter case; ValueError "embedded null byte"
/// for a path the system would read only up to a NUL; IsADirectoryError for a folder, whatever
/// its name. Call first thing in `load`.
void validate_file_extension(const std::string& source, const std::vector<std::string>& expected_extensions,
                             const std::string& loader_name);

/// The three mandatory fields; `source` becomes the base name when it names an existing
/// regular file. `loaded_datetime` is the local time "%Y-%m-%d %H:%M:%S".
model::ElementMetadata create_base_element_metadata(const std::string& source, const std::string& source_type);

/// The metadata records of one load that differ from its base record in one key only (a
/// paragraph's style name, say): the elements with the same value share one record, so that a
/// long document holds a record per distinct value, not a copy per element. Records handed
/// out are shared: change an element's metadata by giving it a new record.
class SharedMetadata {
public:
    SharedMetadata(model::ElementMetadata base, std::string key) : base_(std::move(base)), key_(std::move(key)) {}

    /// The base record with `key` set to `value`.
    model::ElementMetadataPtr with(const qavo::support::Value& value);

private:
    model::ElementMetadata base_;
    std::string key_;
    std::map<std::string, model::ElementMetadataPtr> records_;  // by the value's text
};

/// The current local time as "%Y-%m-%d %H:%M:%S".
std::string current_local_datetime();

/// Cuts each row after its last non-blank cell, drops rows with none, pads to the widest.
TableGrid trim_table_empty_cells(const TableGrid& table);

}  // namespace qavo_vodoziv::loader
