// The delimited-text loader: one table element per CSV, TSV, PSV or SSV file.
#include "qavo_vodoziv/loader/csv/pandas_loader.hpp"

#include <fstream>
#include <map>
#include <optional>

#include "qavo_vodoziv/loader/csv/csv_dialect.hpp"
#include "qavo_vodoziv/loader/loader_utils.hpp"
#include "qavo_vodoziv/loader/ooxml/office_common.hpp"
#include "qavo_vodoziv/model/element.hpp"
#include "support/errors.hpp"
#include "support/fs.hpp"
#include "support/markdown_table.hpp"
#include "support/text.hpp"

namespace qavo_vodoziv::loader::csv {

using qavo::platform::qavo_core::LoggerManager;
namespace support = qavo::support;

namespace {

constexpr size_t kSniffChars = 4096;

std::string universal_newlines(std::string_view s) {
    std::string out;
    out.reserve(s.size());
    for (size_t i = 0; i < s.size(); ++i) {
        if (s[i] == '\r') {
            out.push_back('\n');
            if (i + 1 < s.size() && s[i + 1] == '\n') ++i;
        } else {
            out.push_back(s[i]);
        }
    }
    return out;
}

std::string read_bytes(const std::string& path, size_t max_bytes, bool* at_end) {
    if (!support::fs::exists(path)) throw support::FileNotFoundError("[Errno 2] No such file or directory: '" + path + "'");
    if (support::fs::is_directory(path)) throw support::OSError("[Errno 21] Is a directory: '" + path + "'");
    std::ifstream in(path, std::ios::binary);
    if (!in) throw support::PermissionError("[Errno 13] Permission denied: '" + path + "'");
    std::string buf(max_bytes, '\0');
    in.read(buf.data(), static_cast<std::streamsize>(max_bytes));
    buf.resize(static_cast<size_t>(in.gcount()));
    *at_end = buf.size() < max_bytes || in.peek() == std::char_traits<char>::eof();
    return buf;
}

bool is_blank_record(const std::vector<std::string>& row) {
    if (row.empty()) return true;
    return row.size() == 1 && support::text::strip(row[0]).empty();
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

PandasLoader::PandasLoader() : logger(LoggerManager().get_logger("PandasLoader")) {}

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
        bool at_end = false;
        std::string bytes = read_bytes(source, kSniffChars * 4 + 4, &at_end);
        std::string sample = universal_newlines(decode_text(bytes, encoding, kSniffChars, at_end));
        std::string sep = sniff_delimiter(sample, "\t|,;");
        logger->debug("separator: " + sep);
        return sep;
    } catch (const std::exception& e) {
        logger->warning(std::string("Could not detect separator automatically: ") + e.what() +
                        ". Using default comma separator.");
        return ",";
    }
}

Value PandasLoader::load(const std::string& source, Value /*loaded_elements*/, const Kwargs& kwargs) {
    validate_file_extension(source, CSV_VARIANTS, "Pandas Loader");
    auto metadata = create_base_element_metadata(office::reported_source(source, kwargs), model::CSV);
    std::string encoding = "utf-8";
    if (const Value* v = kwargs.find("encoding"); v != nullptr && v->is_string()) encoding = v->get<std::string>();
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
    if (!have_sep) sep = _detect_separator(source, encoding);

    try {
        if (sep.empty()) throw support::ValueError("the separator must not be empty");
        bool at_end = true;
        std::string bytes;
        {
            if (!support::fs::exists(source))
                throw support::FileNotFoundError("[Errno 2] No such file or directory: '" + source + "'");
            bytes = support::fs::read_file(source);
        }
        (void)at_end;
        std::string text;
        try {
            text = decode_text(bytes, encoding);
        } catch (const support::UnicodeDecodeError& e) {
            throw support::UnicodeDecodeError(std::string(e.what()) + " (in '" + source + "')");
        }
        bytes.clear();
        bytes.shrink_to_fit();
        auto records = read_records(text, sep);
        text.clear();
        text.shrink_to_fit();

        // Blank lines are skipped; the UTF-8 byte-order mark leaves the first field.
        std::vector<std::vector<std::string>> rows;
        rows.reserve(records.size());
        std::vector<size_t> line_numbers;
        for (size_t i = 0; i < records.size(); ++i) {
            if (is_blank_record(records[i])) continue;
            rows.push_back(std::move(records[i]));
            line_numbers.push_back(i + 1);
        }
        records.clear();
        if (!rows.empty() && !rows[0].empty() && rows[0][0].rfind("\xEF\xBB\xBF", 0) == 0) rows[0][0].erase(0, 3);
        if (rows.empty()) throw ParserError("No columns to parse from file");

        std::optional<std::vector<std::string>> labels;
        size_t first_data = 0;
        if (header) {
            if (static_cast<size_t>(*header) >= rows.size())
                throw ParserError("Passed header=" + std::to_string(*header) + ", len of " + std::to_string(rows.size()) +
                                  ", but only " + std::to_string(rows.size()) + " lines in file");
            labels = header_labels(rows[static_cast<size_t>(*header)]);
            first_data = static_cast<size_t>(*header) + 1;
        }
        const size_t width = labels ? labels->size() : rows[0].size();
        TableGrid grid;
        grid.reserve(rows.size() - first_data + (labels ? 1 : 0));
        if (labels) grid.push_back(*labels);
        for (size_t i = first_data; i < rows.size(); ++i) {
            auto& row = rows[i];
            if (row.size() > width)
                throw ParserError("Expected " + std::to_string(width) + " fields in line " +
                                  std::to_string(line_numbers[i]) + ", saw " + std::to_string(row.size()));
            row.resize(width);  // short rows are completed with empty cells
            grid.push_back(std::move(row));
        }
        rows.clear();

        support::markdown::TableOptions options;
        std::string md;
        if (labels) {
            options.headers = *labels;
            TableGrid body(grid.begin() + 1, grid.end());
            md = support::markdown::to_markdown(body, options);
        } else {
            md = support::markdown::to_markdown(grid, options);
        }
        Value raw = Value::array();
        raw.get_ref<Value::array_t&>().reserve(grid.size());
        for (auto& row : grid) {
            Value r = Value::array();
            r.get_ref<Value::array_t&>().reserve(row.size());
            for (auto& cell : row) r.push_back(std::move(cell));
            raw.push_back(std::move(r));
            std::vector<std::string>().swap(row);
        }
        grid.clear();
        // Built in place: the grid can be large, so it is moved, never copied.
        Value element = Value::object();
        element["text"] = std::move(md);
        element["structure"] = model::TABLE;
        element["metadata"] = metadata.dump();
        element["metadata"]["raw_table"] = std::move(raw);
        Value out = Value::array();
        out.push_back(std::move(element));
        return out;
    } catch (const std::exception& e) {
        logger->error(std::string("Error loading delimited text file: ") + e.what());
        throw;
    }
}

}  // namespace qavo_vodoziv::loader::csv
