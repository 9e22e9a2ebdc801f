// Opening PDF documents from a file or from memory, with clear errors for empty, damaged,
// foreign and encrypted files; files of ordinary size are read whole first.
#include "qavo_vodoziv/loader/pdf/detail/mupdf_document.hpp"

#include <cstdint>
#include <string>

#include "qavo_vodoziv/loader/pdf/detail/mupdf_call.hpp"
#include "support/core/errors.hpp"
#include "support/system/fs.hpp"

namespace qavo_vodoziv::loader::pdf::detail {

namespace {

DocumentHandle finish_open(fz_context* ctx, fz_document* raw, const std::string& name, bool allow_locked = false) {
    DocumentHandle doc(ctx, raw);
    int needs = 0;
    try {
        needs = call(ctx, [&] { return fz_needs_password(ctx, doc.get()); });
        if (needs) needs = !call(ctx, [&] { return fz_authenticate_password(ctx, doc.get(), ""); });
    } catch (const MuPdfError& e) {
        throw PdfOpenError("Cannot open '" + name + "': the file is damaged (" + e.reason() + ")");
    }
    if (needs && !allow_locked)
        throw PdfOpenError("Cannot open '" + name +
                           "': the PDF is encrypted and needs a password");
    try {
        call(ctx, [&] { return fz_count_pages(ctx, doc.get()); });
    } catch (const MuPdfError& e) {
        throw PdfOpenError("Cannot open '" + name + "': the file is damaged (" + e.reason() + ")");
    }
    return doc;
}

// The open file whole, in a buffer sized up front (one byte more, so the end is met
// without growing); nullptr when it cannot be had, and the caller reads through MuPDF.
fz_buffer* read_file_at_once(fz_context* ctx, qavo::support::fs::InputFile& in) {
    const std::uint64_t size = in.size();
    fz_buffer* buf = nullptr;
    try {
        buf = call(ctx, [&] { return fz_new_buffer(ctx, static_cast<size_t>(size) + 1); });
    } catch (const MuPdfError&) {
        return nullptr;
    }
    size_t got = 0;
    try {
        got = in.read_into(buf->data, static_cast<size_t>(size) + 1);
    } catch (const qavo::support::OSError&) {
        fz_drop_buffer(ctx, buf);
        throw;
    }
    if (got != size) {  // it has changed meanwhile
        fz_drop_buffer(ctx, buf);
        return nullptr;
    }
    buf->len = static_cast<size_t>(size);
    return buf;
}

// A stream over `buf`, which it takes over.
fz_stream* open_buffer_stream(fz_context* ctx, fz_buffer* buf) {
    fz_stream* volatile stm = nullptr;
    fz_try(ctx) { stm = fz_open_buffer(ctx, buf); }
    fz_always(ctx) { fz_drop_buffer(ctx, buf); }
    fz_catch(ctx) { fz_rethrow(ctx); }
    return stm;
}

/// Opens `stm` as a PDF whatever the file's extension (the loaders check extensions
/// themselves); the stream is dropped either way, since the document keeps its own reference.
/// Throws through MuPDF's error handling: call it inside call().
fz_document* open_pdf_stream(fz_context* ctx, fz_stream* stm) {
    fz_document* volatile d = nullptr;
    fz_try(ctx) { d = fz_open_document_with_stream(ctx, "application/pdf", stm); }
    fz_always(ctx) { fz_drop_stream(ctx, stm); }
    fz_catch(ctx) { fz_rethrow(ctx); }
    return d;
}

}  // namespace

// Larger files are read through a file stream, to keep memory low.
constexpr std::uintmax_t kReadWholeFileLimit = 64u << 20;

DocumentHandle open_document(fz_context* ctx, const std::string& path) {
    // Only a regular file, checked on the open descriptor: a FIFO or a device named .pdf
    // would block or stream forever. Missing, unreadable and folder paths get the system's
    // own error.
    qavo::support::fs::InputFile in(path);
    const std::uintmax_t size = in.size();
    if (size == 0) throw PdfOpenError("Cannot open empty file: '" + path + "'");
    fz_document* raw = nullptr;
    // Files of ordinary size are read whole: the parser seeks between objects, and each
    // seek of a file stream costs a system call and a refill.
    const bool whole = size <= kReadWholeFileLimit;
    fz_buffer* const read = whole ? read_file_at_once(ctx, in) : nullptr;
    const std::string reopen = in.reopen_path();
    try {
        raw = call(ctx, [&] {
            return open_pdf_stream(ctx, read != nullptr ? open_buffer_stream(ctx, read) : fz_open_file(ctx, reopen.c_str()));
        });
    } catch (const MuPdfError& e) {
        throw PdfOpenError("Cannot open '" + path + "': not a PDF or damaged (" + e.reason() +
                           ")");
    }
    return finish_open(ctx, raw, path);
}

DocumentHandle open_document_from_memory(fz_context* ctx, const std::string& bytes,
                                         const std::string& display_name, bool allow_locked) {
    if (bytes.empty()) throw PdfOpenError("Cannot open empty file: '" + display_name + "'");
    fz_document* raw = nullptr;
    try {
        raw = call(ctx, [&] {
            return open_pdf_stream(ctx, fz_open_memory(ctx, reinterpret_cast<const unsigned char*>(bytes.data()),
                                                       bytes.size()));
        });
    } catch (const MuPdfError& e) {
        throw PdfOpenError("Cannot open '" + display_name + "': not a PDF or damaged (" +
                           e.reason() + ")");
    }
    return finish_open(ctx, raw, display_name, allow_locked);
}

}  // namespace qavo_vodoziv::loader::pdf::detail
