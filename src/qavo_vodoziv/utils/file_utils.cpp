// File helpers.
#include "qavo_vodoziv/utils/file_utils.hpp"

#include <cmath>
#include <filesystem>
#include <vector>

#include "support/core/errors.hpp"
#include "support/json/pyfmt.hpp"
#include "support/json/pyjson.hpp"
#include "support/system/fs.hpp"
#include "support/text/text.hpp"

namespace qavo_vodoziv::utils {
namespace {

namespace stdfs = std::filesystem;
namespace fs = qavo::support::fs;

/// The platform's line separator for text written in text mode.
#ifdef _WIN32
constexpr std::string_view kLineSeparator = "\r\n";
#else
// On Windows and elsewhere alike, with_platform_line_breaks compares against this value, so here
// the text is written exactly as given.
constexpr std::string_view kLineSeparator = "\n";
#endif

// Returns the text unchanged where the separator is already "\n"; on Windows each "\n" is replaced
// by "\r\n" through replace_all.
std::string with_platform_line_breaks(const std::string& text) {
    if (kLineSeparator == "\n") return text;
    return qavo::support::text::replace_all(text, "\n", kLineSeparator);
}

// Each writer in this file goes through this one call, so every text file gets the platform's line
// breaks before fs::atomic_write stores it.
void write_text(const std::string& path, const std::string& text) {
    fs::atomic_write(path, with_platform_line_breaks(text));
}

/// One CSV field as Python's csv writer writes it with QUOTE_MINIMAL, '"' quoting (doubled)
/// and "\" as escape character.
void append_field(std::string& out, const std::string& field, bool only_field) {
    // A field is quoted when it holds a comma, a quote, CR or LF. It is also quoted when it is the
    // only column and empty, so a single-column row with an empty value is written as "" and not
    // as a blank line.
    bool quote = field.find_first_of(",\"\r\n") != std::string::npos || (only_field && field.empty());
    if (quote) out.push_back('"');
    for (char c : field) {
        // Backslashes are doubled whether or not the field is quoted, and quotes are doubled:
        // a"b\c becomes "a""b\\c".
        if (c == '\\') out += "\\\\";
        else if (c == '"') out += "\"\"";
        else out.push_back(c);
    }
    if (quote) out.push_back('"');
}

}  // namespace

void create_folder(const std::string& folder_path) {
    std::error_code ec;
    // Any existing path, a dangling symlink included (symlink_status looks at the link itself),
    // ends the call. `ec` keeps a failing status query from throwing, and such a path goes on to
    // creation.
    if (stdfs::exists(stdfs::symlink_status(folder_path, ec)) || stdfs::exists(folder_path, ec)) return;
    fs::create_folder(folder_path);
}

std::string create_full_path(const std::string& dir_path, const std::string& filename,
                             const std::string& file_extension) {
    // `name` always holds at least the ".", so name.front() below is valid even for an empty
    // filename.
    std::string name = filename + "." + file_extension;
#ifdef _WIN32
    // An absolute or drive-rooted name stands alone; one backslash joins an ordinary folder.
    if (dir_path.empty() || name.front() == '\\' || name.front() == '/' ||
        (name.size() > 1 && name[1] == ':'))
        return name;
    // A folder ending in a separator or a drive colon is joined directly: "C:" with "a.json" gives
    // "C:a.json", and "out\" gives "out\a.json".
    char last = dir_path.back();
    if (last == '\\' || last == '/' || last == ':') return dir_path + name;
    return dir_path + "\\" + name;
#else
    // An empty folder leaves the name relative, and an absolute name ignores the folder: ("out",
    // "/tmp/a", "json") gives "/tmp/a.json". ("out/", "a", "json") gives "out/a.json" with no
    // doubled slash.
    if (dir_path.empty() || name.front() == '/') return name;
    if (dir_path.back() == '/') return dir_path + name;
    return dir_path + "/" + name;
#endif
}

std::string save_to_json(const Value& elements, const std::string& folder_path, const std::string& file_name) {
    // The folder is made before the text is built, so it exists even when serialising throws.
    create_folder(folder_path);
    std::string text = qavo::support::pyjson::dumps_indent4(elements);
    std::string path = create_full_path(folder_path, file_name, "json");
    write_text(path, text);
    return path;
}

void save_to_csv(const Value& elements, const std::string& folder_path, const std::string& file_name) {
    create_folder(folder_path);
    // A non-list input throws only after create_folder has run. A non-map row throws while columns
    // are gathered, before anything is written.
    if (!elements.is_array()) throw qavo::support::TypeError("save_to_csv needs a list of maps");
    std::vector<std::string> columns;
    // Columns are the union of every row's keys in first-met order. A key missing from a row
    // leaves an empty cell there.
    for (const auto& row : elements) {
        if (!row.is_object()) throw qavo::support::TypeError("save_to_csv needs a list of maps");
        for (const auto& [k, v] : row.items())
            if (std::find(columns.begin(), columns.end(), k) == columns.end()) columns.push_back(k);
    }
    // A column of whole numbers with a gap holds floats, as the frame would store it.
    std::vector<bool> as_float(columns.size(), false);
    for (size_t c = 0; c < columns.size(); ++c) {
        bool gap = false, all_ints = true, any = false;
        for (const auto& row : elements) {
            auto it = row.find(columns[c]);
            if (it == row.end() || it->is_null()) {
                gap = true;
                continue;
            }
            any = true;
            if (!it->is_number_integer() && !it->is_number_unsigned()) all_ints = false;
        }
        // Example: values 1, null, 3 give gap, any and all_ints, so the column is written as
        // floats. All nulls give any false, and 1, null, 2.5 give all_ints false; neither is
        // converted.
        as_float[c] = gap && any && all_ints;
    }
    std::string out;
    for (size_t c = 0; c < columns.size(); ++c) {
        if (c) out.push_back(',');
        append_field(out, columns[c], columns.size() == 1);
    }
    out += "\n";
    for (const auto& row : elements) {
        for (size_t c = 0; c < columns.size(); ++c) {
            if (c) out.push_back(',');
            std::string cell;
            auto it = row.find(columns[c]);
            if (it != row.end() && !it->is_null()) {
                // get<double> turns the stored integer into a double, so repr_float writes it in
                // float form; other cells use pyfmt::str, which also prints maps and lists.
                if (as_float[c]) cell = qavo::support::pyfmt::repr_float(it->get<double>());
                else cell = qavo::support::pyfmt::str(*it);
            }
            append_field(out, cell, columns.size() == 1);
        }
        out += "\n";
    }
    // Unlike save_to_json, the path written is not returned.
    write_text(create_full_path(folder_path, file_name, "csv"), out);
}

// No create_folder here, unlike the other writers: the folder must already exist.
void save_file(const std::string& content, const std::string& filename) { write_text(filename, content); }

Value read_json_file(const std::string& file_path) {
    // The UTF-8 check runs before parsing, so bad bytes raise UnicodeDecodeError naming the path,
    // not a JSON error.
    std::string data = fs::read_file(file_path);
    if (!qavo::support::text::is_valid_utf8(data))
        throw qavo::support::UnicodeDecodeError("'utf-8' codec can't decode the bytes of '" + file_path + "'");
    return qavo::support::pyjson::loads(data);
}

}  // namespace qavo_vodoziv::utils
