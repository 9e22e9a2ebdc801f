// Exception hierarchy mirroring the Python error types that callers see.
#pragma once

#include <exception>
#include <stdexcept>
#include <string>

namespace qavo::support {

/// Base of every error the library raises. `python_type` names the Python exception the
/// binding raises for it ("ValueError", or "module.path:ClassName" for the library's own
/// exception classes); `message` is the text exactly as callers read it.
class Error : public std::exception {
public:
    explicit Error(std::string message, std::exception_ptr cause = nullptr)
        : message_(std::move(message)), cause_(std::move(cause)) {}
    const char* what() const noexcept override { return message_.c_str(); }
    const std::string& message() const noexcept { return message_; }
    const std::exception_ptr& cause() const noexcept { return cause_; }
    virtual const char* python_type() const noexcept { return "RuntimeError"; }

private:
    std::string message_;
    std::exception_ptr cause_;
};

#define QAVO_DEFINE_ERROR(Name, Base, PyType)                               \
    class Name : public Base {                                              \
    public:                                                                 \
        using Base::Base;                                                   \
        const char* python_type() const noexcept override { return PyType; } \
    }

QAVO_DEFINE_ERROR(RuntimeError, Error, "RuntimeError");
QAVO_DEFINE_ERROR(ValueError, Error, "ValueError");
/// Raised where a record's fields fail validation (the Python side maps it to ValueError).
QAVO_DEFINE_ERROR(ValidationError, ValueError, "qavo_vodoziv._errors:ValidationError");
QAVO_DEFINE_ERROR(TypeError, Error, "TypeError");
QAVO_DEFINE_ERROR(AttributeError, Error, "AttributeError");
QAVO_DEFINE_ERROR(NotImplementedError, Error, "NotImplementedError");
QAVO_DEFINE_ERROR(ImportError, Error, "ImportError");
QAVO_DEFINE_ERROR(OSError, Error, "OSError");
QAVO_DEFINE_ERROR(FileNotFoundError, OSError, "FileNotFoundError");
QAVO_DEFINE_ERROR(PermissionError, OSError, "PermissionError");
QAVO_DEFINE_ERROR(TimeoutError, OSError, "TimeoutError");
QAVO_DEFINE_ERROR(ConnectionError, OSError, "ConnectionError");
QAVO_DEFINE_ERROR(IndexError, Error, "IndexError");
QAVO_DEFINE_ERROR(OverflowError, Error, "OverflowError");
QAVO_DEFINE_ERROR(IsADirectoryError, OSError, "IsADirectoryError");

/// Python's KeyError shows its argument as a repr: str(KeyError('text')) is "'text'".
/// `message` holds the bare key; the binding raises KeyError(key).
QAVO_DEFINE_ERROR(KeyError, Error, "KeyError");

/// Json text that cannot be decoded (Python's json.JSONDecodeError, a ValueError).
QAVO_DEFINE_ERROR(JSONDecodeError, ValueError, "json:JSONDecodeError");

/// Text that is not valid UTF-8 (Python's UnicodeDecodeError, a ValueError).
QAVO_DEFINE_ERROR(UnicodeDecodeError, ValueError, "UnicodeDecodeError");

}  // namespace qavo::support
