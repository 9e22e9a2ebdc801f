// The host's road for text and delimited-text files too large to hold whole.
#include "stream_road.hpp"

#include <atomic>
#include <cstdlib>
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
#include "names.hpp"
#include "road.hpp"
#include "support/fs.hpp"
#include "support/json_grid.hpp"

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
constexpr size_t kChunksPerPart = 256;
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

/// The text road's parsers on one part of the lines: each line on its own (the text parser),
/// blank lines dropped (the caption parser, which has no table to caption in a text file).
model::ElementList parse_lines(model::ElementList lines) {
    qavo_vodoziv::parser::document::TXTParser::parse_records(lines);
    lines = TableCaptionParser::parse_records(std::move(lines), CaptionOptions::from_kwargs(Kwargs()));
    for (const auto& line : lines)
        if (line.structure == model::TABLE) throw WholeRoad{};
    return lines;
}

}  // namespace

/// One table of a file on the streamed road: its metadata (without its grid), and its first
/// chunk's metadata text: the part before the grid, the grid (which the pieces are rendered
/// from), and room for the rest.
struct StreamedTable {
    model::ElementMetadataPtr metadata;
    std::shared_ptr<std::string> metadata_text;
    size_t grid_begin = 0, grid_size = 0;
    std::unique_ptr<TableChunkStream> stream;
};

class StreamedFile {
public:
    enum class Kind { text, table };
    Kind kind = Kind::text;
    InputFile input;
    std::unique_ptr<se::ChunkSurvey> survey;
    std::vector<StreamedTable> tables;  // in order (a workbook's sheets)
};

namespace {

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
        Value first = qavo_vodoziv::chunker::create_base_chunk_metadata(*table.metadata).dump();
        first["raw_table"] = nullptr;
        std::string prefix = first.dump();
        prefix.resize(prefix.size() - 5);  // up to the grid: `null}` cut off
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

/// Makes `table`'s chunk stream; false when the table chunker needs the table whole.
bool stream_table(StreamedTable& table, const TableChunker& chunker) {
    table.stream = std::make_unique<TableChunkStream>(
        chunker, std::string_view(*table.metadata_text).substr(table.grid_begin, table.grid_size), *table.metadata);
    return table.stream->streams();
}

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
    static std::atomic<std::uint64_t> bytes = [] {
        const char* v = std::getenv("VODOZIV_STREAM_FROM_BYTES");
        if (v == nullptr || *v == '\0') return kStreamFromBytes;
        char* end = nullptr;
        const unsigned long long n = std::strtoull(v, &end, 10);
        return end != nullptr && *end == '\0' ? static_cast<std::uint64_t>(n) : kStreamFromBytes;
    }();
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
                                               FileReport& report, std::uint64_t min_bytes) {
    if (loader_type != lt::TXT_LOADER && loader_type != lt::CSV_LOADER && loader_type != lt::XLSX_LOADER)
        return nullptr;
    std::error_code ec;
    if (std::filesystem::file_size(input.path, ec) < min_bytes || ec) return nullptr;
    auto file = std::make_shared<StreamedFile>();
    file->input = input;
    file->survey = std::make_unique<se::ChunkSurvey>(chunker(), chunk_kwargs(report.file_id));
    const std::string& path = input.path;

    if (loader_type == lt::TXT_LOADER) {
        file->kind = StreamedFile::Kind::text;
        size_t elements = 0;
        bool checked = false;
        try {
            qavo_vodoziv::loader::txt::TXTLoader().load_records(path, Kwargs(), kLinesPerPart, [&](model::ElementList&& part) {
                if (!checked && !part.empty()) {
                    if (parser_names(part.front()) != std::vector<std::string>{"TXTParser", "TableCaptionParser"})
                        throw WholeRoad{};
                    checked = true;
                }
                model::ElementList parsed = parse_lines(std::move(part));
                elements += parsed.size();
                file->survey->add(parsed);
            });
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

    // Delimited text: one table element, its grid kept as the JSON text its first chunk's
    // metadata holds, the rest of that metadata written around it.
    qavo_vodoziv::loader::csv::PandasLoader loader;
    qavo_vodoziv::loader::validate_file_extension(path, qavo_vodoziv::loader::csv::CSV_VARIANTS, "Pandas Loader");
    StreamedTable& table = file->tables.emplace_back();
    table.metadata = std::make_shared<model::ElementMetadata>(qavo_vodoziv::loader::create_base_element_metadata(
        qavo_vodoziv::loader::office::reported_source(path, Kwargs()), model::CSV));
    const model::Element stand_in(std::string(), model::TABLE, table.metadata);
    if (parser_names(stand_in) != std::vector<std::string>{"TableCaptionParser"}) return nullptr;
    GridText grid;
    const auto read = loader.read_rows(path, Kwargs(), [&](const std::vector<std::string_view>& cells) { grid.add_row(cells); });
    if (read.labels) return nullptr;  // a header row this host never names
    grid.finish_into(table);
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
        qavo_vodoziv::loader::txt::TXTLoader().load_records(
            file.input.path, Kwargs(), kLinesPerPart,
            [&](model::ElementList&& part) { stream.add(parse_lines(std::move(part))); });
    } else {
        for (const StreamedTable& table : file.tables) stream.add_table_stream(*table.stream, table.metadata, Value(nullptr));
    }
    stream.finish();
}

/// The grid of a table as values (for a writer that needs the chunks as element maps).
Value grid_value(const StreamedTable& table) {
    return Value::parse(table.metadata_text->begin() + static_cast<std::ptrdiff_t>(table.grid_begin),
                        table.metadata_text->begin() + static_cast<std::ptrdiff_t>(table.grid_begin + table.grid_size));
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
                    text = record.metadata.dump();
                } catch (const std::exception&) {
                    // left to the store, which says why it cannot write it
                }
                const size_t at = table.grid_begin;
                std::string& held = *table.metadata_text;
                if (!text.empty() && text.compare(0, at, held, 0, at) == 0 && text.compare(at, 4, "null") == 0 &&
                    held.capacity() - held.size() >= text.size() - at - 4) {
                    held.append(text, at + 4, std::string::npos);
                    record.metadata_text = table.metadata_text;
                } else {
                    record.metadata["raw_table"] = grid_value(table);
                }
            }
            ++count;
            part.push_back(std::move(record));
            if (part.size() >= kChunksPerPart) {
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
