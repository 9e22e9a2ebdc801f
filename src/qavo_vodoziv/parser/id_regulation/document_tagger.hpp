// The regulation taggers: the chapter-and-article walk, the point, decision-clause and
// instruction walks, the dispatch by legislation type and the recovery from numbered-list shape.
#pragma once

#include <optional>
#include <string_view>

#include "qavo_vodoziv/parser/id_regulation/models.hpp"
#include "qavo_vodoziv/parser/id_regulation/tagging_types.hpp"

namespace qavo_vodoziv::parser::id_regulation {

/// Tags a chapter-and-article regulation in one pass over its pre-split elements.
Value tag_elements(const Value& elements, const RAZovivadidaVadaduMetadata& regulation_metadata);
/// This family's body-section header test ("Pasal 5", "Pasal 5 Setiap ...", "Pasal II").
bool is_regulation_article_header(std::string_view text);

/// Tags a circular's point list; `opens_at` opens the list at that content index without the
/// title line.
Value tag_official_memorandum_elements(const Value& elements, const RAZovivadidaVadaduMetadata& regulation_metadata,
                                       std::optional<int> opens_at = std::nullopt);
/// Tags a decision's clause list.
Value tag_decision_elements(const Value& elements, const RAZovivadidaVadaduMetadata& regulation_metadata,
                            std::optional<int> opens_at = std::nullopt);
/// Tags a presidential instruction's list.
Value tag_instruction_elements(const Value& elements, const RAZovivadidaVadaduMetadata& regulation_metadata,
                               std::optional<int> opens_at = std::nullopt);
bool is_point_header(std::string_view text);
bool is_ordinal_header(std::string_view text);

/// Chooses the tagger family by legislation type, with the cross-family fallbacks.
Value tag_by_legislation_type(const Value& elements, const RAZovivadidaVadaduMetadata& regulation_metadata);
Value tag_decision_with_article_fallback(const Value& elements, const RAZovivadidaVadaduMetadata& regulation_metadata);
Value tag_articles_with_decision_fallback(const Value& elements, const RAZovivadidaVadaduMetadata& regulation_metadata);
/// `alternative` when it opens a `body_section` before its first annex heading, else `tagged`.
const Value& prefer_body_sections(const Value& tagged, const Value& alternative, RegulationStructure body_section);

/// Re-tags a document whose tagging opened no section from the longest run of numbered
/// markers; answers `tagged` itself when no retry opens a section.
Value retag_without_declaration(const Value& elements, const RAZovivadidaVadaduMetadata& regulation_metadata,
                                const Value& tagged);
/// The retry of `retag_without_declaration` that opens a section, if any; the caller keeps
/// its own tagging otherwise (so that a long document is not held twice).
std::optional<Value> retag_from_marker_runs(const Value& elements, const RAZovivadidaVadaduMetadata& regulation_metadata);

}  // namespace qavo_vodoziv::parser::id_regulation
