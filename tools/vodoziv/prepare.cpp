// Preparing a file on the main road, on a worker: everything but the write.
#include "prepare.hpp"

#include <chrono>
#include <optional>
#include <filesystem>
#include <set>

#include "qavo_vodoziv/chunker/structured_element/structured_element_chunker.hpp"
#include "qavo_vodoziv/loader/txt/txt_loader.hpp"
#include "qavo_vodoziv/model/types.hpp"
#include "encoding.hpp"
#include "names.hpp"
#include "report.hpp"
#include "road.hpp"
#include "store.hpp"
#include "stream_road.hpp"
#include "warnings.hpp"
#include "support/errors.hpp"
#include "support/fs.hpp"
#include "support/ids.hpp"
#include "support/memory.hpp"

namespace vodoziv {

using qavo::support::Kwargs;

std::string file_id_for(const std::string& path) {
    std::error_code ec;
    auto absolute = std::filesystem::weakly_canonical(std::filesystem::absolute(path, ec), ec);
    return "file_" + qavo::support::ids::sha256_hex(absolute.string()).substr(0, 16);
}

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
    r.elements = parsed.size();
    qavo_vodoziv::model::ElementList chunks = chunk_element_records(std::move(parsed), r.file_id);
    for (auto& chunk : chunks) chunk.metadata->set("source_path", r.display);
    out.records = store_records(std::move(chunks), input.path);
    r.chunks = out.records.size();
}

bool reads_text(const std::string& loader_type) { return loader_type == lt::TXT_LOADER || loader_type == lt::CSV_LOADER; }

}  // namespace

PreparedFile prepare_file(const InputFile& input) {
    return prepare_framed(input, [&](PreparedFile& out) {
        FileReport& r = out.report;
        const std::string& path = input.path;
        Road road = road_for(path);
        r.loader_type = road.loader_type;
        // A text file that is not UTF-8 (the router's text test reads UTF-8 alone) is read in
        // the encoding it came in. UTF-8 is tried first: also on a file whose first part alone
        // is UTF-8, which its loader finds out.
        std::optional<TextEncoding> encoding;
        if (road.loader_type == lt::UNCATEGORIZED && unsupported_kind(road.loader_type, path).kind == "other") {
            encoding = fallback_text_encoding(path);
            if (encoding) road = road_for_loader(lt::TXT_LOADER);
        } else if (road.loader_type == lt::TXT_LOADER &&
                   !qavo_vodoziv::loader::txt::TXTLoader().is_text_file(path)) {
            encoding = fallback_text_encoding(path);  // a ".json" file that is not UTF-8
        }
        if (!encoding && reads_text(road.loader_type)) {
            // A text of zeros in UTF-16's pattern is UTF-16 (it is UTF-8 too when it holds
            // only ASCII, each character beside a zero). A file large enough to be read in
            // blocks is checked to be UTF-8 throughout first: a reading as UTF-8 that fails
            // late would have held the file.
            encoding = wide_encoding(path);
            std::error_code ec;
            if (!encoding && std::filesystem::file_size(path, ec) >= stream_from_bytes() && !ec && !utf8_throughout(path))
                encoding = fallback_text_encoding(path);
        }
        if (Unsupported u = unsupported_kind(road.loader_type, path); !u.kind.empty()) {
            r.skip_kind = u.kind;
            r.skip_reason = u.reason;
            return;
        }
        r.file_id = file_id_for(path);
        if (!reads_text(road.loader_type)) {
            read_road(out, road, input, TextReading());
        } else {
            const size_t warned = r.warnings.size();
            try {
                r.encoding = encoding.value_or(TextEncoding()).said();
                read_road(out, road, input, text_reading(path, road.loader_type, encoding.value_or(TextEncoding())));
            } catch (const qavo::support::UnicodeDecodeError&) {
                if (encoding) throw;
                encoding = fallback_text_encoding(path);
                if (!encoding) throw;
                // What the reading in UTF-8 logged is about a reading that no longer counts.
                r.warnings.resize(warned);
                r.encoding = encoding->said();
                out.records.clear();
                out.streamed.reset();
                read_road(out, road, input, text_reading(path, road.loader_type, *encoding));
            }
        }
        // Writing no chunks would delete what an earlier, sound run of this file stored.
        if (out.streamed ? streamed_empty(*out.streamed) : out.records.empty()) {
            out.empty = true;
            throw qavo::support::ValueError("no text could be read from it");
        }
    });
}

}  // namespace vodoziv
