// Page objects for layout analysis and table finding, in pdfminer.six's shapes.

#include "qavo_vodoziv/loader/pdf/detail/pdf_objects.hpp"

#include "qavo_vodoziv/loader/pdf/detail/draw_budget.hpp"
#include "qavo_vodoziv/loader/pdf/detail/glyph_advances.hpp"
#include "qavo_vodoziv/loader/pdf/detail/glyph_bounds.hpp"
#include "support/core/thread_scope.hpp"

#include <algorithm>
#include <cmath>
#include <limits>
#include <new>
#include <optional>
#include <unordered_map>

namespace qavo_vodoziv::loader::pdf::detail {
namespace {

// A glyph with no Unicode text is named by its character code. For example, code 17 reads
// "(cid:17)".
std::string glyph_text(const LayoutChar& c) {
    return c.text.empty() ? "(cid:" + std::to_string(c.cid) + ")" : c.text;
}

using Pt = std::pair<double, double>;

// Descents (per 1000 units) of the standard fonts, which pdfminer takes from the fonts'
// metrics files whatever the PDF's own font descriptor says.
double standard_descent(const std::string& name) {
    // Names are matched whole. A subset name carrying a prefix before the base name finds no entry
    // here.
    static const std::pair<const char*, double> kTable[] = {
        {"Courier", -194}, {"Courier-Bold", -194}, {"Courier-BoldOblique", -194}, {"Courier-Oblique", -194},
        {"Helvetica", -207}, {"Helvetica-Bold", -207}, {"Helvetica-BoldOblique", -207}, {"Helvetica-Oblique", -207},
        {"Symbol", 0}, {"Times-Bold", -217}, {"Times-BoldItalic", -217}, {"Times-Italic", -217},
        {"Times-Roman", -217}, {"ZapfDingbats", 0}, {"Arial", -207}, {"Arial,Italic", -207},
        {"Arial,Bold", -207}, {"Arial,BoldItalic", -207}, {"CourierNew", -194}, {"CourierNew,Italic", -194},
        {"CourierNew,Bold", -194}, {"CourierNew,BoldItalic", -194}, {"TimesNewRoman", -217},
        {"TimesNewRoman,Italic", -217}, {"TimesNewRoman,Bold", -217}, {"TimesNewRoman,BoldItalic", -217},
    };
    for (const auto& [n, d] : kTable)
        if (name == n) return d / 1000.0;
    // NaN marks a font that is not in the table, and the caller then takes the descent from the
    // font itself.
    return std::numeric_limits<double>::quiet_NaN();
}


// One sub-path classified as pdfminer classifies painted paths.
void classify(const std::string& shape, const std::vector<Pt>& pts, double height, bool drop_area_rects,
              std::vector<PlumberShape>& out) {
    // Points arrive with y growing upwards. `flip` and `bounded` measure y down from the top of a
    // page `height` tall. For example, with height 792 and y from 100 to 120, top is 672 and
    // bottom is 692.
    auto flip = [&](const Pt& p) { return Pt{p.first, height - p.second}; };
    auto bounded = [&](PlumberShape s, const std::vector<Pt>& ps) {
        double x0 = ps[0].first, x1 = ps[0].first, y0 = ps[0].second, y1 = ps[0].second;
        for (const Pt& p : ps) {
            x0 = std::min(x0, p.first), x1 = std::max(x1, p.first);
            y0 = std::min(y0, p.second), y1 = std::max(y1, p.second);
        }
        s.x0 = x0, s.x1 = x1, s.top = height - y1, s.bottom = height - y0, s.height = y1 - y0;
        for (const Pt& p : ps) s.pts.push_back(flip(p));
        return s;
    };
    // "ml" and "mlh" are both a single straight segment, so both become a line from the first
    // point to the second.
    if (shape == "ml" || shape == "mlh") {
        PlumberShape s;
        s.kind = PlumberShape::Line;
        out.push_back(bounded(s, {pts[0], pts[1]}));
        return;
    }
    // A four-sided candidate counts as a rectangle only when it returns to its start, which is
    // always true for "mlllh" since the close was set to the start point. Its sides must also
    // alternate between vertical and horizontal, starting either way.
    if (shape == "mlllh" || shape == "mllll") {
        auto [x0, y0] = pts[0];
        auto [x1, y1] = pts[1];
        auto [x2, y2] = pts[2];
        auto [x3, y3] = pts[3];
        bool closed = pts[0] == pts[4];
        bool square = (x0 == x1 && y1 == y2 && x2 == x3 && y3 == y0) || (y0 == y1 && x1 == x2 && y2 == y3 && x3 == x0);
        if (closed && square) {
            PlumberShape s;
            s.kind = PlumberShape::Rect;
            // The box is rebuilt from two opposite corners, and the outline points are not kept
            // for rectangles.
            s = bounded(s, {pts[0], {pts[2].first, pts[0].second}, pts[2], {pts[0].first, pts[2].second}});
            s.pts.clear();
            // With `drop_area_rects`, only rectangles narrower or shorter than one unit are kept,
            // since these serve as ruling lines. For example, a 100 × 0.5 rule is kept and a 100 ×
            // 20 box is dropped.
            if (drop_area_rects && !(s.width() < 1 || s.height < 1)) return;
            out.push_back(std::move(s));
            return;
        }
    }
    // Anything else becomes a curve over all of its points, including open polylines and other
    // closed outlines.
    PlumberShape s;
    s.kind = PlumberShape::Curve;
    out.push_back(bounded(s, pts));
}

}  // namespace

// Characters drawn inside a figure (`figure` >= 0) are left out.
std::vector<LayoutGlyph> layout_glyphs(const LayoutPage& page) {
    std::vector<LayoutGlyph> out;
    out.reserve(page.chars.size());
    for (const LayoutChar& c : page.chars) {
        if (c.figure >= 0) continue;
        out.push_back(LayoutGlyph{c.x0, c.y0, c.x1, c.y1, c.size, glyph_text(c), c.raw_fontname});
    }
    return out;
}

// This version moves the text and font names out of `page`, leaving its characters' strings empty
// or unspecified. The page should not be read for text afterwards.
std::vector<LayoutGlyph> layout_glyphs(LayoutPage&& page) {
    std::vector<LayoutGlyph> out;
    out.reserve(page.chars.size());
    for (LayoutChar& c : page.chars) {
        if (c.figure >= 0) continue;
        std::string text = c.text.empty() ? glyph_text(c) : std::move(c.text);
        out.push_back(LayoutGlyph{c.x0, c.y0, c.x1, c.y1, c.size, std::move(text), std::move(c.raw_fontname)});
    }
    return out;
}

// Unlike the layout glyphs, this keeps the characters inside figures as well. Their y values are
// flipped to distances from the top of the page.
std::vector<PlumberChar> plumber_chars(const LayoutPage& page) {
    std::vector<PlumberChar> out;
    out.reserve(page.chars.size());
    for (const LayoutChar& c : page.chars)
        out.push_back(PlumberChar{c.x0, c.x1, page.height - c.y1, page.height - c.y0, glyph_text(c), c.upright});
    return out;
}

std::vector<PlumberShape> plumber_shapes(const LayoutPage& page, bool drop_area_rects) {
    std::vector<PlumberShape> out;
    for (const LayoutPath& path : page.paths) {
        // Each op's point: its last point; a close goes back to the sub-path's start.
        std::vector<Pt> op_points;
        size_t p = 0;
        for (char op : path.ops) {
            if (op == 'm' || op == 'l') {
                op_points.push_back(p < path.points.size() ? path.points[p] : Pt{});
                ++p;
            } else if (op == 'c') {
                // Of a curve's three points, only the end point is kept.
                p += 3;
                op_points.push_back(p - 1 < path.points.size() ? path.points[p - 1] : Pt{});
            } else {
                op_points.push_back(Pt{});  // filled in per sub-path
            }
        }
        // A path that does not begin with a move is skipped whole.
        if (path.ops.empty() || path.ops[0] != 'm') continue;
        // Sub-paths: an 'm' followed by at least one other operator.
        size_t i = 0;
        while (i < path.ops.size()) {
            size_t j = i + 1;
            while (j < path.ops.size() && path.ops[j] != 'm') ++j;
            // Each sub-path runs from an 'm' to the next 'm'. A move with nothing after it is
            // skipped. For example, "mlmlllh" splits into "ml", classified as a line, and "mlllh",
            // classified as a rectangle candidate.
            if (path.ops[i] == 'm' && j > i + 1) {
                std::string shape = path.ops.substr(i, j - i);
                std::vector<Pt> pts(op_points.begin() + static_cast<long>(i), op_points.begin() + static_cast<long>(j));
                for (size_t k = 0; k < shape.size(); ++k)
                    if (shape[k] == 'h') pts[k] = pts[0];
                classify(shape, pts, page.height, drop_area_rects, out);
            }
            i = j;
        }
    }
    return out;
}

// ---------------------------------------------------------------------------------------
// Extraction: a device that records glyphs and painted paths, run by MuPDF's content
// interpreter whose Form XObject operator is wrapped to number the figures.

namespace {

// The PDF fonts a page selected, by the MuPDF font they load: their descriptor's descent and
// the glyph-to-code mapping that names unmapped glyphs by character code, as pdfminer does.
struct FontTable {
    // One PDF font seen on the page. `desc` holds a reference taken in `select_font`, which the
    // destructor drops; copying is deleted so that no reference is dropped twice. `code_of_glyph`
    // is built only on first use.
    struct Entry {
        pdf_font_desc* desc = nullptr;
        std::unordered_map<int, int> code_of_glyph;
        bool inverse_built = false;
    };
    fz_context* ctx;
    std::unordered_map<const fz_font*, Entry> fonts;
    explicit FontTable(fz_context* c) : ctx(c) {}
    ~FontTable() {
        for (auto& [font, e] : fonts) pdf_drop_font(ctx, e.desc);
    }
    FontTable(const FontTable&) = delete;
    FontTable& operator=(const FontTable&) = delete;

