// The folder walk: every regular file under the inputs, and what else it meets, with its kind.
#include "walk.hpp"

#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <climits>
#include <filesystem>
#include <iterator>
#include <map>

#include "names.hpp"

namespace vodoziv {

namespace {

namespace stdfs = std::filesystem;

#ifdef PATH_MAX
constexpr size_t kPathMax = PATH_MAX;
#else
constexpr size_t kPathMax = 4096;
#endif

/// An entry the walk does not read, with the kind it is counted under and why.
void leave_out(InputFile& file, const std::string& kind, const std::string& reason) {
    file.skip_kind = kind;
    file.skip_reason = reason;
}

std::string link_target(const stdfs::path& link) {
    std::error_code ec;
    std::string target = stdfs::read_symlink(link, ec).string();
    return escape_name(ec ? std::string("?") : target);
}

void too_long(InputFile& file) {
    file.error = "its path is " + std::to_string(file.path.size()) + " bytes long, longer than the " +
                 std::to_string(kPathMax - 1) + " bytes the system opens a file by; move it to a shallower folder";
}

/// What a walk does with an entry that is not a folder: keeps `file` as a file to read, or
/// gives it a kind and reason, or an error.
void classify(const stdfs::directory_entry& entry, InputFile& file) {
    std::error_code ec;
    if (entry.is_symlink(ec)) {
        std::error_code target_ec;
        const stdfs::file_status st = stdfs::status(entry.path(), target_ec);
        if (target_ec == std::errc::too_many_symbolic_link_levels) {
            leave_out(file, "link loop", "a link loop (following " + link_target(entry.path()) + " leads back to it)");
        } else if (target_ec == std::errc::filename_too_long) {
            too_long(file);
        } else if (target_ec || st.type() == stdfs::file_type::not_found) {
            leave_out(file, "broken link", "a broken link: " + link_target(entry.path()) + " does not exist");
        } else if (st.type() == stdfs::file_type::directory) {
            leave_out(file, "folder link",
                      "a link to the folder " + link_target(entry.path()) +
                          ", which the walk does not follow (name that folder to ingest it)");
        } else if (st.type() == stdfs::file_type::fifo) {
            leave_out(file, "fifo", "a link to a FIFO, which could keep a reader waiting for ever");
        } else if (st.type() == stdfs::file_type::character || st.type() == stdfs::file_type::block) {
            leave_out(file, "device", "a link to the device " + link_target(entry.path()));
        } else if (st.type() == stdfs::file_type::socket) {
            leave_out(file, "socket", "a link to a socket");
        } else if (st.type() != stdfs::file_type::regular) {
            leave_out(file, "special file", "a link to something that is not a file");
        }
        if (file.skip_kind.empty() && file.error.empty() && file.path.size() >= kPathMax) too_long(file);
        return;
    }
    if (entry.is_regular_file(ec)) {
        if (file.path.size() >= kPathMax) too_long(file);
    } else if (entry.is_fifo(ec)) {
        leave_out(file, "fifo", "a FIFO (named pipe), which could keep a reader waiting for ever");
    } else if (entry.is_character_file(ec) || entry.is_block_file(ec)) {
        leave_out(file, "device", "a device, not a file");
    } else if (entry.is_socket(ec)) {
        leave_out(file, "socket", "a socket, not a file");
    } else if (ec == std::errc::filename_too_long || file.path.size() >= kPathMax) {
        too_long(file);
    } else {
        leave_out(file, "special file", ec ? "cannot tell what it is: " + ec.message() : "not a file");
    }
}

/// The files of the store a run writes, as a walk meets them: the store itself and the files
/// SQLite keeps beside it. A file is one of them when it bears one of their names in the
/// store's folder, the folder told by its identity rather than by the spelling of its path; and
/// where the store's path is a link, SQLite keeps them beside the file it leads to, which counts
/// too.
class StoreFiles {
public:
    explicit StoreFiles(const std::string& store) {
        if (store.empty()) return;
        add(stdfs::path(store));
        std::error_code ec;
        const stdfs::path resolved = stdfs::weakly_canonical(store, ec);
        if (!ec) add(resolved);
    }

    /// True when `path` is the store or a file SQLite keeps beside it.
    bool holds(const stdfs::path& path) const {
        if (places_.empty()) return false;
        const std::string name = path.filename().string();
        for (const Place& place : places_) {
            if (name != place.name && name != place.name + "-wal" && name != place.name + "-shm" &&
                name != place.name + "-journal")
                continue;
            std::error_code ec;
            if (stdfs::equivalent(folder_of(path), place.folder, ec) && !ec) return true;
        }
        return false;
    }

private:
    struct Place {
        stdfs::path folder;
        std::string name;
    };

    static stdfs::path folder_of(const stdfs::path& path) {
        return path.has_parent_path() ? path.parent_path() : stdfs::path(".");
    }

    void add(const stdfs::path& store) {
        if (!store.has_filename()) return;
        places_.push_back({folder_of(store), store.filename().string()});
    }

