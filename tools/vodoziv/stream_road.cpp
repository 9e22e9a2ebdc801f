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
#include "qavo_vodoziv/model/types.hpp"
#include "qavo_vodoziv/parser/document/txt_parser.hpp"
#include "qavo_vodoziv/parser/table/table_caption_parser.hpp"
#include "names.hpp"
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

class StreamedFile {
public:
    enum class Kind { text, table };
    Kind kind = Kind::text;
    InputFile input;
    std::unique_ptr<se::ChunkSurvey> survey;
    // A table: its metadata (without its grid), and its first chunk's metadata text: the part
    // before the grid, the grid (which the pieces are rendered from), and room for the rest.
    model::ElementMetadataPtr table_metadata;
    std::shared_ptr<std::string> metadata_text;
    size_t grid_begin = 0, grid_size = 0;
    std::unique_ptr<TableChunkStream> table;
};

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

std::shared_ptr<StreamedFile> prepare_streamed(const InputFile& input, const std::string& loader_type,
                                               FileReport& report, std::uint64_t min_bytes) {
    if (loader_type != lt::TXT_LOADER && loader_type != lt::CSV_LOADER) return nullptr;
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

    // Delimited text: one table element, its grid kept as the JSON text its first chunk's
    // metadata holds, the rest of that metadata written around it.
    file->kind = StreamedFile::Kind::table;
    qavo_vodoziv::loader::csv::PandasLoader loader;
    qavo_vodoziv::loader::validate_file_extension(path, qavo_vodoziv::loader::csv::CSV_VARIANTS, "Pandas Loader");
    file->table_metadata = std::make_shared<model::ElementMetadata>(qavo_vodoziv::loader::create_base_element_metadata(
        qavo_vodoziv::loader::office::reported_source(path, Kwargs()), model::CSV));
    const model::Element stand_in(std::string(), model::TABLE, file->table_metadata);
    if (parser_names(stand_in) != std::vector<std::string>{"TableCaptionParser"}) return nullptr;
    const auto* tables = dynamic_cast<const TableChunker*>(file->survey->settings().table_chunker.get());
    if (tables == nullptr) return nullptr;

    Value first = qavo_vodoziv::chunker::create_base_chunk_metadata(*file->table_metadata).dump();
    first["raw_table"] = nullptr;
    std::string prefix = first.dump();
    prefix.resize(prefix.size() - 5);  // up to the grid: `null}` cut off

    // The grid is written in blocks (no block copied as it grows), then joined after the prefix.
    std::vector<std::string> blocks(1);
    qavo::support::json_grid::Writer writer(blocks.back());
    const auto read = loader.read_rows(path, Kwargs(), [&](const std::vector<std::string_view>& cells) {
        writer.add_row(blocks.back(), cells);
        if (blocks.back().size() >= kGridBlock) blocks.emplace_back().reserve(kGridBlock + (kGridBlock >> 4));
    });
    if (read.labels) return nullptr;  // a header row this host never names
    writer.finish(blocks.back());
    size_t grid = 0;
    for (const auto& b : blocks) grid += b.size();
    file->metadata_text = std::make_shared<std::string>();
    file->metadata_text->reserve(prefix.size() + grid + kMetadataRoom);
    *file->metadata_text = prefix;
    for (auto& b : blocks) {
        *file->metadata_text += b;
        std::string().swap(b);
    }
    file->grid_begin = prefix.size();
    file->grid_size = grid;
    file->table = std::make_unique<TableChunkStream>(
        *tables, std::string_view(*file->metadata_text).substr(file->grid_begin, grid), *file->table_metadata);
    if (!file->table->streams()) return nullptr;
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
        stream.add_table_stream(*file.table, file.table_metadata, Value(nullptr));
    }
    stream.finish();
}

/// The grid of a table file as values (for a writer that needs the chunks as element maps).
Value grid_value(const StreamedFile& file) {
    return Value::parse(file.metadata_text->begin() + static_cast<std::ptrdiff_t>(file.grid_begin),
                        file.metadata_text->begin() + static_cast<std::ptrdiff_t>(file.grid_begin + file.grid_size));
}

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
        if (file.kind == StreamedFile::Kind::table && !maps.empty()) maps[0]["metadata"]["raw_table"] = grid_value(file);
        set_source_path(maps, display);
        if (escape) for (auto& map : maps) storable_metadata(map["metadata"], report.path);
        report.chunks = maps.size();
        return index_chunks(maps, file_id, store);
    }
    size_t count = 0;
    bool first = true;
    Value answer = index_chunk_parts(file_id, store, [&](const ChunkPartWriter& write) {
        std::vector<Chunk> part;
        make_chunks(file, [&](model::Element&& chunk) {
            chunk.metadata->set("source_path", display);
            Chunk record = chunk.to_chunk();
            if (escape) storable_metadata(record.metadata, report.path);
            if (first && file.kind == StreamedFile::Kind::table) {
                // The grid goes into the first chunk's metadata text where its stand-in stands.
                std::string text;
                try {
                    text = record.metadata.dump();
                } catch (const std::exception&) {
                    // left to the store, which says why it cannot write it
                }
                const size_t at = file.grid_begin;
                std::string& held = *file.metadata_text;
                if (!text.empty() && text.compare(0, at, held, 0, at) == 0 && text.compare(at, 4, "null") == 0 &&
                    held.capacity() - held.size() >= text.size() - at - 4) {
                    held.append(text, at + 4, std::string::npos);
                    record.metadata_text = file.metadata_text;
                } else {
                    record.metadata["raw_table"] = grid_value(file);
                }
            }
            first = false;
            ++count;
            part.push_back(std::move(record));
            if (part.size() >= kChunksPerPart) {
                write(std::move(part));
                part.clear();
            }
        });
        if (!part.empty()) write(std::move(part));
    });
    report.chunks = count;
    return answer;
}

}  // namespace vodoziv
