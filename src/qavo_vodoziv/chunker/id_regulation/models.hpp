// The records that carry one regulation chunk between the chunker's steps: a clause, a citation
// inside the regulation, the chunk's structural metadata and the chunk itself.
#pragma once

#include <optional>
#include <string>
#include <vector>

#include "qavo_vodoziv/parser/id_regulation/models.hpp"
#include "qavo_vodoziv/utils/id_regulation/id_regulation_constants.hpp"
#include "support/core/value.hpp"

namespace qavo_vodoziv::chunker::id_regulation {

using qavo::support::Value;
using OptStr = std::optional<std::string>;
using utils::id_regulation::AmendmentOperation;
using utils::id_regulation::CitationType;
using parser::id_regulation::RAZovivadidaVadaduMetadata;

/// One numbered clause ("ayat") of an article: its number without parentheses and its body.
struct ClauseData {
    std::string clause_number;
    std::string text;
    bool operator==(const ClauseData&) const = default;
};

/// One reference to an article or clause of the same regulation.
struct CitationData {
    CitationType citation_type = CitationType::INTRA;
    std::string raw;
    OptStr article;
    OptStr clause;
    OptStr source_clause;  // the citing clause; null in the article's preamble
    bool operator==(const CitationData&) const = default;
};

/// The structural metadata of one chunk or sub-chunk.
struct ChunkArticleMetadata {
    OptStr chapter_number, chapter_title, part_number, part_title;
    OptStr paragraph_number, paragraph_title, subparagraph_number, subparagraph_title;
    OptStr article_number;
    std::optional<long long> page;
    std::vector<ClauseData> clauses;
    std::string section_type;
    std::optional<long long> amendment_item_number;
    std::optional<AmendmentOperation> operation;
    OptStr target_article_number;
    OptStr amendment_group_level, amendment_group_number, amendment_group_title;
    OptStr amendment_group_parent_chapter_number, amendment_group_parent_part_number,
        amendment_group_parent_paragraph_number;
    OptStr annex_number;
    std::vector<CitationData> citations;
    Value position = Value::array();  // maps with "coordinates" and "page_number"
    bool operator==(const ChunkArticleMetadata&) const = default;
};

/// One article-boundary chunk, or one sub-chunk of an oversized group.
struct RegulationChunk {
    std::string text;
    RAZovivadidaVadaduMetadata regulation_metadata;
    ChunkArticleMetadata metadata;
    std::optional<long long> sub_chunk_index;  // 1..N when the group was split
    bool operator==(const RegulationChunk&) const = default;
};

}  // namespace qavo_vodoziv::chunker::id_regulation
