// Exception hierarchy mirroring the Python error types that callers see, each error naming its kind.
#pragma once

#include <cstddef>
#include <exception>
#include <memory>
#include <iterator>
#include <new>
#include <optional>
#include <stdexcept>
#include <string>
#include <string_view>

namespace qavo::support {

/// Every kind of error the library raises, by a stable name. A kind of Python's own (a
/// builtin, or a class of a standard module) is named as Python names it; the others are the
/// package's own classes by their class name. The binding alone knows the Python class of each
/// kind (a kind added here must be added there, which its table's test checks).
#define QAVO_ERROR_KINDS(X)                                                                      \
    X(Exception) X(RuntimeError) X(ValueError) X(TypeError) X(AttributeError)                    \
    X(NotImplementedError) X(ImportError) X(OSError) X(FileNotFoundError) X(PermissionError)     \
    X(TimeoutError) X(ConnectionError) X(IndexError) X(OverflowError) X(IsADirectoryError)       \
    X(RecursionError) X(MemoryError) X(KeyError) X(LookupError) X(UnicodeError)                  \
    X(UnicodeDecodeError) X(KeyboardInterrupt)                                                   \
    /* Classes of Python's standard modules: csv's Error, json's and re's errors. */            \
    X(CsvError) X(JSONDecodeError) X(PatternError)                                               \
    /* The package's own classes. */                                                            \
    X(ValidationError) X(BrowserError) X(BrowserTimeoutError) X(FirecrawlError)                  \
    X(PrivateAddressError) X(ConversionError) X(GoogleDriveDownloadError)                        \
    X(ItemScrapeFailedException) X(ZyteApiKeyNotProvidedException) X(CrawlProcessDied)           \
    X(ScraperConnectivityError) X(HTTPError) X(UnsupportedFileExtensionError)                    \
    X(VideoConversionError) X(HtmlLoadException) X(UnidentifiedImageError)                       \
    X(MaliciousSourceError) X(ScanFailedError)

enum class ErrorKind : unsigned char {
#define QAVO_ERROR_KIND_ENUM(name) name,
    QAVO_ERROR_KINDS(QAVO_ERROR_KIND_ENUM)
#undef QAVO_ERROR_KIND_ENUM
};

/// The names of the kinds, in the order of `ErrorKind`.
inline constexpr const char* kErrorKindNames[] = {
#define QAVO_ERROR_KIND_NAME(name) #name,
    QAVO_ERROR_KINDS(QAVO_ERROR_KIND_NAME)
#undef QAVO_ERROR_KIND_NAME
};

inline constexpr std::size_t kErrorKindCount = std::size(kErrorKindNames);

/// The stable name of a kind ("ValueError", "BrowserError").
constexpr const char* kind_name(ErrorKind kind) noexcept { return kErrorKindNames[static_cast<std::size_t>(kind)]; }

/// The kind of a name `kind_name` gives; none for any other name.
inline std::optional<ErrorKind> error_kind_named(std::string_view name) noexcept {
    for (std::size_t i = 0; i < kErrorKindCount; ++i)
        if (name == kErrorKindNames[i]) return static_cast<ErrorKind>(i);
    return std::nullopt;
}

/// Base of every error the library raises. `kind` names what the error is (the binding raises
/// the Python exception of that kind); `message` is the text exactly as callers read it.
class Error : public std::exception {
public:
    explicit Error(std::string message, std::exception_ptr cause = nullptr)
        : message_(std::move(message)), cause_(std::move(cause)) {}
    const char* what() const noexcept override { return message_.c_str(); }
    const std::string& message() const noexcept { return message_; }
    const std::exception_ptr& cause() const noexcept { return cause_; }
    virtual ErrorKind kind() const noexcept { return ErrorKind::RuntimeError; }
    /// The stable name of `kind()`.
    const char* kind_name() const noexcept { return support::kind_name(kind()); }

private:
    std::string message_;
    std::exception_ptr cause_;
};

#define QAVO_DEFINE_ERROR(Name, Base, Kind)                                                         \
    class Name : public Base {                                                                      \
    public:                                                                                         \
        using Base::Base;                                                                           \
        ::qavo::support::ErrorKind kind() const noexcept override { return ::qavo::support::ErrorKind::Kind; } \
    }

QAVO_DEFINE_ERROR(RuntimeError, Error, RuntimeError);
QAVO_DEFINE_ERROR(ValueError, Error, ValueError);
/// Raised where a record's fields fail validation (the Python side maps it to ValueError).
QAVO_DEFINE_ERROR(ValidationError, ValueError, ValidationError);
QAVO_DEFINE_ERROR(TypeError, Error, TypeError);
QAVO_DEFINE_ERROR(AttributeError, Error, AttributeError);
QAVO_DEFINE_ERROR(NotImplementedError, Error, NotImplementedError);
QAVO_DEFINE_ERROR(ImportError, Error, ImportError);
QAVO_DEFINE_ERROR(OSError, Error, OSError);
QAVO_DEFINE_ERROR(FileNotFoundError, OSError, FileNotFoundError);
QAVO_DEFINE_ERROR(PermissionError, OSError, PermissionError);
QAVO_DEFINE_ERROR(TimeoutError, OSError, TimeoutError);
QAVO_DEFINE_ERROR(ConnectionError, OSError, ConnectionError);
QAVO_DEFINE_ERROR(IndexError, Error, IndexError);
QAVO_DEFINE_ERROR(OverflowError, Error, OverflowError);
QAVO_DEFINE_ERROR(IsADirectoryError, OSError, IsADirectoryError);
/// A value nested deeper than a walk over it may go (Python's RecursionError).
QAVO_DEFINE_ERROR(RecursionError, RuntimeError, RecursionError);
/// Memory ran out, said with what was being read (Python's MemoryError).
QAVO_DEFINE_ERROR(MemoryError, Error, MemoryError);

/// An error raised by the host's own code that the library called back (a Python override, a
/// converter, a cache). Its text is the host error's own text; `payload` keeps the host's error
/// object, so that where the error leaves the library unchanged the host meets its own error
/// again, and where a stage reports it in an error of its own, that error names it as its cause.
class HostError : public Error {
public:
    HostError(std::string message, std::shared_ptr<const void> payload)
        : Error(std::move(message)), payload_(std::move(payload)) {}
    const std::shared_ptr<const void>& payload() const noexcept { return payload_; }

private:
    std::shared_ptr<const void> payload_;
};

/// Python's KeyError shows its argument as a repr: str(KeyError('text')) is "'text'".
/// `message` holds the bare key; the binding raises KeyError(key).
QAVO_DEFINE_ERROR(KeyError, Error, KeyError);

/// Json text that cannot be decoded (Python's json.JSONDecodeError, a ValueError).
QAVO_DEFINE_ERROR(JSONDecodeError, ValueError, JSONDecodeError);

/// Bytes that do not decode (Python's UnicodeDecodeError, a ValueError). Built from Python's
/// five arguments (encoding, the bytes, start, end, reason) its text is Python's own; the
/// binding raises it with those arguments.
class UnicodeDecodeError : public ValueError {
public:
    /// Text only (the binding then raises it with the text as its one argument).
    explicit UnicodeDecodeError(std::string message, std::exception_ptr cause = nullptr)
        : ValueError(std::move(message), std::move(cause)) {}
    UnicodeDecodeError(std::string encoding, std::string object, size_t start, size_t end, std::string reason)
        : ValueError(python_text(encoding, object, start, end, reason)),
          encoding_(std::move(encoding)), object_(std::move(object)), start_(start), end_(end),
          reason_(std::move(reason)), has_arguments_(true) {}
    /// The same error, its text naming the file it came from ("... (in 'a.csv')"); Python
    /// sees the five arguments and the file as a note.
    UnicodeDecodeError(const UnicodeDecodeError& error, const std::string& file)
        : ValueError(error.message() + " (in '" + file + "')", error.cause()), encoding_(error.encoding_),
          object_(error.object_), start_(error.start_), end_(error.end_), reason_(error.reason_),
          has_arguments_(error.has_arguments_), file_(file) {}
    ErrorKind kind() const noexcept override { return ErrorKind::UnicodeDecodeError; }

