// The delimited-text loader: one table element per CSV, TSV, PSV or SSV file.
#include "qavo_vodoziv/loader/csv/pandas_loader.hpp"


#include <algorithm>
#include <cerrno>
#include <cstring>
#include <map>
#include <optional>

#include "qavo_vodoziv/loader/csv/csv_dialect.hpp"
#include "support/codec/codec.hpp"
#include "qavo_vodoziv/loader/loader_utils.hpp"
#include "qavo_vodoziv/loader/ooxml/office_common.hpp"
#include "qavo_vodoziv/model/element.hpp"
#include "support/core/errors.hpp"
#include "support/system/fs.hpp"
#include "support/system/interrupt.hpp"
#include "support/json/markdown_table.hpp"
#include "support/text/text.hpp"

namespace qavo_vodoziv::loader::csv {

using qavo::platform::qavo_core::LoggerManager;
namespace support = qavo::support;
using support::Codec;
using support::CodecKind;
using support::IncrementalDecoder;
using support::decode_stream;
using support::kTextReadChunk;
using support::lookup_codec;

namespace {

constexpr size_t kSniffChars = 4096;

using support::fs::InputFile;

/// What `open(path, encoding=...).read(limit)` answers: Python's reads of kTextReadChunk
/// bytes, decoded, with "\r\n" and "\r" read as "\n", cut at `limit` characters.
std::string read_text_start(const std::string& path, const Codec& codec, size_t limit) {
    InputFile file(path);
    IncrementalDecoder decoder(codec);
    std::string decoded;
    bool eof = false;
    std::string text;
    while (true) {
        std::string bytes = file.read(kTextReadChunk);
        eof = bytes.empty();
        decoder.decode(bytes, eof, decoded);
        // A "\r" at the end waits for the next read, which may bring its "\n".
        std::string_view ready = decoded;
        if (!eof && !ready.empty() && ready.back() == '\r') ready.remove_suffix(1);
        text.clear();
        for (size_t i = 0; i < ready.size(); ++i) {
            if (ready[i] == '\r') {
                text.push_back('\n');
                if (i + 1 < ready.size() && ready[i + 1] == '\n') ++i;
            } else {
                text.push_back(ready[i]);
            }
        }
        if (eof || support::text::length_of_valid(text) >= limit) break;
    }
    size_t chars = 0, cut = 0;
    while (cut < text.size() && chars < limit) {
        cut = support::text::ceil_char_boundary(text, cut + 1);
        ++chars;
    }
    text.resize(cut);
    return text;
}

bool is_blank_record(const std::vector<std::string_view>& row) {
    if (row.empty()) return true;
    if (row.size() != 1) return false;
    // Any ASCII character that is not Python white space settles it without building a copy.
    for (char ch : row[0]) {
        const unsigned char c = static_cast<unsigned char>(ch);
        if (c < 0x80 && c != ' ' && !(c >= '\t' && c <= '\r') && !(c >= 0x1C && c <= 0x1F)) return false;
    }
    return support::text::strip(row[0]).empty();
}

/// The first field of a file that starts with a byte-order mark, as pandas takes it: the mark
/// goes, and so do the quotes of a quoted text right after it ("\ufeff\"a\"b" reads as "ab").
std::string without_bom(std::string_view field) {
    field.remove_prefix(3);
    if (field.empty() || field[0] != '"') return std::string(field);
    const size_t close = field.find('"', 1);
    if (close == std::string_view::npos) throw support::ValueError("substring not found");
    std::string out(field.substr(1, close - 1));
    out.append(field.substr(close + 1));
    return out;
}

/// pandas' column labels from a header row: "Unnamed: i" for empty names, ".k" suffixes for repeats.
std::vector<std::string> header_labels(const std::vector<std::string>& row) {
    std::vector<std::string> labels;
    std::map<std::string, int> counts;
    for (size_t i = 0; i < row.size(); ++i) {
        std::string name = row[i].empty() ? "Unnamed: " + std::to_string(i) : row[i];
        labels.push_back(name);
    }
    for (auto& name : labels) {
        int& cur = counts[name];
        if (cur > 0) {
            std::string base = name;
            std::string candidate = base + "." + std::to_string(cur);
            while (counts.count(candidate)) candidate = base + "." + std::to_string(++cur);
            ++cur;
            name = candidate;
            counts[name] = 1;
        } else {
            cur = 1;
        }
    }
    return labels;
}

}  // namespace

PandasLoader::PandasLoader(std::uint64_t max_columns, std::uint64_t max_cells)
    : logger(LoggerManager().get_logger("PandasLoader")), max_columns_(max_columns), max_cells_(max_cells) {}

std::string PandasLoader::_detect_separator(const std::string& source, const std::string& encoding) const {
    std::string ext = support::fs::extension_after_last_dot(support::text::lower(source));
    if (ext == "tsv") {
        logger->debug("Detected TSV file extension, using tab separator.");
        return "\t";
    }
    if (ext == "psv") {
        logger->debug("Detected PSV file extension, using pipe separator.");
        return "|";
    }
    if (ext == "ssv") {
        logger->debug("Detected SSV file extension, using space separator.");
        return " ";
    }
    try {
        std::string sample = read_text_start(source, lookup_codec(encoding), kSniffChars);
        std::string sep = sniff_delimiter(sample, "\t|,;");
        logger->debug("separator: " + sep);
        return sep;
    } catch (const std::exception& e) {
        qavo::support::rethrow_if_out_of_memory();
        logger->warning(std::string("Could not detect separator automatically: ") + e.what() +
                        ". Using default comma separator.");
        return ",";
    }
}

Value PandasLoader::load(const std::string& source, Value /*loaded_elements*/, const Kwargs& kwargs) {
    validate_file_extension(source, CSV_VARIANTS, "Pandas Loader");
    auto metadata = create_base_element_metadata(office::reported_source(source, kwargs), model::CSV);
    TableGrid grid;
    const DelimitedTable table = read_rows(source, kwargs, [&](const std::vector<std::string_view>& cells) {
        if (grid.empty()) grid.reserve(1024);
        grid.emplace_back(cells.begin(), cells.end());
    });
    try {
        support::markdown::TableOptions options;
        if (table.labels) options.headers = *table.labels;
        std::string md = support::markdown::to_markdown(grid, options);
        Value raw = Value::array();
        raw.get_ref<Value::array_t&>().reserve(grid.size() + (table.labels ? 1 : 0));
        if (table.labels) raw.push_back(Value(*table.labels));
        for (auto& row : grid) {
            Value r = Value::array();
            r.get_ref<Value::array_t&>().reserve(row.size());
            for (auto& cell : row) r.push_back(std::move(cell));
            raw.push_back(std::move(r));
            std::vector<std::string>().swap(row);
        }
        grid.clear();
        // The keys go in first and the large values after: a map that grows copies its entries
        // (its keys are const), so the text and the grid must not be in it while it grows.
        Value element = Value::object();
        element["text"] = "";
        element["structure"] = model::TABLE;
        element["metadata"] = metadata.dump();
        element["metadata"]["raw_table"] = nullptr;
        element["metadata"]["raw_table"] = std::move(raw);
        element["text"] = std::move(md);
        Value out = Value::array();
        out.push_back(std::move(element));
        return out;
    } catch (const support::Interrupted&) {
        throw;  // a stop on request, not a failure of the file
    } catch (const std::exception& e) {
        logger->error(std::string("Error loading delimited text file: ") + e.what());
        throw;
    }
}

PandasLoader::DelimitedTable PandasLoader::read_rows(const std::string& source, const Kwargs& kwargs,
                                                     const RowSink& sink) const {
    std::string encoding = "utf-8";
    if (auto given = kwargs.get_str("encoding")) encoding = *given;
    std::string sep;
    bool have_sep = false;
    if (const Value* v = kwargs.find("sep"); v != nullptr && !v->is_null()) {
        if (!v->is_string()) throw support::TypeError("\"delimiter\" must be a 1-character string");
        sep = v->get<std::string>();
        have_sep = true;
    }
    std::optional<long long> header;
    if (const Value* v = kwargs.find("header"); v != nullptr && !v->is_null()) {
        if (!v->is_number_integer() || v->get<long long>() < 0)
            throw support::ValueError("header must be integer or list of integers");
        header = v->get<long long>();
    }
    // The separator is sniffed from the file's start, which is read again with the rest: a file
    // changed in between (its state moved) would be read with another's separator.
    std::optional<support::fs::FileState> sniffed;
    if (!have_sep) {
        sniffed = support::fs::file_state(source);
        sep = _detect_separator(source, encoding);
    }

    DelimitedTable table;
    try {
        if (sep.empty()) throw support::ValueError("the separator must not be empty");
        const Codec codec = lookup_codec(encoding);
        std::string bytes = InputFile(source).read_all();
        if (sniffed && support::fs::file_state(source) != sniffed)
            throw support::OSError("File " + source + " changed while it was read");
        std::string decoded;
        std::string_view text = bytes;
        const bool utf8 = codec.kind == CodecKind::Utf8 || codec.kind == CodecKind::Utf8Sig;
        if (utf8 && qavo::support::text::is_valid_utf8(bytes)) {
            // Read in place; a mark that utf-8-sig takes off goes here.
            if (codec.kind == CodecKind::Utf8Sig && text.substr(0, 3) == "\xEF\xBB\xBF") text.remove_prefix(3);
        } else {
            // A decoding error keeps its type and Python's five arguments, names the file, and
            // says how to read a file in another encoding.
            try {
                decoded = decode_stream(bytes, codec);
            } catch (const support::UnicodeDecodeError& e) {
                if (!e.has_arguments()) throw support::UnicodeDecodeError(e, source);
                const std::string hint = "; the file is not " + codec.name +
                                         ": name its encoding with the encoding= keyword (encoding='cp1252', "
                                         "encoding='utf-16', ...)";
                throw support::UnicodeDecodeError(
                    support::UnicodeDecodeError(e.encoding(), e.object(), e.start(), e.end(), e.reason() + hint), source);
            }
            std::string().swap(bytes);
            text = decoded;
        }

        // Blank lines are skipped; the UTF-8 byte-order mark leaves the first field.
        std::optional<size_t> width;
        size_t record_number = 0, rows_seen = 0;
        std::vector<std::string_view> row;
        try {
            for_each_record(text, sep, [&](std::vector<std::string_view>& fields) {
                ++record_number;
                if (is_blank_record(fields)) return;
                const size_t index = rows_seen++;
                std::string first_field;
                if (index == 0 && !fields.empty() && fields[0].substr(0, 3) == "\xEF\xBB\xBF") {
                    first_field = without_bom(fields[0]);
                    fields[0] = first_field;
                }
                if (header) {
                    if (index < static_cast<size_t>(*header)) return;
                    if (index == static_cast<size_t>(*header)) {
                        table.labels = header_labels(std::vector<std::string>(fields.begin(), fields.end()));
                        width = table.labels->size();
                        return;
                    }
                } else if (index == 0) {
                    width = fields.size();
                }
                if (*width > max_columns_)
                    throw support::ValueError("Delimited text file '" + source + "' has " + std::to_string(*width) +
                                              " columns, more than the limit of " + std::to_string(max_columns_) + " columns");
                if ((table.rows + 1) * *width > max_cells_)
                    throw support::ValueError("Delimited text file '" + source + "' has more than " + std::to_string(table.rows) +
                                              " rows of " + std::to_string(*width) + " columns, more than the limit of " +
                                              std::to_string(max_cells_) + " cells");
                if ((table.rows & 0xFFF) == 0) support::check_interrupt();
                if (fields.size() > *width)
                    throw ParserError("Expected " + std::to_string(*width) + " fields in line " +
                                      std::to_string(record_number) + ", saw " + std::to_string(fields.size()));
                row.assign(fields.begin(), fields.end());
                row.resize(*width);  // short rows are completed with empty cells
                sink(row);
                ++table.rows;
            }, /*strict=*/true);
        } catch (const ParserError& e) {
            // pandas' text, naming the file (a quote left open runs to the end of the data).
            throw ParserError(e.message() + " (in '" + source + "')");
        }
        if (rows_seen == 0) throw ParserError("No columns to parse from file");
        if (header && static_cast<size_t>(*header) >= rows_seen)
            throw ParserError("Passed header=" + std::to_string(*header) + ", len of " + std::to_string(rows_seen) +
                              ", but only " + std::to_string(rows_seen) + " lines in file");
        table.width = width.value_or(0);
        return table;
    } catch (const support::Interrupted&) {
        throw;  // a stop on request, not a failure of the file
    } catch (const std::exception& e) {
        logger->error(std::string("Error loading delimited text file: ") + e.what());
        throw;
    }
}

}  // namespace qavo_vodoziv::loader::csv
