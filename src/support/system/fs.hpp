// File-system helpers: names and extensions by the library's rules, whole-file I/O, atomic writes.
#pragma once

#include <cstddef>
#include <cstdint>
#include <limits>
#include <optional>
#include <string>
#include <string_view>

namespace qavo::support::fs {

/// Last path component under this platform's rules ("/" here; "\" too on Windows).
std::string base_name(std::string_view path);

/// The text after the last "." of `source` (the whole text when it has none).
std::string extension_after_last_dot(std::string_view source);

bool is_regular_file(const std::string& path);
bool exists(const std::string& path);
bool is_directory(const std::string& path);

/// Creates the folder with its parents when nothing exists at `path`.
void create_folder(const std::string& path);

/// Joins a folder and a name ("" folder gives the name alone).
std::string join(std::string_view dir, std::string_view name);

/// ValueError "embedded null byte" when `path` holds a NUL (as Python's `open` says): the
/// operating system would read the path only up to it.
void check_path(std::string_view path);

/// Raises the OSError subclass Python raises for `err` on `path`, with Python's text
/// ("[Errno 2] No such file or directory: 'a.pdf'").
[[noreturn]] void raise_os_error(int err, const std::string& path);

/// A file opened for reading. Only regular files are accepted, checked on the descriptor
/// once it is open (a FIFO, a device or a link to one never blocks or streams forever):
/// ValueError for an embedded NUL, FileNotFoundError, PermissionError, IsADirectoryError,
/// and OSError "[Errno 22] Not a regular file: '<path>'" for anything else that is no file.
class InputFile {
public:
    explicit InputFile(const std::string& path);
    ~InputFile();
    InputFile(const InputFile&) = delete;
    InputFile& operator=(const InputFile&) = delete;

    const std::string& path() const { return path_; }
    /// The open descriptor (owned by this object until `release`).
    int fd() const { return fd_; }
    /// The size when the file was opened.
    std::uint64_t size() const { return size_; }

    /// Up to `n` bytes from the current position; fewer only at the end of the file.
    std::string read(size_t n);
    /// As `read`, into `data`; answers the number of bytes read.
    size_t read_into(void* data, size_t n);
    /// Up to `n` bytes at `offset`, leaving the position alone (safe from several threads);
    /// fewer only at the end of the file.
    size_t read_at(std::uint64_t offset, void* data, size_t n) const;
    /// The rest of the file. OSError naming the file and the limit when it holds more than
    /// `limit` bytes (read, not mapped: a file cut short while it is read gives fewer bytes,
    /// never a crash).
    std::string read_all(std::uint64_t limit = std::numeric_limits<std::uint64_t>::max());
    /// A path that opens this same file again (for libraries that open by name): the
    /// descriptor's own name where the system has one, otherwise the path.
    std::string reopen_path() const;
    /// Hands the descriptor over to the caller, who closes it.
    int release();

private:
    std::string path_;
    int fd_ = -1;
    std::uint64_t size_ = 0;
};

/// What the system says of a regular file without reading it: its size, its last modification,
/// the last change of its contents or attributes (which no program sets back), in nanoseconds
/// since 1970, and where it lies (inode and device; 0 where the system tells neither).
struct FileState {
    std::int64_t size = -1;
    std::int64_t mtime_ns = 0;
    std::int64_t ctime_ns = 0;
    std::uint64_t inode = 0;
    std::uint64_t device = 0;
    bool operator==(const FileState&) const = default;
};

/// The state of the regular file at `path` (links followed); nothing when it is missing, is no
/// regular file, or the system cannot tell.
std::optional<FileState> file_state(const std::string& path);

/// True when `a` and `b` are states of one file (the same inode and device) of the same size and
/// last modification: for a caller whose work on the file is costly to redo, a change of its
/// attributes alone (a new mode, owner or link, which sets the change time) does not count.
bool same_contents_state(const FileState& a, const FileState& b);

/// Reads a whole regular file as bytes (see `InputFile` for the errors).
std::string read_file(const std::string& path);

/// Writes bytes to `path` through a temporary file in the same folder and a rename, so a
/// failed write never leaves a half-written file behind.
void atomic_write(const std::string& path, std::string_view data);

/// A new empty folder under the system's temporary folder (caller removes it).
std::string make_temp_dir(std::string_view prefix = "qavo");

/// Removes a file or a folder tree; errors are ignored.
void remove_all(const std::string& path);

}  // namespace qavo::support::fs
