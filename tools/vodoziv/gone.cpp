// Files a store holds under a folder that are gone from disk: placed by their stored names and
// ids (an id is made from the file's path), then looked for.
#include "gone.hpp"

#include <algorithm>
#include <filesystem>
#include <optional>
#include <set>
#include <system_error>

#include "names.hpp"
#include "unchanged.hpp"

namespace vodoziv {

namespace {

namespace stdfs = std::filesystem;

/// The parts of a stored name ("b/notes.txt"; an absolute path, named so on the command line,
/// begins with an empty part), or none for a name that cannot be a plain path: escaped bytes.
std::optional<std::vector<std::string>> plain_parts(const std::string& name) {
    if (name.empty() || name.find('\\') != std::string::npos) return std::nullopt;
    std::vector<std::string> parts;
    size_t start = 0;
    for (;;) {
        const size_t slash = name.find('/', start);
        parts.push_back(name.substr(start, slash - start));
        if (slash == std::string::npos) break;
        start = slash + 1;
    }
    return parts;
}

/// The path under `folder` (canonical) of the stored file `file_id` named `name`: the name is
/// the file's path under the folder it was found in, or a longer end of its path (files of one
/// name in two folders), or the path it was named by (absolute, or from where the host ran), so
/// each end of it is tried, and the one whose id is the stored one is the file's place. None
/// when no end of it is.
std::optional<std::string> place_under(const stdfs::path& folder, const std::string& name, const std::string& file_id) {
    const std::optional<std::vector<std::string>> parts = plain_parts(name);
    if (!parts) return std::nullopt;
    // An end that holds "." or ".." could lie outside the folder; an end after such a part not.
    size_t first = 0;
    for (size_t i = 0; i < parts->size(); ++i) {
        const std::string& part = (*parts)[i];
        if (part.empty() || part == "." || part == "..") first = i + 1;
    }
    for (size_t i = first; i < parts->size(); ++i) {
        std::string relative;
        for (size_t k = i; k < parts->size(); ++k) relative += (k > i ? "/" : "") + (*parts)[k];
        if (file_id_of_canonical((folder / stdfs::path(relative)).string()) == file_id) return relative;
    }
    return std::nullopt;
}

/// True when nothing is at `path` any longer (it, or a folder on its way, is missing).
bool gone_from_disk(const stdfs::path& path) {
    std::error_code ec;
    (void)stdfs::symlink_status(path, ec);
    return ec == std::errc::no_such_file_or_directory || ec == std::errc::not_a_directory;
}

}  // namespace

std::vector<GoneFolder> gone_files(const std::vector<std::string>& inputs,
                                   const std::map<std::string, std::string>& stamps) {
    std::vector<GoneFolder> out;
    std::vector<std::pair<std::string, std::string>> stored;  // file id, name
    for (const auto& [file_id, text] : stamps)
        if (std::optional<IngestStamp> stamp = read_stamp(text)) stored.emplace_back(file_id, stamp->name);
    std::set<std::string> counted;
    std::set<std::string> folders_seen;
    for (const std::string& input : inputs) {
        std::error_code ec;
        if (!stdfs::is_directory(input, ec)) continue;
        const stdfs::path folder = stdfs::canonical(input, ec);
        if (ec || !folders_seen.insert(folder.string()).second) continue;
        GoneFolder gone{input, {}};
        for (const auto& [file_id, name] : stored) {
            if (counted.count(file_id)) continue;
            const std::optional<std::string> relative = place_under(folder, name, file_id);
            if (!relative || !gone_from_disk(folder / stdfs::path(*relative))) continue;
            counted.insert(file_id);
            gone.files.push_back({file_id, *relative});
        }
        if (gone.files.empty()) continue;
        std::sort(gone.files.begin(), gone.files.end(),
                  [](const GoneFile& a, const GoneFile& b) { return a.name < b.name; });
        out.push_back(std::move(gone));
    }
    return out;
}

}  // namespace vodoziv
