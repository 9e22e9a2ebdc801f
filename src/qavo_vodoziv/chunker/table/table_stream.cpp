// The table chunker's pieces of a table held as JSON text.
#include "qavo_vodoziv/chunker/table/table_stream.hpp"

#include <optional>
#include <typeinfo>
#include <vector>

#include "support/ids/ids.hpp"
#include "support/json/json_grid.hpp"
#include "support/json/markdown_table.hpp"
#include "support/json/pyfmt.hpp"
#include "support/text/text.hpp"

namespace qavo_vodoziv::chunker::table {
namespace {

namespace text = qavo::support::text;
namespace markdown = qavo::support::markdown;
using qavo::support::json_grid::Reader;

std::string caption(const model::ElementMetadata& metadata, const char* key) {
    const model::Value* value = metadata.find(key);
    if (value == nullptr || value->is_null()) return "";
    return qavo::support::pyfmt::str(*value);
}

/// The table chunker's Markdown options: the row index, padding bounded by a quarter chunk.
markdown::TableOptions options(const TableChunker& chunker, std::optional<std::vector<std::string>> headers) {
    markdown::TableOptions o;
    o.index = true;
    o.headers = std::move(headers);
    return markdown::bounded(std::move(o), static_cast<size_t>(std::max<long long>(chunker.chunk_size() / 4, 1)));
}

/// What stands before and after a rendering once the captions are around it and the whole is
/// stripped (a rendering starts and ends with "|", never with white space).
std::pair<std::string, std::string> caption_ends(const std::string& upper, const std::string& lower) {
    return {text::lstrip(upper + "\n\n"), text::rstrip("\n\n" + lower)};
}

}  // namespace

TableChunkStream::TableChunkStream(const TableChunker& chunker, std::string_view grid_json,
                                   const model::ElementMetadata& metadata)
    : TableChunkStream(
          chunker,
          [grid_json](const RowSink& sink) {
              std::vector<std::string_view> cells;
              Reader reader(grid_json);
              while (reader.next(cells)) sink(cells);
          },
          metadata) {}

TableChunkStream::TableChunkStream(const TableChunker& chunker, RowSource rows, const model::ElementMetadata& metadata)
    : chunker_(chunker), rows_source_(std::move(rows)),
      upper_(caption(metadata, "upper_table_caption")), lower_(caption(metadata, "lower_table_caption")) {
    if (typeid(chunker) != typeid(TableChunker) || chunker.table_format() != MARKDOWN) return;

    // First reading: the sizes, and the widths of both renderings: the headerless one (the
    // table's digest, and the length that decides whether it is split) and the one headed by
    // its first row (the pieces).
    std::optional<markdown::TableLayout> plain;
    bool ragged = false;
    rows_source_([&](const std::vector<std::string_view>& cells) {
        if (ragged) return;
        if (rows_ == 0) {
            columns_ = cells.size();
            plain.emplace(columns_, options(chunker, std::nullopt));
            headed_ = std::make_unique<markdown::TableLayout>(
                columns_, options(chunker, std::vector<std::string>(cells.begin(), cells.end())));
        } else if (cells.size() != columns_) {
            ragged = true;
            return;
        } else {
            headed_->measure(cells);
        }
        plain->measure(cells);
        ++rows_;
    });
    if (ragged || rows_ < 2 || columns_ == 0) return;

    // Second reading: the headerless text, digested and measured.
    const auto [lead, trail] = caption_ends(upper_, lower_);
    qavo::support::ids::Sha256 digest;
    size_t length = text::length(lead) + text::length(trail);
    std::string line = plain->finish();
    digest.update(lead);
    size_t r = 0;
    rows_source_([&](const std::vector<std::string_view>& cells) {
        plain->write_row(line, r++, cells);
        if (line.size() >= (size_t{1} << 16)) {
            digest.update(line);
            length += text::length_of_valid(line);
            line.clear();
        }
    });
    digest.update(line);
    length += text::length_of_valid(line);
    digest.update(trail);
    table_id_ = digest.hex_digest();
    streams_ = static_cast<long long>(length) > chunker.chunk_size();
    if (streams_) header_ = headed_->finish();
}

void TableChunkStream::pieces(const std::function<void(std::string&& text, bool last)>& sink) const {
    // The headed rendering between its captions, split as the chunker splits it; each piece
    // but the first repeats the captions' head and the header lines, each but the last ends
    // with the lower caption.
    const std::string& header = header_;
    std::string head = upper_ + "\n\n" + header;
    const size_t half = static_cast<size_t>(std::max<long long>(chunker_.chunk_size() / 2, 1));
    if (text::length(head) > half) head = upper_ + "\n\n";
    const std::string tail = "\n" + lower_;

    std::optional<std::string> held;
    size_t index = 0;
    auto hand_on = [&](bool last) {
        std::string text;
        if (index != 0 && !last) text = head + "\n" + *held + "\n" + tail;
        else if (last && index != 0) text = head + "\n" + *held;
        else if (index == 0 && !last) text = *held + "\n" + tail;
        else text = std::move(*held);
        sink(std::move(text), last);
        ++index;
    };
    const auto& splitter = *chunker_.table_splitter();
    structured_element::RecursiveCharacterTextSplitter::SeparatorSurvey survey(splitter);
    survey.add(header);  // the header's line break settles the first separator
    structured_element::RecursiveCharacterTextSplitter::Stream stream(
        splitter, survey.result(), [&](size_t, std::string_view piece) {
            if (held) hand_on(false);
            held = std::string(piece);
        });
    const auto [lead, trail] = caption_ends(upper_, lower_);
    stream.append(lead);
    std::string line = header;
    size_t row = 0;
    rows_source_([&](const std::vector<std::string_view>& cells) {
        if (row++ == 0) return;  // the header
        headed_->write_row(line, row - 2, cells);
        if (line.size() >= (size_t{1} << 16)) {
            stream.append(line);
            line.clear();
        }
    });
    stream.append(line);
    stream.append(trail);
    stream.finish();
    if (held) hand_on(true);
}

}  // namespace qavo_vodoziv::chunker::table
