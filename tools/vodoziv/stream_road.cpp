// The host's road for text and delimited-text files too large to hold whole.
#include "stream_road.hpp"

#include <atomic>
#include <cstdlib>
#include <functional>
#include <optional>

#include "qavo_vodoziv/chunker/structured_element/chunk_stream.hpp"
#include "qavo_vodoziv/chunker/table/table_stream.hpp"
#include "qavo_vodoziv/chunker/utils.hpp"
#include "qavo_vodoziv/loader/csv/pandas_loader.hpp"
#include "qavo_vodoziv/loader/loader_utils.hpp"
#include "qavo_vodoziv/loader/ooxml/office_common.hpp"
#include "qavo_vodoziv/loader/txt/txt_loader.hpp"
#include "qavo_vodoziv/loader/xlsx/openpyxl_loader.hpp"
#include "qavo_vodoziv/model/types.hpp"
#include "qavo_vodoziv/parser/document/txt_parser.hpp"
#include "qavo_vodoziv/parser/table/table_caption_parser.hpp"
#include "environment.hpp"
#include "names.hpp"
#include "pause.hpp"
#include "road.hpp"
#include "store.hpp"
#include "unchanged.hpp"
#include "support/core/errors.hpp"
#include "support/ids/ids.hpp"
#include "support/system/fs.hpp"
#include "support/json/json_grid.hpp"
#include "support/text/text.hpp"
#include "support/json/value_write.hpp"

