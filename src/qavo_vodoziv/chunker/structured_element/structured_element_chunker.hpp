// The structured-element chunker: cuts a document's elements into text chunks along titles,
// headings, paragraphs and sentences, hands tables to a table chunker, keeps other media as
// chunks of their own, and gives every chunk its heading context and relation metadata.
#pragma once

#include <functional>
#include <memory>
#include <optional>
#include <set>
#include <span>
#include <string>
#include <utility>
#include <vector>

#include "qavo_vodoziv/chunker/base_chunker.hpp"
#include "qavo_vodoziv/chunker/structured_element/chunk_enricher.hpp"
#include "qavo_vodoziv/chunker/structured_element/text_splitter.hpp"
#include "qavo_vodoziv/model/element.hpp"

namespace qavo_vodoziv::chunker::structured_element {

/// Structures emitted as chunks of their own: table, audio, image, video, page.
extern const std::set<std::string> NON_TEXT_STRUCTURE;
/// Section boundaries of the heading-based bypass: title and the seven heading names.
extern const std::set<std::string> BOUNDARY_STRUCTURES;
/// Structures dropped when a call names none: header, footer, footnote, image, video, audio, page.
extern const std::vector<std::string> DEFAULT_EXCLUDED_STRUCTURES;

/// A new splitter with chunk size 1800, overlap 360 and the separators "\n#", "\n\n", "\n",
/// ". ", "! ", "? ", ", ", " ", "".
std::shared_ptr<RecursiveCharacterTextSplitter> default_text_splitter();

/// The marked text of a run and where each element's contribution starts in it
/// (`offsets` has one entry more than there are elements: the text's length).
struct MarkedText {
    std::string text;
    std::vector<size_t> offsets;
};

/// The ordered heading context: structure name to heading text.
using HeadingContext = std::vector<std::pair<std::string, std::string>>;

/// Appends an element's part of a marked text: a title or heading behind its "#" marks on a
/// line of its own, any other element as its text and "\n\n".
void append_marked_text(std::string& out, const model::Element& element);

class StructuredElementChunker : public BaseChunker {
public:
    /// Null `text_splitter` or `table_chunker` take the shared class defaults.
    static constexpr bool kDefaultIsParentStructureInfoIncluded = true;
    static constexpr bool kDefaultEnableSmartBypass = false;
    static constexpr long long kDefaultSmallDocumentThresholdChars = 5000;
    static constexpr long long kDefaultMediumDocumentThresholdChars = 25000;
    explicit StructuredElementChunker(TextSplitterPtr text_splitter = nullptr, BaseChunkerPtr table_chunker = nullptr,
                                      bool is_parent_structure_info_included = kDefaultIsParentStructureInfoIncluded,
                                      bool enable_smart_bypass = kDefaultEnableSmartBypass,
                                      long long small_document_threshold_chars = kDefaultSmallDocumentThresholdChars,
                                      long long medium_document_threshold_chars = kDefaultMediumDocumentThresholdChars);

    /// The class defaults, made once and shared by every instance that uses them.
    static TextSplitterPtr default_text_splitter_instance();
    static BaseChunkerPtr default_table_chunker();

    /// Element maps of one document in, chunk element maps out. Keyword arguments:
    /// `excluded_structures`, `enrich_chunk` (a `ChunkEnricher` or `ChunkEnricherArgument`
    /// handle), `file_id`,
    /// `text_separators`, `text_chunk_size`, `text_chunk_overlap`, `table_chunk_size`,
    /// `table_chunk_overlap`, `table_format`, `is_parent_structure_info_included`.
    Value chunk(Value elements, const Kwargs& kwargs) override;
    using BaseChunker::chunk;

    /// Gives the records of a call when `chunk_records` reaches them, so that a caller holding
    /// the elements in another form reports their faults where the element maps are read.
    using ElementReader = std::function<model::ElementList()>;
    /// `chunk` on records: the same keyword arguments, the chunks as records. `read` is called
    /// once, after the splitter and table chunker settings are resolved.
    model::ElementList chunk_records(const ElementReader& read, const Kwargs& kwargs);
    std::string class_name() const override { return "StructuredElementChunker"; }

    const TextSplitterPtr& text_splitter() const { return text_splitter_; }
    const BaseChunkerPtr& table_chunker() const { return table_chunker_; }
    bool is_parent_structure_info_included() const { return is_parent_structure_info_included_; }
    bool enable_smart_bypass() const { return enable_smart_bypass_; }
    long long small_document_threshold_chars() const { return small_document_threshold_chars_; }
    long long medium_document_threshold_chars() const { return medium_document_threshold_chars_; }

