// Metadata keys that stay inside the pipeline and never reach a store: the PII anonymisation
// generator keeps, beside the masked text, what a later run needs to restore it
// ("unmasked_text", "pii_mapping", "entities"). The indexers drop these keys from the elements
// that generator anonymised, and only from those: a caller's own "entities" is its data.
#pragma once

#include <string>
#include <vector>

#include "qavo_vodoziv/model/element.hpp"

namespace qavo_vodoziv::indexer {

inline const std::vector<std::string> PRIVATE_METADATA_KEYS = {"unmasked_text", "pii_mapping", "entities"};

/// Whether a metadata map holds what the anonymisation generator writes, all three together:
/// "entities" a list, "pii_mapping" a map and "unmasked_text" a text.
inline bool holds_anonymisation(const qavo::support::Value& metadata) {
    if (!metadata.is_object()) return false;
    auto entities = metadata.find("entities");
    auto mapping = metadata.find("pii_mapping");
    auto unmasked = metadata.find("unmasked_text");
    return entities != metadata.end() && entities->is_array() && mapping != metadata.end() && mapping->is_object() &&
           unmasked != metadata.end() && unmasked->is_string();
}

/// The element with the anonymisation keys removed from its own (copied) metadata record,
/// when it was anonymised; otherwise unchanged.
inline model::Element without_private_metadata(model::Element element) {
    if (!element.metadata) return element;
    const qavo::support::Value* entities = element.metadata->find("entities");
    const qavo::support::Value* mapping = element.metadata->find("pii_mapping");
    const qavo::support::Value* unmasked = element.metadata->find("unmasked_text");
    if (entities == nullptr || mapping == nullptr || unmasked == nullptr) return element;
    if (!entities->is_array() || !mapping->is_object() || !unmasked->is_string()) return element;
    element.metadata = std::make_shared<model::ElementMetadata>(*element.metadata);
    for (const auto& key : PRIVATE_METADATA_KEYS) element.metadata->erase(key);
    return element;
}

inline std::vector<model::Element> without_private_metadata(std::vector<model::Element> elements) {
    for (auto& e : elements) e = without_private_metadata(std::move(e));
    return elements;
}

/// A metadata map (or a patch of one) without the anonymisation keys, when it holds them
/// all; otherwise unchanged.
inline qavo::support::Value without_private_keys(qavo::support::Value metadata) {
    if (holds_anonymisation(metadata))
        for (const auto& key : PRIVATE_METADATA_KEYS) metadata.erase(key);
    return metadata;
}

}  // namespace qavo_vodoziv::indexer
