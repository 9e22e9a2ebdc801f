// Whole-stream loading for MuPDF with a faster inflater. MuPDF loads font programs (and a few
// other streams it needs whole) through pdf_load_stream, which inflates them through zlib in
// small steps; a document's embedded fonts are often megabytes, and inflating them took most
// of the time of loading its fonts. The link redirects the calls to this function: a stream
// whose only filter is FlateDecode, without parameters, is read raw and inflated at once by
// libdeflate; anything else, or data libdeflate does not accept whole (damaged, truncated,
// a wrong checksum), goes through MuPDF's own loading, so that what MuPDF makes of such data
// (and the warnings it gives) stay as they were. Content streams, which MuPDF's interpreter
// reads through zlib in small steps, are inflated the same way when they are only deflated
// and not too large, and read from memory. Deflated data read through MuPDF's filter (the
// pictures, above all) are inflated at once when the whole of them is in the bytes the source
// already holds.

#ifdef QAVO_WRAP_PDF_LOAD_STREAM

#include <libdeflate.h>
#include <mupdf/fitz.h>
#include <mupdf/pdf.h>

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <new>

#include "support/system/per_thread.hpp"

#include "qavo_vodoziv/loader/pdf/detail/redirected.hpp"

namespace {

// Inflated sizes tried at most before MuPDF's own reading takes over (it bounds nothing
// itself, but a stream this large is no font).
constexpr size_t kMostInflated = size_t{256} << 20;
constexpr size_t kLeastGuess = size_t{64} << 10;

struct DecompressorOwner {
    libdeflate_decompressor* d = libdeflate_alloc_decompressor();
    ~DecompressorOwner() {
        if (d != nullptr) libdeflate_free_decompressor(d);
    }
};

libdeflate_decompressor* thread_decompressor() {
    static qavo::support::PerThread<DecompressorOwner> owners;
    try {
        return owners.get().d;
    } catch (const std::bad_alloc&) {
        return nullptr;  // MuPDF's own way reads the stream
    }
}

// True when `dict` asks for FlateDecode alone, without parameters (read as MuPDF reads them,
// abbreviated keys included).
bool plain_flate(fz_context* ctx, pdf_obj* dict) {
    pdf_obj* filter = pdf_dict_geta(ctx, dict, PDF_NAME(Filter), PDF_NAME(F));
    if (pdf_is_array(ctx, filter)) {
        if (pdf_array_len(ctx, filter) != 1) return false;
        filter = pdf_array_get(ctx, filter, 0);
    }
    if (!pdf_name_eq(ctx, filter, PDF_NAME(FlateDecode))) return false;
    pdf_obj* params = pdf_dict_geta(ctx, dict, PDF_NAME(DecodeParms), PDF_NAME(DP));
    if (pdf_is_array(ctx, params)) params = pdf_array_len(ctx, params) == 1 ? pdf_array_get(ctx, params, 0) : params;
    return params == nullptr || pdf_is_null(ctx, params) || (pdf_is_dict(ctx, params) && pdf_dict_len(ctx, params) == 0);
}

// The most MuPDF's own reading inflates before it stops with "compression bomb detected": 200
// times its guess of the inflated size (three times the declared length), at least 100 MiB;
// no bound when the stream declares no length. Zero for no bound.
size_t bomb_bound(fz_context* ctx, pdf_obj* dict) {
    const int declared = pdf_dict_get_int(ctx, dict, PDF_NAME(Length));
    if (declared <= 0) return 0;
    const size_t guess = static_cast<size_t>(declared) * 3;
    return std::max(guess * 200, size_t{100} << 20);
}

// Content streams held whole at most: past this they are read in steps, as MuPDF reads them.
constexpr size_t kMostContents = size_t{32} << 20;

// The inflated size to try first: what a font's own lengths say, else a few times the raw size.
size_t first_guess(fz_context* ctx, pdf_obj* dict, size_t raw) {
    int64_t declared = 0;
    for (pdf_obj* key : {PDF_NAME(Length1), PDF_NAME(Length2), PDF_NAME(Length3)}) {
        const int64_t v = pdf_dict_get_int(ctx, dict, key);
        if (v > 0) declared += v;
    }
    size_t guess = raw * 4;
    if (declared > 0 && static_cast<uint64_t>(declared) < kMostInflated) guess = static_cast<size_t>(declared);
    return guess < kLeastGuess ? kLeastGuess : guess;
}

// The zlib data [in, in + len) inflated by libdeflate into a buffer of `capacity` bytes, twice
// as many each time that is too few, up to `most`; nullptr (nothing thrown) when libdeflate
// does not accept the data, it inflates to more than `bound` (0: no bound), or there is no
// memory. With `took`, the data may be followed by more, and the bytes it took are set.
fz_buffer* inflate_whole(fz_context* ctx, const unsigned char* in, size_t len, size_t capacity, size_t most,
                         size_t bound, size_t* took) {
    libdeflate_decompressor* inflater = thread_decompressor();
    if (inflater == nullptr) return nullptr;
    for (; capacity <= most; capacity *= 2) {
        auto* data = static_cast<unsigned char*>(fz_malloc_no_throw(ctx, capacity));
        if (data == nullptr) return nullptr;
        size_t got = 0;
        libdeflate_result r = libdeflate_zlib_decompress_ex(inflater, in, len, data, capacity, took, &got);
        if (r == LIBDEFLATE_SUCCESS && bound != 0 && got > bound) r = LIBDEFLATE_BAD_DATA;  // MuPDF refuses it
        if (r != LIBDEFLATE_SUCCESS) {
            fz_free(ctx, data);
            if (r != LIBDEFLATE_INSUFFICIENT_SPACE || (bound != 0 && capacity > bound)) return nullptr;
            continue;
        }
        auto* fitted = static_cast<unsigned char*>(fz_realloc_no_throw(ctx, data, std::max<size_t>(got, 1)));
        unsigned char* const kept = fitted != nullptr ? fitted : data;
        fz_buffer* out = nullptr;
        fz_try(ctx) { out = fz_new_buffer_from_data(ctx, kept, got); }
        fz_catch(ctx) {
            fz_free(ctx, kept);
            return nullptr;
        }
        return out;
    }
    return nullptr;
}

// The stream inflated by libdeflate, or nullptr when the fast way does not apply or does not
// accept the data (nothing is thrown: MuPDF's own way then decides).
fz_buffer* load_inflated(fz_context* ctx, pdf_obj* ref, size_t most = kMostInflated) {
    fz_buffer* volatile raw = nullptr;
    fz_buffer* volatile out = nullptr;
    fz_try(ctx) {
        pdf_document* doc = pdf_get_indirect_document(ctx, ref);
        const int num = pdf_to_num(ctx, ref);
        if (doc != nullptr && num > 0 && num < pdf_xref_len(ctx, doc) && pdf_is_stream(ctx, ref) &&
            pdf_get_xref_entry(ctx, doc, num)->stm_buf == nullptr && plain_flate(ctx, ref)) {
            raw = pdf_load_raw_stream_number(ctx, doc, num);
            unsigned char* data = nullptr;
            const size_t raw_len = fz_buffer_storage(ctx, raw, &data);
            out = inflate_whole(ctx, data, raw_len, std::min(first_guess(ctx, ref, raw_len), most), most,
                                bomb_bound(ctx, ref), nullptr);
        }
    }
    fz_always(ctx) { fz_drop_buffer(ctx, raw); }
    fz_catch(ctx) {
        fz_drop_buffer(ctx, out);
        return nullptr;
    }
    return out;
}

// A content stream held whole in memory once libdeflate inflated it, or nullptr.
fz_stream* open_inflated(fz_context* ctx, pdf_obj* obj) {
    fz_buffer* buf = load_inflated(ctx, obj, kMostContents);
    if (buf == nullptr) return nullptr;
    fz_stream* stm = nullptr;
    fz_try(ctx) { stm = fz_open_buffer(ctx, buf); }
    fz_always(ctx) { fz_drop_buffer(ctx, buf); }
    fz_catch(ctx) { fz_rethrow(ctx); }
    return stm;
}

// Inflated sizes tried at most for data held in memory; larger data (or a bomb) goes through
// MuPDF's filter, which inflates only as much as its reader asks for.
constexpr size_t kMostHeldInflated = size_t{64} << 20;

// The zlib data at the start of the bytes `chain` holds, inflated by libdeflate, the bytes it
// took passed over; nullptr (nothing passed over) when they do not hold all of a sound stream.
fz_buffer* inflate_held(fz_context* ctx, fz_stream* chain) {
    const size_t held = static_cast<size_t>(chain->wp - chain->rp);
    if (held < 8) return nullptr;
    size_t took = 0;
    fz_buffer* out = inflate_whole(ctx, chain->rp, held, std::max(held * 8, kLeastGuess), kMostHeldInflated, 0, &took);
    if (out != nullptr) chain->rp += took;
    return out;
}

}  // namespace