    bool has_arguments() const noexcept { return has_arguments_; }
    const std::string& file() const noexcept { return file_; }
    const std::string& encoding() const noexcept { return encoding_; }
    const std::string& object() const noexcept { return object_; }
    size_t start() const noexcept { return start_; }
    size_t end() const noexcept { return end_; }
    const std::string& reason() const noexcept { return reason_; }

    /// Python's `str()` of the error.
    static std::string python_text(const std::string& encoding, const std::string& object, size_t start,
                                   size_t end, const std::string& reason) {
        static const char* hex = "0123456789abcdef";
        if (start < object.size() && end == start + 1) {
            const auto byte = static_cast<unsigned char>(object[start]);
            return "'" + encoding + "' codec can't decode byte 0x" + hex[byte >> 4] + hex[byte & 15] +
                   " in position " + std::to_string(start) + ": " + reason;
        }
        return "'" + encoding + "' codec can't decode bytes in position " + std::to_string(start) + "-" +
               std::to_string(end - 1) + ": " + reason;
    }

private:
    std::string encoding_;
    std::string object_;
    size_t start_ = 0;
    size_t end_ = 0;
    std::string reason_;
    bool has_arguments_ = false;
    std::string file_;
};

/// Raises again, inside a handler of errors a stage tolerates (a fallback, a skipped element,
/// a logged warning), an exhausted memory: that is an error of the document being read
/// (MemoryError in Python), never one to carry on from with less.
inline void rethrow_if_out_of_memory() {
    try {
        throw;
    } catch (const std::bad_alloc&) {
        throw;
    } catch (...) {
    }
}

}  // namespace qavo::support
