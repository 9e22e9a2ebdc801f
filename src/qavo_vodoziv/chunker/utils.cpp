// Chunker helpers.
#include "qavo_vodoziv/chunker/utils.hpp"

namespace qavo_vodoziv::chunker {

model::ElementMetadata create_base_chunk_metadata(const model::ElementMetadata& metadata) {
    // Only the three mandatory fields are carried over, plus that one bag; every other key of the
    // source metadata is left out.
    model::ElementMetadata out(metadata.source, metadata.source_type, metadata.loaded_datetime);
    const auto* bag = metadata.find(ORIGINAL_FILE_METADATA);
    if (bag != nullptr && !bag->is_null()) out.set(ORIGINAL_FILE_METADATA, *bag);
    return out;
}

}  // namespace qavo_vodoziv::chunker
