// The characters of a page as drawn: one entry per glyph with its text, font, box, matrix and
// paint, fill and stroke of one text object folded together.
#include <algorithm>
#include <cmath>
#include <string>
#include <utility>

#include "qavo_vodoziv/loader/pdf/detail/mupdf_call.hpp"
#include "qavo_vodoziv/loader/pdf/detail/page_content_device.hpp"

namespace qavo_vodoziv::loader::pdf::detail {

// Any name with '+' at index 6 loses its first seven characters: "ABCDEF+Arial" gives "Arial",
// while "Arial" is shorter than seven and comes back as it is.
std::string strip_subset_prefix(const std::string& name) {
    if (name.size() >= 7 && name[6] == '+') return name.substr(7);
    return name;
}

namespace {

void append_utf8(std::string& s, int rune) {
    char buf[FZ_UTFMAX];
    int n = fz_runetochar(buf, rune);
    s.append(buf, static_cast<size_t>(n));
}

// Clip and Ignore both give invisible characters, with no colour kept.
enum class TextMode { Fill, Stroke, Clip, Ignore };

// Counts the glyph items of a text object that start a character.
size_t count_chars(const fz_text* text) {
    size_t n = 0;
    for (const fz_text_span* span = text->head; span; span = span->next)
        for (int i = 0; i < span->len; ++i)
            if (span->items[i].gid >= 0 || i == 0) ++n;
    return n;
}

void add_text(fz_context* ctx, LayoutDevice* dev, const fz_text* text, fz_matrix ctm,
              fz_colorspace* cs, const float* color, TextMode mode) {
    LayoutPage& page = *dev->out;
    // Fill and stroke of one text object (render mode 2, 6) are one set of characters.
    if (mode != TextMode::Fill && text == dev->last_text &&
        dev->last_text_first + dev->last_text_count == page.chars.size() &&
        count_chars(text) == dev->last_text_count) {
        for (size_t i = dev->last_text_first; i < page.chars.size(); ++i) {
            LayoutChar& c = page.chars[i];
            if (mode == TextMode::Stroke) {
                c.stroked = true;
                c.stroke_color = color_of(ctx, cs, color);
            }
        }
        return;
    }
    const size_t first = page.chars.size();
    for (const fz_text_span* span = text->head; span; span = span->next) {
        fz_font* font = span->font;
        const std::string raw_name = fz_font_name(ctx, font);
        const std::string name = strip_subset_prefix(raw_name);
        const float descent = fz_font_descender(ctx, font);
        const bool vertical = span->wmode != 0;
        for (int i = 0; i < span->len; ++i) {
            const fz_text_item& item = span->items[i];
            // An item without a glyph id carries more text of the glyph before it, which is why it
            // only counts once this call has added a character.
            if (item.gid < 0 && !page.chars.empty() && page.chars.size() > first) {
                // one glyph, several characters: extend the previous character's text
                if (item.ucs >= 0) append_utf8(page.chars.back().text, item.ucs);
                continue;
            }
            // An item without a glyph id that starts the text object is drawn as glyph 0.
            const int gid = item.gid < 0 ? 0 : item.gid;
            fz_matrix trm = span->trm;
            trm.e = item.x;
            trm.f = item.y;
            // The span's matrix, moved to this item's origin and then carried through `ctm`, maps
            // glyph space to the laid-out page.
            const fz_matrix m = fz_concat(trm, ctm);
            float adv_em = call(ctx, [&] { return fz_advance_glyph(ctx, font, gid, span->wmode); });

            LayoutChar c;
            // A glyph that maps to the replacement character keeps empty text, so a layout engine
            // writes its cid for it.
            if (item.ucs >= 0 && item.ucs != FZ_REPLACEMENT_CHARACTER) append_utf8(c.text, item.ucs);
            c.cid = gid;
            c.fontname = name;
            c.raw_fontname = raw_name;
            // The square root of the determinant gives the scale of the text matrix: a uniform
            // scale of 12 gives 12.
            c.font_size = std::sqrt(std::fabs(trm.a * trm.d - trm.b * trm.c));
            fz_point ll, ur;
            if (!vertical) {
                ll = fz_make_point(0, descent);
                ur = fz_make_point(adv_em, descent + 1);
            } else {
                ll = fz_make_point(-0.5f, 0.88f - adv_em);
                ur = fz_make_point(0.5f, 0.88f);
            }
            ll = fz_transform_point(ll, m);
            ur = fz_transform_point(ur, m);
            c.x0 = std::min(ll.x, ur.x);
            c.x1 = std::max(ll.x, ur.x);
            c.y0 = std::min(ll.y, ur.y);
            c.y1 = std::max(ll.y, ur.y);
            c.matrix[0] = m.a, c.matrix[1] = m.b, c.matrix[2] = m.c;
            c.matrix[3] = m.d, c.matrix[4] = m.e, c.matrix[5] = m.f;
            // Scales the em advance by the length of the matrix's x axis: an advance of 0.5 with
            // m.a = 12 and m.b = 0 gives 6.
            c.adv = adv_em * std::hypot(m.a, m.b);
            c.upright = (m.a * m.d > 0) && (m.b * m.c <= 0);
            c.vertical = vertical;
            // For horizontal text with a nonzero `a` this is the box height; otherwise it is the
            // box width.
            c.size = (vertical || m.a == 0) ? (c.x1 - c.x0) : (c.y1 - c.y0);
            c.filled = mode == TextMode::Fill;
            c.stroked = mode == TextMode::Stroke;
            c.invisible = mode == TextMode::Ignore || mode == TextMode::Clip;
            if (mode == TextMode::Fill) c.fill_color = color_of(ctx, cs, color);
            if (mode == TextMode::Stroke) c.stroke_color = color_of(ctx, cs, color);
            page.chars.push_back(std::move(c));
        }
    }
    // Remembered so that a later stroke or clip of the same text object folds into these
    // characters.
    dev->last_text = text;
    dev->last_text_first = first;
    dev->last_text_count = page.chars.size() - first;
}

void dev_fill_text(fz_context* ctx, fz_device* d, const fz_text* text, fz_matrix ctm,
                   fz_colorspace* cs, const float* color, float, fz_color_params) {
    auto* dev = self_of(d);
    guard(dev, [&] { add_text(ctx, dev, text, ctm, cs, color, TextMode::Fill); });
}
void dev_stroke_text(fz_context* ctx, fz_device* d, const fz_text* text, const fz_stroke_state*,
                     fz_matrix ctm, fz_colorspace* cs, const float* color, float,
                     fz_color_params) {
    auto* dev = self_of(d);
    guard(dev, [&] { add_text(ctx, dev, text, ctm, cs, color, TextMode::Stroke); });
}
void dev_clip_text(fz_context* ctx, fz_device* d, const fz_text* text, fz_matrix ctm, fz_rect) {
    auto* dev = self_of(d);
    guard(dev, [&] { add_text(ctx, dev, text, ctm, nullptr, nullptr, TextMode::Clip); });
}
void dev_clip_stroke_text(fz_context* ctx, fz_device* d, const fz_text* text,
                          const fz_stroke_state*, fz_matrix ctm, fz_rect) {
    auto* dev = self_of(d);
    guard(dev, [&] { add_text(ctx, dev, text, ctm, nullptr, nullptr, TextMode::Clip); });
}
void dev_ignore_text(fz_context* ctx, fz_device* d, const fz_text* text, fz_matrix ctm) {
    auto* dev = self_of(d);
    guard(dev, [&] { add_text(ctx, dev, text, ctm, nullptr, nullptr, TextMode::Ignore); });
}

}  // namespace

void set_text_callbacks(fz_device& dev) {
    dev.fill_text = dev_fill_text;
    dev.stroke_text = dev_stroke_text;
    dev.clip_text = dev_clip_text;
    dev.clip_stroke_text = dev_clip_stroke_text;
    dev.ignore_text = dev_ignore_text;
}

}  // namespace qavo_vodoziv::loader::pdf::detail
