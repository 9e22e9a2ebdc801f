// Small PDFs written by hand for the layout and table tests: pages of content streams
// with Helvetica as /F1 and Helvetica-Bold as /F2.
#pragma once

#include <cstdio>
#include <string>
#include <vector>

#include "test_support.hpp"

namespace qavo_vodoziv::loader::pdf::testing {

/// Text drawn at (x, y) (PDF space, y up) in font /F1 or /F2 at `size`.
inline std::string text_op(double x, double y, const std::string& text, double size = 12, int font = 1) {
    char buf[128];
    std::snprintf(buf, sizeof buf, "BT /F%d %g Tf %g %g Td (", font, size, x, y);
    std::string out = buf;
    for (char c : text) {
        if (c == '(' || c == ')' || c == '\\') out += '\\';
        out += c;
    }
    return out + ") Tj ET\n";
}

/// A ruled grid: `rows` x `cols` cells of `w` x `h` whose top-left corner is at (x, top) in
/// PDF space (y up), drawn as stroked lines.
inline std::string grid_op(double x, double top, int rows, int cols, double w, double h) {
    std::string out;
    char buf[160];
    for (int r = 0; r <= rows; ++r) {
        std::snprintf(buf, sizeof buf, "%g %g m %g %g l S\n", x, top - r * h, x + cols * w, top - r * h);
        out += buf;
    }
    for (int c = 0; c <= cols; ++c) {
        std::snprintf(buf, sizeof buf, "%g %g m %g %g l S\n", x + c * w, top, x + c * w, top - rows * h);
        out += buf;
    }
    return out;
}

/// A PDF with one page per content stream. With `form`, every page's resources also hold a
/// Form XObject /Fm1 whose content is `form` (drawn where a page says "/Fm1 Do").
inline std::string make_pdf(const std::vector<std::string>& pages, double width = 612, double height = 792,
                            const std::string& form = "") {
    std::vector<std::string> objects;
    objects.push_back("<< /Type /Catalog /Pages 2 0 R >>");
    std::string kids;
    const int first_page = 5;
    for (size_t i = 0; i < pages.size(); ++i) kids += std::to_string(first_page + 2 * i) + " 0 R ";
    objects.push_back("<< /Type /Pages /Kids [" + kids + "] /Count " + std::to_string(pages.size()) + " >>");
    objects.push_back("<< /Type /Font /Subtype /Type1 /BaseFont /Helvetica /Encoding /WinAnsiEncoding >>");
    objects.push_back("<< /Type /Font /Subtype /Type1 /BaseFont /Helvetica-Bold /Encoding /WinAnsiEncoding >>");
    char box[96];
    std::snprintf(box, sizeof box, "[0 0 %g %g]", width, height);
    const std::string form_id = std::to_string(first_page + 2 * pages.size());
    const std::string xobjects = form.empty() ? "" : " /XObject << /Fm1 " + form_id + " 0 R >>";
    for (size_t i = 0; i < pages.size(); ++i) {
        objects.push_back("<< /Type /Page /Parent 2 0 R /MediaBox " + std::string(box) +
                          " /Resources << /Font << /F1 3 0 R /F2 4 0 R >>" + xobjects + " >> /Contents " +
                          std::to_string(first_page + 2 * i + 1) + " 0 R >>");
        objects.push_back("<< /Length " + std::to_string(pages[i].size()) + " >>\nstream\n" + pages[i] +
                          "\nendstream");
    }
    if (!form.empty())
        objects.push_back("<< /Type /XObject /Subtype /Form /BBox " + std::string(box) +
                          " /Resources << /Font << /F1 3 0 R >> >> /Length " + std::to_string(form.size()) +
                          " >>\nstream\n" + form + "\nendstream");
    std::string out = "%PDF-1.4\n";
    std::vector<size_t> offsets;
    for (size_t i = 0; i < objects.size(); ++i) {
        offsets.push_back(out.size());
        out += std::to_string(i + 1) + " 0 obj\n" + objects[i] + "\nendobj\n";
    }
    size_t xref = out.size();
    out += "xref\n0 " + std::to_string(objects.size() + 1) + "\n0000000000 65535 f \n";
    for (size_t off : offsets) {
        char line[32];
        std::snprintf(line, sizeof line, "%010zu 00000 n \n", off);
        out += line;
    }
    out += "trailer\n<< /Size " + std::to_string(objects.size() + 1) + " /Root 1 0 R >>\nstartxref\n" +
           std::to_string(xref) + "\n%%EOF\n";
    return out;
}

using qavo::testing::write_file;

}  // namespace qavo_vodoziv::loader::pdf::testing
