// File-system helpers.
#include "support/fs.hpp"

#include <cerrno>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <random>

#include "support/errors.hpp"
#include "support/ids.hpp"

namespace qavo::support::fs {
namespace stdfs = std::filesystem;

// Gives the text after the last separator, or the whole path when there is none; a path that ends
// in a separator gives the empty text ("a/b/" gives "").
std::string base_name(std::string_view path) {
#ifdef _WIN32
    size_t pos = path.find_last_of("/\\");
#else
    size_t pos = path.find_last_of('/');
#endif
    return std::string(pos == std::string_view::npos ? path : path.substr(pos + 1));
}

// "archive.tar.gz" gives "gz", "README" gives "README" and "a." gives the empty text.
std::string extension_after_last_dot(std::string_view source) {
    size_t pos = source.rfind('.');
    return std::string(pos == std::string_view::npos ? source : source.substr(pos + 1));
}

bool is_regular_file(const std::string& path) {
    // The error_code overload turns any failure, such as a missing path or a folder it may not
    // search, into false instead of an exception; the next two helpers do the same.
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
    // Anything at `path`, a plain file included, counts as done, so nothing is created and nothing
    // is raised for it.
    if (exists(path)) return;
    std::error_code ec;
    stdfs::create_directories(path, ec);
    if (ec) throw OSError("[Errno " + std::to_string(ec.value()) + "] " + ec.message() + ": '" + path + "'");
}

std::string join(std::string_view dir, std::string_view name) {
    if (dir.empty()) return std::string(name);
    return (stdfs::path(dir) / stdfs::path(name)).string();
}

std::string read_file(const std::string& path) {
    // The folder test comes first so that a folder gets Python's own "[Errno 21]" text whatever
    // the stream would do with it.
    if (is_directory(path)) throw IsADirectoryError("[Errno 21] Is a directory: '" + path + "'");
    std::ifstream in(path, std::ios::binary);
    if (!in) {
        // errno is read at once, before later calls can change it; ENOENT and EACCES pick the
        // narrower Python kinds.
        int err = errno;
        std::string text = "[Errno " + std::to_string(err) + "] " + std::strerror(err) + ": '" + path + "'";
        if (err == ENOENT) throw FileNotFoundError(text);
        if (err == EACCES) throw PermissionError(text);
        throw OSError(text);
    }
    std::string data;
    in.seekg(0, std::ios::end);
    auto size = in.tellg();
    // A size of zero (or -1 when seeking fails) may still hide content, as with generated files,
    // so that case reads through the stream until it ends.
    if (size > 0) {
        data.resize(static_cast<size_t>(size));
        in.seekg(0);
        in.read(data.data(), size);
        // A read shorter than the size found by seeking is reported with the text of Python's EIO.
        if (in.gcount() != size) throw OSError("[Errno 5] Input/output error: '" + path + "'");
    } else {
        in.seekg(0);
        data.assign(std::istreambuf_iterator<char>(in), {});
    }
    return data;
}

void atomic_write(const std::string& path, std::string_view data) {
    stdfs::path target(path);
    stdfs::path tmp = target;
    // The temporary name sits beside the target with a random suffix, so the rename stays within
    // one file system and two writers never share a temporary file.
    tmp += ".tmp-" + ids::random_hex(8);
    {
        std::ofstream out(tmp, std::ios::binary | std::ios::trunc);
        if (!out) {
            int err = errno;
            std::string text = "[Errno " + std::to_string(err) + "] " + std::strerror(err) + ": '" + path + "'";
            if (err == ENOENT) throw FileNotFoundError(text);
            if (err == EACCES) throw PermissionError(text);
            throw OSError(text);
        }
        out.write(data.data(), static_cast<std::streamsize>(data.size()));
        out.flush();
        if (!out) {
            std::error_code ec;
            out.close();
            stdfs::remove(tmp, ec);
            throw OSError("write failed: '" + path + "'");
        }
    }
    std::error_code ec;
    // A replaced file keeps its permissions, as when it is rewritten in place.
    auto status = stdfs::status(target, ec);
    if (!ec && stdfs::is_regular_file(status)) stdfs::permissions(tmp, status.permissions(), ec);
    ec.clear();
    // The rename replaces the target in one step, so readers see either the old bytes or the new
    // ones; when it fails, the temporary file is removed before raising.
    stdfs::rename(tmp, target, ec);
    if (ec) {
        std::error_code ignore;
        stdfs::remove(tmp, ignore);
        throw OSError("[Errno " + std::to_string(ec.value()) + "] " + ec.message() + ": '" + path + "'");
    }
}

std::string make_temp_dir(std::string_view prefix) {
    // Up to 100 random names are tried; create_directory gives false for a name that already
    // exists, so another name is drawn.
    for (int attempt = 0; attempt < 100; ++attempt) {
        stdfs::path p = stdfs::temp_directory_path() / (std::string(prefix) + "-" + ids::random_hex(12));
        std::error_code ec;
        if (stdfs::create_directory(p, ec)) return p.string();
    }
    throw OSError("could not create a temporary folder");
}

void remove_all(const std::string& path) {
    std::error_code ec;
    stdfs::remove_all(path, ec);
}

}  // namespace qavo::support::fs
