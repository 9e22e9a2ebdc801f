// Page, image and link helpers of the MuPDF-based loaders (see pymupdf_utils.hpp).
#include "qavo_vodoziv/loader/pdf/pymupdf_utils.hpp"

#include <algorithm>
#include <cfloat>
#include <cmath>
#include <cstring>
#include <string_view>

#include "platform/qavo_core/logger.hpp"
#include "platform/qavo_core/schema.hpp"
#include "qavo_vodoziv/loader/pdf/detail/draw_budget.hpp"
#include "qavo_vodoziv/loader/pdf/detail/fax_pixels.hpp"
#include "qavo_vodoziv/loader/pdf/detail/mupdf.hpp"
#include "qavo_vodoziv/loader/pdf/detail/rects.hpp"
#include "support/ids/ids.hpp"
#include "support/json/pyfmt.hpp"
#include "support/text/text.hpp"

namespace qavo_vodoziv::loader::pdf {

using detail::call;
namespace qc = qavo::platform::qavo_core;

namespace {

Rect to_rect(fz_rect r) { return {r.x0, r.y0, r.x1, r.y1}; }

long long round_even(double v) { return qavo::support::pyfmt::round_half_even(v); }

// --- text dictionary ---------------------------------------------------------------

float font_ascender(fz_context* ctx, fz_font* font) { return fz_font_ascender(ctx, font); }
float font_descender(fz_context* ctx, fz_font* font) { return fz_font_descender(ctx, font); }

const char* font_name(fz_context* ctx, fz_font* font) {
    const char* name = fz_font_name(ctx, font);
    const char* plus = std::strchr(name, '+');
    if (plus == nullptr || plus - name != 6) return name;
    return plus + 1;
}

int hex_digit(unsigned char c) {
    if (c >= '0' && c <= '9') return c - '0';
    if (c >= 'a' && c <= 'f') return c - 'a' + 10;
    if (c >= 'A' && c <= 'F') return c - 'A' + 10;
    return -1;
}

// A font's name as the text dictionary shows it: each byte of the name one character (its
// Latin-1 reading, so that no name is lost whatever its encoding), but for a backslash and
// 'u' and four hex digits, or 'U' and eight, which spell the character they name. An escape
// cut short, past U+10FFFF or naming a lone surrogate becomes U+FFFD; a backslash before any
// other byte is kept with that byte.
std::string shown_font_name(std::string_view name) {
    if (std::all_of(name.begin(), name.end(), [](char c) { return c != '\\' && static_cast<unsigned char>(c) < 0x80; }))
        return std::string(name);
    std::string out;
    out.reserve(name.size());
    size_t i = 0;
    while (i < name.size()) {
        const auto c = static_cast<unsigned char>(name[i]);
        if (c != '\\') {
            qavo::support::text::append_utf8(out, c);
            ++i;
            continue;
        }
        if (i + 1 >= name.size() || (name[i + 1] != 'u' && name[i + 1] != 'U')) {
            out += '\\';
            if (i + 1 < name.size()) qavo::support::text::append_utf8(out, static_cast<unsigned char>(name[i + 1]));
            i += 2;
            continue;
        }
        int count = name[i + 1] == 'u' ? 4 : 8;
        size_t at = i + 2;
        char32_t code = 0;
        for (; count > 0 && at < name.size(); --count, ++at) {
            const int d = hex_digit(static_cast<unsigned char>(name[at]));
            if (d < 0) break;
            code = code << 4 | static_cast<char32_t>(d);
        }
        const bool whole = count == 0 && code <= 0x10FFFF && (code < 0xD800 || code > 0xDFFF);
        qavo::support::text::append_utf8(out, whole ? code : U'\uFFFD');
        i = at;
    }
    return out;
}

// What the text dictionary reads of a character's font, read once for a run of characters in
// the same font: a page's characters come in long runs of one font. (The font is held by the
// page's structured text, which outlives this.)
struct FontFacts {
    fz_font* font = nullptr;
    float ascender = 0, descender = 0;
    int style = 0;  // the flags of char_flags the font gives
    const char* name = "";  // as the font names itself: spans break where it changes
    std::string shown;      // as the text dictionary shows it

