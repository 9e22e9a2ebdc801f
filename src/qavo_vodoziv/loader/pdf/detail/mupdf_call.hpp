// Calling MuPDF from C++: its errors as exceptions of ours, and a wrapper that runs MuPDF
// calls inside fz_try so that no C++ frame is unwound across its longjmp.
#pragma once

#include <mupdf/fitz.h>

#include <exception>
#include <string>
#include <type_traits>

#include "support/core/errors.hpp"

namespace qavo_vodoziv::loader::pdf::detail {

/// A PDF that cannot be read: empty, damaged beyond repair, not a PDF, or encrypted.
/// Raised to Python as ValueError; the text names the file and the reason.
class PdfOpenError : public qavo::support::ValueError {
public:
    using ValueError::ValueError;
};

/// A failure inside MuPDF while reading an opened document (raised as RuntimeError). Its
/// text is MuPDF's reason, followed by the file of the load when there is one.
class MuPdfError : public qavo::support::RuntimeError {
public:
    using RuntimeError::RuntimeError;
    /// "`reason` (in '`source`')", or `reason` alone for an empty `source`.
    MuPdfError(const std::string& reason, const std::string& source)
        : RuntimeError(source.empty() ? reason : reason + " (in '" + source + "')"), reason_(reason) {}
    /// The text without the file, for messages that name the file themselves.
    const std::string& reason() const noexcept { return reason_.empty() ? message() : reason_; }

private:
    std::string reason_;
};

/// Throws MuPdfError with the message MuPDF caught last in `ctx`, naming the file of the
/// load `ctx` belongs to, or std::bad_alloc when that error is memory MuPDF could not have, or
/// PdfLimitError when a limit noted in the load's context caused it (call only from fz_catch).
[[noreturn]] void throw_caught(fz_context* ctx);

/// The message MuPDF caught last in `ctx` ("unknown MuPDF error" when it gave none).
std::string caught_text(fz_context* ctx);

/// Runs `fn` (which calls MuPDF functions) inside fz_try. A MuPDF error becomes MuPdfError;
/// a C++ exception thrown by `fn` is caught inside the try block and rethrown after it, so
/// nothing C++ unwinds across MuPDF's longjmp. `fn` must not hold objects with destructors
/// across a MuPDF call (a MuPDF error longjmps over its frame): call MuPDF, return its result.
template <class Fn>
auto call(fz_context* ctx, Fn&& fn) -> decltype(fn()) {
    using R = decltype(fn());
    std::exception_ptr pending;
    if constexpr (std::is_void_v<R>) {
        fz_try(ctx) {
            try {
                fn();
            } catch (...) {
                pending = std::current_exception();
            }
        }
        fz_catch(ctx) { throw_caught(ctx); }
        if (pending) std::rethrow_exception(pending);
    } else {
        static_assert(std::is_trivially_copyable_v<R>, "MuPDF calls return plain values");
        // Written through a volatile pointer so the value lives in memory across setjmp.
        R result{};
        R* volatile slot = &result;
        fz_try(ctx) {
            try {
                *slot = fn();
            } catch (...) {
                pending = std::current_exception();
            }
        }
        fz_catch(ctx) { throw_caught(ctx); }
        if (pending) std::rethrow_exception(pending);
        return result;
    }
}

}  // namespace qavo_vodoziv::loader::pdf::detail
