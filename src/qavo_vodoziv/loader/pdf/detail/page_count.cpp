// The number of pages to read from a document: MuPDF's count, checked against the leaves of
// the page tree and bounded by the load's page limit.
#include "qavo_vodoziv/loader/pdf/detail/mupdf_document.hpp"

#include <mupdf/pdf.h>

#include <algorithm>
#include <string>
#include <unordered_set>
#include <vector>

#include "platform/qavo_core/logger.hpp"
#include "qavo_vodoziv/loader/pdf/detail/mupdf_call.hpp"
#include "qavo_vodoziv/loader/pdf/detail/mupdf_context.hpp"

namespace qavo_vodoziv::loader::pdf::detail {

namespace {

// The leaves of the page tree under the catalogue's /Pages, counted as MuPDF finds pages: a
// node is /Type /Pages, or a dictionary without /Type that has /Kids; anything else is a
// page. Stops once `enough` leaves are found or `budget` nodes visited; a node met again on
// its own path (a cycle) is not entered.
struct LeafCount {
    long long leaves;
    bool complete;  // the whole tree was walked
};

LeafCount count_page_leaves(fz_context* ctx, pdf_document* pdf, long long enough, long long budget) {
    pdf_obj* root = pdf_dict_getp(ctx, pdf_trailer(ctx, pdf), "Root/Pages");
    if (!pdf_is_dict(ctx, root)) return {0, false};
    struct Frame {
        pdf_obj* kids;
        int next;
        int num;
    };
    std::vector<Frame> path;
    std::unordered_set<int> on_path;
    long long leaves = 0, visited = 0;
    auto enter = [&](pdf_obj* node) {
        const int num = pdf_to_num(ctx, node);
        if (num > 0 && !on_path.insert(num).second) return;  // a cycle
        path.push_back(Frame{pdf_dict_get(ctx, node, PDF_NAME(Kids)), 0, num});
    };
    enter(root);
    while (!path.empty() && leaves < enough && visited < budget) {
        Frame& f = path.back();
        if (!pdf_is_array(ctx, f.kids) || f.next >= pdf_array_len(ctx, f.kids)) {
            if (f.num > 0) on_path.erase(f.num);
            path.pop_back();
            continue;
        }
        pdf_obj* kid = pdf_array_get(ctx, f.kids, f.next++);
        ++visited;
        if (!pdf_is_dict(ctx, kid)) continue;
        pdf_obj* type = pdf_dict_get(ctx, kid, PDF_NAME(Type));
        const bool node = pdf_name_eq(ctx, type, PDF_NAME(Pages)) ||
                          (type == nullptr && pdf_is_array(ctx, pdf_dict_get(ctx, kid, PDF_NAME(Kids))));
        if (node && path.size() < 1024)
            enter(kid);
        else if (!node)
            ++leaves;
    }
    return {leaves, path.empty()};
}

}  // namespace

int page_count(fz_context* ctx, fz_document* doc) {
    const int declared = call(ctx, [&] { return fz_count_pages(ctx, doc); });
    const LoadOptions& o = options_of(ctx);
    const long long max_pages = o.limits.max_pages;
    long long count = declared;
    if (pdf_document* pdf = pdf_document_from_fz_document(ctx, doc); pdf != nullptr && declared > 0) {
        // Walked up to one page past what is needed: the declared count or the limit.
        const long long enough = std::min<long long>(declared, max_pages + 1);
        LeafCount walked{0, false};
        try {
            walked = call(ctx, [&] { return count_page_leaves(ctx, pdf, enough, 4 * enough + 4096); });
        } catch (const MuPdfError&) {
            walked = {0, false};  // an unreadable tree: MuPDF's count stands
        }
        const long long leaves = walked.leaves;
        if (walked.complete && leaves > 0 && leaves < count) {
            qavo::platform::qavo_core::LoggerManager().get_logger(o.logger)->warningf(
                "'%s' declares %d pages but its page tree holds %d; reading %d",
                {o.source, declared, leaves, leaves});
            count = leaves;
        }
    }
    if (count > max_pages)
        throw_limit(o.source, "the document has more than " + std::to_string(max_pages) + " pages", "max_pages",
                    max_pages);
    return static_cast<int>(count);
}

}  // namespace qavo_vodoziv::loader::pdf::detail
