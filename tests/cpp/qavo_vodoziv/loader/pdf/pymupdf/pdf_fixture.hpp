// Writes small PDFs byte by byte so each test controls fonts, positions and objects.
#pragma once

#include <string>
#include <vector>

namespace qavo_vodoziv::loader::pdf::testing {

/// A page of a fixture PDF: its content stream and what it uses.
struct FixturePage {
    std::string content;                  // content stream operators
    double width = 612, height = 792;     // media box [0 0 width height]
    int rotate = 0;
    bool helvetica = true;                // /F1 Helvetica, /F2 Times-Bold, /F3 Courier
    std::string image_rgb;                // raw 8-bit RGB samples of /Im1 (empty: none)
    int image_w = 0, image_h = 0;
    std::string image_filter;             // "" raw, "DCTDecode" (image_rgb holds JPEG bytes)
    std::vector<std::pair<std::string, std::string>> links;  // (rect "x0 y0 x1 y1", URI)
};

/// The bytes of a PDF with the given pages (a valid cross-reference table included).
std::string build_pdf(const std::vector<FixturePage>& pages);

/// Writes `bytes` to `path`.
void write_bytes(const std::string& path, const std::string& bytes);

}  // namespace qavo_vodoziv::loader::pdf::testing
