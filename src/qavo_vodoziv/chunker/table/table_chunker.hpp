// The table chunker: renders one table element as Markdown, CSV, HTML or YAML between its
// captions and splits large tables into pieces that repeat the captions and the header.
#pragma once

#include <memory>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "qavo_vodoziv/chunker/base_chunker.hpp"
#include "qavo_vodoziv/chunker/structured_element/text_splitter.hpp"
#include "qavo_vodoziv/model/element.hpp"

namespace qavo_vodoziv::chunker::table {

inline const std::string MARKDOWN = "markdown";
inline const std::string CSV = "csv";
inline const std::string HTML = "html";
inline const std::string YAML = "yaml";

/// The settings a chunker built on table chunking exposes (`chunk_size`, `chunk_overlap`,
/// `table_format`); a setting the chunker does not have is empty.
struct TableChunkerSettings {
    std::optional<long long> chunk_size;
    std::optional<long long> chunk_overlap;
    std::optional<std::string> table_format;
};

/// Implemented by chunkers that expose table settings (the table chunker, host adapters).
class HasTableChunkerSettings {
public:
    virtual ~HasTableChunkerSettings() = default;
    virtual TableChunkerSettings table_chunker_settings() const = 0;
};

/// The table settings of any chunker; all empty when it exposes none.
TableChunkerSettings read_table_chunker_settings(const BaseChunker& chunker);

/// A table frame: column labels (none: 0, 1, 2, ...) and body rows whose missing cells are empty.
struct TableFrame {
    std::optional<std::vector<std::string>> columns;
    std::vector<std::vector<std::optional<std::string>>> rows;
    size_t column_count() const;
};

/// The frame of a raw table: headed (row 0 labels the columns) or headerless.
TableFrame make_table_frame(const Value& raw_table, bool is_header_exist);

/// The renderings of a frame, laid out as pandas writes them (`to_csv`, `to_html`) and as
/// the shared pipe-Markdown renderer writes them (with a `max_line_width`, held to that line
/// bound and the padding ratio of markdown::bounded; 0 for no bound).
std::string frame_to_markdown(const TableFrame& frame, bool index, size_t max_line_width = 0);
std::string frame_to_csv(const TableFrame& frame, bool index);
std::string frame_to_html(const TableFrame& frame, bool index);

/// Chunks exactly one table element. A Markdown table is padded only while its lines stay
/// within a quarter of the chunk size and padding does not multiply it (markdown::bounded), and
/// a row longer than the chunk size by its own text is
/// cut at its cells (then its words), so that no piece is longer than the chunk size plus the
/// header it repeats.
class TableChunker : public BaseChunker, public HasTableChunkerSettings {
public:
    /// ValueError "Unsupported table format: <format>" for a format other than the four.
    static constexpr long long kDefaultChunkSize = 4000;
    static constexpr long long kDefaultChunkOverlap = 0;
    explicit TableChunker(long long chunk_size = kDefaultChunkSize, long long chunk_overlap = kDefaultChunkOverlap,
                          std::string table_format = MARKDOWN);

    /// One table element map in; its chunks out. Keyword argument `is_table_need_index`
    /// (default true) shows the row-index column. ValueError "Table Chunker only accepts a
    /// single table element as input." for anything but one table element.
    Value chunk(Value elements, const Kwargs& kwargs) override;
    using BaseChunker::chunk;
    std::string class_name() const override { return "TableChunker"; }
    TableChunkerSettings table_chunker_settings() const override {
        return {chunk_size_, chunk_overlap_, table_format_};
    }

    long long chunk_size() const { return chunk_size_; }
    long long chunk_overlap() const { return chunk_overlap_; }
    const std::string& table_format() const { return table_format_; }
    const std::shared_ptr<structured_element::RecursiveCharacterTextSplitter>& table_splitter() const {
        return table_splitter_;
    }

    /// Replaces the element's text by its rendering with the captions around it.
    virtual model::Element& _convert_table_to_expected_format(model::Element& table, bool is_header_exist,
                                                      bool is_table_need_index) const;
    /// The YAML list of the table's records.
    std::string _to_yaml_text(const TableFrame& table_df, const Value& raw_table, bool is_table_need_index) const;
    /// (piece head, piece tail) put around the pieces of a split table; the repeated header has
    /// the row-index column exactly when the pieces' rows have it. `headed_rendering` is the
    /// table's headed Markdown when the caller already has it.
    std::pair<std::string, std::string> _update_upper_lower_caption(
        const model::Element& table, bool is_table_need_index, const std::string* headed_rendering = nullptr) const;
    virtual model::ElementList _split_table(model::Element& table, bool is_table_need_index,
                                    const model::ElementMetadata& base_metadata) const;
    virtual model::ElementList& _add_chunks_relation_metadata(model::ElementList& chunked_elements,
                                                      const model::ElementMetadata& table_element_metadata) const;

private:
    long long chunk_size_;
    long long chunk_overlap_;
    std::string table_format_;
    std::shared_ptr<structured_element::RecursiveCharacterTextSplitter> table_splitter_;

    /// The Markdown rendering of `frame`, its padding bounded by the chunk size.
    std::string markdown(const TableFrame& frame, bool index) const;
};

using TableChunkerPtr = std::shared_ptr<TableChunker>;

}  // namespace qavo_vodoziv::chunker::table
