// The delimited-text loader: one table element per CSV, TSV, PSV or SSV file.
#include "qavo_vodoziv/loader/csv/pandas_loader.hpp"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <map>
#include <optional>

#include "qavo_vodoziv/loader/csv/csv_dialect.hpp"
#include "support/codec.hpp"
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
using support::Codec;
using support::CodecKind;
using support::IncrementalDecoder;
using support::decode_stream;
using support::kTextReadChunk;
using support::lookup_codec;

namespace {

constexpr size_t kSniffChars = 4096;

/// A file opened for reading, with the errors Python's `open` raises.
class InputFile {
public:
    explicit InputFile(const std::string& path) : path_(path) {
        fd_ = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
        if (fd_ < 0) raise(errno);
        struct stat st {};
        const int err = ::fstat(fd_, &st) != 0 ? errno : S_ISDIR(st.st_mode) ? EISDIR : 0;
        if (err != 0) {
            ::close(fd_);  // the destructor does not run for a constructor that throws
            fd_ = -1;
            raise(err);
        }
        size_ = S_ISREG(st.st_mode) ? static_cast<size_t>(st.st_size) : 0;
    }
    ~InputFile() {
        if (fd_ >= 0) ::close(fd_);
    }
    InputFile(const InputFile&) = delete;
    InputFile& operator=(const InputFile&) = delete;

    /// Up to `n` bytes from the current position; fewer only at the end of the file.
    std::string read(size_t n) {
        std::string buf(n, '\0');
        size_t got = 0;
        while (got < n) {
            ssize_t r = ::read(fd_, buf.data() + got, n - got);
            if (r < 0 && errno == EINTR) continue;
            if (r < 0) raise(errno);
            if (r == 0) break;
            got += static_cast<size_t>(r);
        }
        buf.resize(got);
        return buf;
    }

    /// The rest of the file (read, not mapped: a file cut short while it is read must give
    /// an error or fewer bytes, never a crash).
    std::string read_all() {
        std::string all = read(size_);
        if (all.size() == size_) {
            // The file may have grown, or have no size of its own (a pipe).
            for (std::string more; !(more = read(1 << 16)).empty();) all += more;
        }
        return all;
    }

private:
    [[noreturn]] void raise(int err) const {
        std::string text = "[Errno " + std::to_string(err) + "] " + std::strerror(err) + ": '" + path_ + "'";
        if (err == ENOENT) throw support::FileNotFoundError(text);
        if (err == EACCES || err == EPERM) throw support::PermissionError(text);
        if (err == EISDIR) throw support::IsADirectoryError(text);
        throw support::OSError(text);
    }

    std::string path_;
    int fd_ = -1;
    size_t size_ = 0;
};

size_t count_chars(std::string_view utf8) {
    size_t n = 0;
    for (char c : utf8) n += (static_cast<unsigned char>(c) & 0xC0) != 0x80;
    return n;
}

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
        if (eof || count_chars(text) >= limit) break;
    }
    size_t chars = 0, cut = 0;
    while (cut < text.size() && chars < limit) {
        ++cut;
        while (cut < text.size() && (static_cast<unsigned char>(text[cut]) & 0xC0) == 0x80) ++cut;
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
        std::string sample = read_text_start(source, lookup_codec(encoding), kSniffChars);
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
        const Codec codec = lookup_codec(encoding);
        std::string bytes = InputFile(source).read_all();
        std::string decoded;
        std::string_view text = bytes;
        const bool utf8 = codec.kind == CodecKind::Utf8 || codec.kind == CodecKind::Utf8Sig;
        if (utf8 && qavo::support::text::is_valid_utf8(bytes)) {
            // Read in place; a mark that utf-8-sig takes off goes here.
            if (codec.kind == CodecKind::Utf8Sig && text.substr(0, 3) == "\xEF\xBB\xBF") text.remove_prefix(3);
        } else {
            try {
                decoded = decode_stream(bytes, codec);
            } catch (const support::UnicodeDecodeError& e) {
                throw support::UnicodeDecodeError(std::string(e.what()) + " (in '" + source + "')");
            }
            std::string().swap(bytes);
            text = decoded;
        }

        // Blank lines are skipped; the UTF-8 byte-order mark leaves the first field.
        std::optional<std::vector<std::string>> labels;
        std::optional<size_t> width;
        TableGrid grid;
        grid.reserve(static_cast<size_t>(std::count(text.begin(), text.end(), '\n')) + 1);
        size_t record_number = 0, rows_seen = 0;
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
                    labels = header_labels(std::vector<std::string>(fields.begin(), fields.end()));
                    width = labels->size();
                    return;
                }
            } else if (index == 0) {
                width = fields.size();
            }
            if (fields.size() > *width)
                throw ParserError("Expected " + std::to_string(*width) + " fields in line " +
                                  std::to_string(record_number) + ", saw " + std::to_string(fields.size()));
            std::vector<std::string> row;
            row.reserve(*width);
            for (std::string_view f : fields) row.emplace_back(f);
            row.resize(*width);  // short rows are completed with empty cells
            grid.push_back(std::move(row));
        }, /*strict=*/true);
        std::string().swap(bytes);
        std::string().swap(decoded);
        if (rows_seen == 0) throw ParserError("No columns to parse from file");
        if (header && static_cast<size_t>(*header) >= rows_seen)
            throw ParserError("Passed header=" + std::to_string(*header) + ", len of " + std::to_string(rows_seen) +
                              ", but only " + std::to_string(rows_seen) + " lines in file");

        support::markdown::TableOptions options;
        if (labels) options.headers = *labels;
        std::string md = support::markdown::to_markdown(grid, options);
        Value raw = Value::array();
        raw.get_ref<Value::array_t&>().reserve(grid.size() + (labels ? 1 : 0));
        if (labels) raw.push_back(Value(*labels));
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
    } catch (const std::exception& e) {
        logger->error(std::string("Error loading delimited text file: ") + e.what());
        throw;
    }
}

}  // namespace qavo_vodoziv::loader::csv
