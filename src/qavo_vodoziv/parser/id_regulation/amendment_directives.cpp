// Readers of the change items of an amending regulation's "Pasal I".
#include "qavo_vodoziv/parser/id_regulation/amendment_directives.hpp"

#include <algorithm>

#include "qavo_vodoziv/parser/id_regulation/detail/amendment_directives.hpp"
#include "qavo_vodoziv/parser/id_regulation/content_elements.hpp"
#include "qavo_vodoziv/parser/id_regulation/detail/element_maps.hpp"
#include "qavo_vodoziv/utils/id_regulation/id_regulation_utils.hpp"
#include "support/text/text.hpp"

namespace qavo_vodoziv::parser::id_regulation {

namespace re = qavo::support::pyre;
namespace text = qavo::support::text;
namespace voc = utils::id_regulation;
using namespace detail;

// Tries the chapter, part, paragraph and subparagraph patterns in that order, and the first match
// wins. A chapter's Roman numeral becomes decimal text, a part's number is read by
// parse_indonesian_part_number, and paragraphs and subparagraphs keep their matched group as the
// number.
std::optional<QuotedGroupHeader> match_amendment_group_header(std::string_view t) {
    using Level = AmendmentGroupLevel;
    if (auto m = voc::CHAPTER_RE->match(t)) {
        auto roman = voc::parse_roman_numeral(m->group(1));
        // A numeral that does not parse still gives a header, only with no number.
        return QuotedGroupHeader{Level::CHAPTER, num_to_str(roman ? std::optional<long long>(*roman) : std::nullopt),
                                 voc::resolve_inline_title(m->group_or_none(2))};
    }
    if (auto m = voc::PART_RE->match(t))
        return QuotedGroupHeader{Level::PART, num_to_str(voc::parse_indonesian_part_number(m->group("part_number"))),
                                 voc::resolve_inline_title(named_group(*m, "title"))};
    if (auto m = voc::PARAGRAPH_RE->match(t))
        return QuotedGroupHeader{Level::PARAGRAPH, m->group(1), voc::resolve_inline_title(m->group_or_none(2))};
    if (auto m = voc::SUBPARAGRAPH_RE->match(t))
        return QuotedGroupHeader{Level::SUBPARAGRAPH, m->group(1), voc::resolve_inline_title(m->group_or_none(2))};
    return std::nullopt;
}

// Checks the named groups chapter, part and subparagraph in that order, and an empty group counts
// as absent. With none of them set, the level falls back to paragraph, whose number may itself be
// nothing.
std::pair<AmendmentGroupLevel, std::optional<std::string>> parse_group_reference(const re::Match& m) {
    using Level = AmendmentGroupLevel;
    auto chapter = named_group(m, "chapter");
    if (chapter && !chapter->empty()) {
        auto roman = voc::parse_roman_numeral(*chapter);
        return {Level::CHAPTER, num_to_str(roman ? std::optional<long long>(*roman) : std::nullopt)};
    }
    auto part = named_group(m, "part");
    if (part && !part->empty()) return {Level::PART, num_to_str(voc::parse_indonesian_part_number(*part))};
    auto sub = named_group(m, "subparagraph");
    if (sub && !sub->empty()) return {Level::SUBPARAGRAPH, *sub};
    return {Level::PARAGRAPH, named_group(m, "paragraph")};
}

std::optional<AmendmentGroupTarget> extract_amendment_group_subject(std::string_view directive) {
    using Level = AmendmentGroupLevel;
    // The numbered subject form is tried first, then the unnumbered one. Either way, a reference
    // that yields no number gives no target at all.
    auto subject = voc::AMENDMENT_GROUP_SUBJECT_RE->match(directive);
    if (!subject) subject = voc::AMENDMENT_GROUP_SUBJECT_UNNUMBERED_RE->match(directive);
    if (!subject) return std::nullopt;
    auto [level, number] = parse_group_reference(*subject);
    if (!number) return std::nullopt;
    std::map<Level, std::string> parents;
    // Only references whose GROUP_LEVEL_DEPTH is smaller than the target's depth can be recorded
    // as parents.
    int target_depth = voc::GROUP_LEVEL_DEPTH.at(level);
    // Locatives are searched only after the subject match. A second reference to a level already
    // recorded is skipped, so the first mention of each level wins. References at the target's
    // depth or deeper are ignored too.
    for (const re::Match& loc : voc::AMENDMENT_GROUP_LOCATIVE_RE->finditer(directive, subject->end())) {
        auto [loc_level, loc_number] = parse_group_reference(loc);
        if (!loc_number || voc::GROUP_LEVEL_DEPTH.at(loc_level) >= target_depth || parents.count(loc_level)) continue;
        parents[loc_level] = *loc_number;
    }
    auto parent = [&](Level wanted) -> std::optional<std::string> {
        auto it = parents.find(wanted);
        return it == parents.end() ? std::nullopt : std::optional<std::string>(it->second);
    };
    return AmendmentGroupTarget{level, *number, parent(Level::CHAPTER), parent(Level::PART), parent(Level::PARAGRAPH)};
}

std::optional<std::string> extract_amendment_target(std::string_view directive,
                                                    std::optional<AmendmentOperation> operation,
                                                    const std::optional<re::Match>& verb_match) {
    // Turns the verb match into the byte offset where it ends and defers to the offset overload.
    return extract_amendment_target(directive, operation,
                                    verb_match ? std::optional<size_t>(verb_match->end_byte()) : std::nullopt);
}

std::optional<std::string> extract_amendment_target(std::string_view directive,
                                                    std::optional<AmendmentOperation> operation,
                                                    std::optional<size_t> verb_end) {
    // For an insertion, the text after the verb is checked first. If it opens with a group kind,
    // there is no article target, even when articles are named further on.
    if (operation == AmendmentOperation::INSERT) {
        // The offset is clamped to the text length. An offset past the end then gives an empty
        // view, where substr would throw.
        std::string_view naming = verb_end ? directive.substr(std::min(*verb_end, directive.size())) : directive;
        if (voc::GROUP_INSERT_KIND_RE->match(naming)) return std::nullopt;
    }
    std::vector<re::Match> matches = voc::TARGET_ARTICLE_RE->finditer(directive);
    if (matches.empty()) return std::nullopt;
    // An insertion takes the last article named, and any other operation takes the first.
    return operation == AmendmentOperation::INSERT ? matches.back().group(1) : matches.front().group(1);
}

std::optional<AmendmentOperation> resolve_amendment_operation(std::string_view directive,
                                                              const std::optional<re::Match>& verb_match) {
    return resolve_amendment_operation_of_verb(directive,
                                               verb_match ? std::optional<std::string>(verb_match->group(1)) : std::nullopt);
}

std::optional<AmendmentOperation> resolve_amendment_operation_of_verb(std::string_view directive,
                                                                      const std::optional<std::string>& verb) {
    static const re::PatternPtr kSubUnit = re::Pattern::compile(R"(\b(?:ayat|huruf|angka)\b)");
    // A mention of ayat, huruf or angka anywhere in the lowercased directive makes it an update
    // before any verb is looked at, whatever that verb is.
    if (kSubUnit->search(text::lower(directive))) return AmendmentOperation::UPDATE;
    std::optional<std::string> found = verb;
    if (!found) {
        // With no verb supplied, the first operation-verb match in the directive is used.
        if (auto m = voc::AMENDMENT_OPERATION_RE->search(directive)) found = m->group(1);
    }
    if (!found) return std::nullopt;
    const std::string word = text::lower(*found);
    // Linear scan of OPERATION_MAP with the lowercased verb. A verb that is not in the map gives
    // nothing.
    for (const auto& [w, op] : voc::OPERATION_MAP)
        if (w == word) return op;
    return std::nullopt;
}

bool is_tetap_only(std::string_view t) {
    // The item must match the tetap-only form and contain no operation verb anywhere. An item that
    // also states a change is therefore not tetap-only.
    return voc::TETAP_ONLY_ITEM_RE->match(t) && !voc::AMENDMENT_OPERATION_RE->search(t);
}

bool is_page_foot_catchword(const std::optional<std::string>& remainder) {
    // A remainder that exists but gives no inline title is a catchword. No remainder at all means
    // a bare header, not a catchword.
    return remainder.has_value() && !voc::resolve_inline_title(remainder);
}

bool detail::is_page_foot_catchword(const re::Match& m) {
    // Group 2 must have taken part in the match; otherwise the line has no remainder and is not a
    // catchword.
    return m.matched(2) && id_regulation::is_page_foot_catchword(m.group_or_none(2));
}

bool detail::is_dot_leader(const std::optional<std::string>& remainder) {
    // The first form is two or more dots with optional blanks after each. The second is a run of
    // dots and blanks holding at least one ellipsis character. The remainder is stripped first,
    // and no remainder is never a leader.
    static const re::PatternPtr kLeader = re::Pattern::compile(R"(^(?:\.\s*){2,}$|^[.\s]*…[.…\s]*$)");
    return remainder && kLeader->match(text::strip(*remainder)).has_value();
}


}  // namespace qavo_vodoziv::parser::id_regulation
