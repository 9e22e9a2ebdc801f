// Helpers every chunker shares.
#pragma once

#include <string>

#include "qavo_vodoziv/model/element_metadata.hpp"

namespace qavo_vodoziv::chunker {

inline const std::string ORIGINAL_FILE_METADATA = "original_file_metadata";

/// The three mandatory fields of `metadata`, plus a deep copy of "original_file_metadata"
/// when it is present and not null.
model::ElementMetadata create_base_chunk_metadata(const model::ElementMetadata& metadata);

}  // namespace qavo_vodoziv::chunker