namespace vodoziv {

namespace se = qavo_vodoziv::chunker::structured_element;
namespace lt = qavo_vodoziv::model::LoaderType;
namespace model = qavo_vodoziv::model;
using qavo::platform::qavo_core::Chunk;
using qavo::support::Kwargs;
using qavo_vodoziv::chunker::table::TableChunker;
using qavo_vodoziv::chunker::table::TableChunkStream;
using qavo_vodoziv::parser::table::CaptionOptions;
using qavo_vodoziv::parser::table::TableCaptionParser;

namespace {

constexpr size_t kLinesPerPart = 4096;
/// A line longer than this goes through both passes in parts, never held.
constexpr size_t kLongLineBytes = size_t{1} << 20;
constexpr size_t kGridBlock = size_t{16} << 20;
/// Room kept after a table's grid for the rest of its first chunk's metadata.
constexpr size_t kMetadataRoom = size_t{64} << 10;

/// The chunker of the whole-file road (`chunk_elements`): the default one.
const se::StructuredElementChunker& chunker() {
    static const se::StructuredElementChunker instance;
    return instance;
}

Kwargs chunk_kwargs(const std::string& file_id) {
    Kwargs kw;
    kw.set("file_id", file_id);
    return kw;
}

/// The class names of the parsers the whole-file road runs on elements like `element`.
std::vector<std::string> parser_names(const model::Element& element) {
    Value loaded = Value::array();
    loaded.push_back(element.to_dict());
    std::vector<std::string> names;
    for (const auto& parser : parsers_for(loaded)) names.push_back(parser->class_name());
    return names;
}

/// Thrown from inside a reading that finds the file needs the whole-file road after all.
struct WholeRoad {};

/// A digest of what one pass over a file read, piece by piece (each with its length, so that
/// the same bytes cut otherwise differ): two passes that read the same file give the same.
class PassDigest {
public:
    void add(std::string_view piece) {
        const std::uint64_t n = piece.size();
        held_.append(reinterpret_cast<const char*>(&n), sizeof n);
        held_.append(piece);
        if (held_.size() >= kHeld) flush();
    }
    void add_row(const std::vector<std::string_view>& cells) {
        add({});  // where a row begins
        for (std::string_view cell : cells) add(cell);
    }
    std::string finish() {
        flush();
        return sha_.digest();
    }

private:
    static constexpr size_t kHeld = size_t{64} << 10;
    void flush() {
        sha_.update(held_);
        held_.clear();
    }
    std::string held_;
    qavo::support::ids::Sha256 sha_;
};

/// The text road's parsers on one part of the lines: each line on its own (the text parser),
/// blank lines dropped (the caption parser, which has no table to caption in a text file).
model::ElementList parse_lines(model::ElementList lines) {
    qavo_vodoziv::parser::document::TXTParser::parse_records(lines);
    lines = TableCaptionParser::parse_records(std::move(lines), CaptionOptions::from_kwargs(Kwargs()));
    for (const auto& line : lines)
        if (line.structure == model::TABLE) throw WholeRoad{};
    return lines;
}

/// Where the text road hands a text file's elements as its parsers leave them: parts of whole
/// lines, and each line too long to hold as the element without its text, its text in parts,
/// and its end.
struct TextSink {
    std::function<void(model::ElementList&& parsed)> lines;
    std::function<void(const model::Element& element)> begin;
    std::function<void(std::string_view part)> append;
    std::function<void()> end;
};

/// Reads a text file for the text road. A long line that is blank is dropped as the caption
/// parser drops a blank line: its leading white space waits until a character shows it is not.
/// WholeRoad when the file's elements need other parsers. Answers the digest of the lines read.
std::string read_text(const std::string& path, const Kwargs& kwargs, const TextSink& sink) {
    PassDigest digest;
    bool checked = false;
    auto check = [&](const model::Element& first) {
        if (checked) return;
        if (parser_names(first) != std::vector<std::string>{"TXTParser", "TableCaptionParser"}) throw WholeRoad{};
        checked = true;
    };
    std::string blank;
    bool open = false;
    qavo_vodoziv::loader::txt::TXTLoader().load_records(
        path, kwargs, kLinesPerPart,
        [&](model::ElementList&& part) {
            for (const model::Element& line : part) digest.add(line.text);
            if (!part.empty()) check(part.front());
            sink.lines(parse_lines(std::move(part)));
        },
        kLongLineBytes,
        [&](const model::ElementMetadataPtr& metadata, std::string_view part, bool last) {
            digest.add(part);
            if (last) digest.add({});
            if (open) {
                sink.append(part);
            } else if (qavo::support::text::strip(part).empty()) {
                blank.append(part);
            } else {
                // The parsers' element for the line, made from a stand-in of its text.
                model::ElementList parsed;
                parsed.emplace_back(std::string(1, 'x'), model::UNCATEGORIZED_TEXT, metadata);
                check(parsed.front());
                parsed = parse_lines(std::move(parsed));
                if (parsed.size() != 1) throw WholeRoad{};
                parsed.front().text.clear();
                sink.begin(parsed.front());
                open = true;
                if (!blank.empty()) sink.append(blank);
                std::string().swap(blank);
                sink.append(part);
            }
            if (last) {
                if (open) sink.end();
                open = false;
                std::string().swap(blank);
            }
        });
    return digest.finish();
}

}  // namespace

/// One table of a file on the streamed road: its metadata (without its grid), and its first
/// chunk's metadata text up to the grid. A workbook's sheet holds the rest of that text too: the
/// grid (which the pieces are rendered from), and room for what follows it. A delimited text
/// holds no grid: its rows are read again from the file whenever they are needed.
struct StreamedTable {
    model::ElementMetadataPtr metadata;
    std::shared_ptr<std::string> metadata_text;
    size_t grid_begin = 0, grid_size = 0;
    TableChunkStream::RowSource rows;
    std::unique_ptr<TableChunkStream> stream;
};

class StreamedFile {
public:
    enum class Kind { text, table };
    Kind kind = Kind::text;
    InputFile input;
    TextReading reading;  // how the file is read (its encoding)
    /// The digest of what the first pass read of a text (see PassDigest), which the second
    /// pass must read again.
    std::string first_pass;
    std::unique_ptr<se::ChunkSurvey> survey;
    std::vector<StreamedTable> tables;  // in order (a workbook's sheets)
};

namespace {

/// The part of `table`'s first chunk's metadata text before its grid.
std::string text_before_grid(const model::ElementMetadata& metadata) {
    Value first = qavo_vodoziv::chunker::create_base_chunk_metadata(metadata).dump();
    first["raw_table"] = nullptr;
    std::string prefix = first.dump();
    prefix.resize(prefix.size() - 5);  // up to the grid: `null}` cut off
    return prefix;
}

/// Makes `table`'s chunk stream; false when the table chunker needs the table whole.
bool stream_table(StreamedTable& table, const TableChunker& chunker) {
    if (table.rows)
        table.stream = std::make_unique<TableChunkStream>(chunker, table.rows, *table.metadata);
    else
        table.stream = std::make_unique<TableChunkStream>(
            chunker, std::string_view(*table.metadata_text).substr(table.grid_begin, table.grid_size), *table.metadata);
    return table.stream->streams();
}

/// Hands `table`'s grid as JSON text to `write`, in parts.
void write_grid(const StreamedTable& table, const std::function<void(std::string_view)>& write) {
    if (!table.rows) {
        write(std::string_view(*table.metadata_text).substr(table.grid_begin, table.grid_size));
        return;
    }
    constexpr size_t kPart = size_t{1} << 20;
    std::string part;
    qavo::support::json_grid::Writer writer(part);
    table.rows([&](const std::vector<std::string_view>& cells) {
        writer.add_row(part, cells);
        if (part.size() >= kPart) {
            write(part);
            part.clear();
        }
    });
    writer.finish(part);
    write(part);
}

/// A table's grid written as the JSON text of `raw_table`, in blocks (none copied as it grows).
class GridText {
public:
    GridText() : blocks_(1), writer_(blocks_.back()) {}

