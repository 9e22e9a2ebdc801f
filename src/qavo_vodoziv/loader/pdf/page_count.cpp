// The number of pages of a PDF held in memory (see page_count.hpp).
#include "qavo_vodoziv/loader/pdf/page_count.hpp"

#include <climits>
#include <memory>

#include "qavo_vodoziv/loader/pdf/detail/mupdf.hpp"

namespace qavo_vodoziv::loader::pdf {

long long count_pages(const std::string& bytes, const std::string& name, const std::string& logger) {
    auto options = std::make_shared<detail::LoadOptions>();
    options->source = name;
    options->logger = logger;
    options->limits.max_pages = LLONG_MAX;
    detail::Context ctx(options);
    auto doc = detail::open_document_from_memory(ctx, bytes, name, true);
    return detail::page_count(ctx, doc.get());
}

}  // namespace qavo_vodoziv::loader::pdf
