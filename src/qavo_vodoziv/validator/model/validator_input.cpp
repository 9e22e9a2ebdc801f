// The file a validator looks at (see validator_input.hpp).
#include "qavo_vodoziv/validator/model/validator_input.hpp"

#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <map>

#include "support/core/errors.hpp"
#include "support/system/fs.hpp"
#include "support/text/text.hpp"

namespace qavo_vodoziv::validator::model {

namespace fs = qavo::support::fs;

// Opens the file as soon as the object is built; closing it means dropping file_.
LocalFile::LocalFile(const std::string& path) : path_(path), file_(std::make_unique<fs::InputFile>(path)) {}
LocalFile::~LocalFile() = default;

namespace {
// Every I/O method calls this first, so use after close raises ValueError instead of touching a
// null handle.
void check_open(bool closed) {
    if (closed) throw qavo::support::ValueError("I/O operation on closed file.");
}
}  // namespace

std::string LocalFile::read(size_t n) {
    check_open(closed());
    return file_->read(n);
}

std::string LocalFile::read_all() {
    check_open(closed());
    return file_->read_all();
}

void LocalFile::seek(std::uint64_t position) {
    check_open(closed());
    // Moves the descriptor directly; an lseek failure becomes an OS error that carries the path.
    if (::lseek(file_->fd(), static_cast<off_t>(position), SEEK_SET) < 0) fs::raise_os_error(errno, path_);
}

std::uint64_t LocalFile::tell() {
    check_open(closed());
    // The position is read as a zero-length SEEK_CUR move on the same descriptor.
    off_t at = ::lseek(file_->fd(), 0, SEEK_CUR);
    if (at < 0) fs::raise_os_error(errno, path_);
    return static_cast<std::uint64_t>(at);
}

// Calling it again does nothing; closed() reports true from the first call.
void LocalFile::close() { file_.reset(); }

// Examples: "Report.PDF" gives "pdf", "a.tar.gz" gives "gz", "notes." gives "", and "README" gives
// "".
std::string extension_of(const std::string& path) {
    // Only the final component counts, so dots in directory names are ignored.
    std::string name = fs::base_name(path);
    auto dot = name.rfind('.');
    if (dot == std::string::npos || dot + 1 == name.size()) return {};
    // Dots only at the start (".env", "..x") make no extension.
    if (name.find_first_not_of('.') > dot) return {};
    std::string ext = name.substr(dot + 1);
    ext = qavo::support::text::ascii_lower(ext);
    return ext;
}

std::optional<std::string> guess_content_type(const std::string& path) {
    static const std::map<std::string, std::string> table = {
        {"pdf", "application/pdf"},
        {"txt", "text/plain"},
        {"csv", "text/csv"},
        {"tsv", "text/tab-separated-values"},
        {"html", "text/html"},
        {"htm", "text/html"},
        {"xml", "text/xml"},
        {"json", "application/json"},
        {"md", "text/markdown"},
        {"doc", "application/msword"},
        {"docx", "application/vnd.openxmlformats-officedocument.wordprocessingml.document"},
        {"xls", "application/vnd.ms-excel"},
        {"xlsx", "application/vnd.openxmlformats-officedocument.spreadsheetml.sheet"},
        {"ppt", "application/vnd.ms-powerpoint"},
        {"pptx", "application/vnd.openxmlformats-officedocument.presentationml.presentation"},
        {"odt", "application/vnd.oasis.opendocument.text"},
        {"rtf", "application/rtf"},
        {"png", "image/png"},
        {"jpg", "image/jpeg"},
        {"jpeg", "image/jpeg"},
        {"gif", "image/gif"},
        {"bmp", "image/bmp"},
        {"tif", "image/tiff"},
        {"tiff", "image/tiff"},
        {"webp", "image/webp"},
        {"svg", "image/svg+xml"},
        {"mp3", "audio/mpeg"},
        {"wav", "audio/x-wav"},
        {"flac", "audio/flac"},
        {"ogg", "audio/ogg"},
        {"m4a", "audio/mp4"},
        {"aac", "audio/aac"},
        {"mp4", "video/mp4"},
        {"m4v", "video/mp4"},
        {"webm", "video/webm"},
        {"mkv", "video/x-matroska"},
        {"avi", "video/x-msvideo"},
        {"mov", "video/quicktime"},
        {"zip", "application/zip"},
        {"gz", "application/gzip"},
    };
    // The lookup uses the lower-cased extension, so "PHOTO.JPG" maps to image/jpeg. A name without
    // an extension looks up "", which is not in the table, and gives null.
    auto it = table.find(extension_of(path));
    if (it == table.end()) return std::nullopt;
    return it->second;
}

ValidatorInput ValidatorInput::from_path(const std::string& path) {
    // describe runs first, so a missing or unreadable path raises before any file is opened.
    ValidatorInput input = describe(path);
    input.file = std::make_shared<LocalFile>(path);
    return input;
}

ValidatorInput ValidatorInput::describe(const std::string& path) {
    fs::check_path(path);
    ValidatorInput input;
    input.name = fs::base_name(path);
    struct stat st {};
    // stat follows symlinks, so the size is that of the target.
    if (::stat(path.c_str(), &st) != 0) fs::raise_os_error(errno, path);
    input.size = static_cast<std::int64_t>(st.st_size);
    input.extension = extension_of(path);
    input.content_type = guess_content_type(path);
    return input;
}

// Swallows anything close throws. The handle is shared, so every holder of `file` sees it closed
// afterwards.
void ValidatorInput::close() noexcept {
    try {
        if (file && !file->closed()) file->close();
    } catch (...) {
    }
}

}  // namespace qavo_vodoziv::validator::model
