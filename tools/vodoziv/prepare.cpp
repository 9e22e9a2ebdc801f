// Preparing a file on the main road, on a worker: everything but the write.
#include "prepare.hpp"

#include <chrono>
#include <optional>
#include <filesystem>
#include <set>

#include "qavo_vodoziv/chunker/structured_element/structured_element_chunker.hpp"
#include "qavo_vodoziv/loader/html/utils/html_utils.hpp"
#include "qavo_vodoziv/model/types.hpp"
#include "text_input.hpp"
#include "names.hpp"
#include "pause.hpp"
#include "report.hpp"
#include "road.hpp"
#include "store.hpp"
#include "stream_road.hpp"
#include "warnings.hpp"
#include "support/core/errors.hpp"
#include "support/system/fs.hpp"
#include "support/system/memory.hpp"

namespace vodoziv {

using qavo::support::Kwargs;

namespace {
qavo_vodoziv::chunker::structured_element::StructuredElementChunker& default_chunker() {
    static qavo_vodoziv::chunker::structured_element::StructuredElementChunker chunker;
    return chunker;
}
}  // namespace

Value chunk_elements(Value parsed, const std::string& file_id) {
    Kwargs kw;
    kw.set("file_id", file_id);
    return default_chunker().chunk(std::move(parsed), kw);
}

qavo_vodoziv::model::ElementList chunk_element_records(qavo_vodoziv::model::ElementList parsed,
                                                       const std::string& file_id) {
    Kwargs kw;
    kw.set("file_id", file_id);
    return default_chunker().chunk_records([&] { return std::move(parsed); }, kw);
}

long long page_count(const Value& loaded) {
    std::set<long long> pages;
    for (const auto& e : loaded)
        if (e.contains("metadata") && e["metadata"].contains("page_number") && e["metadata"]["page_number"].is_number())
            pages.insert(e["metadata"]["page_number"].get<long long>());
    return static_cast<long long>(pages.size());
}

long long page_count(const qavo_vodoziv::model::ElementList& loaded) {
    std::set<long long> pages;
    for (const auto& e : loaded)
        if (const Value* page = e.metadata ? e.metadata->find("page_number") : nullptr; page && page->is_number())
            pages.insert(page->get<long long>());
    return static_cast<long long>(pages.size());
}

PreparedFile prepare_framed(const InputFile& input, const std::function<void(PreparedFile& out)>& read) {
    // Memory set aside for the unwinding after an allocation fails, so that a file too large
    // for the memory at hand fails alone (again after each such failure).
    qavo::support::keep_out_of_memory_reserve();
    PreparedFile out;
    FileReport& r = out.report;
    r.path = input.path;
    r.display = input.display;
    r.walked = input.walked;
    const std::string& path = input.path;
    auto start = std::chrono::steady_clock::now();
    WarningScope warnings(path, r.warnings);
    try {
        if (!qavo::support::fs::exists(path)) throw qavo::support::FileNotFoundError("no such file");
        if (!qavo::support::fs::is_regular_file(path)) throw qavo::support::ValueError("not a regular file");
        // An empty file holds nothing to read: it is passed over, as users' folders hold many.
        std::error_code ec;
        if (std::filesystem::file_size(path, ec) == 0 && !ec) {
            r.skip_kind = "empty";
            r.skip_reason = "empty file";
            r.file_id = file_id_for(path);
            return out;
        }
        read(out);
        if (r.skipped()) return out;  // not read, so not timed
    } catch (const std::exception& e) {
        out.chunks = Value();
        out.records.clear();
        out.streamed.reset();
        r.error = failure_text(e, r);
    }
    r.seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
    return out;
}

namespace {

namespace lt = qavo_vodoziv::model::LoaderType;

/// Loads, parses and chunks a file on `road` with `reading` into `out` (the chunks, or the
/// streamed file).
void read_road(PreparedFile& out, const Road& road, const InputFile& input, const TextReading& reading) {
    FileReport& r = out.report;
    const std::string& path = reading.path_for(input.path);
    // A large text or delimited-text file is read here and chunked while it is written.
    out.streamed = prepare_streamed(input, road.loader_type, r, stream_from_bytes(), reading);
    if (out.streamed) return;
    qavo_vodoziv::model::ElementList parsed;
    // A web page's loader reads its bytes in the encoding it finds: named as a text's is.
    qavo_vodoziv::loader::html::utils::PageReadings page_reading;
    if (road.load_records) {
        qavo_vodoziv::model::ElementList loaded = road.load_records(path);
        r.pages = page_count(loaded);
        parsed = parse_loaded(std::move(loaded));
    } else {
        Value loaded = Value::array();
        for (const auto& loader : road.loaders) loaded = loader->load(path, std::move(loaded), reading.kwargs);
        r.pages = page_count(loaded);
        parsed = parse_loaded(std::move(loaded));
    }
    if (!page_reading.said().empty()) r.encoding = page_reading.said();
    r.elements = parsed.size();
    qavo_vodoziv::model::ElementList chunks = chunk_element_records(std::move(parsed), r.file_id);
    for (auto& chunk : chunks) chunk.metadata->set("source_path", r.display);
    out.records = store_records(std::move(chunks), input.path);
    r.chunks = out.records.size();
}

/// True when a file its loader failed on, read as `reading` says, is worth reading again as
/// UTF-8 (`utf8`): a reading of several parts, or of one encoding other than UTF-8 while the
/// bytes are UTF-8 throughout, may be what broke it.
bool worth_reading_as_utf8(const qavo::support::text_reading::Reading& reading,
                           const qavo::support::text_reading::Reading& utf8) {
    if (reading.parts.size() > 1) return true;
    if (reading.parts.empty() || utf8.parts.size() != 1 || utf8.parts[0].replaced != 0) return false;
    const std::string& codec = reading.parts[0].codec;
    return codec != "utf-8" && codec != "utf-8-sig";
}

/// Reads a text or delimited-text file on `road` as `reading` says, and names the reading in
/// the report. Where the file no longer decodes so (it changed since its reading was chosen),
/// or its loader fails on a reading that may be wrong (see worth_reading_as_utf8), it is read
/// as UTF-8 instead, with a warning: a file that reads as text is not lost to its reading.
void read_text_road(PreparedFile& out, const Road& road, const InputFile& input,
                    const qavo::support::text_reading::Reading& reading) {
    namespace tr = qavo::support::text_reading;
    FileReport& r = out.report;
    const size_t warnings = r.warnings.size();
    r.encoding = reading.said();
    for (std::string& left_out : reading.left_out_texts()) r.warnings.push_back(std::move(left_out));
    TextReading text = text_reading(input.path, road.loader_type, reading);
    auto fell_back = [&](const tr::Reading& utf8, std::string warning) {
        r.warnings.resize(warnings);
        r.warnings.push_back(std::move(warning));
        r.encoding = utf8.said();
    };
    if (text.fell_back) fell_back(*text.fell_back, text.fell_back_warning);
    try {
        read_road(out, road, input, text);
    } catch (const qavo::support::UnicodeDecodeError& e) {
        // The loader read the file itself in the one encoding chosen for it.
        if (text.fell_back || !text.read_path.empty()) throw;
        const tr::Reading utf8 = tr::utf8_reading(input.path);
        fell_back(utf8, "it does not decode as " + r.encoding + " (" + e.message() + "); read as " + utf8.said() + " instead");
        read_road(out, road, input, text_reading(input.path, road.loader_type, utf8));
    } catch (const qavo::support::ValueError& e) {
        // What the loader could not read (a row of more fields than the others) may be the
        // work of the reading: a stretch of UTF-8 read as UTF-16 swallows a quote or a comma.
        const tr::Reading& tried = text.fell_back ? *text.fell_back : reading;
        const tr::Reading utf8 = tr::utf8_reading(input.path);
        if (!worth_reading_as_utf8(tried, utf8)) throw;
        fell_back(utf8, "its loader failed on it read as " + r.encoding + " (" + e.message() + "); read as " +
                            utf8.said() + " instead");
        read_road(out, road, input, text_reading(input.path, road.loader_type, utf8));
    }
}

bool reads_text(const std::string& loader_type) { return loader_type == lt::TXT_LOADER || loader_type == lt::CSV_LOADER; }

}  // namespace

namespace {

/// `prepare_file`, with the reading of a text or delimited-text file given or chosen here.
PreparedFile prepare_with(const InputFile& input, const std::optional<qavo::support::text_reading::Reading>& given) {
    return prepare_framed(input, [&](PreparedFile& out) {
        namespace tr = qavo::support::text_reading;
        FileReport& r = out.report;
        const std::string& path = input.path;
        Road road = road_for(path);
        r.loader_type = road.loader_type;
        // A text or delimited-text file is read in the encoding the library finds it in, part
        // by part where that changes; a file whose extension says nothing and that is no media
        // is read as text when its bytes read as text.
        std::optional<tr::Reading> reading;
        if (given && reads_text(road.loader_type)) {
            reading = given;
        } else if (road.loader_type == lt::UNCATEGORIZED && unsupported_kind(road.loader_type, path).kind == "other") {
            std::error_code ec;
            std::string why;
            if (std::filesystem::file_size(path, ec) > 0 && !ec) reading = tr::choose_reading(path, &why);
            if (reading) road = road_for_loader(lt::TXT_LOADER);
            else if (!why.empty()) {
                r.skip_kind = "other";
                r.skip_reason = unsupported_kind(road.loader_type, path).reason + " (no encoding reads it as text: " + why + ")";
                return;
            }
        } else if (reads_text(road.loader_type)) {
            std::string why;
            reading = tr::choose_reading(path, &why);
            if (!reading) {
                r.skip_kind = "other";
                r.skip_reason = "no encoding reads it as text: " + why;
                return;
            }
        }
        if (Unsupported u = unsupported_kind(road.loader_type, path); !u.kind.empty()) {
            r.skip_kind = u.kind;
            r.skip_reason = u.reason;
            return;
        }
        pause_point("chosen");
        r.file_id = file_id_for(path);
        if (!reading) {
            read_road(out, road, input, TextReading());
        } else {
            read_text_road(out, road, input, *reading);
        }
        // Writing no chunks would delete what an earlier, sound run of this file stored.
        if (out.streamed ? streamed_empty(*out.streamed) : out.records.empty()) {
            out.empty = true;
            // A PDF that MuPDF found damaged says the first thing it found (-v lists the rest);
            // one of pages without a text layer is most often scanned pages.
            const std::string damage = road.loader_type == lt::PDF_LOADER ? damage_found(r.warnings, path) : "";
            if (!damage.empty()) throw qavo::support::ValueError("no text could be read from it, and " + damage);
            if (road.loader_type == lt::PDF_LOADER && r.pages > 0)
                throw qavo::support::ValueError(
                    "no text could be read from it: its pages hold no text layer (scanned pages?), and vodoziv reads "
                    "no text from pictures; give it one with an OCR tool (for example: ocrmypdf in.pdf out.pdf), or "
                    "read an Indonesian regulation through Azure AI Document Intelligence (ingest --regulation "
                    "--azure-endpoint URL)");
            throw qavo::support::ValueError("no text could be read from it");
        }
    });
}

}  // namespace

PreparedFile prepare_file(const InputFile& input) { return prepare_with(input, std::nullopt); }

PreparedFile prepare_file(const InputFile& input, const qavo::support::text_reading::Reading& reading) {
    return prepare_with(input, reading);
}

}  // namespace vodoziv
