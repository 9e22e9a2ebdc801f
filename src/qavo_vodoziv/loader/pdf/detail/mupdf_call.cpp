// MuPDF's caught errors turned into ours: memory it could not have as std::bad_alloc, anything
// else as MuPdfError naming the file of the load.
#include "qavo_vodoziv/loader/pdf/detail/mupdf_call.hpp"

#include <new>
#include <string_view>

#include "qavo_vodoziv/loader/pdf/detail/mupdf_context.hpp"

namespace qavo_vodoziv::loader::pdf::detail {

std::string caught_text(fz_context* ctx) {
    const char* msg = fz_caught_message(ctx);
    return msg && *msg ? std::string(msg) : std::string("unknown MuPDF error");
}

void throw_caught(fz_context* ctx) {
    // A limit noted from inside MuPDF is the cause of the error it then raised.
    if (auto* owner = static_cast<Context*>(fz_user_context(ctx))) owner->raise_noted_limit();
    // Memory that MuPDF, or FreeType beneath it, could not have is the reader's out-of-memory
    // failure (MemoryError naming the file and page), not a fault of the document.
    const std::string text = caught_text(ctx);
    constexpr std::string_view kFreeTypeOutOfMemory = ": out of memory";
    if (fz_caught(ctx) == FZ_ERROR_MEMORY || std::string_view(text).ends_with(kFreeTypeOutOfMemory))
        throw std::bad_alloc();
    throw MuPdfError("MuPDF error: " + text, options_of(ctx).source);
}

}  // namespace qavo_vodoziv::loader::pdf::detail
