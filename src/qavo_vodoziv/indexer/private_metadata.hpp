// Metadata keys that stay inside the pipeline and never reach a store: the PII anonymisation
// generator keeps the masked values there ("unmasked_text", "pii_mapping", "entities") so that
// a later run can restore them. Every indexer drops these keys before it writes.
#pragma once

#include <string>
#include <vector>

#include "qavo_vodoziv/model/element.hpp"

namespace qavo_vodoziv::indexer {

inline const std::vector<std::string> PRIVATE_METADATA_KEYS = {"unmasked_text", "pii_mapping", "entities"};

/// The element with the private keys removed from its own (copied) metadata record.
inline model::Element without_private_metadata(model::Element element) {
    if (!element.metadata) return element;
    bool any = false;
    for (const auto& key : PRIVATE_METADATA_KEYS) any = any || element.metadata->find(key) != nullptr;
    if (!any) return element;
    element.metadata = std::make_shared<model::ElementMetadata>(*element.metadata);
    for (const auto& key : PRIVATE_METADATA_KEYS) element.metadata->erase(key);
    return element;
}

inline std::vector<model::Element> without_private_metadata(std::vector<model::Element> elements) {
    for (auto& e : elements) e = without_private_metadata(std::move(e));
    return elements;
}

/// A metadata map (or an element map's "metadata") without the private keys.
inline qavo::support::Value without_private_keys(qavo::support::Value metadata) {
    if (metadata.is_object())
        for (const auto& key : PRIVATE_METADATA_KEYS) metadata.erase(key);
    return metadata;
}

}  // namespace qavo_vodoziv::indexer
