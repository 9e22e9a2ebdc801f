// Page objects for layout analysis and table finding, in pdfminer.six's shapes.

#include "qavo_vodoziv/loader/pdf/detail/pdf_objects.hpp"

#include <algorithm>
#include <cmath>
#include <limits>

namespace qavo_vodoziv::loader::pdf::detail {
namespace {

std::string glyph_text(const LayoutChar& c) {
    return c.text.empty() ? "(cid:" + std::to_string(c.cid) + ")" : c.text;
}

using Pt = std::pair<double, double>;

// Descents (per 1000 units) of the standard fonts, which pdfminer takes from the fonts'
// metrics files whatever the PDF's own font descriptor says.
double standard_descent(const std::string& name) {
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
    return std::numeric_limits<double>::quiet_NaN();
}

// The character's box with the standard fonts' descent where it applies (unrotated,
// unskewed horizontal text), as pdfminer computes it.
void char_box(const LayoutChar& c, double& x0, double& y0, double& x1, double& y1) {
    x0 = c.x0, y0 = c.y0, x1 = c.x1, y1 = c.y1;
    if (c.vertical || c.matrix[1] != 0 || c.matrix[2] != 0) return;
    const double descent = standard_descent(c.raw_fontname);
    if (std::isnan(descent)) return;
    const double a = c.matrix[5] + c.matrix[3] * descent, b = c.matrix[5] + c.matrix[3] * (descent + 1);
    y0 = std::min(a, b);
    y1 = std::max(a, b);
}

// One sub-path classified as pdfminer classifies painted paths.
void classify(const std::string& shape, const std::vector<Pt>& pts, double height, bool drop_area_rects,
              std::vector<PlumberShape>& out) {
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
    if (shape == "ml" || shape == "mlh") {
        PlumberShape s;
        s.kind = PlumberShape::Line;
        out.push_back(bounded(s, {pts[0], pts[1]}));
        return;
    }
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
            s = bounded(s, {pts[0], {pts[2].first, pts[0].second}, pts[2], {pts[0].first, pts[2].second}});
            s.pts.clear();
            if (drop_area_rects && !(s.width() < 1 || s.height < 1)) return;
            out.push_back(std::move(s));
            return;
        }
    }
    PlumberShape s;
    s.kind = PlumberShape::Curve;
    out.push_back(bounded(s, pts));
}

}  // namespace

std::vector<LayoutGlyph> layout_glyphs(const LayoutPage& page) {
    std::vector<LayoutGlyph> out;
    out.reserve(page.chars.size());
    for (const LayoutChar& c : page.chars) {
        if (c.figure >= 0) continue;
        double x0, y0, x1, y1;
        char_box(c, x0, y0, x1, y1);
        out.push_back(LayoutGlyph{x0, y0, x1, y1, c.size, glyph_text(c), c.raw_fontname});
    }
    return out;
}

std::vector<PlumberChar> plumber_chars(const LayoutPage& page) {
    std::vector<PlumberChar> out;
    out.reserve(page.chars.size());
    for (const LayoutChar& c : page.chars) {
        double x0, y0, x1, y1;
        char_box(c, x0, y0, x1, y1);
        out.push_back(PlumberChar{x0, x1, page.height - y1, page.height - y0, glyph_text(c), c.upright});
    }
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
                p += 3;
                op_points.push_back(p - 1 < path.points.size() ? path.points[p - 1] : Pt{});
            } else {
                op_points.push_back(Pt{});  // filled in per sub-path
            }
        }
        if (path.ops.empty() || path.ops[0] != 'm') continue;
        // Sub-paths: an 'm' followed by at least one other operator.
        size_t i = 0;
        while (i < path.ops.size()) {
            size_t j = i + 1;
            while (j < path.ops.size() && path.ops[j] != 'm') ++j;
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

void for_each_layout_page(const std::string& path, const std::function<void(const LayoutPage&)>& fn) {
    Context ctx;
    DocumentHandle doc = open_document(ctx, path);
    const int n = page_count(ctx, doc.get());
    for (int i = 0; i < n; ++i) {
        LayoutPage page = extract_layout_page(ctx, doc.get(), i);
        fn(page);
    }
}

int pdf_page_count(const std::string& path) {
    Context ctx;
    DocumentHandle doc = open_document(ctx, path);
    return page_count(ctx, doc.get());
}

}  // namespace qavo_vodoziv::loader::pdf::detail
