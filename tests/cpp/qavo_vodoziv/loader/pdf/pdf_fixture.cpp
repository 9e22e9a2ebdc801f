// Writes small PDFs byte by byte (see pdf_fixture.hpp).
#include "pdf_fixture.hpp"

#include <jpeglib.h>

#include <algorithm>
#include <cstdlib>
#include <stdexcept>

namespace qavo_vodoziv::loader::pdf::testing {

namespace {
std::string num(double v) {
    std::string s = std::to_string(v);
    while (!s.empty() && s.back() == '0') s.pop_back();
    if (!s.empty() && s.back() == '.') s.pop_back();
    return s;
}
}  // namespace

// Objects 1 and 2 are reserved as empty placeholders so the catalog and page tree get fixed
// numbers that every page can reference as "/Parent 2 0 R" before the kids list exists. The three
// fonts (objects 3 to 5) are shared by all pages. Each page then adds its content stream, an
// optional image, its link annotations and finally the page object itself.
std::string build_pdf(const std::vector<FixturePage>& pages) {
    std::vector<std::string> objs;  // object bodies, object n at index n-1
    // Returns the 1-based object number of the body just appended; objects are never removed, so
    // the size after the push is that number.
    auto add = [&](std::string body) {
        objs.push_back(std::move(body));
        return static_cast<int>(objs.size());
    };
    add("");  // 1: catalog
    add("");  // 2: pages
    const int f1 = add("<< /Type /Font /Subtype /Type1 /BaseFont /Helvetica /Encoding /WinAnsiEncoding >>");
    const int f2 = add("<< /Type /Font /Subtype /Type1 /BaseFont /Times-Bold /Encoding /WinAnsiEncoding >>");
    const int f3 = add("<< /Type /Font /Subtype /Type1 /BaseFont /Courier /Encoding /WinAnsiEncoding >>");
    std::string kids;
    for (const auto& p : pages) {
        // /Length counts only the content bytes; the newline before "endstream" is not part of the
        // stream data.
        const int content = add("<< /Length " + std::to_string(p.content.size()) + " >>\nstream\n" +
                                p.content + "\nendstream");
        std::string xobj;
        if (!p.image_rgb.empty()) {
            // With a filter such as "DCTDecode" the image bytes are stored as given, and /Length
            // is always their byte count, not width * height * 3.
            std::string filter = p.image_filter.empty() ? "" : " /Filter /" + p.image_filter;
            const int im = add("<< /Type /XObject /Subtype /Image /Width " + std::to_string(p.image_w) +
                               " /Height " + std::to_string(p.image_h) +
                               " /ColorSpace /DeviceRGB /BitsPerComponent 8" + filter +
                               " /Length " + std::to_string(p.image_rgb.size()) + " >>\nstream\n" +
                               p.image_rgb + "\nendstream");
            xobj = " /XObject << /Im1 " + std::to_string(im) + " 0 R >>";
        }
        std::string annots;
        // Rect and URI are inserted verbatim, with the URI inside a literal string in parentheses,
        // so neither is escaped.
        for (const auto& [rect, uri] : p.links) {
            const int a = add("<< /Type /Annot /Subtype /Link /Rect [" + rect +
                              "] /Border [0 0 0] /A << /S /URI /URI (" + uri + ") >> >>");
            annots += std::to_string(a) + " 0 R ";
        }
        // The inner "<< ... >>" closes the resources dictionary; the page dictionary stays open so
        // that /Rotate and /Annots can follow before the closing " >>".
        std::string page = "<< /Type /Page /Parent 2 0 R /MediaBox [0 0 " + num(p.width) + " " +
                           num(p.height) + "] /Contents " + std::to_string(content) +
                           " 0 R /Resources << /Font << /F1 " + std::to_string(f1) + " 0 R /F2 " +
                           std::to_string(f2) + " 0 R /F3 " + std::to_string(f3) + " 0 R >>" +
                           xobj + " >>";
        // A rotation of 0 is left out entirely rather than written as "/Rotate 0".
        if (p.rotate) page += " /Rotate " + std::to_string(p.rotate);
        if (!annots.empty()) page += " /Annots [" + annots + "]";
        page += " >>";
        kids += std::to_string(add(page)) + " 0 R ";
    }
    // Filled only after the loop, because the kids list and the page count are known only then.
    objs[0] = "<< /Type /Catalog /Pages 2 0 R >>";
    objs[1] = "<< /Type /Pages /Kids [" + kids + "] /Count " + std::to_string(pages.size()) + " >>";

    // The second header line is a comment of bytes above 127, the PDF convention that marks the
    // file as binary.
    std::string out = "%PDF-1.4\n%\xe2\xe3\xcf\xd3\n";
    std::vector<size_t> offsets;
    for (size_t i = 0; i < objs.size(); ++i) {
        // Each object's byte offset is taken before it is appended; the cross-reference table
        // needs these offsets.
        offsets.push_back(out.size());
        out += std::to_string(i + 1) + " 0 obj\n" + objs[i] + "\nendobj\n";
    }
    const size_t xref = out.size();
    // The table covers objs.size() + 1 entries because entry 0 is the free head with generation
    // 65535.
    out += "xref\n0 " + std::to_string(objs.size() + 1) + "\n0000000000 65535 f \n";
    for (size_t off : offsets) {
        char line[32];
        // "%010zu 00000 n \n" yields the fixed 20-byte entry, for example offset 15 becomes
        // "0000000015 00000 n \n".
        std::snprintf(line, sizeof line, "%010zu 00000 n \n", off);
        out += line;
    }
    // /Size matches the xref entry count, and startxref gives the byte offset of the "xref"
    // keyword.
    out += "trailer\n<< /Size " + std::to_string(objs.size() + 1) + " /Root 1 0 R >>\nstartxref\n" +
           std::to_string(xref) + "\n%%EOF\n";
    return out;
}

// Compresses into memory with libjpeg's default error manager, whose error handler exits the
// process rather than throwing. `fill` must write exactly w * n bytes per row.
std::string write_jpeg_file(int w, int h, int n, int in_colorspace,
                            const std::function<void(jpeg_compress_struct&)>& settings,
                            const std::function<void(int, unsigned char*)>& fill) {
    jpeg_compress_struct cinfo;
    jpeg_error_mgr jerr;
    cinfo.err = jpeg_std_error(&jerr);
    jpeg_create_compress(&cinfo);
    unsigned char* mem = nullptr;
    unsigned long size = 0;
    jpeg_mem_dest(&cinfo, &mem, &size);
    cinfo.image_width = static_cast<JDIMENSION>(w);
    cinfo.image_height = static_cast<JDIMENSION>(h);
    cinfo.input_components = n;
    cinfo.in_color_space = static_cast<J_COLOR_SPACE>(in_colorspace);
    // jpeg_set_defaults reads in_color_space, so the colour space must be set first, and
    // `settings` runs afterwards so its changes override the defaults.
    jpeg_set_defaults(&cinfo);
    if (settings) settings(cinfo);
    jpeg_start_compress(&cinfo, TRUE);
    std::vector<unsigned char> row(static_cast<size_t>(w) * n);
    // next_scanline advances by one per jpeg_write_scanlines call, so `fill` sees y = 0 .. h-1 in
    // order with one reused buffer.
    while (cinfo.next_scanline < cinfo.image_height) {
        fill(static_cast<int>(cinfo.next_scanline), row.data());
        JSAMPROW r = row.data();
        jpeg_write_scanlines(&cinfo, &r, 1);
    }
    jpeg_finish_compress(&cinfo);
    // The bytes are copied out before libjpeg's buffer is released with std::free.
    std::string out(reinterpret_cast<const char*>(mem), size);
    jpeg_destroy_compress(&cinfo);
    std::free(mem);
    return out;
}

detail::ImageHandle engine_image(detail::Context& ctx, std::string_view bytes) {
    detail::BufferHandle buf(ctx, detail::call(ctx, [&] {
                                 // The bytes are copied into the buffer, so `bytes` need not
                                 // outlive this call.
                                 return fz_new_buffer_from_copied_data(
                                     ctx, reinterpret_cast<const unsigned char*>(bytes.data()), bytes.size());
                             }));
    return detail::ImageHandle(ctx, detail::call(ctx, [&] { return fz_new_image_from_buffer(ctx, buf.get()); }));
}

detail::PixmapHandle engine_pixmap(detail::Context& ctx, fz_image* image) {
    // Null area, transform and size pointers ask for the whole image at its own size.
    return detail::PixmapHandle(ctx, detail::call(ctx, [&] {
                                    return fz_get_pixmap_from_image(ctx, image, nullptr, nullptr, nullptr, nullptr);
                                }));
}

namespace {

// Owns its own copy of the data; `at` counts the bytes already handed out and `step` caps each
// refill.
struct Pieces {
    std::string data;
    size_t at = 0, step = 0;
};

// Refills the stream by pointing it directly at the next at most `step` bytes of `data`, then
// returns and consumes the first of them. For example, 10 bytes with step 4 give windows of 4, 4
// and 2 bytes, then EOF. A step of 0 gives EOF at once, and the size hint is ignored.
int next_piece(fz_context*, fz_stream* stm, size_t) {
    auto* p = static_cast<Pieces*>(stm->state);
    const size_t n = std::min(p->step, p->data.size() - p->at);
    if (n == 0) return EOF;
    stm->rp = reinterpret_cast<unsigned char*>(p->data.data()) + p->at;
    stm->wp = stm->rp + n;
    p->at += n;
    stm->pos += static_cast<int64_t>(n);
    return *stm->rp++;
}

// Frees the Pieces when the stream is dropped.
void drop_pieces(fz_context*, void* state) { delete static_cast<Pieces*>(state); }

}  // namespace

StreamHandle open_in_pieces(fz_context* ctx, const std::string& data, size_t step) {
    auto* p = new Pieces{data, 0, step};  // dropped with the stream (or by MuPDF when it cannot make one)
    return StreamHandle(ctx, detail::call(ctx, [&] { return fz_new_stream(ctx, p, next_piece, drop_pieces); }));
}

}  // namespace qavo_vodoziv::loader::pdf::testing
