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
#include "qavo_vodoziv/model/element.hpp"

namespace qavo_vodoziv::chunker::id_regulation {

inline constexpr long long DEFAULT_MAX_CHUNK_CHARS = 10000;
/// Characters each piece of an article longer than the chunk limit shares with the piece before.
inline constexpr long long kOversizeChunkOverlap = 360;

class IDRegulationChunker : public BaseChunker {
public:
    explicit IDRegulationChunker(long long max_chunk_chars = DEFAULT_MAX_CHUNK_CHARS);

    /// Keyword `file_id` (string or null): the file id of every chunk; by default the SHA-256
    /// of all input texts joined by line breaks.
    Value chunk(Value elements, const Kwargs& kwargs) override;
    using BaseChunker::chunk;
    std::string class_name() const override { return "IDRegulationChunker"; }

    long long max_chunk_chars() const { return max_chunk_chars_; }

    // The steps of `chunk`, open to subclasses. The static operations of the same names answer
    // what the built-in steps answer, without an object.

    /// Whether an element map takes part (its `regulation_structure` is not "unknown").
    virtual bool _has_known_regulation_structure(const Value& element) const;
    static bool has_known_regulation_structure(const Value& element);
    /// The chunk records of the groups, in group order (the step before conversion).
    virtual std::vector<RegulationChunk> _build_chunks(const std::vector<grouper::ArticleGroup>& groups,
                                                       const RAZovivadidaVadaduMetadata& regulation_metadata);
    virtual std::string _resolve_section_type(const grouper::ArticleGroup& group) const;
    static std::string resolve_section_type(const grouper::ArticleGroup& group);
    /// The element slices of one group, packed on element boundaries. Slices may point into
    /// `owned_pieces`, which holds the element copies the step makes (pieces of a lone
    /// oversized element).
    virtual std::vector<grouper::ElementRefs> _accumulate_group_subchunks(const grouper::ElementRefs& elements,
                                                                          std::deque<Value>& owned_pieces);
    /// One one-element slice per piece of a lone oversized element (`text` its stripped text).
    virtual std::vector<grouper::ElementRefs> _create_element_slices_from_text(const Value& element,
                                                                               const std::string& text,
                                                                               std::deque<Value>& owned_pieces);
    /// The oversize splitter, made on first use and kept.
    virtual std::shared_ptr<structured_element::RecursiveCharacterTextSplitter> _get_oversize_splitter();
    /// The clauses and citations of a chunk text ("annex" and "explanation" have none).
    virtual std::pair<std::vector<ClauseData>, std::vector<CitationData>> _derive_clauses_and_citations(
        const std::string& text, const std::string& section_type, const OptStr& article_number) const;
    static std::pair<std::vector<ClauseData>, std::vector<CitationData>> derive_clauses_and_citations(
        std::string_view text, std::string_view section_type, const OptStr& article_number);
    /// One output element of a chunk record, before the final numbering.
    virtual model::Element _chunk_to_element(const RegulationChunk& chunk, const model::ElementMetadata& base_metadata,
                                             const std::string& file_id) const;
    /// The final numbering (`chunk_index`, `chunk_id`, `order`), in place.
    virtual void _reassign_chunk_index(std::vector<model::Element>& elements, const std::string& file_id,
                                       const RAZovivadidaVadaduMetadata& regulation_metadata) const;

private:
    long long max_chunk_chars_;
    std::shared_ptr<structured_element::RecursiveCharacterTextSplitter> oversize_splitter_;
};

}  // namespace qavo_vodoziv::chunker::id_regulation
