// The structured-element chunk operation over a document whose elements come in parts, for a
// caller that cannot hold the whole document: a first pass surveys the elements, a second
// makes the same chunks as `StructuredElementChunker::chunk` while they come.
#pragma once

#include <functional>
#include <memory>
#include <optional>
#include <set>
#include <string>
#include <vector>

#include "qavo_vodoziv/chunker/structured_element/structured_element_chunker.hpp"
#include "qavo_vodoziv/chunker/table/table_stream.hpp"
#include "support/ids/ids.hpp"
#include "support/kwargs/kwargs.hpp"

namespace qavo_vodoziv::chunker::structured_element {

/// The settings of one chunk call, read from its keyword arguments as `chunk` reads them.
struct ChunkCallSettings {
    TextSplitterPtr text_splitter;
    BaseChunkerPtr table_chunker;
    bool parent_flag = true;
    std::string flag_text;
    std::set<std::string> excluded;
    std::optional<std::string> file_id;
    ChunkEnricher enricher;
    bool default_enricher = true;  // `enrich_chunk`, not one the caller gave

    /// NotImplementedError when the chunker chunks in a way the parts cannot follow: the smart
    /// bypass (which measures the whole document), or a text splitter other than the
    /// recursive character splitter.
    static ChunkCallSettings read(const StructuredElementChunker& chunker, const qavo::support::Kwargs& kwargs);
};

/// The first pass: what the second needs to know of the whole document. Give it every element,
/// in order, in parts of any size.
class ChunkSurvey {
public:
    ChunkSurvey(const StructuredElementChunker& chunker, const qavo::support::Kwargs& kwargs);
    void add(const model::ElementList& elements);
    /// A text element too long to hold, in place of adding it: `element` without its text,
    /// then its text in parts of any size, then `end_text`.
    void begin_text(const model::Element& element);
    void append_text(std::string_view part);
    void end_text();

    /// True when some element survives the exclusions (no chunk at all otherwise).
    bool any_kept() const { return kept_ > 0; }
    size_t kept() const { return kept_; }
    const ChunkCallSettings& settings() const { return settings_; }

private:
    friend class ChunkStream;
    void close_run();

    ChunkCallSettings settings_;
    const RecursiveCharacterTextSplitter* splitter_;
    size_t kept_ = 0;
    // The default file id: the digest of every element's text, joined with "\n".
    std::unique_ptr<qavo::support::ids::Sha256> digest_;
    bool first_text_ = true;
    // Per run of text elements, the separator its marked text is split at first.
    std::vector<RecursiveCharacterTextSplitter::FirstSeparator> runs_;
    std::unique_ptr<RecursiveCharacterTextSplitter::SeparatorSurvey> run_;
    std::string marked_;
    bool text_kept_ = false;  // the element coming in parts survives the exclusions
    std::string text_end_;    // what its marked text ends with
};

/// The second pass: the same elements again, in parts of any size; each finished chunk goes to
/// the sink in order, as `chunk` would answer it (the last one waits for the end, which decides
/// its "next_chunk"). A table is chunked whole when it comes, or its chunks are given
/// ready-made with `add_table_chunks`. This class's own heading and relation passes run, not a
/// subclass's.
class ChunkStream {
public:
    using ChunkSink = std::function<void(model::Element&& chunk)>;
    /// The call's settings are the survey's (the same keyword arguments).
    ChunkStream(const StructuredElementChunker& chunker, ChunkSurvey& survey, ChunkSink sink);

    void add(model::ElementList elements);
    /// A text element too long to hold, as the survey was given it: `element` without its
    /// text, its text in parts, then `end_text`. The chunks' enricher sees the element without
    /// its text: NotImplementedError for an enricher of the caller's or one that reads the
    /// elements' texts (audio and video).
    void begin_text(model::Element element);
    void append_text(std::string_view part);
    void end_text();
    /// In place of a table element: its chunks as `_chunk_table` makes them, in order.
    void add_table_chunks(model::ElementList chunks);
    /// In place of a table element whose grid is held as JSON text: its chunks, made a piece at
    /// a time by `table` (which must be made with this call's table chunker and stream).
    /// `metadata` is the element's metadata without `raw_table`; the first chunk's `raw_table`
    /// is `raw_table`, a stand-in for the grid that the caller writes in its place.
    /// NotImplementedError for a call with an enricher of the caller's (it may read the grid).
    void add_table_stream(const table::TableChunkStream& table, const model::ElementMetadataPtr& metadata,
                          const qavo::support::Value& raw_table);
    void finish();

    /// The base metadata of the call's chunks (made from the first kept element); null before it.
    const model::ElementMetadata* base_metadata() const { return base_.get(); }
    const ChunkCallSettings& settings() const { return settings_; }
    /// Chunks handed to the sink so far.
    size_t chunks() const { return count_; }

private:
    void add_element(model::Element&& element);
    void start_run();
    void append_marked(std::string_view text);
    void drop_passed();
    void close_run();
    void on_piece(size_t offset, std::string_view piece);
    void finish_chunk(model::Element&& chunk);
    size_t element_at(size_t byte) const;

    const StructuredElementChunker& chunker_;
    ChunkCallSettings settings_;
    const RecursiveCharacterTextSplitter* splitter_;
    ChunkSink sink_;
    std::vector<RecursiveCharacterTextSplitter::FirstSeparator> runs_;
    size_t next_run_ = 0;
    std::string file_id_;
    std::string base_chunk_id_;
    std::unique_ptr<model::ElementMetadata> base_;

    // The run being split: its stream, its elements from `window_first_` on, and where each of
    // them starts in the run's marked text (one more entry: the text's end so far).
    std::unique_ptr<RecursiveCharacterTextSplitter::Stream> stream_;
    model::ElementList window_;
    std::vector<size_t> offsets_;
    size_t window_first_ = 0;
    size_t start_idx_ = 0, end_idx_ = 0;
    std::string marked_;
    bool text_kept_ = false;  // the element coming in parts survives the exclusions
    std::string text_end_;    // what its marked text ends with

    HeadingContext context_;
    std::optional<model::Element> held_;  // the last finished chunk, waiting for the next
    size_t count_ = 0;
};

}  // namespace qavo_vodoziv::chunker::structured_element
