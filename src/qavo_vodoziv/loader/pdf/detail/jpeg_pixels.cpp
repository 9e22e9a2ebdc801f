// JPEG pixels straight from libjpeg (see jpeg_pixels.hpp).
#include "qavo_vodoziv/loader/pdf/detail/jpeg_pixels.hpp"

#include <csetjmp>
#include <cstdio>

#include <jpeglib.h>

namespace qavo_vodoziv::loader::pdf::detail {

namespace {

struct JpegFailure {
    jpeg_error_mgr mgr;
    std::jmp_buf jump;
};

void jpeg_failed(j_common_ptr cinfo) { std::longjmp(reinterpret_cast<JpegFailure*>(cinfo->err)->jump, 1); }

// A warning (damaged data, which MuPDF handles its own way) ends the decoding as a failure does.
void jpeg_message(j_common_ptr cinfo, int level) {
    if (level < 0) jpeg_failed(cinfo);
}

// Decodes the JPEG file into `samples` (`h` rows of `w` pixels of `n` samples, `stride` apart):
// true when it holds exactly such pixels and decodes without warning. Plain C state only between
// setjmp and longjmp.
bool decode_into(const unsigned char* data, size_t size, int given_transform, int w, int h, int n,
                 unsigned char* samples, std::ptrdiff_t stride) {
    jpeg_decompress_struct cinfo;
    JpegFailure failure;
    cinfo.err = jpeg_std_error(&failure.mgr);
    failure.mgr.error_exit = jpeg_failed;
    failure.mgr.emit_message = jpeg_message;
    if (setjmp(failure.jump)) {
        jpeg_destroy_decompress(&cinfo);
        return false;
    }
    jpeg_create_decompress(&cinfo);
    jpeg_mem_src(&cinfo, data, static_cast<unsigned long>(size));
    jpeg_read_header(&cinfo, TRUE);
    if (cinfo.num_components != n || cinfo.data_precision != 8 || static_cast<int>(cinfo.image_width) != w ||
        static_cast<int>(cinfo.image_height) != h) {
        jpeg_destroy_decompress(&cinfo);
        return false;
    }
    // MuPDF's choice of the colour space the data are in: its colour transform (unset: YCbCr for
    // three components), overridden by the file's Adobe marker.
    int color_transform = given_transform == -1 ? (cinfo.num_components == 3 ? 1 : 0) : given_transform;
    if (cinfo.saw_Adobe_marker) color_transform = cinfo.Adobe_transform;
    if (cinfo.num_components == 3) cinfo.jpeg_color_space = color_transform ? JCS_YCbCr : JCS_RGB;
    cinfo.out_color_space = n == 3 ? JCS_RGB : JCS_GRAYSCALE;
    cinfo.scale_num = 8;
    cinfo.scale_denom = 8;
    jpeg_start_decompress(&cinfo);
    if (cinfo.output_components != n || static_cast<int>(cinfo.output_width) != w ||
        static_cast<int>(cinfo.output_height) != h) {
        jpeg_destroy_decompress(&cinfo);
        return false;
    }
    while (cinfo.output_scanline < cinfo.output_height) {
        JSAMPROW row = samples + static_cast<std::ptrdiff_t>(cinfo.output_scanline) * stride;
        jpeg_read_scanlines(&cinfo, &row, 1);
    }
    jpeg_finish_decompress(&cinfo);
    jpeg_destroy_decompress(&cinfo);
    return true;
}

}  // namespace

std::optional<PixmapHandle> decode_jpeg_as_mupdf(fz_context* ctx, fz_image* image, std::string_view bytes) {
    fz_compressed_buffer* cbuf = fz_compressed_image_buffer(ctx, image);
    if (cbuf == nullptr || cbuf->params.type != FZ_IMAGE_JPEG) return std::nullopt;
    // (MuPDF inverts the samples of Adobe CMYK files only: `invert_cmyk_jpeg` is no matter here.)
    fz_colorspace* cs = image->colorspace;
    const int n = image->n;
    if (image->bpc != 8 || image->imagemask || image->use_colorkey || image->use_decode ||
        image->mask != nullptr || image->orientation > 1 || cs == nullptr || (n != 1 && n != 3) ||
        fz_colorspace_n(ctx, cs) != n || !(n == 1 ? fz_colorspace_is_gray(ctx, cs) : fz_colorspace_is_rgb(ctx, cs)) ||
        image->w <= 0 || image->h <= 0)
        return std::nullopt;
    PixmapHandle pix(ctx, call(ctx, [&] { return fz_new_pixmap(ctx, cs, image->w, image->h, nullptr, 0); }));
    if (!decode_into(reinterpret_cast<const unsigned char*>(bytes.data()), bytes.size(),
                     cbuf->params.u.jpeg.color_transform, image->w, image->h, n, pix->samples, pix->stride))
        return std::nullopt;
    return pix;
}

}  // namespace qavo_vodoziv::loader::pdf::detail