// MuPDF's inflating filter, which reads its source up to the end of the zlib data: when the
// bytes the source holds already contain all of that data, sound, they are inflated at once
// and read from memory, and the source is left just past them, where the filter leaves it
// once read to its end. Otherwise (raw deflate, data still to come from the source, damaged
// data) the filter is MuPDF's.
extern "C" fz_stream* __wrap_fz_open_flated(fz_context* ctx, fz_stream* chain, int window_bits) {
    if (window_bits == 15 && chain != nullptr)
        if (fz_buffer* buf = inflate_held(ctx, chain)) {
            fz_stream* stm = nullptr;
            fz_try(ctx) { stm = fz_open_buffer(ctx, buf); }
            fz_always(ctx) { fz_drop_buffer(ctx, buf); }
            fz_catch(ctx) { fz_rethrow(ctx); }
            return stm;
        }
    return __real_fz_open_flated(ctx, chain, window_bits);
}

extern "C" fz_buffer* __wrap_pdf_load_stream(fz_context* ctx, pdf_obj* ref) {
    if (fz_buffer* buf = load_inflated(ctx, ref)) return buf;
    return __real_pdf_load_stream(ctx, ref);
}

// Content streams (of pages, forms, patterns and glyphs) as MuPDF opens them, a part that is
// only deflated being inflated at once: an array of parts is read as one stream with a space
// between parts, and a part that cannot be opened is left out with a warning.
extern "C" fz_stream* __wrap_pdf_open_contents_stream(fz_context* ctx, pdf_document* doc, pdf_obj* obj) {
    if (pdf_is_array(ctx, obj)) {
        const int n = pdf_array_len(ctx, obj);
        fz_stream* stm = fz_open_concat(ctx, n, 1);
        for (int i = 0; i < n; ++i) {
            pdf_obj* part = pdf_array_get(ctx, obj, i);
            fz_try(ctx) {
                fz_stream* read = open_inflated(ctx, part);
                fz_concat_push_drop(ctx, stm, read != nullptr ? read : pdf_open_stream(ctx, part));
            }
            fz_catch(ctx) {
                if (fz_caught(ctx) == FZ_ERROR_TRYLATER) {
                    fz_drop_stream(ctx, stm);
                    fz_rethrow(ctx);
                }
                fz_warn(ctx, "cannot load content stream part %d/%d", i + 1, n);
            }
        }
        return stm;
    }
    if (pdf_is_stream(ctx, obj))
        if (fz_stream* read = open_inflated(ctx, obj)) return read;
    return __real_pdf_open_contents_stream(ctx, doc, obj);
}

#endif  // QAVO_WRAP_PDF_LOAD_STREAM
