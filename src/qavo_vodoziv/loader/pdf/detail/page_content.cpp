// A page's raw content collected for layout analysis: its boxes and rotation, the frame of the
// laid-out page, and a device that takes its characters, paths and images as they are drawn.
#include "qavo_vodoziv/loader/pdf/detail/page_content.hpp"

#include <mupdf/pdf.h>

#include <cmath>
#include <exception>
#include <new>

#include "qavo_vodoziv/loader/pdf/detail/draw_budget.hpp"
#include "qavo_vodoziv/loader/pdf/detail/mupdf_call.hpp"
#include "qavo_vodoziv/loader/pdf/detail/mupdf_document.hpp"
#include "qavo_vodoziv/loader/pdf/detail/mupdf_handle.hpp"
#include "qavo_vodoziv/loader/pdf/detail/page_content_device.hpp"

namespace qavo_vodoziv::loader::pdf::detail {

namespace {

// MuPDF draws an image into the unit square carried through `ctm`, so mapping that square gives
// the image's box in layout coordinates; `width` and `height` are the source's pixel size, not the
// box's.
void add_image(LayoutDevice* dev, fz_image* img, fz_matrix ctm) {
    const fz_rect r = fz_transform_rect(fz_unit_rect, ctm);
    LayoutImage im;
    im.x0 = r.x0, im.y0 = r.y0, im.x1 = r.x1, im.y1 = r.y1;
    im.width = img->w;
    im.height = img->h;
    dev->out->images.push_back(im);
}
// An image and an image mask give the same kind of entry: the mask's colour and the alpha are not
// kept.
void dev_fill_image(fz_context*, fz_device* d, fz_image* img, fz_matrix ctm, float,
                    fz_color_params) {
    auto* dev = self_of(d);
    guard(dev, [&] { add_image(dev, img, ctm); });
}
void dev_fill_image_mask(fz_context*, fz_device* d, fz_image* img, fz_matrix ctm, fz_colorspace*,
                         const float*, float, fz_color_params) {
    auto* dev = self_of(d);
    guard(dev, [&] { add_image(dev, img, ctm); });
}

// When the key is missing or not an array, `out` keeps what the caller put there; the inheritable
// lookup also finds the key on the page's parents in the page tree.
void read_box(fz_context* ctx, pdf_obj* page_obj, pdf_obj* key, double out[4]) {
    pdf_obj* arr = pdf_dict_get_inheritable(ctx, page_obj, key);
    if (!pdf_is_array(ctx, arr)) return;
    fz_rect r = pdf_to_rect(ctx, arr);
    out[0] = r.x0, out[1] = r.y0, out[2] = r.x1, out[3] = r.y1;
}

}  // namespace

fz_matrix set_layout_frame(LayoutPage& page) {
    // Normalises into [0, 360) and then rounds down to a multiple of 90: -90 gives 270, and 100
    // gives 90.
    page.rotation = (((page.rotation % 360) + 360) % 360) / 90 * 90;
    const double x0 = page.mediabox[0], y0 = page.mediabox[1];
    const double x1 = page.mediabox[2], y1 = page.mediabox[3];
    const bool sideways = page.rotation == 90 || page.rotation == 270;
    // `fabs` keeps the size positive when the box gives its corners in the other order.
    page.width = std::fabs(sideways ? y1 - y0 : x1 - x0);
    page.height = std::fabs(sideways ? x1 - x0 : y1 - y0);
    switch (page.rotation) {
        // A point (x, y) goes to (y - y0, x1 - x); for a 612 x 792 media box at the origin, (0, 0)
        // lands at (0, 612), the laid-out page being 792 wide and 612 high.
        case 90: return fz_make_matrix(0, -1, 1, 0, -y0, x1);
        case 180: return fz_make_matrix(-1, 0, 0, -1, x1, y1);
        case 270: return fz_make_matrix(0, 1, -1, 0, y1, -x0);
        default: return fz_make_matrix(1, 0, 0, 1, -x0, -y0);
    }
}

LayoutPage extract_layout_page(fz_context* ctx, fz_document* doc, int number) {
    LayoutPage out;
    out.number = number;
    PageHandle page = load_page(ctx, doc, number);
    pdf_page* ppage = pdf_page_from_fz_page(ctx, page.get());

    fz_matrix to_layout;  // PDF user space -> laid-out page (y up)
    fz_matrix run_ctm;    // what the content runner must be given to end in layout space
    if (ppage) {
        call(ctx, [&] {
            read_box(ctx, ppage->obj, PDF_NAME(MediaBox), out.mediabox);
            // The crop box starts as the media box, so a page without a CropBox reports its media
            // box for both.
            out.cropbox[0] = out.mediabox[0], out.cropbox[1] = out.mediabox[1];
            out.cropbox[2] = out.mediabox[2], out.cropbox[3] = out.mediabox[3];
            read_box(ctx, ppage->obj, PDF_NAME(CropBox), out.cropbox);
            out.rotation = pdf_to_int(ctx, pdf_dict_get_inheritable(ctx, ppage->obj, PDF_NAME(Rotate)));
        });
        to_layout = set_layout_frame(out);
        fz_rect unused;
        fz_matrix page_ctm;
        call(ctx, [&] { pdf_page_transform(ctx, ppage, &unused, &page_ctm); });
        // The content runner puts the page's own transform in front of the matrix it is given, so
        // that transform's inverse comes first to cancel it, and `to_layout` then takes user space
        // to the laid-out page.
        run_ctm = fz_concat(fz_invert_matrix(page_ctm), to_layout);
    } else {
        const fz_rect b = call(ctx, [&] { return fz_bound_page(ctx, page.get()); });
        out.mediabox[2] = out.cropbox[2] = out.width = b.x1 - b.x0;
        out.mediabox[3] = out.cropbox[3] = out.height = b.y1 - b.y0;
        // Bounds are in MuPDF's y-down space, and this flips them: (x, y) goes to (x - b.x0, b.y1
        // - y), so on a page bounded 0..842 high the top edge y = 0 lands at y = 842.
        run_ctm = fz_make_matrix(1, 0, 0, -1, -b.x0, b.y1);
    }

    LayoutDevice* dev = call(ctx, [&] { return fz_new_derived_device(ctx, LayoutDevice); });
    // Owns the device from here on, so it is freed on every exit, including throws.
    DeviceHandle owner(ctx, &dev->super);
    dev->out = &out;
    // The device's memory comes from MuPDF, which runs no C++ constructors, so the `exception_ptr`
    // is built in place here and destroyed by hand below.
    new (&dev->error) std::exception_ptr();
    dev->last_text = nullptr;
    dev->last_path = nullptr;
    dev->last_text_first = dev->last_text_count = 0;
    set_text_callbacks(dev->super);
    set_path_callbacks(dev->super);
    dev->super.fill_image = dev_fill_image;
    dev->super.fill_image_mask = dev_fill_image_mask;

    std::exception_ptr error;
    try {
        DrawBudget budget(ctx, &dev->super, number);
        run_within(budget, [&] {
            call(ctx, [&] {
                if (ppage)
                    pdf_run_page_contents(ctx, ppage, budget.device(), run_ctm, budget.cookie());
                else
                    fz_run_page_contents(ctx, page.get(), budget.device(), run_ctm, budget.cookie());
                fz_close_device(ctx, &dev->super);
            });
        });
    } catch (...) {
        // Caught rather than left to propagate, so that the device's `exception_ptr` is still
        // destroyed before anything leaves the function.
        error = std::current_exception();
    }
    // An error from the run itself comes first; one kept by a callback is reported only when the
    // run succeeded.
    if (!error) error = dev->error;
    dev->error.~exception_ptr();
    if (error) std::rethrow_exception(error);
    return out;
}

}  // namespace qavo_vodoziv::loader::pdf::detail
