// Characters of a font's glyphs for MuPDF's font loading. MuPDF maps a font's ToUnicode CMap
// onto glyphs by looking up every code of the font's encoding, one at a time: 65,536 binary
// searches for each composite font with an Identity encoding, however few codes the CMap
// maps. The link redirects the loading here: the same lookups and the same entries in the
// same order are made, but only for the codes the CMap (and the CMaps it uses) covers at all.

#ifdef QAVO_WRAP_TO_UNICODE

#include <mupdf/fitz.h>
#include <mupdf/pdf.h>

#include <cstdlib>

#include "qavo_vodoziv/loader/pdf/detail/redirected.hpp"

namespace {

// CMaps used through `usecmap` followed at most (past this, MuPDF's own mapping is used).
constexpr int kMostUsed = 16;

struct Span {
    unsigned int low, high;
};

// Code spans of `cmap` and the CMaps it uses; false when the chain is longer than kMostUsed.
[[gnu::noinline]] bool count_spans(const pdf_cmap* cmap, size_t& n) {
    for (int depth = 0; cmap != nullptr; cmap = cmap->usecmap, ++depth) {
        if (depth > kMostUsed) return false;
        n += static_cast<size_t>(cmap->rlen) + static_cast<size_t>(cmap->xlen) + static_cast<size_t>(cmap->mlen);
    }
    return true;
}

[[gnu::noinline]] size_t fill_spans(const pdf_cmap* cmap, Span* out) {
    size_t n = 0;
    for (; cmap != nullptr; cmap = cmap->usecmap) {
        for (int i = 0; i < cmap->rlen; ++i) out[n++] = {cmap->ranges[i].low, cmap->ranges[i].high};
        for (int i = 0; i < cmap->xlen; ++i) out[n++] = {cmap->xranges[i].low, cmap->xranges[i].high};
        for (int i = 0; i < cmap->mlen; ++i) out[n++] = {cmap->mranges[i].low, cmap->mranges[i].low};
    }
    return n;
}

int by_low(const void* a, const void* b) {
    const auto* x = static_cast<const Span*>(a);
    const auto* y = static_cast<const Span*>(b);
    return x->low < y->low ? -1 : x->low > y->low ? 1 : 0;
}

// Sorted, overlapping and touching spans joined; the new count.
size_t merge_spans(Span* s, size_t n) {
    if (n == 0) return 0;
    std::qsort(s, n, sizeof *s, by_low);
    size_t m = 0;
    for (size_t i = 1; i < n; ++i) {
        if (s[i].low <= s[m].high || (s[m].high != 0xFFFFFFFFu && s[i].low == s[m].high + 1)) {
            if (s[i].high > s[m].high) s[m].high = s[i].high;
        } else {
            s[++m] = s[i];
        }
    }
    return m + 1;
}

struct Covered {
    const Span* spans;
    size_t count;
};

// MuPDF's mapping of the codes cpt..cpt+n (glyphs gid..gid+n), for the covered codes only.
void remap_range(fz_context* ctx, pdf_cmap* ucs_from_gid, unsigned int cpt, unsigned int gid, unsigned int n,
                 pdf_cmap* ucs_from_cpt, const Covered& covered) {
    const unsigned int last = cpt + n;
    int ucsbuf[8];
    for (size_t s = 0; s < covered.count; ++s) {
        const Span& span = covered.spans[s];
        if (span.high < cpt) continue;
        if (span.low > last) break;
        const unsigned int from = span.low > cpt ? span.low : cpt;
        const unsigned int to = span.high < last ? span.high : last;
        for (unsigned int c = from;; ++c) {
            const unsigned int k = c - cpt;
            const int ucslen = pdf_lookup_cmap_full(ucs_from_cpt, c, ucsbuf);
            if (ucslen == 1)
                pdf_map_range_to_range(ctx, ucs_from_gid, gid + k, gid + k, ucsbuf[0]);
            else if (ucslen > 1)
                pdf_map_one_to_many(ctx, ucs_from_gid, gid + k, ucsbuf, static_cast<size_t>(ucslen));
            if (c == to) break;
        }
    }
}

// True when every range of the encoding (and the CMaps it uses) runs upward, as the fast
// mapping needs.
[[gnu::noinline]] bool ranges_upward(const pdf_cmap* cmap) {
    for (int depth = 0; cmap != nullptr; cmap = cmap->usecmap, ++depth) {
        if (depth > kMostUsed) return false;
        for (int i = 0; i < cmap->rlen; ++i)
            if (cmap->ranges[i].high < cmap->ranges[i].low) return false;
        for (int i = 0; i < cmap->xlen; ++i)
            if (cmap->xranges[i].high < cmap->xranges[i].low) return false;
    }
    return true;
}

pdf_cmap* remap_cmap(fz_context* ctx, pdf_cmap* gid_from_cpt, pdf_cmap* ucs_from_cpt, const Covered& covered) {
    pdf_cmap* ucs_from_gid = pdf_new_cmap(ctx);
    fz_try(ctx) {
        if (gid_from_cpt->usecmap) ucs_from_gid->usecmap = remap_cmap(ctx, gid_from_cpt->usecmap, ucs_from_cpt, covered);
        for (int i = 0; i < gid_from_cpt->codespace_len; ++i)
            pdf_add_codespace(ctx, ucs_from_gid, gid_from_cpt->codespace[i].low, gid_from_cpt->codespace[i].high,
                              static_cast<size_t>(gid_from_cpt->codespace[i].n));
        for (int i = 0; i < gid_from_cpt->rlen; ++i) {
            const pdf_range& r = gid_from_cpt->ranges[i];
            remap_range(ctx, ucs_from_gid, r.low, r.out, static_cast<unsigned int>(r.high - r.low), ucs_from_cpt, covered);
        }
        for (int i = 0; i < gid_from_cpt->xlen; ++i) {
            const pdf_xrange& r = gid_from_cpt->xranges[i];
            remap_range(ctx, ucs_from_gid, r.low, r.out, r.high - r.low, ucs_from_cpt, covered);
        }
        pdf_sort_cmap(ctx, ucs_from_gid);
    }
    fz_catch(ctx) {
        pdf_drop_cmap(ctx, ucs_from_gid);
        fz_rethrow(ctx);
    }
    return ucs_from_gid;
}

// The ToUnicode mapping of `font` from `ucs_from_cpt`, as MuPDF makes it; false (nothing
// done) where the fast way does not apply.
bool map_to_unicode(fz_context* ctx, pdf_font_desc* font, pdf_cmap* ucs_from_cpt) {
    size_t n = 0;
    if (font->encoding == nullptr || !count_spans(ucs_from_cpt, n) || !ranges_upward(font->encoding)) return false;
    Span* spans = n > 0 ? static_cast<Span*>(fz_malloc(ctx, n * sizeof(Span))) : nullptr;
    fz_try(ctx) {
        const Covered covered{spans, merge_spans(spans, fill_spans(ucs_from_cpt, spans))};
        font->to_unicode = remap_cmap(ctx, font->encoding, ucs_from_cpt, covered);
    }
    fz_always(ctx) { fz_free(ctx, spans); }
    fz_catch(ctx) { fz_rethrow(ctx); }
    font->size += pdf_cmap_size(ctx, font->to_unicode);
    return true;
}

}  // namespace

