// Gives every element of a list the chunk relation metadata of one whole chunk: file id, chunk
// id, previous and next chunk, parent and children links and the 1-based order.
#pragma once

#include <array>
#include <string>
#include <vector>

#include "platform/qavo_core/logger.hpp"
#include "qavo_vodoziv/data_generator/base_data_generator.hpp"
#include "qavo_vodoziv/model/element.hpp"
#include "support/kwargs/settings.hpp"

namespace qavo_vodoziv::data_generator {

/// The six link keys whose presence on every element means the links are already there.
inline const std::array<std::string, 6> CHUNK_RELATION_FIELDS = {
    "file_id", "chunk_id", "previous_chunk", "next_chunk", "parent_chunk", "children_chunk"};

class ChunkRelationMetadataDataGenerator : public BaseDataGenerator {
public:
    ChunkRelationMetadataDataGenerator();
    /// Takes no settings: TypeError for any.
    explicit ChunkRelationMetadataDataGenerator(const Kwargs& kwargs);
    /// The settings it is built from: none.
    static const qavo::support::Settings& settings() {
        static const qavo::support::Settings none;
        return none;
    }

    /// Reads the keyword argument `file_id`; every other one is ignored. Answers the caller's
    /// list itself when it is empty or when every element already holds the six link keys.
    Value generate(Value elements, const Kwargs& kwargs) override;
    using BaseDataGenerator::generate;
    std::string class_name() const override { return "ChunkRelationMetadataDataGenerator"; }

    /// Writes the seven keys into each record's metadata, in place.
    std::vector<model::Element>& _assign_metadata(std::vector<model::Element>& elements, const Value& file_id) const;

    qavo::platform::qavo_core::LoggerPtr logger;
};

}  // namespace qavo_vodoziv::data_generator
