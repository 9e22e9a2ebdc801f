// The table chunker: renderings, captions, splitting and the table's relation metadata.
#include "qavo_vodoziv/chunker/table/table_chunker.hpp"

#include <algorithm>

#include "qavo_vodoziv/chunker/table/detail/yaml_records.hpp"
#include "qavo_vodoziv/chunker/utils.hpp"
#include "support/core/errors.hpp"
#include "support/ids/ids.hpp"
#include "support/json/markdown_table.hpp"
#include "support/json/pyfmt.hpp"
#include "support/text/text.hpp"

namespace qavo_vodoziv::chunker::table {
namespace {

using model::Element;
using model::ElementList;
using model::ElementMetadata;
using qavo::support::ValueError;
namespace text = qavo::support::text;

// Shared empty array that raw_table_of hands out by reference when the metadata has no usable
// table; it needs static lifetime, because a reference to a temporary would dangle once the
// function returns.
const Value kEmptyList = Value::array();

// Only an array counts as a table. A missing "raw_table", or one of any other kind, reads as a
// table with no rows.
const Value& raw_table_of(const ElementMetadata& metadata) {
    const Value* raw = metadata.find("raw_table");
    return raw != nullptr && raw->is_array() ? *raw : kEmptyList;
}

// A missing or null caption gives "", so with_captions can join both captions without checking for
// them; any other value is formatted with pyfmt::str, so non-string captions appear in their
// string form.
std::string caption_of(const ElementMetadata& metadata, const char* key) {
    const Value* caption = metadata.find(key);
    if (caption == nullptr || caption->is_null()) return "";
    return qavo::support::pyfmt::str(*caption);
}

// Null stays distinct from an empty string. CSV writes it as an empty field, HTML as "None", and
// markdown receives it back as a null Value.
std::optional<std::string> cell_text(const Value& cell) {
    if (cell.is_null()) return std::nullopt;
    return qavo::support::pyfmt::str(cell);
}

// The final strip removes the separators left by absent captions. With no captions, "\n\n" + R +
// "\n\n" reduces to R, provided R has no outer whitespace of its own.
std::string with_captions(const ElementMetadata& metadata, const std::string& rendering) {
    return text::strip(caption_of(metadata, "upper_table_caption") + "\n\n" + rendering + "\n\n" +
                       caption_of(metadata, "lower_table_caption"));
}

std::string unsupported(const std::string& format) { return "Unsupported table format: " + format; }

/// One CSV field with minimal quoting: fields holding the delimiter, the quote or the line
/// terminator ("\n") are quoted.
void append_csv_field(std::string& out, const std::string& field) {
    // Only these three characters trigger quoting; a field with none of them is written unchanged.
    if (field.find_first_of(",\"\n") == std::string::npos) {
        out += field;
        return;
    }
    out += '"';
    for (char c : field) {
        // Embedded quotes are doubled inside the quoted field, so a"b becomes "a""b".
        if (c == '"') out += '"';
        out += c;
    }
    out += '"';
}

void append_csv_row(std::string& out, const std::vector<std::string>& fields) {
    // A row made of one empty field is written as "" so that the line is not blank, since a blank
    // line would read back as a row with no fields.
    if (fields.size() == 1 && fields[0].empty()) {
        out += "\"\"\n";
        return;
    }
    for (size_t i = 0; i < fields.size(); ++i) {
        // The comma goes before every field except the first, so no trailing comma is written.
        if (i) out += ',';
        append_csv_field(out, fields[i]);
    }
    out += '\n';
}

/// A cell as the HTML writer shows it: HTML-escaped, surrounding whitespace removed, and in
/// body cells (not column labels) tabs and line breaks spelled as escapes.
std::string html_cell(const std::string& cell, bool body = true) {
    std::string out;
    out.reserve(cell.size());
    for (char c : cell) {
        switch (c) {
            // Labels keep raw whitespace so that the strip below can trim it. In body cells the
            // escape is two visible characters and survives the strip, so body "\nx" shows as \nx
            // while label "\nx" shows as x.
            case '\t': out += body ? "\\t" : "\t"; break;
            case '\n': out += body ? "\\n" : "\n"; break;
            case '\r': out += body ? "\\r" : "\r"; break;
            case '&': out += "&amp;"; break;
            case '<': out += "&lt;"; break;
            case '>': out += "&gt;"; break;
            default: out += c;
        }
    }
    return text::strip(out);
}

// Without header labels, a column is labelled by its position, so column 2 is labelled "2". The
// caller must keep i below the label count when labels exist.
std::string column_label(const TableFrame& frame, size_t i) {
    return frame.columns ? (*frame.columns)[i] : std::to_string(i);
}

}  // namespace

// Chunkers that do not implement HasTableChunkerSettings get default-constructed settings instead
// of an error.
TableChunkerSettings read_table_chunker_settings(const BaseChunker& chunker) {
    if (const auto* settings = dynamic_cast<const HasTableChunkerSettings*>(&chunker))
        return settings->table_chunker_settings();
    return {};
}

// When labels exist, the header width wins even if some rows are longer; renderers loop only to
// this count, so extra cells are dropped. Without labels the widest row decides: rows of 2 and 3
// cells give 3.
size_t TableFrame::column_count() const {
    if (columns) return columns->size();
    size_t n = 0;
    for (const auto& row : rows) n = std::max(n, row.size());
    return n;
}

// With a header, row 0 becomes the labels, with null cells as "", and is left out of the rows. A
// non-array row becomes an empty row rather than being skipped, so the row positions used for the
// index stay aligned with raw_table.
TableFrame make_table_frame(const Value& raw_table, bool is_header_exist) {
    TableFrame frame;
    size_t first = 0;
    if (is_header_exist && !raw_table.empty()) {
        std::vector<std::string> labels;
        for (const Value& cell : raw_table[0]) labels.push_back(cell_text(cell).value_or(""));
        frame.columns = std::move(labels);
        first = 1;
    }
    frame.rows.reserve(raw_table.size());
    for (size_t r = first; r < raw_table.size(); ++r) {
        std::vector<std::optional<std::string>> row;
        if (raw_table[r].is_array()) {
            row.reserve(raw_table[r].size());
            for (const Value& cell : raw_table[r]) row.push_back(cell_text(cell));
        }
        frame.rows.push_back(std::move(row));
    }
    return frame;
}

// A max_line_width of 0 leaves the options unbounded. Cells go back into a Value grid with nulls
// kept, so the markdown writer sees the same nulls as the raw table.
std::string frame_to_markdown(const TableFrame& frame, bool index, size_t max_line_width) {
    qavo::support::markdown::TableOptions options;
    options.index = index;
    options.headers = frame.columns;
    if (max_line_width) options = qavo::support::markdown::bounded(std::move(options), max_line_width);
    Value grid = Value::array();
    for (const auto& row : frame.rows) {
        Value line = Value::array();
        for (const auto& cell : row) line.push_back(cell ? Value(*cell) : Value(nullptr));
        grid.push_back(std::move(line));
    }
    return qavo::support::markdown::to_markdown(grid, options);
}

// The header line comes first, with an empty label over the index column. Each data row is then
// preceded by its 0-based position, and short rows are padded with empty fields up to
// column_count.
std::string frame_to_csv(const TableFrame& frame, bool index) {
    const size_t columns = frame.column_count();
    std::string out;
    std::vector<std::string> fields;
    if (index) fields.emplace_back();
    for (size_t c = 0; c < columns; ++c) fields.push_back(column_label(frame, c));
    // With no columns and no index, each line is a bare newline. Three rows then give "\n\n\n\n",
    // which callers that strip reduce to "".
    if (fields.empty())
        out += '\n';
    else
        append_csv_row(out, fields);
    for (size_t r = 0; r < frame.rows.size(); ++r) {
        fields.clear();
        if (index) fields.push_back(std::to_string(r));
        for (size_t c = 0; c < columns; ++c)
            fields.push_back(c < frame.rows[r].size() && frame.rows[r][c] ? *frame.rows[r][c] : std::string());
        if (fields.empty())
            out += '\n';
        else
            append_csv_row(out, fields);
    }
    return out;
}

// The index column has an empty <th> in the header and each row's position in a <th> cell. Cells
// that are missing or null render as "None".
std::string frame_to_html(const TableFrame& frame, bool index) {
    const size_t columns = frame.column_count();
    std::string out = "<table border=\"1\" class=\"dataframe\">\n  <thead>\n    <tr style=\"text-align: right;\">\n";
    if (index) out += "      <th></th>\n";
    for (size_t c = 0; c < columns; ++c) out += "      <th>" + html_cell(column_label(frame, c), false) + "</th>\n";
    out += "    </tr>\n  </thead>\n  <tbody>\n";
    for (size_t r = 0; r < frame.rows.size(); ++r) {
        out += "    <tr>\n";
        if (index) out += "      <th>" + std::to_string(r) + "</th>\n";
        for (size_t c = 0; c < columns; ++c) {
            const auto& row = frame.rows[r];
            out += "      <td>" + (c < row.size() && row[c] ? html_cell(*row[c]) : std::string("None")) + "</td>\n";
        }
        out += "    </tr>\n";
    }
    out += "  </tbody>\n</table>";
    return out;
}

TableChunker::TableChunker(long long chunk_size, long long chunk_overlap, std::string table_format)
    : chunk_size_(chunk_size), chunk_overlap_(chunk_overlap), table_format_(std::move(table_format)) {
    // Rows first; a row longer than a chunk is then cut at its cells, then at its words.
    std::vector<std::string> separators;
    // The splitter tries these separators in order, and the final "" lets it cut anywhere. For
    // YAML, "\n- " starts a record and "\n  " starts a following key of the same record. An
    // unknown format throws before any splitter is built.
    if (table_format_ == HTML)
        separators = {"<tr>", "<td>", " ", ""};
    else if (table_format_ == MARKDOWN)
        separators = {"\n", " | ", " ", ""};
    else if (table_format_ == CSV)
        separators = {"\n", ",", " ", ""};
    else if (table_format_ == YAML)
        separators = {"\n- ", "\n  ", "\n", " ", ""};
    else
        throw ValueError(unsupported(table_format_));
    table_splitter_ = std::make_shared<structured_element::RecursiveCharacterTextSplitter>(std::move(separators),
                                                                                            chunk_size, chunk_overlap);
}

// The clamp to 1 matters: chunk_size 3 gives 3/4 = 0, and a width of 0 would mean unbounded in
// frame_to_markdown. Chunk_size 100 gives a width of 25.
std::string TableChunker::markdown(const TableFrame& frame, bool index) const {
    // Every piece repeats the header and alignment lines: a table is padded only while its
    // lines stay within a quarter of a chunk (and padding does not multiply it), so that
    // padding never fills a chunk.
    return frame_to_markdown(frame, index, static_cast<size_t>(std::max<long long>(chunk_size_ / 4, 1)));
}

// The element's text is overwritten in place with the rendering plus its captions, and the same
// element is returned. Any other format throws ValueError.
Element& TableChunker::_convert_table_to_expected_format(Element& table, bool is_header_exist,
                                                          bool is_table_need_index) const {
    const Value& raw_table = raw_table_of(*table.metadata);
    TableFrame frame = make_table_frame(raw_table, is_header_exist);
    std::string rendering;
    if (table_format_ == MARKDOWN)
        rendering = markdown(frame, is_table_need_index);
    else if (table_format_ == CSV)
        rendering = text::strip(frame_to_csv(frame, is_table_need_index));
    else if (table_format_ == HTML)
        rendering = text::strip(frame_to_html(frame, is_table_need_index));
    else if (table_format_ == YAML)
        rendering = _to_yaml_text(frame, raw_table, is_table_need_index);
    else
        throw ValueError(unsupported(table_format_));
    table.text = with_captions(*table.metadata, rendering);
    return table;
}

// With two or more raw rows, keys come from raw row 0 whatever the frame's header setting, and
// values are the raw cell Values with their types kept. Each record stops at min(header, row)
// cells, so a 2-cell row under a 3-cell header yields two entries. Duplicate header keys collapse,
// since set replaces in place: the later column's value sits at the first position.
std::string TableChunker::_to_yaml_text(const TableFrame& table_df, const Value& raw_table,
                                        bool is_table_need_index) const {
    std::vector<detail::YamlRecord> records;
    if (raw_table.size() > 1) {
        const Value& header = raw_table[0];
        for (size_t r = 1; r < raw_table.size(); ++r) {
            const Value& row = raw_table[r];
            detail::YamlRecord record;
            size_t n = std::min(header.size(), row.is_array() ? row.size() : 0);
            for (size_t c = 0; c < n; ++c) record.set(header[c], row[c]);
            records.push_back(std::move(record));
        }
    } else {
        const size_t columns = table_df.column_count();
        for (const auto& row : table_df.rows) {
            detail::YamlRecord record;
            for (size_t c = 0; c < columns; ++c) {
                // With no header labels, the keys are integer positions rather than strings, so
                // the YAML shows 0: rather than '0':.
                Value key = table_df.columns ? Value((*table_df.columns)[c]) : Value(static_cast<long long>(c));
                record.set(key, c < row.size() && row[c] ? Value(*row[c]) : Value(nullptr));
            }
            records.push_back(std::move(record));
        }
    }
    // "index" is set first so that it leads each record. A column already named "index" replaces
    // that value in place, so the column's value overwrites the position number.
    if (is_table_need_index) {
        for (size_t i = 0; i < records.size(); ++i) {
            detail::YamlRecord indexed;
            indexed.set(Value("index"), Value(static_cast<long long>(i)));
            for (auto& [key, value] : records[i].entries) indexed.set(key, value);
            records[i] = std::move(indexed);
        }
    }
    return text::strip(detail::dump_yaml_records(records));
}

// Builds the text each split piece is wrapped in. The head holds the upper caption plus the
// format's header, and the tail holds what closes the table plus the lower caption. The header
// frame has labels taken from raw row 0 and no rows.
std::pair<std::string, std::string> TableChunker::_update_upper_lower_caption(
    const Element& table, bool is_table_need_index, const std::string* headed_rendering) const {
    const Value& raw_table = raw_table_of(*table.metadata);
    std::string upper = caption_of(*table.metadata, "upper_table_caption");
    std::string lower = caption_of(*table.metadata, "lower_table_caption");
    TableFrame header_frame;
    header_frame.columns = std::vector<std::string>();
    if (!raw_table.empty())
        for (const Value& cell : raw_table[0]) header_frame.columns->push_back(cell_text(cell).value_or(""));

    if (table_format_ == MARKDOWN) {
        // The rendering keeps every row on one line, so the header is its first two lines.
        std::string rendering = headed_rendering ? *headed_rendering
                                                 : markdown(make_table_frame(raw_table, true), is_table_need_index);
        // If the rendering has no line break, the whole rendering is used as the header.
        size_t first_break = rendering.find('\n');
        size_t second_break = first_break == std::string::npos ? first_break : rendering.find('\n', first_break + 1);
        std::string header = rendering.substr(0, second_break);
        return {upper + "\n\n" + header, "\n" + lower};
    }
    if (table_format_ == CSV)
        return {upper + "\n\n" + text::strip(frame_to_csv(header_frame, is_table_need_index)), "\n" + lower};
    // YAML repeats no header, because every record carries its own keys.
    if (table_format_ == YAML) return {upper + "\n\n", lower};
    std::string html = frame_to_html(header_frame, is_table_need_index);
    // The rendering of an empty body ends in "<tbody>\n  </tbody>\n</table>". Cutting before
    // "</tbody>" and stripping leaves a head that ends by opening <tbody>, which the tail closes.
    html = text::rstrip(html.substr(0, html.find("</tbody>")));
    return {upper + "\n\n" + html, "</tbody>\n</table>\n\n" + lower};
}

// Rows are padded with "" to the widest row, so every rendering sees a rectangular table. The
// padded table is written back into the metadata, so the later file_id hash is computed over it.
ElementList TableChunker::_split_table(Element& table, bool is_table_need_index,
                                       const ElementMetadata& base_metadata) const {
    Value raw_table = raw_table_of(*table.metadata);
    size_t max_column = 0;
    for (const Value& row : raw_table) max_column = std::max(max_column, row.is_array() ? row.size() : size_t{0});
    std::vector<std::string> splitted_text;
    std::pair<std::string, std::string> head_tail;
    const bool framed = raw_table.size() >= 2;
    if (framed) {
        for (Value& row : raw_table) {
            if (!row.is_array()) row = Value::array();
            while (row.size() < max_column) row.push_back("");
        }
        // From here on raw_table is moved-from, so the padded table is read back through the
        // metadata.
        table.metadata->set("raw_table", std::move(raw_table));
        if (table_format_ == MARKDOWN) {
            // The same as the headed conversion, keeping the rendering for the repeated header.
            std::string rendering = markdown(make_table_frame(raw_table_of(*table.metadata), true), is_table_need_index);
            table.text = with_captions(*table.metadata, rendering);
            head_tail = _update_upper_lower_caption(table, is_table_need_index, &rendering);
        } else {
            _convert_table_to_expected_format(table, true, is_table_need_index);
            head_tail = _update_upper_lower_caption(table, is_table_need_index);
        }
        // A header wider than half a chunk is a wide row of its own: cut with the others, not
        // repeated in every piece.
        const size_t half = static_cast<size_t>(std::max<long long>(chunk_size_ / 2, 1));
        // The head is reduced to the upper caption, and for HTML to an open bare table, while the
        // tail is kept. The header then appears only in the text being split.
        if (table_format_ != YAML && text::length(head_tail.first) > half) {
            const std::string upper = caption_of(*table.metadata, "upper_table_caption");
            head_tail.first = upper + "\n\n";
            if (table_format_ == HTML) head_tail.first += "<table>\n<tbody>";
        }
        // The whole text, captions included, is split, so the first piece already holds the upper
        // caption and header and the last piece the lower caption.
        splitted_text = table_splitter_->split_text(table.text);
    } else if (raw_table.size() == 1) {
        // No header to repeat: a single row longer than a chunk is cut like any long row.
        splitted_text = table_splitter_->split_text(table.text);
        // If the splitter returns nothing, the unsplit text is kept so that at least one chunk
        // exists.
        if (splitted_text.empty()) splitted_text.push_back(table.text);
    } else {
        // An empty table has no rows to cut, so its text stays as one piece.
        splitted_text.push_back(table.text);
    }
    const auto& [head, tail] = head_tail;
    ElementList pieces;
    pieces.reserve(splitted_text.size());
    // The first piece gets only the tail, since it already opens the table. The last piece gets
    // only the head, middle pieces get both, and a single piece is kept as it is.
    const size_t last_index = splitted_text.size() - 1;
    for (size_t index = 0; index < splitted_text.size(); ++index) {
        const std::string& piece = splitted_text[index];
        std::string chunk_text;
        if (!framed)
            chunk_text = piece;
        else if (index != 0 && index != last_index)
            chunk_text = head + "\n" + piece + "\n" + tail;
        else if (index == last_index && index != 0)
            chunk_text = head + "\n" + piece;
        else if (index == 0 && index != last_index)
            chunk_text = piece + "\n" + tail;
        else
            chunk_text = piece;
        // Each piece gets its own copy of the base metadata, so the relation fields set later
        // differ per chunk.
        pieces.emplace_back(std::move(chunk_text), model::TABLE, ElementMetadata(base_metadata));
    }
    return pieces;
}

// file_id is the SHA-256 hex of an indexed, headerless markdown rendering with captions, so it
// does not depend on table_format. Chunk ids are 1-based: with 3 chunks, chunk 2 is "-2", its
// previous is "-1" and its next is "-3", while the ends get null neighbours.
ElementList& TableChunker::_add_chunks_relation_metadata(ElementList& chunked_elements,
                                                         const ElementMetadata& table_element_metadata) const {
    TableFrame frame = make_table_frame(raw_table_of(table_element_metadata), false);
    std::string table_content = with_captions(table_element_metadata, markdown(frame, true));
    std::string file_id = qavo::support::ids::sha256_hex(table_content);
    std::string base_chunk_id = file_id + "-TableChunker-" + std::to_string(chunk_size_) + "-" +
                                std::to_string(chunk_overlap_) + "-" + table_format_;
    const size_t total_chunk = chunked_elements.size();
    for (size_t index = 0; index < total_chunk; ++index) {
        ElementMetadata& metadata = *chunked_elements[index].metadata;
        metadata.set("file_id", file_id);
        metadata.set("chunk_id", base_chunk_id + "-" + std::to_string(index + 1));
        metadata.set("previous_chunk", index > 0 ? Value(base_chunk_id + "-" + std::to_string(index)) : Value(nullptr));
        metadata.set("next_chunk", index + 1 < total_chunk ? Value(base_chunk_id + "-" + std::to_string(index + 2))
                                                           : Value(nullptr));
        metadata.set("parent_chunk", nullptr);
        metadata.set("children_chunk", nullptr);
        metadata.set("order", static_cast<double>(index + 1));
    }
    return chunked_elements;
}

// Exactly one element of TABLE structure is accepted. is_table_need_index defaults to true; a
// boolean is taken as given, null or numeric zero mean false, and any other value, a string
// included, means true.
Value TableChunker::chunk(Value elements, const Kwargs& kwargs) {
    ElementList tables = Element::from_list_dict(elements);
    if (tables.size() != 1 || tables[0].structure != model::TABLE)
        throw ValueError("Table Chunker only accepts a single table element as input.");
    bool is_table_need_index = true;
    if (const Value* flag = kwargs.find("is_table_need_index")) {
        is_table_need_index = flag->is_boolean() ? flag->get<bool>()
                                                 : !(flag->is_null() || (flag->is_number() && flag->get<double>() == 0));
    }
    Element& table = tables[0];
    _convert_table_to_expected_format(table, false, is_table_need_index);
    // The first rendering is headerless, so row 0 is data under position labels. If its length is
    // within chunk_size, the table is returned as a single chunk. Otherwise _split_table renders
    // it again with row 0 as the header.
    if (static_cast<long long>(text::length(table.text)) <= chunk_size_) {
        _add_chunks_relation_metadata(tables, *table.metadata);
        return Element::to_list_dict(tables);
    }
    ElementMetadata base_metadata = create_base_chunk_metadata(*table.metadata);
    ElementList pieces = _split_table(table, is_table_need_index, base_metadata);
    _add_chunks_relation_metadata(pieces, *table.metadata);
    return Element::to_list_dict(pieces);
}

}  // namespace qavo_vodoziv::chunker::table