    // The steps of `chunk`, public so that each can be exercised on its own.
    virtual TextSplitterPtr _resolve_text_splitter(const std::optional<std::vector<std::string>>& text_separators,
                                           std::optional<long long> text_chunk_size,
                                           std::optional<long long> text_chunk_overlap) const;
    virtual BaseChunkerPtr _resolve_table_chunker(std::optional<long long> table_chunk_size,
                                          std::optional<long long> table_chunk_overlap,
                                          const std::optional<std::string>& table_format) const;
    static model::ElementList _filter_elements(const model::ElementList& structured_elements,
                                               const std::optional<std::vector<std::string>>& excluded_structures);

    model::ElementList _original_chunk(std::span<const model::Element> elements,
                                       const model::ElementMetadata& base_metadata, const ChunkEnricher& chunk_enricher,
                                       const TextSplitter& text_splitter, BaseChunker& table_chunker) const;
    model::ElementList _smart_bypass(std::span<const model::Element> elements,
                                     const model::ElementMetadata& base_metadata, const ChunkEnricher& chunk_enricher,
                                     const TextSplitter& text_splitter, BaseChunker& table_chunker) const;
    static std::vector<std::span<const model::Element>> _split_by_heading(std::span<const model::Element> elements);

    static MarkedText _combine_elements_text_with_marking(std::span<const model::Element> elements);
    /// The first and last element (inclusive) covered by the piece starting at byte
    /// `piece_offset` of the marked text, moving on from the previous piece's pair.
    static std::pair<size_t, size_t> _find_chunk_indices(const MarkedText& marked, size_t piece_offset,
                                                         size_t piece_length, size_t start_idx, size_t end_idx);

    /// The heading context pass over the chunks, in place; open to subclasses, as is the prefix it
    /// gives each chunk text.
    virtual model::ElementList& _add_hierarchical_element_metadata(model::ElementList& chunked_elements,
                                                                   bool is_parent_structure_info_included) const;
    virtual std::string _add_parent_structure_info_to_chunk_text(const std::string& chunk,
                                                                 const HeadingContext& chunk_metadata,
                                                                 const std::vector<std::string>& metadata_excluded,
                                                                 bool is_parent_structure_info_included) const;
    /// One chunk's step of this class's heading context pass: `context` carries the headings
    /// met so far and `previous` is the chunk before (null for the first), which may take the
    /// sentence mark this chunk starts with.
    void add_heading_context(model::Element& chunk, model::Element* previous, HeadingContext& context,
                             bool is_parent_structure_info_included) const;
    /// The chunk id of a call without its position: file id, the settings and the flag text.
    static std::string _base_chunk_id(const std::string& file_id, const TextSplitter& text_splitter,
                                      const BaseChunker& table_chunker, const std::string& flag_text);
    /// The relation keys of the chunk at `index` (zero-based) of a call.
    static void set_relation_metadata(model::ElementMetadata& metadata, const std::string& file_id,
                                      const std::string& base_chunk_id, size_t index, bool has_next);
    /// The digest file id of a document: SHA-256 of its element texts joined with "\n".
    static std::string _default_file_id(const model::ElementList& elements);
    /// `flag_text` is how the parent flag is written into the ids ("True", "False").
    static model::ElementList& _add_chunks_relation_metadata(model::ElementList& chunked_elements,
                                                             const std::string& file_id,
                                                             const TextSplitter& text_splitter,
                                                             const BaseChunker& table_chunker,
                                                             const std::string& flag_text);

    model::ElementList _chunk_texts(std::span<const model::Element> text_elements,
                                    const model::ElementMetadata& base_metadata, const ChunkEnricher& chunk_enricher,
                                    const TextSplitter& text_splitter) const;
    model::ElementList _chunk_table(const model::Element& table_element, const model::ElementMetadata& base_metadata,
                                    const ChunkEnricher& chunk_enricher, BaseChunker& table_chunker) const;

private:
    model::ElementList _single_chunk_emit_non_text(std::span<const model::Element> elements,
                                                   const model::ElementMetadata& base_metadata,
                                                   const ChunkEnricher& chunk_enricher) const;
    model::ElementList _heading_chunk_emit_non_text(std::span<const model::Element> elements,
                                                    const model::ElementMetadata& base_metadata,
                                                    const ChunkEnricher& chunk_enricher,
                                                    const TextSplitter& text_splitter,
                                                    BaseChunker& table_chunker) const;

    TextSplitterPtr text_splitter_;
    BaseChunkerPtr table_chunker_;
    bool is_parent_structure_info_included_;
    bool enable_smart_bypass_;
    long long small_document_threshold_chars_;
    long long medium_document_threshold_chars_;
};

}  // namespace qavo_vodoziv::chunker::structured_element
