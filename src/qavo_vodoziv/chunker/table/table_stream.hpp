// The table chunker's pieces of a table too large to hold as values: made from its grid held
// as JSON text, a row at a time.
#pragma once

#include <functional>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "qavo_vodoziv/chunker/table/table_chunker.hpp"
#include "qavo_vodoziv/model/element_metadata.hpp"
#include "support/json/markdown_table.hpp"

namespace qavo_vodoziv::chunker::table {

/// The chunks `TableChunker::chunk` makes of one table element (no keyword arguments), from the
/// element's metadata without `raw_table` and its grid as the JSON text of `raw_table` (as
/// `support::json_grid` writes it). Only the grid's text is held: each rendering is measured
/// and written again a row at a time.
class TableChunkStream {
public:
    using RowSink = std::function<void(const std::vector<std::string_view>& cells)>;
    /// Reads the grid from its start: each row's cells to the sink, in order.
    using RowSource = std::function<void(const RowSink& sink)>;

    /// Measures the table (reading the grid twice). `grid_json` must outlive the stream.
    TableChunkStream(const TableChunker& chunker, std::string_view grid_json, const model::ElementMetadata& metadata);
    /// The same over a grid read again from its source each time it is needed (three times in
    /// all), never held.
    TableChunkStream(const TableChunker& chunker, RowSource rows, const model::ElementMetadata& metadata);

    /// False when the chunker must chunk this table whole to make its chunks: a table chunker
    /// of a derived class, another format than Markdown, a table of fewer than two rows or of
    /// rows of unequal length, or one that fits a single chunk.
    bool streams() const { return streams_; }
    /// The table digest: the `file_id` the chunker gives every piece.
    const std::string& table_id() const { return table_id_; }

    /// Hands on the pieces' texts in order, each with whether it is the last.
    void pieces(const std::function<void(std::string&& text, bool last)>& sink) const;

private:
    const TableChunker& chunker_;
    RowSource rows_source_;
    std::string upper_, lower_;
    bool streams_ = false;
    std::string table_id_;
    size_t rows_ = 0, columns_ = 0;
    std::unique_ptr<qavo::support::markdown::TableLayout> headed_;  // the pieces' rendering, measured
    std::string header_;                                             // its header and alignment lines
};

}  // namespace qavo_vodoziv::chunker::table
