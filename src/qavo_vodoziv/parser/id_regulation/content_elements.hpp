// The content elements of a regulation as every tagger walks them: page furniture told apart
// and kept in place, the content texts for look-ahead, the document metadata map stamped on each
// element, and the small tests the taggers share on tagged lists and texts.
#pragma once

#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "qavo_vodoziv/parser/id_regulation/models.hpp"
#include "qavo_vodoziv/parser/id_regulation/tagging_types.hpp"

namespace qavo_vodoziv::parser::id_regulation {

/// Whether the whole text (white space normalised) is a page number, the presidential masthead
/// or a scanner watermark.
bool is_page_boilerplate(std::string_view text);
/// Whether an element is page furniture: its text (absent or null read as empty) is boilerplate.
bool is_page_boilerplate_element(const Value& element);
/// Walks the content elements in order, calling `visit(content_index, element)` for each, and
/// appends a copy tagged "unknown" of every boilerplate element to `result` at its place.
void iter_content_elements(const Value& elements, Value& result, const Value& document_metadata,
                           const std::function<void(int, const Value&)>& visit);
/// The stripped texts of the content elements, indexed by content index.
std::vector<std::string> collect_content_texts(const Value& elements);
/// The output copy of a boilerplate element: structural keys null, tag "unknown".
Value build_page_boilerplate_element(const Value& element, const Value& document_metadata);
/// The 15 document-level metadata entries of a record.
Value build_document_metadata(const RAZovivadidaVadaduMetadata& regulation_metadata);
/// Whether a stripped text opens the closing (enactment) block.
bool is_enactment_tail_start(std::string_view text);
/// Decimal text of a number; nothing stays nothing.
std::optional<std::string> num_to_str(std::optional<long long> value);
/// Number of elements whose tag opens a section.
int count_structural_anchors(const Value& elements);
/// Whether any element carries the tag.
bool has_structure(const Value& elements, RegulationStructure structure);

}  // namespace qavo_vodoziv::parser::id_regulation
