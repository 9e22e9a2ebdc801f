// File-system helpers.
#include "support/system/fs.hpp"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <random>
#include <utility>

#include "support/core/errors.hpp"
#include "support/ids/ids.hpp"

namespace qavo::support::fs {
namespace stdfs = std::filesystem;

// On Windows either separator splits the path; elsewhere only '/', so "a\b" stays one name. With
// no separator the whole path comes back, and a trailing separator gives an empty name ("dir/"
// gives "").
std::string base_name(std::string_view path) {
#ifdef _WIN32
    size_t pos = path.find_last_of("/\\");
#else
    size_t pos = path.find_last_of('/');
#endif
    return std::string(pos == std::string_view::npos ? path : path.substr(pos + 1));
}

// "archive.tar.gz" gives "gz" and ".bashrc" gives "bashrc"; "README", with no dot, gives "README"
// itself, not an empty string.
std::string extension_after_last_dot(std::string_view source) {
    size_t pos = source.rfind('.');
    return std::string(pos == std::string_view::npos ? source : source.substr(pos + 1));
}

// The error_code overload makes any failure to examine the path answer false instead of throwing;
// the next two helpers work the same way.
bool is_regular_file(const std::string& path) {
    std::error_code ec;
    return stdfs::is_regular_file(path, ec);
}

bool exists(const std::string& path) {
    std::error_code ec;
    return stdfs::exists(path, ec);
}

bool is_directory(const std::string& path) {
    std::error_code ec;
    return stdfs::is_directory(path, ec);
}

void create_folder(const std::string& path) {
    // Anything already at `path`, even a regular file, ends the call without an error.
    if (exists(path)) return;
    std::error_code ec;
    stdfs::create_directories(path, ec);
    if (ec) throw OSError("[Errno " + std::to_string(ec.value()) + "] " + ec.message() + ": '" + path + "'");
}

std::string join(std::string_view dir, std::string_view name) {
    if (dir.empty()) return std::string(name);
    // Under std::filesystem's operator/, an absolute `name` replaces `dir` ("a" and "/b" give
    // "/b").
    return (stdfs::path(dir) / stdfs::path(name)).string();
}

void check_path(std::string_view path) {
    if (path.find('\0') != std::string_view::npos) throw ValueError("embedded null byte");
}

void raise_os_error(int err, const std::string& path) {
    std::string text = "[Errno " + std::to_string(err) + "] " + std::strerror(err) + ": '" + path + "'";
    // ENOENT, EACCES or EPERM, and EISDIR pick a subclass; every other code is a plain OSError.
    // The function never returns.
    if (err == ENOENT) throw FileNotFoundError(text);
    if (err == EACCES || err == EPERM) throw PermissionError(text);
    if (err == EISDIR) throw IsADirectoryError(text);
    throw OSError(text);
}

InputFile::InputFile(const std::string& path) : path_(path) {
    // Checked first, so a NUL never reaches open().
    check_path(path);
    // Not blocking: opening a FIFO would otherwise wait for a writer.
    do {
        // Retried on EINTR. O_CLOEXEC keeps the descriptor out of child processes, and O_NOCTTY
        // stops a terminal from becoming the controlling one.
        fd_ = ::open(path.c_str(), O_RDONLY | O_CLOEXEC | O_NONBLOCK | O_NOCTTY);
    } while (fd_ < 0 && errno == EINTR);
    if (fd_ < 0) raise_os_error(errno, path);
    struct stat st {};
    int err = 0;
    // fstat on the descriptor checks the very file that was opened, not whatever the path names by
    // now.
    if (::fstat(fd_, &st) != 0) err = errno;
    else if (S_ISDIR(st.st_mode)) err = EISDIR;
    // A FIFO, device or socket gets errno 22's text. The descriptor is closed by hand because a
    // throwing constructor runs no destructor.
    if (err == 0 && !S_ISREG(st.st_mode)) {
        ::close(fd_);
        fd_ = -1;
        throw OSError("[Errno 22] Not a regular file: '" + path + "'");
    }
    if (err != 0) {
        ::close(fd_);  // the destructor does not run for a constructor that throws
        fd_ = -1;
        raise_os_error(err, path);
    }
    const int flags = ::fcntl(fd_, F_GETFL);
    // Blocking reads are restored once the file is known to be regular; if F_GETFL fails, the
    // flags stay as they are.
    if (flags >= 0) ::fcntl(fd_, F_SETFL, flags & ~O_NONBLOCK);
    // A snapshot taken at open: read_all sizes its first read by it.
    size_ = static_cast<std::uint64_t>(st.st_size);
}

InputFile::~InputFile() {
    if (fd_ >= 0) ::close(fd_);
}

size_t InputFile::read_into(void* data, size_t n) {
    auto* out = static_cast<char*>(data);
    size_t got = 0;
    // Loops until `n` bytes have arrived or read() reports end of file, retrying on EINTR, so a
    // short count means end of file. It moves the shared file position.
    while (got < n) {
        ssize_t r = ::read(fd_, out + got, n - got);
        if (r < 0 && errno == EINTR) continue;
        if (r < 0) raise_os_error(errno, path_);
        if (r == 0) break;
        got += static_cast<size_t>(r);
    }
    return got;
}

size_t InputFile::read_at(std::uint64_t offset, void* data, size_t n) const {
    auto* out = static_cast<char*>(data);
    size_t got = 0;
    while (got < n) {
        // pread takes an explicit offset and leaves the position alone, so read_at calls from
        // several threads, and read_into, do not disturb each other.
        ssize_t r = ::pread(fd_, out + got, n - got, static_cast<off_t>(offset + got));
        if (r < 0 && errno == EINTR) continue;
        if (r < 0) raise_os_error(errno, path_);
        if (r == 0) break;
        got += static_cast<size_t>(r);
    }
    return got;
}

std::string InputFile::read(size_t n) {
    std::string buf(n, '\0');
    // Shrunk to what arrived: asking for 10 with 4 bytes left gives a string of 4.
    buf.resize(read_into(buf.data(), n));
    return buf;
}

std::string InputFile::read_all(std::uint64_t limit) {
    auto too_large = [&] {
        throw OSError("File too large: '" + path_ + "' holds more than the limit of " + std::to_string(limit) + " bytes");
    };
    // The size seen at open is checked before any allocation.
    if (size_ > limit) too_large();
    std::string all = read(static_cast<size_t>(size_));
    // Only a read that filled the opened size can have more behind it; a shorter one already hit
    // end of file because the file shrank or earlier reads moved the position.
    if (all.size() == size_) {
        // The file may have grown since it was opened: a small read tells, before a larger one.
        char probe[512];
        if (const size_t n = read_into(probe, sizeof probe); n > 0) {
            all.append(probe, n);
            for (std::string more; !(more = read(1 << 16)).empty();) {
                all += more;
                if (all.size() > limit) too_large();
            }
            // This catches a probe that alone passed the limit: with size and limit both 100, the
            // probe adds 5 to make 105, the next read is empty, and the loop never checks.
            if (all.size() > limit) too_large();
        }
    }
    return all;
}

std::string InputFile::reopen_path() const {
#ifdef __linux__
    // /proc/self/fd/N opens the same file even after the path was renamed or replaced. The
    // fallback path may by then name another file.
    return "/proc/self/fd/" + std::to_string(fd_);
#else
    return path_;
#endif
}

// fd_ becomes -1, so the destructor closes nothing; a second call answers -1.
int InputFile::release() { return std::exchange(fd_, -1); }

std::optional<FileState> file_state(const std::string& path) {
#ifdef _WIN32
    std::error_code ec;
    FileState out;
    if (!std::filesystem::is_regular_file(path, ec) || ec) return std::nullopt;
    out.size = static_cast<std::int64_t>(std::filesystem::file_size(path, ec));
    if (ec) return std::nullopt;
    out.mtime_ns = std::chrono::duration_cast<std::chrono::nanoseconds>(
                       std::filesystem::last_write_time(path, ec).time_since_epoch())
                       .count();
    if (ec) return std::nullopt;
    // inode and device stay 0 on this branch, and ctime copies mtime.
    out.ctime_ns = out.mtime_ns;
    return out;
#else
    struct stat st {};
    // stat follows links; a missing path or one that is not a regular file gives nothing.
    if (::stat(path.c_str(), &st) != 0 || !S_ISREG(st.st_mode)) return std::nullopt;
    FileState out;
    out.size = static_cast<std::int64_t>(st.st_size);
    // Seconds and nanoseconds are folded together: 1 s and 500000000 ns give 1500000000.
    out.mtime_ns = static_cast<std::int64_t>(st.st_mtim.tv_sec) * 1'000'000'000 + st.st_mtim.tv_nsec;
    out.ctime_ns = static_cast<std::int64_t>(st.st_ctim.tv_sec) * 1'000'000'000 + st.st_ctim.tv_nsec;
    out.inode = static_cast<std::uint64_t>(st.st_ino);
    out.device = static_cast<std::uint64_t>(st.st_dev);
    return out;
#endif
}

bool same_contents_state(const FileState& a, const FileState& b) {
    // ctime is left out, so chmod or chown does not count as a change. On Windows both inode and
    // device are 0, so only size and mtime decide.
    return a.size == b.size && a.mtime_ns == b.mtime_ns && a.inode == b.inode && a.device == b.device;
}

// The temporary InputFile closes at the end of the statement; no size limit is applied.
std::string read_file(const std::string& path) { return InputFile(path).read_all(); }

void atomic_write(const std::string& path, std::string_view data) {
    stdfs::path target(path);
    stdfs::path tmp = target;
    // The random suffix keeps the temporary file in the target's folder, so the rename stays on
    // one file system.
    tmp += ".tmp-" + ids::random_hex(8);
    {
        std::ofstream out(tmp, std::ios::binary | std::ios::trunc);
        if (!out) {
            // errno is read at once, before any other call can change it; the message names the
            // target, not the temporary file.
            int err = errno;
            std::string text = "[Errno " + std::to_string(err) + "] " + std::strerror(err) + ": '" + path + "'";
            if (err == ENOENT) throw FileNotFoundError(text);
            if (err == EACCES) throw PermissionError(text);
            throw OSError(text);
        }
        out.write(data.data(), static_cast<std::streamsize>(data.size()));
        // Flushed before the check, so a buffered write that fails is caught while the temporary
        // file can still be removed.
        out.flush();
        if (!out) {
            std::error_code ec;
            out.close();
            stdfs::remove(tmp, ec);
            throw OSError("write failed: '" + path + "'");
        }
    }
    // The stream's scope has ended, so the file is closed before it is renamed.
    std::error_code ec;
    // A replaced file keeps its permissions, as when it is rewritten in place.
    auto status = stdfs::status(target, ec);
    // Permissions are copied only from an existing regular target. Their failure is ignored and
    // cleared, so `ec` then reports the rename alone.
    if (!ec && stdfs::is_regular_file(status)) stdfs::permissions(tmp, status.permissions(), ec);
    ec.clear();
    stdfs::rename(tmp, target, ec);
    if (ec) {
        std::error_code ignore;
        stdfs::remove(tmp, ignore);
        throw OSError("[Errno " + std::to_string(ec.value()) + "] " + ec.message() + ": '" + path + "'");
    }
}

std::string make_temp_dir(std::string_view prefix) {
    for (int attempt = 0; attempt < 100; ++attempt) {
        // Up to 100 fresh random names are tried. create_directory answers false for a name that
        // already exists, and any other error is retried the same way.
        stdfs::path p = stdfs::temp_directory_path() / (std::string(prefix) + "-" + ids::random_hex(12));
        std::error_code ec;
        if (stdfs::create_directory(p, ec)) return p.string();
    }
    throw OSError("could not create a temporary folder");
}

void remove_all(const std::string& path) {
    std::error_code ec;
    // Errors, a missing path included, are ignored.
    stdfs::remove_all(path, ec);
}

}  // namespace qavo::support::fs
