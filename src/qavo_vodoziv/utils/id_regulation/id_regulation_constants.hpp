// The vocabulary every regulation stage shares: structure tags, metadata keys, amendment and
// graph vocabulary, number words, months, limits and the named patterns. Built once at load.
#pragma once

#include <array>
#include <cstddef>
#include <map>
#include <optional>
#include <set>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "support/regex/pyre.hpp"

namespace qavo_vodoziv::utils::id_regulation {

using qavo::support::pyre::LazyPattern;
using qavo::support::pyre::PatternPtr;

// ---- string enumerations ----

/// One member of a string enumeration: its upper-snake-case name and its value.
struct StrEnumEntry {
    std::string_view name;
    std::string_view value;
};

/// Specialised for each string enumeration: `kName` (the class name) and `kMembers` (in
/// declaration order, indexed by the enumerator).
template <class E>
struct StrEnumTraits;

template <class E>
constexpr std::string_view enum_value(E e) {
    return StrEnumTraits<E>::kMembers[static_cast<size_t>(e)].value;
}
template <class E>
constexpr std::string_view enum_name(E e) {
    return StrEnumTraits<E>::kMembers[static_cast<size_t>(e)].name;
}
/// The member whose value is `value` (exact, case-sensitive), or nothing.
template <class E>
std::optional<E> enum_from_value(std::string_view value) {
    const auto& members = StrEnumTraits<E>::kMembers;
    for (size_t i = 0; i < members.size(); ++i)
        if (members[i].value == value) return static_cast<E>(i);
    return std::nullopt;
}
/// Every member in declaration order.
template <class E>
std::vector<E> enum_members() {
    std::vector<E> out;
    for (size_t i = 0; i < StrEnumTraits<E>::kMembers.size(); ++i) out.push_back(static_cast<E>(i));
    return out;
}

#define QAVO_STR_ENUM_TRAITS(Enum, N, ...)                                            \
    template <>                                                                       \
    struct StrEnumTraits<Enum> {                                                      \
        static constexpr std::string_view kName = #Enum;                              \
        static constexpr std::array<StrEnumEntry, N> kMembers = {{__VA_ARGS__}};      \
    }

/// The structure tag of one element of a regulation.
enum class RegulationStructure {
    FRONT_MATTER, CHAPTER_HEADER, CHAPTER_TITLE, PART_HEADER, PART_TITLE, PARAGRAPH_HEADER,
    PARAGRAPH_TITLE, SUBPARAGRAPH_HEADER, SUBPARAGRAPH_TITLE, ARTICLE_HEADER, POINT_HEADER,
    DECISION_CLAUSE_HEADER, INSTRUCTION_HEADER, BODY, AMENDMENT_ITEM_DIRECTIVE, AMENDMENT_ITEM_SKIPPED,
    AMENDMENT_TARGET_ARTICLE_HEADER, AMENDMENT_GROUP_HEADER, AMENDMENT_GROUP_TITLE, EXPLANATION,
    EXPLANATION_ARTICLE_HEADER, EXPLANATION_AMENDMENT_ITEM, EXPLANATION_BODY, ENACTMENT_TAIL, ANNEX_HEADER,
    ANNEX, UNKNOWN,
};
QAVO_STR_ENUM_TRAITS(RegulationStructure, 27,
    {"FRONT_MATTER", "front_matter"}, {"CHAPTER_HEADER", "chapter_header"}, {"CHAPTER_TITLE", "chapter_title"},
    {"PART_HEADER", "part_header"}, {"PART_TITLE", "part_title"}, {"PARAGRAPH_HEADER", "paragraph_header"},
    {"PARAGRAPH_TITLE", "paragraph_title"}, {"SUBPARAGRAPH_HEADER", "subparagraph_header"},
    {"SUBPARAGRAPH_TITLE", "subparagraph_title"}, {"ARTICLE_HEADER", "article_header"},
    {"POINT_HEADER", "point_header"}, {"DECISION_CLAUSE_HEADER", "decision_clause_header"},
    {"INSTRUCTION_HEADER", "instruction_header"}, {"BODY", "body"},
    {"AMENDMENT_ITEM_DIRECTIVE", "amendment_item_directive"}, {"AMENDMENT_ITEM_SKIPPED", "amendment_item_skipped"},
    {"AMENDMENT_TARGET_ARTICLE_HEADER", "amendment_target_article_header"},
    {"AMENDMENT_GROUP_HEADER", "amendment_group_header"}, {"AMENDMENT_GROUP_TITLE", "amendment_group_title"},
    {"EXPLANATION", "explanation"}, {"EXPLANATION_ARTICLE_HEADER", "explanation_article_header"},
    {"EXPLANATION_AMENDMENT_ITEM", "explanation_amendment_item"}, {"EXPLANATION_BODY", "explanation_body"},
    {"ENACTMENT_TAIL", "enactment_tail"}, {"ANNEX_HEADER", "annex_header"}, {"ANNEX", "annex"},
    {"UNKNOWN", "unknown"});

/// The keys the regulation parser writes into each element's metadata. Declaration order
/// matters: the members between STRUCTURE and TITLE are the per-element structural keys.
enum class RegulationParserMetadataKey {
    STRUCTURE, CHAPTER_NUMBER, CHAPTER_TITLE, PART_NUMBER, PART_TITLE, PARAGRAPH_NUMBER, PARAGRAPH_TITLE,
    SUBPARAGRAPH_NUMBER, SUBPARAGRAPH_TITLE, ARTICLE_NUMBER, AMENDMENT_ITEM_NUMBER, AMENDMENT_ITEM_INLINE_BODY,
    AMENDMENT_OPERATION, AMENDMENT_TARGET, AMENDMENT_GROUP_LEVEL, AMENDMENT_GROUP_NUMBER, AMENDMENT_GROUP_TITLE,
    AMENDMENT_GROUP_PARENT_CHAPTER_NUMBER, AMENDMENT_GROUP_PARENT_PART_NUMBER,
    AMENDMENT_GROUP_PARENT_PARAGRAPH_NUMBER, ANNEX_NUMBER, POINT_NUMBER, DECISION_CLAUSE_NUMBER,
    INSTRUCTION_NUMBER, TITLE, NUMBER, YEAR, IS_AMENDMENT, LEGISLATION_TYPE, LEGISLATION_SUB_TYPE, ABOUT, DATE,
    ENACTED_ON, EFFECTIVE_DATE, AMENDS_REGULATIONS, REVOKES_REGULATIONS, LEGAL_BASES, ID, VERSION_TAG,
    AMENDS_REGULATION,
};
QAVO_STR_ENUM_TRAITS(RegulationParserMetadataKey, 40,
    {"STRUCTURE", "regulation_structure"}, {"CHAPTER_NUMBER", "regulation_chapter_number"},
    {"CHAPTER_TITLE", "regulation_chapter_title"}, {"PART_NUMBER", "regulation_part_number"},
    {"PART_TITLE", "regulation_part_title"}, {"PARAGRAPH_NUMBER", "regulation_paragraph_number"},
    {"PARAGRAPH_TITLE", "regulation_paragraph_title"}, {"SUBPARAGRAPH_NUMBER", "regulation_subparagraph_number"},
    {"SUBPARAGRAPH_TITLE", "regulation_subparagraph_title"}, {"ARTICLE_NUMBER", "regulation_article_number"},
    {"AMENDMENT_ITEM_NUMBER", "regulation_amendment_item_number"},
    {"AMENDMENT_ITEM_INLINE_BODY", "regulation_amendment_item_inline_body"},
    {"AMENDMENT_OPERATION", "regulation_amendment_operation"}, {"AMENDMENT_TARGET", "regulation_amendment_target"},
    {"AMENDMENT_GROUP_LEVEL", "regulation_amendment_group_level"},
    {"AMENDMENT_GROUP_NUMBER", "regulation_amendment_group_number"},
    {"AMENDMENT_GROUP_TITLE", "regulation_amendment_group_title"},
    {"AMENDMENT_GROUP_PARENT_CHAPTER_NUMBER", "regulation_amendment_group_parent_chapter_number"},
    {"AMENDMENT_GROUP_PARENT_PART_NUMBER", "regulation_amendment_group_parent_part_number"},
    {"AMENDMENT_GROUP_PARENT_PARAGRAPH_NUMBER", "regulation_amendment_group_parent_paragraph_number"},
    {"ANNEX_NUMBER", "regulation_annex_number"}, {"POINT_NUMBER", "regulation_point_number"},
    {"DECISION_CLAUSE_NUMBER", "regulation_decision_clause_number"},
    {"INSTRUCTION_NUMBER", "regulation_instruction_number"}, {"TITLE", "regulation_title"},
    {"NUMBER", "regulation_number"}, {"YEAR", "regulation_year"}, {"IS_AMENDMENT", "regulation_is_amendment"},
    {"LEGISLATION_TYPE", "regulation_legislation_type"}, {"LEGISLATION_SUB_TYPE", "regulation_legislation_sub_type"},
    {"ABOUT", "regulation_about"}, {"DATE", "regulation_date"}, {"ENACTED_ON", "regulation_enacted_on"},
    {"EFFECTIVE_DATE", "regulation_effective_date"}, {"AMENDS_REGULATIONS", "regulation_amends_regulations"},
    {"REVOKES_REGULATIONS", "regulation_revokes_regulations"}, {"LEGAL_BASES", "regulation_legal_bases"},
    {"ID", "regulation_id"}, {"VERSION_TAG", "version_tag"}, {"AMENDS_REGULATION", "regulation_amends_regulation"});

/// The per-element structural keys: the members after STRUCTURE and before TITLE, taken by
/// position in declaration order.
std::vector<RegulationParserMetadataKey> structural_keys();

/// What an amendment item does to its target.
enum class AmendmentOperation { UPDATE, INSERT, DELETE };
QAVO_STR_ENUM_TRAITS(AmendmentOperation, 3, {"UPDATE", "update"}, {"INSERT", "insert"}, {"DELETE", "delete"});

/// The structural level of a group an amendment item targets, outermost first.
enum class AmendmentGroupLevel { CHAPTER, PART, PARAGRAPH, SUBPARAGRAPH };
QAVO_STR_ENUM_TRAITS(AmendmentGroupLevel, 4, {"CHAPTER", "chapter"}, {"PART", "part"}, {"PARAGRAPH", "paragraph"},
                     {"SUBPARAGRAPH", "subparagraph"});

/// Kind of a cross-reference found in a regulation chunk.
enum class CitationType { INTRA };
QAVO_STR_ENUM_TRAITS(CitationType, 1, {"INTRA", "intra"});

/// Kind of an article version node in the regulation graph.
enum class VersionType { ORIGINAL, AMENDED, REPEALED };
QAVO_STR_ENUM_TRAITS(VersionType, 3, {"ORIGINAL", "original"}, {"AMENDED", "amended"}, {"REPEALED", "repealed"});

/// Node labels of the regulation knowledge graph.
enum class NodeLabel {
    REGULATION, CHAPTER, PART, PARAGRAPH, SUBPARAGRAPH, ARTICLE, ARTICLE_VERSION, CLAUSE, CONCEPT, OBLIGATION,
    CHUNK, EXPLANATION,
};
QAVO_STR_ENUM_TRAITS(NodeLabel, 12, {"REGULATION", "Regulation"}, {"CHAPTER", "Chapter"}, {"PART", "Part"},
                     {"PARAGRAPH", "Paragraph"}, {"SUBPARAGRAPH", "Subparagraph"}, {"ARTICLE", "Article"},
                     {"ARTICLE_VERSION", "ArticleVersion"}, {"CLAUSE", "Clause"}, {"CONCEPT", "Concept"},
                     {"OBLIGATION", "Obligation"}, {"CHUNK", "Chunk"}, {"EXPLANATION", "Explanation"});

/// Relation (edge) types of the regulation knowledge graph; each value equals its name.
enum class RelationType {
    AMENDS, REVOKES, CITES, CONTAINS_OBLIGATION, HAS_ARTICLE, HAS_CHAPTER, HAS_CLAUSE, HAS_PARAGRAPH,
    HAS_SUBPARAGRAPH, HAS_PART, HAS_VERSION, IMPLEMENTS, MENTIONS, MENTIONS_CONCEPT, HAS_EXPLANATION,
};
QAVO_STR_ENUM_TRAITS(RelationType, 15, {"AMENDS", "AMENDS"}, {"REVOKES", "REVOKES"}, {"CITES", "CITES"},
                     {"CONTAINS_OBLIGATION", "CONTAINS_OBLIGATION"}, {"HAS_ARTICLE", "HAS_ARTICLE"},
                     {"HAS_CHAPTER", "HAS_CHAPTER"}, {"HAS_CLAUSE", "HAS_CLAUSE"}, {"HAS_PARAGRAPH", "HAS_PARAGRAPH"},
                     {"HAS_SUBPARAGRAPH", "HAS_SUBPARAGRAPH"}, {"HAS_PART", "HAS_PART"},
                     {"HAS_VERSION", "HAS_VERSION"}, {"IMPLEMENTS", "IMPLEMENTS"}, {"MENTIONS", "MENTIONS"},
                     {"MENTIONS_CONCEPT", "MENTIONS_CONCEPT"}, {"HAS_EXPLANATION", "HAS_EXPLANATION"});

// ---- structure sets and keys ----

/// Tags outside the regulation's body structure.
extern const std::set<RegulationStructure> DOCUMENT_TAIL_STRUCTURES;
/// Section-opening tags: the measure of how much structure was recognised.
extern const std::set<RegulationStructure> STRUCTURAL_ANCHOR_STRUCTURES;
/// `structural_keys()`, computed once at load.
extern const std::vector<RegulationParserMetadataKey> STRUCTURAL_METADATA_KEYS;

inline constexpr std::string_view AMENDMENT_ITEM_NUMBER_KEY = "amendment_item_number";
inline constexpr std::string_view OPERATION_KEY = "operation";
inline constexpr std::string_view TARGET_ARTICLE_NUMBER_KEY = "target_article_number";
inline constexpr std::string_view CHUNK_ELEMENT_JSON_KEY = "element_json";
inline constexpr std::string_view CHUNK_ORDER_KEY = "order";
/// The amendment-group element keys without their "regulation_" prefix, in key order.
inline constexpr std::array<std::string_view, 6> AMENDMENT_GROUP_EXTRAS_KEYS = {
    "amendment_group_level",
    "amendment_group_number",
    "amendment_group_title",
    "amendment_group_parent_chapter_number",
    "amendment_group_parent_part_number",
    "amendment_group_parent_paragraph_number",
};

// ---- amendment and graph tables ----

/// Indonesian operation verb (lower case) to its operation, in table order.
extern const std::vector<std::pair<std::string, AmendmentOperation>> OPERATION_MAP;
/// Nesting depth of each group level (CHAPTER 0 ... SUBPARAGRAPH 3), from declaration order.
extern const std::map<AmendmentGroupLevel, int> GROUP_LEVEL_DEPTH;
/// Relation types owned by the chunk that produced them.
extern const std::set<RelationType> OWNED_RELATION_TYPES;
inline constexpr std::string_view POINT_MARKER_KIND = "point";
inline constexpr std::string_view ORDINAL_MARKER_KIND = "ordinal";

// ---- number words, months, limits ----

/// Lower-case Indonesian number word to its value; 19 entries in table order.
extern const std::vector<std::pair<std::string, int>> INDONESIAN_NUMBER_MAP;
inline constexpr std::string_view FIRST_ORDINAL_WORD = "pertama";
/// Lower-case Indonesian month name to its number, January first.
extern const std::vector<std::pair<std::string, int>> MONTH_ID;
inline constexpr int MIN_LIST_RUN = 3;
inline constexpr int MAX_MARKER_GAP = 2;
/// The element metadata key under which the regulation road's PDF loader keeps where the lines
/// of a text block start (character offsets into "text" of every line after the first); the
/// regulation parser reads it to take headings at line starts and leaves it out of its output.
inline constexpr const char* LINE_STARTS_KEY = "line_starts";
inline constexpr int EFFECTIVE_DATE_ESTABLISHED_INDEX = 4;

/// Value of a lower-case number word, or nothing.
std::optional<int> number_word_value(std::string_view word);
/// Number of a lower-case month name, or nothing.
std::optional<int> month_number(std::string_view month);

// ---- pattern pieces ----

/// Pieces private to the vocabulary (their public names begin with "_").
namespace detail {
extern const std::string NUMBER_VOCAB;
extern const std::string ORDINAL_NUMBER_WORD;
extern const std::string ORDINAL_WORD;
extern const std::string STRUCTURAL_KEYWORD_PATTERN;
extern const std::string OFFICIAL_MEMORANDUM_SUB_POINT_MARKER;
extern const std::string AMENDMENT_DIRECTIVE_LEAD_WORDS;
extern const std::string NOMOR_TAHUN_QUALIFIER;
extern const std::string DATE_FORMULA_TAIL;
extern const std::string CITED_REGULATION_TYPE;
extern const std::string CITED_REGULATION_NUMBER;
extern const std::string REVOCATION_ITEM_OPENER;
extern const std::string REVOCATION_SCOPE_UNIT_CORE;
}  // namespace detail

extern const std::string ARTICLE_HEADER_CORE;
extern const std::string ARTICLE_ROMAN_CORE;
extern const std::string PAGE_NUMBER_BOILERPLATE_PATTERN;
extern const std::string ANNEX_NUMBER_PATTERN;
extern const std::string ANNEX_NON_HEADING_FOLLOWER_PATTERN;

// ---- named patterns ----

// Structure headings.
extern const LazyPattern ARTICLE_HEADER_RE;
extern const LazyPattern ARTICLE_HEADER_LEAD_RE;
extern const LazyPattern ARTICLE_HEADER_PREFIX_RE;
extern const LazyPattern ARTICLE_SPLIT_RE;
extern const LazyPattern ARTICLE_STRUCTURAL_TRAILING_RE;
extern const LazyPattern ARTICLE_ROMAN_RE;
extern const LazyPattern EXPLANATION_AMENDMENT_ITEM_RE;
extern const LazyPattern EXPLANATION_NUMBER_RE;
extern const LazyPattern EXPLANATION_NUMBER_PREFIX_RE;
extern const LazyPattern CHAPTER_RE;
extern const LazyPattern PART_RE;
extern const LazyPattern PARAGRAPH_RE;
extern const LazyPattern SUBPARAGRAPH_RE;
// Point, clause and instruction lists.
extern const LazyPattern OFFICIAL_MEMORANDUM_TITLE_RE;
extern const LazyPattern OFFICIAL_MEMORANDUM_POINT_HEADER_RE;
extern const LazyPattern OFFICIAL_MEMORANDUM_SUB_POINT_HEADER_RE;
extern const LazyPattern OFFICIAL_MEMORANDUM_INLINE_SUB_POINT_SPLIT_RE;
extern const LazyPattern OFFICIAL_MEMORANDUM_CLOSING_RE;
extern const LazyPattern DECISION_DECLARATION_RE;
extern const LazyPattern DECISION_CLAUSE_HEADER_RE;
extern const LazyPattern INSTRUCTION_DECLARATION_RE;
extern const LazyPattern INSTRUCTION_HEADER_RE;
extern const LazyPattern DISTRIBUTION_LIST_RE;
extern const LazyPattern PREAMBLE_LIST_RE;
// Page furniture and section boundaries.
extern const LazyPattern PAGE_NUMBER_BOILERPLATE_RE;
extern const LazyPattern LEADING_PAGE_NUMBER_RE;
extern const LazyPattern PRESIDENTIAL_MASTHEAD_BOILERPLATE_RE;
extern const LazyPattern SCANNER_WATERMARK_BOILERPLATE_RE;
extern const LazyPattern PAGE_SK_STAMP_RE;
extern const LazyPattern IMAGE_PLACEHOLDER_ELEMENT_RE;
extern const LazyPattern AMENDMENT_INDICATOR_RE;
extern const LazyPattern EXPLANATION_RE;
extern const LazyPattern PASAL_DEMI_PASAL_RE;
extern const LazyPattern ANNEX_HEADING_RE;
extern const LazyPattern ANNEX_REFERENCE_HEADING_RE;
extern const LazyPattern ANNEX_BARE_HEADING_LINE_RE;
extern const LazyPattern ANNEX_SALINAN_ONLY_RE;
extern const LazyPattern ANNEX_LOOSE_HEADING_RE;
extern const LazyPattern CLOSING_START_RE;
extern const LazyPattern ENACTMENT_START_RE;
extern const LazyPattern GAZETTE_HEADER_START_RE;
// Amendment directives.
extern const LazyPattern AMENDMENT_ITEM_RE;
extern const LazyPattern AMENDMENT_OPERATION_RE;
extern const LazyPattern AMENDMENT_DIRECTIVE_LEAD_RE;
extern const LazyPattern AMENDMENT_DIRECTIVE_LEAD_UNNUMBERED_RE;
extern const LazyPattern AMENDMENT_DIRECTIVE_SUBJECT_RE;
extern const LazyPattern GROUP_INSERT_KIND_RE;
extern const LazyPattern AMENDMENT_GROUP_SUBJECT_RE;
extern const LazyPattern AMENDMENT_GROUP_SUBJECT_UNNUMBERED_RE;
extern const LazyPattern AMENDMENT_GROUP_LOCATIVE_RE;
extern const LazyPattern TETAP_ONLY_ITEM_RE;
extern const LazyPattern TARGET_ARTICLE_RE;
/// Headings of a group inserted by an amendment: part, chapter, paragraph, in this order.
extern const std::array<LazyPattern, 3> INSERT_SECTION_HEADER_RES;
// Regulation identity and dates.
extern const LazyPattern STATE_GAZETTE_CONTEXT_RE;
extern const LazyPattern STATE_GAZETTE_DECLARATION_RE;
extern const LazyPattern COURT_CONTEXT_RE;
extern const LazyPattern REGULATION_NUMBER_RE;
extern const LazyPattern NOMOR_TAHUN_ALPHA_RE;
extern const LazyPattern NOMOR_TAHUN_ROMAN_RE;
extern const LazyPattern NOMOR_TAHUN_RE;
extern const LazyPattern YEAR_RE;
extern const LazyPattern TENTANG_RE;
extern const LazyPattern LEGAL_BASIS_BLOCK_RE;
extern const LazyPattern LEGAL_BASIS_ITEM_SPLIT_RE;
extern const LazyPattern AMENDMENT_SUBJECT_RE;
extern const LazyPattern RATIFICATION_RE;
extern const LazyPattern LEGISLATION_TYPE_FROM_NUMBER_RE;
extern const LazyPattern DITETAPKAN_RE;
extern const LazyPattern DISAHKAN_RE;
extern const LazyPattern DIUNDANGKAN_RE;
extern const LazyPattern ISSUANCE_RE;
extern const LazyPattern EFFECTIVE_DATE_RE;
// Cross-references, clauses and citations.
extern const LazyPattern REVOCATION_INDICATOR_RE;
extern const LazyPattern REGULATION_CITATION_RE;
extern const LazyPattern REVOCATION_ITEM_SPLIT_RE;
extern const LazyPattern REVOCATION_SCOPE_UNIT_RE;
extern const LazyPattern REVOCATION_SCOPE_UNIT_LEADING_RE;
extern const LazyPattern REVOCATION_SCOPE_CONNECTOR_RE;
extern const LazyPattern REVOCATION_ARBITRARY_SCOPE_RE;
extern const LazyPattern AMENDMENT_DECLARATION_RE;
extern const LazyPattern AMENDMENT_QUOTED_ITEM_RE;
extern const LazyPattern AMENDMENT_ROMAN_ARTICLE_BOUND_RE;
extern const LazyPattern CLAUSE_SPLIT_RE;
extern const LazyPattern CITATION_ARTICLE_CLAUSE_RE;
extern const LazyPattern CITATION_ARTICLE_RE;
extern const LazyPattern CITATION_CLAUSE_ONLY_RE;
extern const LazyPattern CITATION_COORDINATED_CLAUSE_RE;
extern const LazyPattern ARTICLE_KEYWORD_RE;
extern const LazyPattern CITATION_TAX_TERM_PREFIX_RE;

/// A named pattern or piece as the Python module exposes it.
struct NamedPattern {
    std::string_view name;  // the public name ("_ORDINAL_WORD" for a private piece)
    std::string_view text;
    int flags = 0;          // Python `re` flags; pieces have none
    const LazyPattern* pattern = nullptr;  // null for a piece
};

/// The 88 named patterns in declaration order (the three of INSERT_SECTION_HEADER_RES apart).
const std::vector<NamedPattern>& named_patterns();
/// The plain-string pieces, public and private, in declaration order.
const std::vector<NamedPattern>& named_pieces();

}  // namespace qavo_vodoziv::utils::id_regulation