    void add_row(const std::vector<std::string_view>& cells) {
        writer_.add_row(blocks_.back(), cells);
        if (blocks_.back().size() >= kGridBlock) blocks_.emplace_back().reserve(kGridBlock + (kGridBlock >> 4));
    }

    /// Writes the grid into `table`'s first chunk's metadata text, after the part before it
    /// (`table.metadata` must be set), the blocks freed as they are joined.
    void finish_into(StreamedTable& table) {
        writer_.finish(blocks_.back());
        const std::string prefix = text_before_grid(*table.metadata);
        size_t grid = 0;
        for (const auto& b : blocks_) grid += b.size();
        table.metadata_text = std::make_shared<std::string>();
        table.metadata_text->reserve(prefix.size() + grid + kMetadataRoom);
        *table.metadata_text = prefix;
        for (auto& b : blocks_) {
            *table.metadata_text += b;
            std::string().swap(b);
        }
        table.grid_begin = prefix.size();
        table.grid_size = grid;
    }

private:
    std::vector<std::string> blocks_;
    qavo::support::json_grid::Writer writer_;
};

/// The rows and columns of a sheet's grid the XLSX parser keeps: without the empty rows and
/// columns around its cells (all of a grid's rows have the same length). Empty for a grid
/// without a non-empty cell.
struct Extent {
    size_t first_row = 0, last_row = 0, first_col = 0, last_col = 0;  // half-open
    bool empty() const { return first_row == last_row; }
};

Extent kept_extent(const qavo_vodoziv::loader::xlsx::OpenpyxlLoader::Sheet& sheet) {
    Extent e;
    e.first_col = sheet.cols;
    for (size_t r = 0; r < sheet.rows; ++r)
        for (size_t c = 0; c < sheet.cols; ++c) {
            if (sheet.cells[r * sheet.cols + c].empty()) continue;
            if (e.empty()) e.first_row = r;
            e.last_row = r + 1;
            e.first_col = std::min(e.first_col, c);
            e.last_col = std::max(e.last_col, c + 1);
        }
    return e;
}

}  // namespace

namespace {
std::atomic<std::uint64_t>& stream_threshold() {
    static std::atomic<std::uint64_t> bytes = number_from_environment("VODOZIV_STREAM_FROM_BYTES", kStreamFromBytes);
    return bytes;
}
}  // namespace

std::uint64_t stream_from_bytes() { return stream_threshold().load(); }
void set_stream_from_bytes(std::uint64_t bytes) { stream_threshold().store(bytes); }

bool streamed_empty(const StreamedFile& file) { return !file.survey->any_kept(); }

namespace {

/// A workbook: a table element a sheet, each sheet's grid (as the XLSX parser trims it) kept as
/// the JSON text its first chunk's metadata holds; each sheet is read and released before the
/// next. The tables' metadata is what the whole-file road's parsers make of them (the parsers
/// run on stand-ins of the sheets, their grids aside).
std::shared_ptr<StreamedFile> prepare_workbook(std::shared_ptr<StreamedFile> file, FileReport& report,
                                               const TableChunker& tables) {
    namespace xlsx = qavo_vodoziv::loader::xlsx;
    const std::string& path = file->input.path;
    const xlsx::OpenpyxlLoader loader;
    const model::ElementMetadata base = xlsx::OpenpyxlLoader::base_metadata(path, Kwargs());
    Value stand_ins = Value::array();
    std::vector<GridText> grids;
    long long pages = 0;
    std::vector<std::string_view> row;
    loader.read_sheets(path, [&](const xlsx::OpenpyxlLoader::Sheet& sheet) {
        ++pages;
        const Extent kept = kept_extent(sheet);
        if (kept.empty()) return;  // the parser drops a sheet without cells
        GridText& grid = grids.emplace_back();
        for (size_t r = kept.first_row; r < kept.last_row; ++r) {
            const std::string_view* cells = sheet.cells.data() + r * sheet.cols;
            row.assign(cells + kept.first_col, cells + kept.last_col);
            grid.add_row(row);
        }
        Value md = base.dump();
        md["sheet_name"] = sheet.name;
        md["raw_table"] = Value::array({Value::array({std::string("x")})});
        md["page_number"] = sheet.page;
        stand_ins.push_back(Value{{"text", ""}, {"structure", model::TABLE}, {"metadata", std::move(md)}});
    });
    report.pages = pages;
    if (stand_ins.empty()) return nullptr;  // no element: the whole-file road says so
    if (parser_names(model::Element::from_dict(stand_ins[0])) != std::vector<std::string>{"XLSXParser", "TableCaptionParser"})
        return nullptr;
    model::ElementList parsed = parse_loaded(std::move(stand_ins));
    if (parsed.size() != grids.size()) return nullptr;
    for (size_t i = 0; i < parsed.size(); ++i) {
        if (parsed[i].structure != model::TABLE) return nullptr;
        StreamedTable& table = file->tables.emplace_back();
        model::ElementMetadata metadata = *parsed[i].metadata;
        metadata.extra().erase("raw_table");
        table.metadata = std::make_shared<model::ElementMetadata>(std::move(metadata));
        grids[i].finish_into(table);
        if (!stream_table(table, tables)) return nullptr;
        file->survey->add({model::Element(std::string(), model::TABLE, table.metadata)});
    }
    report.elements = parsed.size();
    return file;
}

}  // namespace

std::shared_ptr<StreamedFile> prepare_streamed(const InputFile& input, const std::string& loader_type,
                                               FileReport& report, std::uint64_t min_bytes,
                                               const TextReading& reading) {
    if (loader_type != lt::TXT_LOADER && loader_type != lt::CSV_LOADER && loader_type != lt::XLSX_LOADER)
        return nullptr;
    std::error_code ec;
    if (std::filesystem::file_size(input.path, ec) < min_bytes || ec) return nullptr;
    auto file = std::make_shared<StreamedFile>();
    file->input = input;
    file->reading = reading;
    file->survey = std::make_unique<se::ChunkSurvey>(chunker(), chunk_kwargs(report.file_id));
    const std::string& path = input.path;

    if (loader_type == lt::TXT_LOADER) {
        file->kind = StreamedFile::Kind::text;
        size_t elements = 0;
        se::ChunkSurvey& survey = *file->survey;
        try {
            file->first_pass = read_text(reading.path_for(path), reading.kwargs, {[&](model::ElementList&& parsed) {
                                 elements += parsed.size();
                                 survey.add(parsed);
                                 pause_point("first pass");
                             },
                             [&](const model::Element& element) {
                                 ++elements;
                                 survey.begin_text(element);
                             },
                             [&](std::string_view part) { survey.append_text(part); }, [&] { survey.end_text(); }});
        } catch (const WholeRoad&) {
            return nullptr;
        }
        report.elements = elements;
        return file;
    }

    file->kind = StreamedFile::Kind::table;
    const auto* tables = dynamic_cast<const TableChunker*>(file->survey->settings().table_chunker.get());
    if (tables == nullptr) return nullptr;
    if (loader_type == lt::XLSX_LOADER) return prepare_workbook(std::move(file), report, *tables);

    // Delimited text: one table element. Its grid is never held: its rows are read again from
    // the file to measure it, to cut its pieces and to write it into its first chunk's metadata
    // (whose size is known from this first reading). Each reading must read the rows this one
    // reads: a file that changed meanwhile is refused.
    qavo_vodoziv::loader::validate_file_extension(path, qavo_vodoziv::loader::csv::CSV_VARIANTS, "Pandas Loader");
    StreamedTable& table = file->tables.emplace_back();
    table.metadata = std::make_shared<model::ElementMetadata>(qavo_vodoziv::loader::create_base_element_metadata(
        qavo_vodoziv::loader::office::reported_source(path, reading.kwargs), model::CSV));
    const model::Element stand_in(std::string(), model::TABLE, table.metadata);
    if (parser_names(stand_in) != std::vector<std::string>{"TableCaptionParser"}) return nullptr;
    std::string written;
    qavo::support::json_grid::Writer grid(written);
    size_t grid_size = 0;
    const std::string& read_path = reading.path_for(path);  // the file, or the UTF-8 copy it is read from
    PassDigest first_pass;
    const auto read = qavo_vodoziv::loader::csv::PandasLoader().read_rows(
        read_path, reading.kwargs, [&](const std::vector<std::string_view>& cells) {
            first_pass.add_row(cells);
            grid.add_row(written, cells);
            grid_size += written.size();
            written.clear();
            pause_point("first pass");
        });
    if (read.labels) return nullptr;  // a header row this host never names
    grid.finish(written);
    table.grid_size = grid_size + written.size();
    table.metadata_text = std::make_shared<std::string>(text_before_grid(*table.metadata));
    table.grid_begin = table.metadata_text->size();
    table.rows = [read_path, kwargs = reading.kwargs, rows = first_pass.finish(), path](const TableChunkStream::RowSink& sink) {
        PassDigest again;
        qavo_vodoziv::loader::csv::PandasLoader().read_rows(read_path, kwargs, [&](const std::vector<std::string_view>& cells) {
            again.add_row(cells);
            sink(cells);
        });
        if (again.finish() != rows) throw changed_while_read(path);
    };
    if (!stream_table(table, *tables)) return nullptr;
    file->survey->add({stand_in});
    report.elements = 1;
    return file;
}

namespace {

/// Runs the second pass, handing each finished chunk to `sink` in order (the file id is the
/// one the survey was given).
void make_chunks(StreamedFile& file, const se::ChunkStream::ChunkSink& sink) {
    se::ChunkStream stream(chunker(), *file.survey, sink);
    if (file.kind == StreamedFile::Kind::text) {
        // Read again, the file must give the lines its first pass read (or the parsers the
        // first pass chose for them).
        std::string again;
        try {
            again = read_text(file.reading.path_for(file.input.path), file.reading.kwargs,
                              {[&](model::ElementList&& parsed) { stream.add(std::move(parsed)); },
                               [&](const model::Element& element) { stream.begin_text(element); },
                               [&](std::string_view part) { stream.append_text(part); }, [&] { stream.end_text(); }});
        } catch (const WholeRoad&) {
            throw changed_while_read(file.input.path);
        }
        if (again != file.first_pass) throw changed_while_read(file.input.path);
    } else {
        for (const StreamedTable& table : file.tables) stream.add_table_stream(*table.stream, table.metadata, Value(nullptr));
    }
    stream.finish();
}

/// The grid of a table as values (for a writer that needs the chunks as element maps).
Value grid_value(const StreamedTable& table) {
    std::string text;
    text.reserve(table.grid_size);
    write_grid(table, [&](std::string_view part) { text.append(part); });
    return Value::parse(text);
}

/// True for a table's first chunk, whose metadata holds the table's grid (a stand-in until it
/// is written).
bool holds_grid(const Value& metadata) { return metadata.contains("raw_table"); }

}  // namespace

Value index_streamed(StreamedFile& file, const std::string& file_id, const StoreOptions& store, FileReport& report) {
    const std::string& display = report.display;
    const bool escape = escape_name(report.path) != report.path;
    if (store.embeddings) {
        // Vectors are embedded before the store is touched: the chunks are held, as on the
        // whole-file road.
        model::ElementList chunks;
        make_chunks(file, [&](model::Element&& chunk) { chunks.push_back(std::move(chunk)); });
        Value maps = model::Element::to_list_dict(std::move(chunks));
        size_t next_table = 0;
        if (file.kind == StreamedFile::Kind::table)
            for (auto& map : maps)
                if (holds_grid(map["metadata"]) && next_table < file.tables.size())
                    map["metadata"]["raw_table"] = grid_value(file.tables[next_table++]);
        set_source_path(maps, display);
        if (escape) for (auto& map : maps) storable_metadata(map["metadata"], report.path);
        report.chunks = maps.size();
        return index_chunks(maps, file_id, store);
    }
    size_t count = 0;
    size_t next_table = 0;
    Value answer = index_chunk_parts(file_id, store, [&](const ChunkPartWriter& write) {
        std::vector<Chunk> part;
        make_chunks(file, [&](model::Element&& chunk) {
            pause_point("second pass");
            chunk.metadata->set("source_path", display);
            Chunk record = chunk.to_chunk();
            if (escape) storable_metadata(record.metadata, report.path);
            if (file.kind == StreamedFile::Kind::table && holds_grid(record.metadata) &&
                next_table < file.tables.size()) {
                // The grid goes into the table's first chunk's metadata text where its stand-in
                // stands.
                StreamedTable& table = file.tables[next_table++];
                std::string text;
                try {
                    text = qavo::support::write_value(record.metadata);
                } catch (const std::exception&) {
                    // left to the store, which says why it cannot write it
                }
                const size_t at = table.grid_begin;
                std::string& held = *table.metadata_text;
                const bool in_place = !text.empty() && text.compare(0, at, held, 0, at) == 0 && text.compare(at, 4, "null") == 0;
                if (in_place && table.rows) {
                    // Written in parts: the text before the grid, the grid read again, the rest.
                    auto parts = std::make_shared<qavo::platform::qavo_core::TextInParts>();
                    parts->size = at + table.grid_size + (text.size() - at - 4);
                    parts->parts = [&table, rest = text.substr(at + 4), &path = file.input.path](
                                       const std::function<void(std::string_view)>& write) {
                        write(std::string_view(*table.metadata_text).substr(0, table.grid_begin));
                        // A file that changed since its first pass no longer fits the room made
                        // (and its rows are refused: see prepare_streamed).
                        size_t grid = 0;
                        write_grid(table, [&](std::string_view part) {
                            grid += part.size();
                            if (grid > table.grid_size) throw changed_while_read(path);
                            write(part);
                        });
                        if (grid != table.grid_size) throw changed_while_read(path);
                        write(rest);
                    };
                    record.metadata_parts = std::move(parts);
                } else if (in_place && held.capacity() - held.size() >= text.size() - at - 4) {
                    held.append(text, at + 4, std::string::npos);
                    record.metadata_text = table.metadata_text;
                } else {
                    record.metadata["raw_table"] = grid_value(table);
                }
            }
            ++count;
            part.push_back(std::move(record));
            if (part.size() >= kChunksPerStreamedPart) {
                write(part);
                part.clear();
            }
        });
        if (!part.empty()) write(part);
    });
    report.chunks = count;
    return answer;
}

}  // namespace vodoziv