    const FontFacts& of(fz_context* ctx, fz_font* f) {
        if (f == font) return *this;
        font = f;
        ascender = font_ascender(ctx, f);
        descender = font_descender(ctx, f);
        style = fz_font_is_italic(ctx, f) * 2 + fz_font_is_serif(ctx, f) * 4 + fz_font_is_monospaced(ctx, f) * 8 +
                fz_font_is_bold(ctx, f) * 16;
        name = font_name(ctx, f);
        shown = shown_font_name(name);
        return *this;
    }
};

// A character's quad with the font's ascender and descender made sane, so that fonts with
// tiny or missing metrics still give boxes one font size high.
fz_quad char_quad(fz_context* ctx, const fz_stext_line* line, const fz_stext_char* ch, const FontFacts& facts) {
    if (line->wmode) return ch->quad;
    fz_font* font = ch->font;
    float asc = facts.ascender;
    float dsc = facts.descender;
    const float fsize = ch->size;
    float asc_dsc = asc - dsc + FLT_EPSILON;
    if (asc_dsc >= 1) return ch->quad;
    if (asc < 1e-3f) {
        dsc = -0.1f;
        asc = 0.9f;
        asc_dsc = 1.0f;
    }
    if (asc_dsc < 1) {
        dsc = dsc / asc_dsc;
        asc = asc / asc_dsc;
    }
    asc_dsc = asc - dsc;
    asc = asc * fsize / asc_dsc;
    dsc = dsc * fsize / asc_dsc;

    const float c = line->dir.x, s = line->dir.y;
    fz_matrix trm1 = fz_make_matrix(c, -s, s, c, 0, 0);
    fz_matrix trm2 = fz_make_matrix(c, s, -s, c, 0, 0);
    if (c == -1) {
        trm1.d = 1;
        trm2.d = 1;
    }
    const fz_matrix xlate1 = fz_make_matrix(1, 0, 0, 1, -ch->origin.x, -ch->origin.y);
    const fz_matrix xlate2 = fz_make_matrix(1, 0, 0, 1, ch->origin.x, ch->origin.y);
    fz_quad quad = fz_transform_quad(ch->quad, xlate1);
    quad = fz_transform_quad(quad, trm1);
    if (c == 1 && quad.ul.y > 0) {
        quad.ul.y = asc;
        quad.ur.y = asc;
        quad.ll.y = dsc;
        quad.lr.y = dsc;
    } else {
        quad.ul.y = -asc;
        quad.ur.y = -asc;
        quad.ll.y = -dsc;
        quad.lr.y = -dsc;
    }
    if (quad.ll.x < 0) {
        quad.ll.x = 0;
        quad.ul.x = 0;
    }
    const float cwidth = quad.lr.x - quad.ll.x;
    if (cwidth < FLT_EPSILON) {
        const int glyph = call(ctx, [&] { return fz_encode_character(ctx, font, ch->c); });
        if (glyph) {
            const float fwidth =
                call(ctx, [&] { return fz_advance_glyph(ctx, font, glyph, line->wmode); });
            quad.lr.x = quad.ll.x + fwidth * fsize;
            quad.ur.x = quad.lr.x;
        }
    }
    quad = fz_transform_quad(quad, trm2);
    return fz_transform_quad(quad, xlate2);
}

fz_rect char_bbox(fz_context* ctx, const fz_stext_line* line, const fz_stext_char* ch, const FontFacts& facts) {
    fz_rect r = detail::rect_from_quad(char_quad(ctx, line, ch, facts));
    if (!line->wmode) return r;
    if (r.y1 < r.y0 + ch->size) r.y0 = r.y1 - ch->size;
    return r;
}

int char_flags(const fz_stext_line* line, const fz_stext_char* ch, const FontFacts& facts) {
    int flags = 0;
    if (line->wmode == 0 && line->dir.x == 1 && line->dir.y == 0)
        flags = ch->origin.y < line->first_char->origin.y - ch->size * 0.1f ? 1 : 0;
    return flags + facts.style;
}

void append_rune(std::string& out, int c) {
    if (c >= 0xD800 && c <= 0xDFFF) c = 0xFFFD;  // a lone surrogate has no UTF-8 form
    if (c < 0) c = 0xFFFD;
    char buf[FZ_UTFMAX];
    const int n = fz_runetochar(buf, c);
    out.append(buf, static_cast<size_t>(n));
}

void make_spans(fz_context* ctx, const fz_stext_line* line, fz_rect tp_rect, FontFacts& facts, TextLine& out) {
    fz_rect line_rect = fz_empty_rect;
    fz_rect span_rect = fz_empty_rect;
    TextSpan* span = nullptr;
    float old_size = -1;
    int old_flags = -1;
    int old_color = -1;
    const char* old_font = "";
    // Where the span's text ends when its last character is a high surrogate (written as a
    // replacement character), and that surrogate.
    size_t high_end = std::string::npos;
    int high = 0;
    auto finish = [&] {
        span->bbox = to_rect(span_rect);
        line_rect = detail::union_rect(line_rect, span_rect);
    };
    for (const fz_stext_char* ch = line->first_char; ch; ch = ch->next) {
        facts.of(ctx, ch->font);
        const fz_rect r = char_bbox(ctx, line, ch, facts);
        // a character that sticks out of the page is not part of its text
        if (!detail::contains_rect(tp_rect, r) && !fz_is_infinite_rect(tp_rect)) continue;
        const int flags = char_flags(line, ch, facts);
        const char* font = facts.name;
        if (ch->size != old_size || flags != old_flags || ch->color != old_color ||
            (font != old_font && std::strcmp(font, old_font) != 0)) {
            if (span) finish();
            out.spans.emplace_back();
            span = &out.spans.back();
            float asc = facts.ascender, desc = facts.descender;
            if (asc < 1e-3f) {
                asc = 0.9f;
                desc = -0.1f;
            }
            span->size = ch->size;
            span->flags = flags;
            span->font = facts.shown;
            span->color = static_cast<std::uint32_t>(ch->color) & 0xFFFFFFu;
            span->ascender = asc;
            span->descender = desc;
            span->origin[0] = ch->origin.x;
            span->origin[1] = ch->origin.y;
            old_size = ch->size;
            old_flags = flags;
            old_color = ch->color;
            old_font = font;
            span_rect = r;
            high_end = std::string::npos;
        }
        span_rect = detail::union_rect(span_rect, r);
        if (high_end == span->text.size() && ch->c >= 0xDC00 && ch->c <= 0xDFFF) {
            // A high and a low surrogate (a CMap that maps a glyph to several UTF-16 units)
            // spell one character: it takes the place of the high one's replacement.
            span->text.resize(span->text.size() - 3);
            append_rune(span->text, 0x10000 + ((high - 0xD800) << 10) + (ch->c - 0xDC00));
            high_end = std::string::npos;
        } else {
            append_rune(span->text, ch->c);
            high = ch->c;
            high_end = ch->c >= 0xD800 && ch->c <= 0xDBFF ? span->text.size() : std::string::npos;
        }
    }
    // A line's last span is kept only when its box has an area, as in PyMuPDF's dictionary: a
    // last run of characters of no width (marks standing on the character before them) is left
    // out, and so is its box from the line's.
    if (span && fz_is_empty_rect(span_rect))
        out.spans.pop_back();
    else if (span)
        finish();
    out.bbox = to_rect(line_rect);
}

// The bytes of an image block: the stored file when the engine keeps it in a format image
// readers know (JPEG, JPX, PNG, ...), otherwise a PNG encoding of the decoded pixels.
void make_image_block(fz_context* ctx, const fz_stext_block* block, TextBlock& out, bool defer_pixels) {
    fz_image* image = block->u.i.image;
    fz_compressed_buffer* cbuf = fz_compressed_image_buffer(ctx, image);
    int type = cbuf ? cbuf->params.type : FZ_IMAGE_UNKNOWN;
    if (type < FZ_IMAGE_BMP || type == FZ_IMAGE_JBIG2) type = FZ_IMAGE_UNKNOWN;
    if (cbuf && type != FZ_IMAGE_UNKNOWN) {
        out.image = detail::buffer_bytes(ctx, cbuf->buffer);
        const char* ext = "";
        switch (type) {
            case FZ_IMAGE_BMP: ext = "bmp"; break;
            case FZ_IMAGE_GIF: ext = "gif"; break;
            case FZ_IMAGE_JPEG: ext = "jpeg"; break;
            case FZ_IMAGE_JPX: ext = "jpx"; break;
            case FZ_IMAGE_JXR: ext = "jxr"; break;
            case FZ_IMAGE_PNG: ext = "png"; break;
            case FZ_IMAGE_PNM: ext = "pnm"; break;
            case FZ_IMAGE_TIFF: ext = "tiff"; break;
            default: ext = "n/a"; break;
        }
        out.ext = ext;
    } else if (defer_pixels) {
        fz_keep_image(ctx, image);
        out.pixels = std::shared_ptr<fz_image>(image, [ctx](fz_image* i) { fz_drop_image(ctx, i); });
        out.ext = "png";
        out.png_from_pixels = true;
    } else {
        check_image_pixels(ctx, image);
        detail::BufferHandle buf(ctx, call(ctx, [&] {
                                     return fz_new_buffer_from_image_as_png(
                                         ctx, image, fz_default_color_params);
                                 }));
        out.image = detail::buffer_bytes(ctx, buf.get());
        out.ext = "png";
        out.png_from_pixels = true;
    }
    out.image_key = image;
    out.width = image->w;
    out.height = image->h;
    out.colorspace = image->colorspace ? fz_colorspace_n(ctx, image->colorspace) : 0;
    out.xres = image->xres;
    out.yres = image->yres;
    out.bpc = image->bpc;
    const fz_matrix m = block->u.i.transform;
    out.transform = std::array<double, 6>{m.a, m.b, m.c, m.d, m.e, m.f};
}

}  // namespace

Rect PdfPage::rect() const {
    return to_rect(call(ctx, [&] { return fz_bound_page(ctx, page); }));
}
double PdfPage::width() const {
    const Rect r = rect();
    return r[2] - r[0];
}
double PdfPage::height() const {
    const Rect r = rect();
    return r[3] - r[1];
}

TextDict get_text_dict(const PdfPage& page, bool defer_pixels) {
    fz_context* ctx = page.ctx;
    // Text positions are those of the unrotated page, as the text dictionary reports them.
    detail::StextPageHandle tp = detail::load_stext_page(ctx, page.page, detail::kTextDictFlags, true);
    const fz_rect tp_rect = tp->mediabox;
    TextDict out;
    out.width = tp_rect.x1 - tp_rect.x0;
    out.height = tp_rect.y1 - tp_rect.y0;
    int number = 0;
    FontFacts facts;
    for (const fz_stext_block* block = tp->first_block; block; block = block->next) {
        if (block->type == FZ_STEXT_BLOCK_IMAGE && !fz_contains_rect(tp_rect, block->bbox) &&
            !fz_is_infinite_rect(tp_rect))
            continue;
        if (!fz_is_infinite_rect(tp_rect) &&
            fz_is_empty_rect(fz_intersect_rect(tp_rect, block->bbox)))
            continue;
        TextBlock b;
        b.number = number++;
        b.type = block->type;
        if (block->type == FZ_STEXT_BLOCK_IMAGE) {
            b.bbox = to_rect(block->bbox);
            make_image_block(ctx, block, b, defer_pixels);
        } else {
            fz_rect block_rect = fz_empty_rect;
            for (const fz_stext_line* line = block->u.t.first_line; line; line = line->next) {
                if (fz_is_empty_rect(fz_intersect_rect(tp_rect, line->bbox)) &&
                    !fz_is_infinite_rect(tp_rect))
                    continue;
                TextLine l;
                l.wmode = line->wmode;
                l.dir[0] = line->dir.x;
                l.dir[1] = line->dir.y;
                make_spans(ctx, line, tp_rect, facts, l);
                const fz_rect lr = {static_cast<float>(l.bbox[0]), static_cast<float>(l.bbox[1]),
                                    static_cast<float>(l.bbox[2]), static_cast<float>(l.bbox[3])};
                block_rect = detail::union_rect(block_rect, lr);
                b.lines.push_back(std::move(l));
            }
            b.bbox = to_rect(block_rect);
        }
        out.blocks.push_back(std::move(b));
    }
    return out;
}

std::vector<PageLink> get_links(const PdfPage& page) {
    fz_context* ctx = page.ctx;
    fz_rect unused;
    const fz_matrix frame = detail::unrotated_frame(ctx, page.page, &unused);
    fz_link* head = call(ctx, [&] { return fz_load_links(ctx, page.page); });
    std::vector<PageLink> out;
    try {
        for (fz_link* l = head; l; l = l->next) {
            if (!l->uri || !*l->uri) continue;
            if (!fz_is_external_link(ctx, l->uri)) continue;  // "#page=..." and the like
            if (std::strncmp(l->uri, "file:", 5) == 0) continue;  // launches, not web links
            out.push_back(PageLink{to_rect(fz_transform_rect(l->rect, frame)), l->uri});
        }
    } catch (...) {
        fz_drop_link(ctx, head);
        throw;
    }
    fz_drop_link(ctx, head);
    return out;
}

std::optional<std::size_t> find_related_link(const Rect& text_rect,
                                             const std::vector<PageLink>& links) {
    for (std::size_t i = 0; i < links.size(); ++i) {
        const Rect& r = links[i].from;
        const double lh = r[3] - r[1];
        const double lw = r[2] - r[0];
        const Rect red = {r[0] + 0.1 * lw, r[1] + 0.1 * lh, r[2] - 0.1 * lw, r[3] - 0.1 * lh};
        const bool a_ok = red[0] < red[2] && red[1] < red[3];
        const bool b_ok = text_rect[0] < text_rect[2] && text_rect[1] < text_rect[3];
        if (!a_ok || !b_ok) continue;
        if (std::max(red[0], text_rect[0]) < std::min(red[2], text_rect[2]) &&
            std::max(red[1], text_rect[1]) < std::min(red[3], text_rect[3]))
            return i;
    }
    return std::nullopt;
}

model::Value to_element_maps(model::ElementList&& elements) {
    model::Value out = model::Value::array();
    auto& items = out.get_ref<model::Value::array_t&>();
    items.reserve(elements.size());
    for (model::Element& e : elements) {
        if (!e.metadata || e.metadata.use_count() > 1) {
            items.push_back(e.to_dict());  // shared metadata is copied, never taken
            continue;
        }
        model::ElementMetadata& md = *e.metadata;
        model::Value meta(model::Value::value_t::object);
        auto& mo = meta.get_ref<model::Value::object_t&>();
        model::Value& extra = md.extra();
        mo.reserve(3 + extra.size());
        mo.emplace_back("source", std::move(md.source));
        mo.emplace_back("source_type", std::move(md.source_type));
        mo.emplace_back("loaded_datetime", std::move(md.loaded_datetime));
        for (auto& [key, value] : extra.get_ref<model::Value::object_t&>())
            mo.emplace_back(key, std::move(value));
        model::Value map(model::Value::value_t::object);
        auto& m = map.get_ref<model::Value::object_t&>();
        m.reserve(3);
        m.emplace_back("text", std::move(e.text));
        m.emplace_back("structure", std::move(e.structure));
        m.emplace_back("metadata", std::move(meta));
        items.push_back(std::move(map));
    }
    elements.clear();
    return out;
}

model::Value rect_to_coordinates(const Rect& bbox) {
    return model::Value::array(
        {round_even(bbox[0]), round_even(bbox[2]), round_even(bbox[3]), round_even(bbox[1])});
}

namespace {

// The PNG bytes of a picture that is not stored in a file format, decoded once from the
// document: its pixels as they are, or redrawn as the page places them. Gray and RGB
// pictures without alpha are encoded from the decoded pixels; others take the samples the
// engine's own PNG of them holds (colours converted, alpha straight), and a redraw reads them
// as the engine reads that PNG back (alpha premultiplied again), without writing and decoding
// it.
std::string deferred_image_png(fz_context* ctx, const TextBlock& block) {
    fz_image* image = block.pixels.get();
    check_image_pixels(ctx, image);
    std::optional<detail::FaxPicture> fax = detail::read_fax_picture(ctx, image);
    if (fax) {
        std::optional<std::vector<double>> placement;
        if (block.transform) placement.emplace(block.transform->begin(), block.transform->end());
        if (auto png = fax_picture_png(ctx, *fax, placement ? &*placement : nullptr)) return std::move(*png);
    }
    detail::PixmapHandle pix = fax ? fax->pixmap(ctx, image->colorspace) : detail::PixmapHandle(ctx, call(ctx, [&] {
                                   return fz_get_pixmap_from_image(ctx, image, nullptr, nullptr, nullptr, nullptr);
                               }));
    const bool plain = !pix->alpha && (pix->colorspace == fz_device_gray(ctx) || pix->colorspace == fz_device_rgb(ctx)) &&
                       pix->n == (pix->colorspace == fz_device_gray(ctx) ? 1 : 3);
    if (plain) {
        if (!block.transform) return detail::pixmap_to_png(ctx, pix.get());
        const auto& t = *block.transform;
        return redraw_pixmap_as_png(ctx, pix.get(), std::vector<double>(t.begin(), t.end()));
    }
    if (std::optional<detail::PixmapHandle> stored = detail::pixmap_as_png_stores(ctx, pix.get())) {
        pix = detail::PixmapHandle();  // the decoded pixels are not read again
        if (block.transform) {
            const auto& t = *block.transform;
            const std::vector<double> tv(t.begin(), t.end());
            if (!plan_redraw(block.width, block.height, tv).keep_pixels) {
                detail::premultiply_as_png_reader(stored->get());
                return redraw_pixmap_as_png(ctx, stored->get(), tv);
            }
        }
        return detail::straight_pixmap_to_png(stored->get());
    }
    detail::BufferHandle buf(ctx, call(ctx, [&] {
                                 return fz_new_buffer_from_pixmap_as_png(ctx, pix.get(), fz_default_color_params);
                             }));
    std::string bytes = detail::buffer_bytes(ctx, buf.get());
    if (!block.transform) return bytes;
    const auto& t = *block.transform;
    const std::vector<double> tv(t.begin(), t.end());
    if (plan_redraw(block.width, block.height, tv).keep_pixels) return bytes;
    return fix_image_with_transform(ctx, bytes, tv);
}

// The image bytes an image block's element holds; nothing when it holds none or they
// cannot be decoded (logged). `ctx` is the load's context, or null outside a load.
std::optional<std::string> image_element_bytes(fz_context* ctx, const TextBlock& image_instance, int page_idx) {
    try {
        if (image_instance.image.empty() && image_instance.pixels && ctx != nullptr)
            return deferred_image_png(ctx, image_instance);
        std::string bytes = image_instance.image;
        if (bytes.empty()) return std::nullopt;
        if (image_instance.transform) {
            const auto& t = *image_instance.transform;
            const std::vector<double> tv(t.begin(), t.end());
            // Our own PNG of pixels that the placement keeps as they are is already the answer.
            const bool unchanged = image_instance.png_from_pixels && image_instance.width > 0 &&
                                   image_instance.height > 0 &&
                                   plan_redraw(image_instance.width, image_instance.height, tv).keep_pixels;
            if (!unchanged)
                bytes = ctx != nullptr ? fix_image_with_transform(ctx, bytes, tv) : fix_image_with_transform(bytes, tv);
        }
        return bytes;
    } catch (const detail::MuPdfError& e) {
        qc::LoggerManager().get_logger("qavo_vodoziv.loader.pdf.pymupdf_utils")
            ->warningf("Skipping an image on page %d that cannot be decoded: %s", {page_idx + 1, e.message()});
        return std::nullopt;
    }
}

// The "media" list of one picture, its content moved rather than copied.
model::Value media_list(qc::Media&& media) {
    model::Value list = model::Value::array();
    list.push_back(std::move(media).dump());
    return list;
}

model::Element image_element(std::string base64, const TextBlock& image_instance, int page_idx,
                             const model::ElementMetadata& element_metadata, long long page_layout_width,
                             long long page_layout_height) {
    model::Value coordinates = rect_to_coordinates(image_instance.bbox);
    // The picture's page and box, with its bytes, make its id.
    qc::Media media = qc::Media::create_at(qc::MediaType::IMAGE, std::move(base64), qc::MediaContentType::BASE64,
                                           "pdf page " + std::to_string(page_idx + 1) + " at " + coordinates.dump());
    std::string text = "[" + media.media_id + "]";
    model::ElementMetadata md(element_metadata.source, element_metadata.source_type,
                              element_metadata.loaded_datetime);
    md.set("coordinates", std::move(coordinates));
    md.set("layout_width", page_layout_width);
    md.set("layout_height", page_layout_height);
    md.set("page_number", page_idx + 1);
    md.set("media", media_list(std::move(media)));
    return model::Element(std::move(text), model::IMAGE, std::move(md));
}

}  // namespace

std::optional<model::Element> extract_image_element(const TextBlock& image_instance, int page_idx,
                                                    const model::ElementMetadata& element_metadata,
                                                    long long page_layout_width,
                                                    long long page_layout_height) {
    std::optional<std::string> bytes = image_element_bytes(nullptr, image_instance, page_idx);
    if (!bytes) return std::nullopt;
    return image_element(qavo::support::ids::base64_encode(*bytes), image_instance, page_idx, element_metadata,
                         page_layout_width, page_layout_height);
}

std::string convert_page_to_image_base64(const PdfPage& page, int dpi) {
    const float zoom = static_cast<float>(static_cast<double>(dpi) / 72.0);
    // The page image and its encoding count against the pixels the load's threads make at once.
    const Rect r = page.rect();
    const double pixels = std::min(9e18, (r[2] - r[0]) * zoom * (r[3] - r[1]) * zoom);
    detail::PixelTicket ticket(page.ctx, static_cast<long long>(pixels));
    detail::PixmapHandle pix = detail::render_page(page.ctx, page.page, fz_scale(zoom, zoom));
    return qavo::support::ids::base64_encode(detail::pixmap_to_png(page.ctx, pix.get()));
}

model::Element create_page_element(const std::string& page_image_base64, int page_number,
                                   double page_width, double page_height,
                                   const model::ElementMetadata& base_element_metadata,
                                   const std::string& structure) {
    const long long w = round_even(page_width);
    const long long h = round_even(page_height);
    qc::Media media = qc::Media::create_at(qc::MediaType::IMAGE, page_image_base64, qc::MediaContentType::BASE64,
                                           "pdf page " + std::to_string(page_number));
    std::string text = "[" + media.media_id + "]";
    model::ElementMetadata md(base_element_metadata.source, base_element_metadata.source_type,
                              base_element_metadata.loaded_datetime);
    md.set("media", media_list(std::move(media)));
    md.set("coordinates", model::Value::array({0, w, h, 0}));
    md.set("layout_width", w);
    md.set("layout_height", h);
    md.set("page_number", page_number);
    return model::Element(std::move(text), structure, std::move(md));
}

model::Element create_page_element(const std::string& page_image_base64, int page_number,
                                   const PdfPage& page,
                                   const model::ElementMetadata& base_element_metadata,
                                   const std::string& structure) {
    const Rect r = page.rect();
    return create_page_element(page_image_base64, page_number, r[2] - r[0], r[3] - r[1],
                               base_element_metadata, structure);
}

model::ElementList extract_page_blocks(const PdfPage& page, int page_idx,
                                       const model::ElementMetadata& element_metadata,
                                       const TextBlockHandler& text_block) {
    const Rect r = page.rect();
    const long long w = qavo::support::pyfmt::round_half_even(r[2] - r[0]);
    const long long h = qavo::support::pyfmt::round_half_even(r[3] - r[1]);
    const TextDict dict = get_text_dict(page, /*defer_pixels=*/true);
    std::vector<PageLink> links = get_links(page);
    model::ElementList out;
    // A picture drawn again at the same size and angle gives the same bytes: it is decoded,
    // redrawn and encoded once per page, and a picture drawn well (no failure, no redraw over
    // the limit, whose warning each page logs) once per document read in this context.
    struct Drawn {
        const void* image;
        std::array<double, 4> linear;
        bool operator==(const Drawn&) const = default;
    };
    // The bytes of each picture drawn on the page (null: it could not be drawn), shared with
    // the context's pictures kept: an element takes its own copy.
    std::vector<std::pair<Drawn, std::shared_ptr<const std::string>>> done;
    auto* owner = static_cast<detail::Context*>(fz_user_context(page.ctx));
    const bool pictures = owner == nullptr || owner->options().pictures;
    // The pixels the page's pictures are decoded to, together at most what a page image may
    // read (see DrawBudget): one page of a thousand pictures, each within the limit, would
    // otherwise take as long as a thousand pages.
    const detail::LoadOptions& options = detail::options_of(page.ctx);
    const double most_decoded = static_cast<double>(options.limits.max_pixels) * detail::DrawBudget::kPictureReads;
    double decoded = 0;
    for (const TextBlock& block : dict.blocks) {
        if (block.type == 0) {
            text_block(block, w, h, links, out);
            continue;
        }
        if (!pictures) {
            out.push_back(image_element(std::string(), block, page_idx, element_metadata, w, h));
            continue;
        }
        const void* identity = block.image_key;
        Drawn key{identity, {}};
        if (block.transform) key.linear = {(*block.transform)[0], (*block.transform)[1], (*block.transform)[2], (*block.transform)[3]};
        std::shared_ptr<const std::string> base64;
        bool known = false;
        if (identity != nullptr)
            for (const auto& [k, v] : done)
                if (k == key) base64 = v, known = true;
        if (!known && identity != nullptr && owner != nullptr) {
            if ((base64 = owner->drawn_picture(static_cast<const fz_image*>(identity), key.linear))) {
                done.emplace_back(key, base64);
                known = true;
            }
        }
        if (!known) {
            decoded += static_cast<double>(block.width) * block.height;
            if (decoded > most_decoded)
                throw_limit(options.source,
                            "the pictures of page " + std::to_string(page_idx + 1) + " decode to more than " +
                                std::to_string(static_cast<long long>(most_decoded)) + " pixels in all (" +
                                std::to_string(detail::DrawBudget::kPictureReads) + " times the pixel limit)",
                            "max_pixels", options.limits.max_pixels);
            {
                // Decoded and redrawn pixels count against what the load's threads make at once.
                detail::PixelTicket ticket(page.ctx, 2LL * block.width * block.height);
                if (auto bytes = image_element_bytes(page.ctx, block, page_idx))
                    base64 = std::make_shared<const std::string>(qavo::support::ids::base64_encode(*bytes));
            }
            const bool quiet = !block.transform || block.width <= 0 || block.height <= 0 ||
                               !plan_redraw(block.width, block.height,
                                            std::vector<double>(block.transform->begin(), block.transform->end()))
                                    .over_limit;
            if (base64 && identity != nullptr && owner != nullptr && quiet)
                owner->keep_drawn_picture(const_cast<fz_image*>(static_cast<const fz_image*>(identity)), key.linear,
                                          base64);
            if (identity != nullptr) done.emplace_back(key, base64);
        }
        if (base64) out.push_back(image_element(*base64, block, page_idx, element_metadata, w, h));
    }
    return out;
}

}  // namespace qavo_vodoziv::loader::pdf
