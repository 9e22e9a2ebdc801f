// The element record and its conversions to element maps and chunks.
#pragma once

#include <string>
#include <vector>

#include "platform/qavo_core/schema.hpp"
#include "qavo_vodoziv/model/element_metadata.hpp"

namespace qavo_vodoziv::model {

/// Structure names.
inline const std::string PAGE = "page";
inline const std::string HEADER = "header";
inline const std::string TITLE = "title";
inline const std::vector<std::string> HEADING = {"heading",   "heading 1", "heading 2", "heading 3",
                                                 "heading 4", "heading 5", "heading 6"};
inline constexpr int MAX_HEADING_LEVEL = 6;
inline const std::string PARAGRAPH = "paragraph";
inline const std::string FOOTER = "footer";
inline const std::string FOOTNOTE = "footnote";
inline const std::string TABLE = "table";
// IMAGE, AUDIO and VIDEO share their values with the source types of element_metadata.hpp.
inline const std::string UNCATEGORIZED_TEXT = "uncategorized";
inline const std::string STRUCTURE_METADATA_KEY = "structure";

/// True when `structure` is one of the seven heading names.
bool is_heading(const std::string& structure);

/// One piece of a document. Elements built from one metadata record share it.
struct Element {
    std::string text;
    std::string structure = UNCATEGORIZED_TEXT;
    ElementMetadataPtr metadata;

    Element() = default;
    Element(std::string text, std::string structure, ElementMetadataPtr metadata);
    Element(std::string text, std::string structure, ElementMetadata metadata);

    /// The element map: "text", "structure", "metadata" (the metadata's dump).
    Value to_dict() const&;
    /// The same, taking the text and structure over instead of copying them.
    Value to_dict() &&;

    static Value to_list_dict(const std::vector<Element>& elements);
    /// The same, releasing each element once its map is made, so that a long list is never
    /// held twice.
    static Value to_list_dict(std::vector<Element>&& elements);
    /// KeyError "text" / "metadata" when missing; ValidationError for wrong types.
    static Element from_dict(const Value& element);
    static std::vector<Element> from_list_dict(const Value& elements);

    /// AttributeError "Missing required metadata field: 'chunk_id'" without a true chunk id.
    qavo::platform::qavo_core::Chunk to_chunk() const;
    static Element from_chunk(const qavo::platform::qavo_core::Chunk& chunk);
    static std::vector<qavo::platform::qavo_core::Chunk> to_list_chunk(const std::vector<Element>& elements);
    static std::vector<Element> from_list_chunk(const std::vector<qavo::platform::qavo_core::Chunk>& chunks);
};

// Defined here with their parameters named apart from the members they set: a program compiled
// with -Wshadow sees no warning.
inline Element::Element(std::string text_value, std::string structure_value,
                        ElementMetadataPtr shared_metadata)
    : text(std::move(text_value)),
      structure(std::move(structure_value)),
      metadata(std::move(shared_metadata)) {}
inline Element::Element(std::string text_value, std::string structure_value,
                        ElementMetadata own_metadata)
    : text(std::move(text_value)),
      structure(std::move(structure_value)),
      metadata(std::make_shared<ElementMetadata>(std::move(own_metadata))) {}

using ElementList = std::vector<Element>;

}  // namespace qavo_vodoziv::model