    std::vector<Place> places_;
};

/// The entries of one folder, walked recursively (see `expand_inputs`), less the store's files.
std::vector<InputFile> walk_folder(const std::string& folder, const StoreFiles& store) {
    std::vector<InputFile> found;
    auto entry_of = [&](const stdfs::path& p) {
        return InputFile{p.string(), escape_name(p.lexically_relative(folder).generic_string()), true};
    };
    std::error_code ec;
    auto it = stdfs::recursive_directory_iterator(folder, stdfs::directory_options::skip_permission_denied, ec);
    for (; !ec && it != stdfs::recursive_directory_iterator(); it.increment(ec)) {
        const stdfs::directory_entry& entry = *it;
        const std::string name = entry.path().filename().string();
        std::error_code type_ec;
        const bool is_folder = !entry.is_symlink(type_ec) && entry.is_directory(type_ec);
        if (name.size() > 1 && name[0] == '.') {  // hidden: .git, .cache, .DS_Store
            if (is_folder) it.disable_recursion_pending();
            continue;
        }
        if (!is_folder && store.holds(entry.path())) continue;
        if (is_folder) {
            // A folder the walk may not enter is counted, not passed over in silence.
            if (entry.path().string().size() < kPathMax && ::access(entry.path().c_str(), R_OK | X_OK) != 0 &&
                errno == EACCES) {
                it.disable_recursion_pending();
                InputFile file = entry_of(entry.path());
                leave_out(file, "unreadable folder", "a folder this user may not read");
                found.push_back(std::move(file));
            }
            continue;
        }
        InputFile file = entry_of(entry.path());
        classify(entry, file);
        found.push_back(std::move(file));
    }
    if (ec) {
        InputFile rest{folder, escape_name(folder), true};
        rest.error = "the walk of this folder stopped early (" + ec.message() + "); files after that point were not read";
        found.push_back(std::move(rest));
    }
    std::sort(found.begin(), found.end(), [](const InputFile& a, const InputFile& b) { return a.path < b.path; });
    return found;
}

}  // namespace

namespace {

/// The last `count` parts of `path`, or the whole of it when it has no more.
std::string last_parts(const stdfs::path& path, size_t count) {
    std::vector<std::string> parts;
    for (const auto& part : path) parts.push_back(part.string());
    if (count >= parts.size()) return path.generic_string();
    std::string out;
    for (size_t i = parts.size() - count; i < parts.size(); ++i) out += (out.empty() ? "" : "/") + parts[i];
    return out;
}

size_t part_count(const stdfs::path& path) { return static_cast<size_t>(std::distance(path.begin(), path.end())); }

/// Files found in folders under the same name (notes.txt in two folders given) are shown by
/// the shortest end of their paths that tells them apart (left/notes.txt, right/notes.txt); a
/// file named on the command line keeps the name it was given by. `repeats` are left out.
void tell_apart(std::vector<InputFile>& files, const std::vector<bool>& repeats) {
    std::vector<size_t> shown(files.size(), 0);  // the parts of its path a walked file is shown by
    for (size_t i = 0; i < files.size(); ++i)
        if (files[i].walked) shown[i] = part_count(stdfs::path(files[i].display));
    for (;;) {
        std::map<std::string, std::vector<size_t>> by_name;
        for (size_t i = 0; i < files.size(); ++i)
            if (!repeats[i]) by_name[files[i].display].push_back(i);
        bool grown = false;
        for (const auto& [name, same] : by_name) {
            if (same.size() < 2) continue;
            for (size_t i : same) {
                const stdfs::path path = stdfs::path(files[i].path).lexically_normal();
                if (!files[i].walked || shown[i] >= part_count(path)) continue;
                files[i].display = escape_name(last_parts(path, ++shown[i]));
                grown = true;
            }
        }
        if (!grown) return;
    }
}

}  // namespace

std::vector<InputFile> expand_inputs(const std::vector<std::string>& inputs, const std::string& store) {
    const StoreFiles store_files(store);
    std::vector<InputFile> files;
    for (const auto& input : inputs) {
        std::error_code ec;
        if (!stdfs::is_directory(input, ec)) {
            InputFile& file = files.emplace_back(input, escape_name(input), false);
            if (store_files.holds(stdfs::path(input)))
                leave_out(file, "store", "the store this run writes into, or a file SQLite keeps beside it");
            continue;
        }
        std::vector<InputFile> found = walk_folder(input, store_files);
        files.insert(files.end(), std::make_move_iterator(found.begin()), std::make_move_iterator(found.end()));
    }
    // A file met again (named twice, or named and found in a folder given too) is read once:
    // its chunks are stored once, under the name it was first met by.
    std::map<std::string, size_t> first;
    std::vector<std::pair<size_t, size_t>> repeated;  // (the file met again, where it was first met)
    std::vector<bool> repeats(files.size(), false);
    for (size_t i = 0; i < files.size(); ++i) {
        InputFile& file = files[i];
        if (!file.skip_kind.empty() || !file.error.empty()) continue;
        std::error_code ec;
        const stdfs::path absolute = stdfs::absolute(file.path, ec);
        if (ec) continue;
        const std::string key = stdfs::weakly_canonical(absolute, ec).string();
        if (ec) continue;
        auto [it, added] = first.emplace(key, i);
        if (!added) {
            repeated.emplace_back(i, it->second);
            repeats[i] = true;
        }
    }
    tell_apart(files, repeats);
    for (const auto& [again, at] : repeated)
        leave_out(files[again], "repeat", "the same file as " + files[at].display + ", which is read once");
    return files;
}

}  // namespace vodoziv
