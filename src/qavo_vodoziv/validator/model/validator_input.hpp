// The file a validator looks at: its name, extension, size, an open byte handle and its MIME type.
#pragma once

#include <cstdint>
#include <memory>
#include <optional>
#include <string>

namespace qavo::support::fs {
class InputFile;
}

namespace qavo_vodoziv::validator::model {

/// A readable byte handle with a position. Validators read, rewind and ask for the path;
/// closing belongs to whoever owns the record.
class ValidatorFile {
public:
    virtual ~ValidatorFile() = default;
    /// Up to `n` bytes from the current position (fewer only at the end).
    virtual std::string read(size_t n) = 0;
    /// Everything from the current position to the end.
    virtual std::string read_all() = 0;
    virtual void seek(std::uint64_t position) = 0;
    virtual std::uint64_t tell() = 0;
    /// The path the handle was opened with.
    virtual std::string name() const = 0;
    virtual bool closed() const = 0;
    virtual void close() = 0;
};

/// A local file opened for reading in byte mode.
class LocalFile final : public ValidatorFile {
public:
    explicit LocalFile(const std::string& path);
    ~LocalFile() override;
    std::string read(size_t n) override;
    std::string read_all() override;
    void seek(std::uint64_t position) override;
    std::uint64_t tell() override;
    std::string name() const override { return path_; }
    bool closed() const override { return !file_; }
    void close() override;

private:
    std::string path_;
    std::unique_ptr<qavo::support::fs::InputFile> file_;
};

struct ValidatorInput {
    /// Base name of the file, letter case unchanged.
    std::string name;
    /// Extension without its dot, lower-cased; empty when the name has none.
    std::string extension;
    /// Size in bytes when the record was built.
    std::int64_t size = 0;
    std::shared_ptr<ValidatorFile> file;
    /// MIME type guessed from the name, if the table knows one.
    std::optional<std::string> content_type;

    /// Reads name, size, extension and type from the path (nothing of the content), then
    /// opens the file. A missing path raises FileNotFoundError before anything is opened.
    static ValidatorInput from_path(const std::string& path);
    /// The first four steps of `from_path` (name, size, extension, type; nothing opened): the
    /// record without its handle, for a host that opens the file in its own way.
    static ValidatorInput describe(const std::string& path);

    /// Closes the handle when it is open; never raises.
    void close() noexcept;
};

/// The lower-cased extension of the final component of `path` ("" for README, .env, notes.).
std::string extension_of(const std::string& path);

/// The MIME type for a file name, from a fixed table of common types (null when unknown).
std::optional<std::string> guess_content_type(const std::string& path);

}  // namespace qavo_vodoziv::validator::model
