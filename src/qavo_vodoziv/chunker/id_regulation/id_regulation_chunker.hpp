// The chunker of the regulation line: one chunk per article, amendment item, elucidation group
// or annex of a tagged regulation (several for a group that is too long), each with the
// regulation's identity, its place in the hierarchy, its clauses and its citations.
#pragma once

#include <deque>
#include <memory>
#include <string>

#include "qavo_vodoziv/chunker/base_chunker.hpp"
#include "qavo_vodoziv/chunker/id_regulation/grouper/utils.hpp"
#include "qavo_vodoziv/chunker/id_regulation/models.hpp"
#include "qavo_vodoziv/chunker/structured_element/text_splitter.hpp"

namespace qavo_vodoziv::chunker::id_regulation {

inline constexpr long long DEFAULT_MAX_CHUNK_CHARS = 10000;
inline constexpr long long _OVERSIZE_CHUNK_OVERLAP = 360;

class IDRegulationChunker : public BaseChunker {
public:
    explicit IDRegulationChunker(long long max_chunk_chars = DEFAULT_MAX_CHUNK_CHARS);

    /// Keyword `file_id` (string or null): the file id of every chunk; by default the SHA-256
    /// of all input texts joined by line breaks.
    Value chunk(Value elements, const Kwargs& kwargs) override;
    using BaseChunker::chunk;
    std::string class_name() const override { return "IDRegulationChunker"; }

    long long max_chunk_chars() const { return max_chunk_chars_; }

    /// The chunk records of the groups, in group order (the step before conversion).
    std::vector<RegulationChunk> build_chunks(const std::vector<grouper::ArticleGroup>& groups,
                                              const RAZovivadidaVadaduMetadata& regulation_metadata);
    /// The clauses and citations of a chunk text ("annex" and "explanation" have none).
    static std::pair<std::vector<ClauseData>, std::vector<CitationData>> derive_clauses_and_citations(
        std::string_view text, std::string_view section_type, const OptStr& article_number);
    static std::string resolve_section_type(const grouper::ArticleGroup& group);
    /// The element slices of one group, packed on element boundaries.
    std::vector<grouper::ElementRefs> accumulate_group_subchunks(const grouper::ElementRefs& elements,
                                                                 std::deque<Value>& owned_pieces);

private:
    long long max_chunk_chars_;
    std::shared_ptr<structured_element::RecursiveCharacterTextSplitter> oversize_splitter_;
};

}  // namespace qavo_vodoziv::chunker::id_regulation
