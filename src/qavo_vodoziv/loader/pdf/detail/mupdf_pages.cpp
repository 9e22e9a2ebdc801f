// Pages of a document: loaded with the pictures MuPDF cannot decode taken out, run into a
// device within the drawing budget, and read as structured text.
#include "qavo_vodoziv/loader/pdf/detail/mupdf_document.hpp"

#include <mupdf/pdf.h>

#include <string>
#include <unordered_set>
#include <vector>

#include "platform/qavo_core/logger.hpp"
#include "qavo_vodoziv/loader/pdf/detail/draw_budget.hpp"
#include "qavo_vodoziv/loader/pdf/detail/glyph_bounds.hpp"
#include "qavo_vodoziv/loader/pdf/detail/mupdf_call.hpp"
#include "qavo_vodoziv/loader/pdf/detail/mupdf_context.hpp"

namespace qavo_vodoziv::loader::pdf::detail {

namespace {

// MuPDF loads no picture of more than this many pixels a side: it fails the drawing of the
// whole page instead, text and all.
constexpr int kPictureSideLimit = 1 << 16;
// Resource entries looked at for one page at most.
constexpr int kPictureWalkBudget = 20000;

// Why MuPDF would refuse the image XObject `image` (or one of its masks) for its size, or
// an empty text. JPEG 2000 pictures take their size from their own data, not from here.
std::string oversized_picture(fz_context* ctx, pdf_obj* image, bool mask = false) {
    struct Declared {
        int w, h;
        bool jpx;
        pdf_obj* masks[2];
    };
    const Declared d = call(ctx, [&] {
        return Declared{pdf_to_int(ctx, pdf_dict_geta(ctx, image, PDF_NAME(Width), PDF_NAME(W))),
                        pdf_to_int(ctx, pdf_dict_geta(ctx, image, PDF_NAME(Height), PDF_NAME(H))),
                        pdf_is_jpx_image(ctx, image) != 0,
                        {pdf_dict_get(ctx, image, PDF_NAME(SMask)), pdf_dict_get(ctx, image, PDF_NAME(Mask))}};
    });
    if (!d.jpx && (d.w > kPictureSideLimit || d.h > kPictureSideLimit))
        return std::string(mask ? "its mask is " : "it is ") + (d.w > kPictureSideLimit ? "too wide" : "too high") +
               " (" + std::to_string(d.w) + " x " + std::to_string(d.h) + " pixels, at most " +
               std::to_string(kPictureSideLimit) + " a side)";
    if (mask) return {};
    for (pdf_obj* m : d.masks) {
        if (!call(ctx, [&] { return pdf_is_stream(ctx, m); })) continue;
        if (std::string why = oversized_picture(ctx, m, true); !why.empty()) return why;
    }
    return {};
}

// Takes out of the page the pictures MuPDF cannot load for their size (in the page's
// resources and those of its forms), with a warning for each: the page keeps its text and
// its other pictures. The picture's entry is made one that the interpreter passes over.
void skip_oversized_pictures(fz_context* ctx, fz_page* page, int number) {
    pdf_page* ppage = pdf_page_from_fz_page(ctx, page);
    if (!ppage) return;
    std::vector<pdf_obj*> pending{call(ctx, [&] { return pdf_page_resources(ctx, ppage); })};
    std::unordered_set<int> seen;
    int budget = kPictureWalkBudget;
    while (!pending.empty() && budget > 0) {
        pdf_obj* resources = pending.back();
        pending.pop_back();
        pdf_obj* xobjects = call(ctx, [&] { return pdf_dict_get(ctx, resources, PDF_NAME(XObject)); });
        const int n = call(ctx, [&] { return pdf_dict_len(ctx, xobjects); });
        for (int i = 0; i < n && budget > 0; ++i, --budget) {
            struct Entry {
                pdf_obj* obj;
                int num;
                bool form, image;
            };
            const Entry e = call(ctx, [&] {
                pdf_obj* x = pdf_dict_get_val(ctx, xobjects, i);
                pdf_obj* subtype = pdf_dict_get(ctx, x, PDF_NAME(Subtype));
                return Entry{x, pdf_to_num(ctx, x), pdf_name_eq(ctx, subtype, PDF_NAME(Form)) != 0,
                             pdf_name_eq(ctx, subtype, PDF_NAME(Image)) != 0};
            });
            if (e.num > 0 && !seen.insert(e.num).second) continue;
            if (e.form) {
                if (pdf_obj* r = call(ctx, [&] { return pdf_dict_get(ctx, e.obj, PDF_NAME(Resources)); }))
                    pending.push_back(r);
            } else if (e.image) {
                const std::string why = oversized_picture(ctx, e.obj);
                if (why.empty()) continue;
                call(ctx, [&] { pdf_dict_put(ctx, e.obj, PDF_NAME(Subtype), PDF_NAME(PS)); });
                const LoadOptions& o = options_of(ctx);
                if (!o.logger.empty())
                    qavo::platform::qavo_core::LoggerManager().get_logger(o.logger)->warningf(
                        "Skipping an image on page %d of '%s' that cannot be decoded: %s",
                        {number + 1, o.source, why});
            }
        }
    }
}

}  // namespace

PageHandle load_page(fz_context* ctx, fz_document* doc, int number) {
    PageHandle page(ctx, call(ctx, [&] { return fz_load_page(ctx, doc, number); }));
    try {
        skip_oversized_pictures(ctx, page.get(), number);
    } catch (const MuPdfError&) {
        // resources that cannot be read are met, and reported, when the page is drawn
    }
    return page;
}

fz_matrix unrotated_frame(fz_context* ctx, fz_page* page, fz_rect* bounds) {
    *bounds = call(ctx, [&] { return fz_bound_page(ctx, page); });
    pdf_page* pp = pdf_page_from_fz_page(ctx, page);
    if (!pp) return fz_identity;
    struct PageFacts {
        int rotate;
        float user_unit;
    };
    const PageFacts facts = call(ctx, [&] {
        pdf_obj* unit = pdf_dict_get(ctx, pp->obj, PDF_NAME(UserUnit));
        return PageFacts{pdf_to_int(ctx, pdf_dict_get_inheritable(ctx, pp->obj, PDF_NAME(Rotate))),
                         pdf_is_number(ctx, unit) ? pdf_to_real(ctx, unit) : 1.0f};
    });
    if (facts.rotate % 360 == 0) return fz_identity;
    fz_rect box;
    fz_matrix page_ctm;
    call(ctx, [&] { pdf_page_transform(ctx, pp, &box, &page_ctm); });
    // The page as the engine places it when unrotated: y down, scaled by the page's user unit,
    // its box's corner at the origin.
    fz_matrix upright = fz_scale(facts.user_unit, -facts.user_unit);
    const fz_rect placed = fz_transform_rect(box, upright);
    upright = fz_concat(upright, fz_translate(-placed.x0, -placed.y0));
    *bounds = fz_make_rect(0, 0, placed.x1 - placed.x0, placed.y1 - placed.y0);
    return fz_concat(fz_invert_matrix(page_ctm), upright);
}

StextPageHandle load_stext_page(fz_context* ctx, fz_page* page, int flags, bool unrotated) {
    fz_stext_options opts{};
    opts.flags = flags;
    fz_rect bounds;
    const fz_matrix ctm = unrotated ? unrotated_frame(ctx, page, &bounds) : fz_identity;
    if (!unrotated) bounds = call(ctx, [&] { return fz_bound_page(ctx, page); });
    StextPageHandle tp(ctx, call(ctx, [&] { return fz_new_stext_page(ctx, bounds); }));
    DeviceHandle dev(ctx, call(ctx, [&] { return fz_new_stext_device(ctx, tp.get(), &opts); }));
    RememberedWidths widths(ctx);
    run_page_bounded(ctx, page, dev.get(), ctm);
    call(ctx, [&] { fz_close_device(ctx, dev.get()); });
    return tp;
}

void run_page_bounded(fz_context* ctx, fz_page* page, fz_device* dev, fz_matrix ctm, bool raster) {
    DrawBudget budget(ctx, dev, page->number, raster);
    run_within(budget, [&] { call(ctx, [&] { fz_run_page(ctx, page, budget.device(), ctm, budget.cookie()); }); });
}

}  // namespace qavo_vodoziv::loader::pdf::detail
