// Readers of the change items of an amending regulation's "Pasal I": the quoted group headers,
// the group or article a directive targets, its operation, and the items that only keep a
// provision unchanged.
#pragma once

#include <optional>
#include <string>
#include <string_view>
#include <utility>

#include "qavo_vodoziv/parser/id_regulation/states.hpp"
#include "support/regex/pyre.hpp"

namespace qavo_vodoziv::parser::id_regulation {

/// The group a directive names as its subject, with the groups that enclose it.
struct AmendmentGroupTarget {
    AmendmentGroupLevel level;
    std::string number;
    std::optional<std::string> parent_chapter_number;
    std::optional<std::string> parent_part_number;
    std::optional<std::string> parent_paragraph_number;
    bool operator==(const AmendmentGroupTarget&) const = default;
};

/// A chapter, part, paragraph or subparagraph header as an amending article quotes it.
struct QuotedGroupHeader {
    AmendmentGroupLevel level;
    std::optional<std::string> number;
    std::optional<std::string> title;
};

/// A chapter, part, paragraph or subparagraph header quoted inside an amending article.
std::optional<QuotedGroupHeader> match_amendment_group_header(std::string_view text);
/// The group a directive targets ("Judul Bagian Kesatu ... dalam BAB IV ..."), or nothing.
std::optional<AmendmentGroupTarget> extract_amendment_group_subject(std::string_view directive_text);
/// Level and number of a group reference match.
std::pair<AmendmentGroupLevel, std::optional<std::string>> parse_group_reference(
    const qavo::support::pyre::Match& match);
/// The article a directive targets: the inserted one for an insertion, the first named otherwise.
std::optional<std::string> extract_amendment_target(std::string_view directive_text,
                                                    std::optional<AmendmentOperation> operation,
                                                    const std::optional<qavo::support::pyre::Match>& verb_match);
/// The same, with the byte offset where the first operation verb ends in place of its match.
std::optional<std::string> extract_amendment_target(std::string_view directive_text,
                                                    std::optional<AmendmentOperation> operation,
                                                    std::optional<size_t> verb_end);
/// Whether a subparagraph line whose inline remainder (the header's group 2, nothing when the
/// line has none) is punctuation only: a page-foot catchword, no header.
bool is_page_foot_catchword(const std::optional<std::string>& remainder);
/// The operation of a directive (a change of a clause, letter or number is an update).
std::optional<AmendmentOperation> resolve_amendment_operation(
    std::string_view directive_text, const std::optional<qavo::support::pyre::Match>& verb_match = std::nullopt);
/// The same, with the first operation verb already found (`verb`, the verb match's first group),
/// or nothing to search it here.
std::optional<AmendmentOperation> resolve_amendment_operation_of_verb(std::string_view directive_text,
                                                                      const std::optional<std::string>& verb);
/// A numbered item that only states that a provision stays unchanged.
bool is_tetap_only(std::string_view text);

}  // namespace qavo_vodoziv::parser::id_regulation
