// A read-only zip archive for the OOXML package layer. The central directory is the truth about
// what the archive holds (as Python's zipfile reads it); a local header is read, and checked, only
// when that entry's data is read. Entries that share bytes, names that leave the archive and
// encrypted data are refused.
#pragma once

#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <string>
#include <vector>

namespace qavo::support::fs {
class InputFile;
}

namespace qavo_vodoziv::loader::ooxml::detail {

/// One entry of the central directory.
struct ZipEntry {
    std::string name;
    std::uint16_t flags = 0;
    std::uint16_t method = 0;
    std::uint32_t crc = 0;
    std::uint64_t compressed_size = 0;
    std::uint64_t size = 0;          ///< declared size once inflated
    std::uint64_t header_offset = 0;  ///< of the local header, in the file
    std::uint64_t end_offset = 0;     ///< where the next entry (or the directory) starts
};

/// Why an archive or an entry cannot be read; `what` completes "<kind> file '<path>' ...".
class ZipError : public std::exception {
public:
    explicit ZipError(std::string what) : what_(std::move(what)) {}
    const char* what() const noexcept override { return what_.c_str(); }

private:
    std::string what_;
};

class ZipArchive;

/// The inflated bytes of one entry, in order. At most the declared size is produced; the end
/// is checked against the declared size and CRC. Reading never throws: a failure answers -1
/// and leaves its reason in `error` (so that a second thread may read).
class ZipEntryReader {
public:
    ZipEntryReader(const ZipArchive& archive, const ZipEntry& entry);
    ~ZipEntryReader();
    ZipEntryReader(const ZipEntryReader&) = delete;
    ZipEntryReader& operator=(const ZipEntryReader&) = delete;

    /// Up to `n` bytes (0 at the end, -1 on a fault).
    std::int64_t read(char* out, std::size_t n);
    const std::string& error() const { return error_; }

private:
    bool fill();
    std::int64_t fail(std::string why);

    const ZipArchive& archive_;
    const ZipEntry& entry_;
    struct Inflater;
    std::unique_ptr<Inflater> inflater_;
    std::vector<unsigned char> input_;
    std::uint64_t data_offset_ = 0;
    std::uint64_t consumed_ = 0;  ///< compressed bytes taken from the file
    std::uint64_t produced_ = 0;
    std::uint32_t crc_ = 0;
    bool done_ = false;
    std::string error_;
};

class ZipArchive {
public:
    /// Reads the central directory of `file` (which must outlive the archive). ZipError when the
    /// file is no zip archive, or holds entries that overlap or names that leave the archive.
    explicit ZipArchive(const qavo::support::fs::InputFile& file);
    ~ZipArchive();

    /// The entry named `name` (the last one when a name repeats), or nullptr; with
    /// `ignore_case`, names are compared without letter case.
    const ZipEntry* find(const std::string& name, bool ignore_case = false) const;
    const std::vector<ZipEntry>& entries() const { return entries_; }

    /// `n` bytes at `offset` of the file; fewer only at its end.
    std::size_t read_at(std::uint64_t offset, void* out, std::size_t n) const;

private:
    const qavo::support::fs::InputFile& file_;
    std::uint64_t size_ = 0;
    std::vector<ZipEntry> entries_;
    std::map<std::string, std::size_t> by_name_;
    std::map<std::string, std::size_t> by_folded_name_;
};

}  // namespace qavo_vodoziv::loader::ooxml::detail