    Entry* find(const fz_font* font) {
        auto it = fonts.find(font);
        return it == fonts.end() ? nullptr : &it->second;
    }
    /// The character code (CID for composite fonts) drawn as `gid`.
    int code_of(const fz_font* font, int gid) {
        Entry* e = find(font);
        // A font with no CID-to-glyph table, or one never selected on this page, maps each glyph
        // to its own number.
        if (e == nullptr || e->desc->cid_to_gid == nullptr) return gid;
        if (!e->inverse_built) {
            // Codes are walked from the highest down, so when several codes draw the same glyph,
            // the lowest code is the one kept.
            for (size_t code = e->desc->cid_to_gid_len; code-- > 0;) e->code_of_glyph[e->desc->cid_to_gid[code]] = static_cast<int>(code);
            e->inverse_built = true;
        }
        auto it = e->code_of_glyph.find(gid);
        return it == e->code_of_glyph.end() ? gid : it->second;
    }
};

// `super` must stay the first member, since `device_of` reinterprets MuPDF's device pointer as
// this struct.
struct ObjectDevice {
    fz_device super;
    LayoutPage* out;
    // `figure` is the number of the form being drawn, and `figures` is the next number to hand
    // out.
    int figure;       // figure being drawn, -1 outside
    int figures;      // figures seen so far
    // `last_text` and `last_path` hold references to the last objects drawn. This keeps their
    // addresses from being reused while they are compared against the next call.
    fz_text* last_text;
    fz_path* last_path;
    // Set when a callback fails, because C++ exceptions cannot pass back through MuPDF's C frames.
    // `read_page_objects` raises `std::bad_alloc` after the run when it is set.
    bool failed;      // a C++ error happened inside a callback (out of memory)
    // The font of the previous span, with its name and descent.
    fz_font* font;
    std::string* font_name;
    double font_descent;
    FontTable* font_table;
    // Advances remembered by the context for the document, when it has them.
    GlyphAdvances* advances;
    // When set, the characters outside figures go here as layout glyphs, and no
    // LayoutChar is recorded. The first `glyph_count` entries are this page's; the
    // entries after them are left from an earlier page and are reused (with their
    // strings' storage), then dropped when the page is done.
    std::vector<LayoutGlyph>* glyphs;
    // This is the count of entries written for the current page, and it is the size `glyphs` is
    // cut to once the page is done.
    size_t glyph_count;
};

ObjectDevice* device_of(fz_device* d) { return reinterpret_cast<ObjectDevice*>(d); }

// The Form XObject operator of the interpreter, wrapped while a page runs on this thread.
struct FormHook {
    // `original` and `original_tf` are the processor's own operators, which the wrappers call
    // first.
    void (*original)(fz_context*, pdf_processor*, const char*, pdf_obj*, pdf_obj*);
    ObjectDevice* device;
    void (*original_tf)(fz_context*, pdf_processor*, const char*, pdf_font_desc*, float);
};
// The hook is reached through a thread-local pointer because MuPDF's operator callbacks carry no
// slot for it. Pages read at the same time on other threads each have their own hook.
thread_local FormHook* tl_form_hook = nullptr;

void do_form(fz_context* ctx, pdf_processor* proc, const char* name, pdf_obj* form, pdf_obj* page_resources) {
    FormHook* hook = tl_form_hook;
    const int saved = hook->device->figure;
    // Each form gets the next number in drawing order, and the enclosing form's number is restored
    // when it ends, even when it fails. For example, in a form inside form 0, the inner one is 1,
    // and drawing returns to 0 after it.
    hook->device->figure = hook->device->figures++;
    fz_try(ctx) { hook->original(ctx, proc, name, form, page_resources); }
    fz_always(ctx) { hook->device->figure = saved; }
    fz_catch(ctx) { fz_rethrow(ctx); }
}

void select_font(fz_context* ctx, pdf_processor* proc, const char* name, pdf_font_desc* font, float size) {
    FormHook* hook = tl_form_hook;
    // The original operator runs first so that the font is loaded. Only the first descriptor seen
    // for a given MuPDF font is kept.
    hook->original_tf(ctx, proc, name, font, size);
    if (font == nullptr || font->font == nullptr) return;
    try {
        FontTable::Entry& e = hook->device->font_table->fonts[font->font];
        if (e.desc == nullptr) e.desc = pdf_keep_font(ctx, font);
    } catch (...) {
        // A failed insertion is only noted, so that no exception crosses MuPDF.
        hook->device->failed = true;
    }
}

// A glyph's matrix on the page and the lower-left and upper-right corners of its box: its
// advance wide and one unit high from the descent (vertical writing: one unit wide, centred,
// 0.88 above).
struct GlyphFrame {
    fz_matrix m;
    fz_point ll, ur;
};
// The span's text matrix is moved to the glyph's origin and then mapped onto the page. The box is
// built in text space before being transformed. For example, with descent -0.207 and advance 0.5,
// the box runs from (0, -0.207) to (0.5, 0.793) before scaling.
GlyphFrame glyph_corners(const fz_text_span* span, const fz_text_item& item, fz_matrix ctm, float advance,
                         double descent, bool vertical) {
    fz_matrix trm = span->trm;
    trm.e = item.x;
    trm.f = item.y;
    const fz_matrix m = fz_concat(trm, ctm);
    fz_point ll, ur;
    if (!vertical) {
        ll = fz_make_point(0, static_cast<float>(descent));
        ur = fz_make_point(advance, static_cast<float>(descent + 1));
    } else {
        ll = fz_make_point(-0.5f, 0.88f - advance);
        ur = fz_make_point(0.5f, 0.88f);
    }
    return {m, fz_transform_point(ll, m), fz_transform_point(ur, m)};
}

// The glyphs of one span as the layout reads them: the same boxes, sizes and texts that
// LayoutChar records give through layout_glyphs.
void record_glyphs(fz_context*, ObjectDevice* dev, const fz_text_span* span, fz_matrix ctm, const std::vector<float>& adv,
                   const std::string& raw_name, double descent) {
    // Slots past `count` left from an earlier page are overwritten in place, and new ones are
    // appended only when the vector runs out.
    std::vector<LayoutGlyph>& out = *dev->glyphs;
    size_t& count = dev->glyph_count;
    const bool vertical = span->wmode != 0;
    const size_t first = count;
    int last_cid = 0;
    // A glyph without text reads "(cid:N)", unless a ligature's later characters gave it some.
    auto finish_last = [&] {
        // The "(cid:N)" name is given only once the next glyph starts or the span ends. This lets
        // a ligature's extra characters fill the text first.
        if (count > first && out[count - 1].text.empty()) out[count - 1].text = "(cid:" + std::to_string(last_cid) + ")";
    };
    for (int i = 0; i < span->len; ++i) {
        const fz_text_item& item = span->items[i];
        if (item.gid < 0) {
            // one glyph, several characters (a ligature)
            if (count > first && item.ucs >= 0) {
                char buf[FZ_UTFMAX];
                out[count - 1].text.append(buf, static_cast<size_t>(fz_runetochar(buf, item.ucs)));
            }
            continue;
        }
        finish_last();
        const auto [m, ll, ur] = glyph_corners(span, item, ctm, adv[i], descent, vertical);
        LayoutGlyph& g = count < out.size() ? out[count] : out.emplace_back();
        ++count;
        g.text.clear();
        // The replacement character counts as no text, so such a glyph is named by its code.
        if (item.ucs >= 0 && item.ucs != FZ_REPLACEMENT_CHARACTER) {
            char buf[FZ_UTFMAX];
            g.text.assign(buf, static_cast<size_t>(fz_runetochar(buf, item.ucs)));
        }
        if (g.text.empty()) last_cid = dev->font_table->code_of(span->font, item.gid);
        g.fontname = raw_name;
        g.x0 = std::min(ll.x, ur.x), g.x1 = std::max(ll.x, ur.x);
        g.y0 = std::min(ll.y, ur.y), g.y1 = std::max(ll.y, ur.y);
        // The size is the box's height for horizontal text and its width for vertical text.
        g.size = vertical ? (g.x1 - g.x0) : (g.y1 - g.y0);
    }
    finish_last();
}

void record_text(fz_context* ctx, ObjectDevice* dev, const fz_text* text, fz_matrix ctm) {
    if (dev->failed) return;
    // Fill and stroke (or clip) of one text object draw its characters once.
    if (text == dev->last_text) return;
    fz_drop_text(ctx, dev->last_text);
    dev->last_text = fz_keep_text(ctx, text);
    LayoutPage& page = *dev->out;
    try {
        std::vector<float> adv;
        for (const fz_text_span* span = text->head; span; span = span->next) {
            fz_font* font = span->font;
            const bool vertical = span->wmode != 0;
            adv.assign(static_cast<size_t>(span->len), 0.0f);
            // Cached advances are used only for horizontal spans in fonts that `GlyphAdvances`
            // serves. All other advances are asked of MuPDF.
            if (dev->advances != nullptr && span->wmode == 0 && GlyphAdvances::serves(font)) {
                for (int i = 0; i < span->len; ++i)
                    if (span->items[i].gid >= 0) adv[i] = dev->advances->horizontal(font, span->items[i].gid);
            } else {
                bool ok = true;
                fz_try(ctx) {
                    for (int i = 0; i < span->len; ++i)
                        if (span->items[i].gid >= 0) adv[i] = fz_advance_glyph(ctx, font, span->items[i].gid, span->wmode);
                }
                fz_catch(ctx) { ok = false; }
                // If any glyph's advance fails, the whole span gets zero-width boxes, rather than
                // some glyphs keeping their advances and others not.
                if (!ok) std::fill(adv.begin(), adv.end(), 0.0f);
            }
            // Name and descent are worked out again only when the font changes from one span to
            // the next.
            if (font != dev->font) {
                *dev->font_name = fz_font_name(ctx, font);
                dev->font_descent = standard_descent(*dev->font_name);
                if (std::isnan(dev->font_descent)) {
                    // The font descriptor's Descent (0 when it has none), else the font program's.
                    const FontTable::Entry* e = dev->font_table->find(font);
                    if (e != nullptr) {
                        const double d = e->desc->descent / 1000.0;
                        // The descriptor's descent is forced to be negative or zero. For example,
                        // both 207 and -207 give -0.207.
                        dev->font_descent = d > 0 ? -d : d;
                    } else {
                        dev->font_descent = fz_font_descender(ctx, font);
                    }
                }
                fz_drop_font(ctx, dev->font);
                // The font is held so its address names it until the next font or `dev_drop`.
                dev->font = fz_keep_font(ctx, font);  // held, so its address names it
            }
            const std::string& raw_name = *dev->font_name;
            const double descent = dev->font_descent;
            if (dev->glyphs != nullptr) {
                // In glyph mode, spans inside figures are skipped and no LayoutChar is built.
                if (dev->figure < 0) record_glyphs(ctx, dev, span, ctm, adv, raw_name, descent);
                continue;
            }
            const size_t first = page.chars.size();
            for (int i = 0; i < span->len; ++i) {
                const fz_text_item& item = span->items[i];
                if (item.gid < 0) {
                    // one glyph, several characters (a ligature)
                    if (page.chars.size() > first && item.ucs >= 0) {
                        char buf[FZ_UTFMAX];
                        page.chars.back().text.append(buf, static_cast<size_t>(fz_runetochar(buf, item.ucs)));
                    }
                    continue;
                }
                const auto [m, ll, ur] = glyph_corners(span, item, ctm, adv[i], descent, vertical);
                LayoutChar& c = page.chars.emplace_back();
                if (item.ucs >= 0 && item.ucs != FZ_REPLACEMENT_CHARACTER) {
                    char buf[FZ_UTFMAX];
                    c.text.assign(buf, static_cast<size_t>(fz_runetochar(buf, item.ucs)));
                }
                // A character with text keeps its glyph number as `cid`. One without text gets the
                // character code, which `glyph_text` then names.
                c.cid = c.text.empty() ? dev->font_table->code_of(font, item.gid) : item.gid;
                c.raw_fontname = raw_name;
                c.x0 = std::min(ll.x, ur.x), c.x1 = std::max(ll.x, ur.x);
                c.y0 = std::min(ll.y, ur.y), c.y1 = std::max(ll.y, ur.y);
                c.matrix[0] = m.a, c.matrix[1] = m.b, c.matrix[2] = m.c;
                c.matrix[3] = m.d, c.matrix[4] = m.e, c.matrix[5] = m.f;
                // Upright means no flip and no more than a quarter turn. The diagonal product must
                // be positive and the off-diagonal product must not be positive.
                c.upright = (m.a * m.d > 0) && (m.b * m.c <= 0);
                c.vertical = vertical;
                c.size = vertical ? (c.x1 - c.x0) : (c.y1 - c.y0);
                c.figure = dev->figure;
            }
        }
    } catch (...) {
        dev->failed = true;
    }
}

// Called from inside MuPDF: no C++ exception may leave these callbacks, so a failed append
// is only noted and the path dropped afterwards.
struct PathWalker {
    // Points are stored already mapped by `ctm`, which places them on the page.
    LayoutPath* path;
    fz_matrix ctm;
    bool failed = false;
    void point(float x, float y) {
        fz_point p = fz_transform_point(fz_make_point(x, y), ctm);
        path->points.emplace_back(p.x, p.y);
    }
    template <class F>
    void guarded(F&& f) noexcept {
        // After the first failure, later callbacks do nothing. This leaves a partial path that
        // `record_path` then discards.
        if (failed) return;
        try {
            f();
        } catch (...) {
            failed = true;
        }
    }
};

void walk_move(fz_context*, void* a, float x, float y) {
    auto* w = static_cast<PathWalker*>(a);
    w->guarded([&] { w->path->ops.push_back('m'), w->point(x, y); });
}
void walk_line(fz_context*, void* a, float x, float y) {
    auto* w = static_cast<PathWalker*>(a);
    w->guarded([&] { w->path->ops.push_back('l'), w->point(x, y); });
}
void walk_curve(fz_context*, void* a, float x1, float y1, float x2, float y2, float x3, float y3) {
    auto* w = static_cast<PathWalker*>(a);
    w->guarded([&] {
        w->path->ops.push_back('c');
        w->point(x1, y1);
        w->point(x2, y2);
        w->point(x3, y3);
    });
}
void walk_close(fz_context*, void* a) {
    auto* w = static_cast<PathWalker*>(a);
    w->guarded([&] { w->path->ops.push_back('h'); });
}

// Only moves, lines, curves and closes are given callbacks here.
const fz_path_walker kPathWalker = {walk_move, walk_line, walk_curve, walk_close, nullptr, nullptr, nullptr, nullptr};

// The walker only appends to vectors; a MuPDF error ends the walk with what was read.
void walk_path(fz_context* ctx, const fz_path* path, PathWalker& walker) {
    fz_try(ctx) { fz_walk_path(ctx, path, &kPathWalker, &walker); }
    // A MuPDF error during the walk is swallowed, and whatever points were read so far are kept.
    fz_catch(ctx) {}
}

void record_path(fz_context* ctx, ObjectDevice* dev, const fz_path* path, fz_matrix ctm, bool stroke) {
    if (dev->failed) return;
    // Fill then stroke of one path (B, b) is one painted path.
    if (path == dev->last_path) {
        // A repeated path is not added again. A stroke following a fill only marks the recorded
        // path as stroked.
        if (stroke && !dev->out->paths.empty()) dev->out->paths.back().stroke = true;
        return;
    }
    fz_drop_path(ctx, dev->last_path);
    dev->last_path = fz_keep_path(ctx, path);
    try {
        LayoutPath& p = dev->out->paths.emplace_back();
        p.stroke = stroke;
        p.fill = !stroke;
        p.figure = dev->figure;
        PathWalker walker{&p, ctm};
        walk_path(ctx, path, walker);
        if (walker.failed) throw std::bad_alloc();
        // A path that yielded no points is removed, so every recorded path has at least one point.
        if (p.points.empty()) dev->out->paths.pop_back();
    } catch (...) {
        dev->failed = true;
    }
}

void dev_fill_text(fz_context* ctx, fz_device* d, const fz_text* t, fz_matrix ctm, fz_colorspace*, const float*, float,
                   fz_color_params) {
    record_text(ctx, device_of(d), t, ctm);
}
void dev_stroke_text(fz_context* ctx, fz_device* d, const fz_text* t, const fz_stroke_state*, fz_matrix ctm,
                     fz_colorspace*, const float*, float, fz_color_params) {
    record_text(ctx, device_of(d), t, ctm);
}
void dev_clip_text(fz_context* ctx, fz_device* d, const fz_text* t, fz_matrix ctm, fz_rect) {
    record_text(ctx, device_of(d), t, ctm);
}
void dev_clip_stroke_text(fz_context* ctx, fz_device* d, const fz_text* t, const fz_stroke_state*, fz_matrix ctm, fz_rect) {
    record_text(ctx, device_of(d), t, ctm);
}
void dev_ignore_text(fz_context* ctx, fz_device* d, const fz_text* t, fz_matrix ctm) {
    record_text(ctx, device_of(d), t, ctm);
}
void dev_fill_path(fz_context* ctx, fz_device* d, const fz_path* path, int, fz_matrix ctm, fz_colorspace*, const float*,
                   float, fz_color_params) {
    record_path(ctx, device_of(d), path, ctm, false);
}
void dev_stroke_path(fz_context* ctx, fz_device* d, const fz_path* path, const fz_stroke_state*, fz_matrix ctm,
                     fz_colorspace*, const float*, float, fz_color_params) {
    record_path(ctx, device_of(d), path, ctm, true);
}
// This releases the references held for comparison and the current font. Setting the pointers to
// null keeps a second drop from touching them.
void dev_drop(fz_context* ctx, fz_device* d) {
    ObjectDevice* dev = device_of(d);
    fz_drop_text(ctx, dev->last_text);
    fz_drop_path(ctx, dev->last_path);
    fz_drop_font(ctx, dev->font);
    dev->last_text = nullptr;
    dev->last_path = nullptr;
    dev->font = nullptr;
}

using ProcessorHandle = Handle<pdf_processor, pdf_drop_processor>;

}  // namespace

// Convenience form that always records paths and LayoutChars into a new page.
LayoutPage extract_page_objects(fz_context* ctx, fz_document* doc, int number) {
    LayoutPage out;
    extract_page_objects(ctx, doc, number, out);
    return out;
}

// Room for the characters of a dense page, so that the (large) records are seldom moved.
constexpr size_t kReservedChars = 16384;
// `kReservedChars` applies in LayoutChar mode and `kReservedGlyphs` applies in glyph mode. Each is
// reserved only when the store is smaller.
constexpr size_t kReservedGlyphs = 8192;

namespace {

// One reading of a page's objects into `out` (see extract_page_objects). With `loose`, the
// interpreter leaves glyphs unmeasured; false is returned then, with `out` to be discarded,
// when the page loaded a tiling pattern (whose cells repeat over the glyphs' boxes).
bool read_page_objects(fz_context* ctx, fz_document* doc, int number, LayoutPage& out, bool with_paths,
                       std::vector<LayoutGlyph>* glyphs, bool loose) {
    {
        // Start afresh, keeping the character store's capacity.
        std::vector<LayoutChar> chars = std::move(out.chars);
        // The old characters are cleared but their buffer is kept, so pages read one after another
        // into the same `out` avoid reallocating.
        chars.clear();
        out = LayoutPage{};
        out.chars = std::move(chars);
    }
    out.number = number;
    PageHandle page = load_page(ctx, doc, number);
    pdf_page* ppage = pdf_page_from_fz_page(ctx, page.get());
    if (ppage == nullptr) {
        // A page that is not a PDF page is read by the general layout extractor instead. Its paths
        // and characters are then cut down to match the requested mode.
        out = extract_layout_page(ctx, doc, number);
        if (!with_paths) out.paths.clear();
        if (glyphs != nullptr) {
            *glyphs = layout_glyphs(out);
            out.chars.clear();
        }
        return true;
    }

    pdf_obj* resources = nullptr;
    pdf_obj* contents = nullptr;
    call(ctx, [&] {
        pdf_obj* box = pdf_dict_get_inheritable(ctx, ppage->obj, PDF_NAME(MediaBox));
        // A page with no MediaBox array gets a fixed default box.
        fz_rect r = pdf_is_array(ctx, box) ? pdf_to_rect(ctx, box) : fz_make_rect(0, 0, 612, 792);
        out.mediabox[0] = r.x0, out.mediabox[1] = r.y0, out.mediabox[2] = r.x1, out.mediabox[3] = r.y1;
        out.rotation = pdf_to_int(ctx, pdf_dict_get_inheritable(ctx, ppage->obj, PDF_NAME(Rotate)));
        resources = pdf_page_resources(ctx, ppage);
        contents = pdf_page_contents(ctx, ppage);
    });
    // The crop box is always set equal to the media box here.
    for (int i = 0; i < 4; ++i) out.cropbox[i] = out.mediabox[i];
    const fz_matrix ctm = set_layout_frame(out);

    ObjectDevice* dev = call(ctx, [&] { return fz_new_derived_device(ctx, ObjectDevice); });
    // The handle owns the device from this point, so its held references are dropped whichever way
    // the function ends.
    DeviceHandle owner(ctx, &dev->super);
    dev->out = &out;
    dev->figure = -1;
    dev->figures = 0;
    dev->last_text = nullptr;
    dev->last_path = nullptr;
    dev->failed = false;
    std::string font_name;
    FontTable font_table(ctx);
    dev->font_table = &font_table;
    auto* context = static_cast<Context*>(fz_user_context(ctx));
    dev->advances = context != nullptr ? &context->glyph_advances() : nullptr;
    dev->font = nullptr;
    dev->font_name = &font_name;
    dev->glyphs = glyphs;
    dev->glyph_count = 0;
    if (glyphs != nullptr && glyphs->capacity() < kReservedGlyphs) glyphs->reserve(kReservedGlyphs);
    dev->font_descent = 0;
    if (glyphs == nullptr && out.chars.capacity() < kReservedChars) out.chars.reserve(kReservedChars);
    dev->super.drop_device = dev_drop;
    dev->super.fill_text = dev_fill_text;
    dev->super.stroke_text = dev_stroke_text;
    dev->super.clip_text = dev_clip_text;
    dev->super.clip_stroke_text = dev_clip_stroke_text;
    dev->super.ignore_text = dev_ignore_text;
    // Without `with_paths`, the path callbacks stay unset and `paths` stays empty, except in the
    // fallback above.
    if (with_paths) {
        dev->super.fill_path = dev_fill_path;
        dev->super.stroke_path = dev_stroke_path;
    }

    pdf_document* pdoc = pdf_document_from_fz_document(ctx, doc);
    DrawBudget budget(ctx, &dev->super, number);
    // The processor draws to the budget's device, which forwards to this one, so the page's work
    // can be bounded. The operators are swapped before any content runs.
    ProcessorHandle proc(ctx, call(ctx, [&] { return pdf_new_run_processor(ctx, budget.device(), ctm, "View", nullptr, nullptr, nullptr); }));
    FormHook hook{proc->op_Do_form, dev, proc->op_Tf};
    if (hook.original) proc->op_Do_form = do_form;
    if (hook.original_tf) proc->op_Tf = select_font;
    const qavo::support::ThreadScope<FormHook*> hooked(tl_form_hook, &hook);
    std::optional<LooseGlyphBounds> unmeasured;
    if (loose) unmeasured.emplace(ctx);
    try {
        run_within(budget, [&] {
            call(ctx, [&] {
                if (contents) pdf_process_contents(ctx, proc.get(), pdoc, resources, contents, budget.cookie());
                pdf_close_processor(ctx, proc.get());
                fz_close_device(ctx, &dev->super);
            });
        });
    } catch (...) {
        // When the loose reading fails or meets a tiling pattern, false sends the caller to a
        // measured reading, and the error is not raised here.
        if (unmeasured && unmeasured->pattern_seen()) return false;  // the measured reading decides
        throw;
    }
    if (unmeasured && unmeasured->pattern_seen()) return false;
    // A callback that failed with memory is raised only after the pattern check, since a reading
    // that is redone does not count.
    if (dev->failed) throw std::bad_alloc();
    out.figures.resize(static_cast<size_t>(dev->figures));
    // Entries left over from an earlier, longer page are dropped here.
    if (glyphs != nullptr) glyphs->resize(dev->glyph_count);
    return true;
}

}  // namespace

void extract_page_objects(fz_context* ctx, fz_document* doc, int number, LayoutPage& out, bool with_paths,
                          std::vector<LayoutGlyph>* glyphs) {
    // When `LooseGlyphBounds` is available, the cheaper loose reading is tried first. A page with
    // a tiling pattern is then read again with measured glyphs.
    if (LooseGlyphBounds::available() && read_page_objects(ctx, doc, number, out, with_paths, glyphs, true)) return;
    read_page_objects(ctx, doc, number, out, with_paths, glyphs, false);
}

void for_each_layout_page(const std::string& path, const std::function<void(const LayoutPage&)>& fn,
                          std::shared_ptr<const LoadOptions> options) {
    // Pages are read one after another on one context and document. A page that runs out of memory
    // is reported under the source name and page number.
    Context ctx(options_or(std::move(options), path));
    DocumentHandle doc = open_document(ctx, path);
    const int n = page_count(ctx, doc.get());
    for (int i = 0; i < n; ++i) {
        with_page_memory_error(ctx.options().source, i, [&] {
            LayoutPage page = extract_page_objects(ctx, doc.get(), i);
            fn(page);
        });
    }
}

// Opens the document only to count its pages, using `page_count`'s checks and its page limit.
int pdf_page_count(const std::string& path, std::shared_ptr<const LoadOptions> options) {
    Context ctx(options_or(std::move(options), path));
    DocumentHandle doc = open_document(ctx, path);
    return page_count(ctx, doc.get());
}

}  // namespace qavo_vodoziv::loader::pdf::detail