extern "C" void __wrap_pdf_load_to_unicode(fz_context* ctx, pdf_document* doc, pdf_font_desc* font,
                                           const char** strings, char* collection, pdf_obj* cmapstm) {
    const bool stream = pdf_is_stream(ctx, cmapstm);
    if (!stream && !pdf_is_name(ctx, cmapstm)) return __real_pdf_load_to_unicode(ctx, doc, font, strings, collection, cmapstm);
    pdf_cmap* ucs_from_cpt = stream ? pdf_load_embedded_cmap(ctx, doc, cmapstm)
                                    : pdf_load_system_cmap(ctx, pdf_to_name(ctx, cmapstm));
    bool mapped = false;
    fz_try(ctx) { mapped = map_to_unicode(ctx, font, ucs_from_cpt); }
    fz_always(ctx) { pdf_drop_cmap(ctx, ucs_from_cpt); }
    fz_catch(ctx) { fz_rethrow(ctx); }
    // The rest (a simple font's characters by glyph name) as MuPDF does it; the whole of it
    // where the fast way did not apply.
    if (mapped)
        __real_pdf_load_to_unicode(ctx, doc, font, strings, nullptr, nullptr);
    else
        __real_pdf_load_to_unicode(ctx, doc, font, strings, collection, cmapstm);
}

#endif  // QAVO_WRAP_TO_UNICODE
