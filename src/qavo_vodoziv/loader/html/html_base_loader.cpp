// The base of the HTML loaders.
#include "qavo_vodoziv/loader/html/html_base_loader.hpp"

#include <cstring>

#include "qavo_vodoziv/loader/html/utils/html_utils.hpp"
#include "support/core/errors.hpp"
#include "support/system/fs.hpp"
#include "support/text/text.hpp"

namespace qavo_vodoziv::loader::html {

namespace support = qavo::support;

HTMLBaseLoader::HTMLBaseLoader(LoadFromHtmlString load_from_html_string)
    : _load_from_html_string(std::move(load_from_html_string)) {}

std::tuple<std::string, std::string, std::optional<Value>> HTMLBaseLoader::_read_source(const std::string& source) {
    if (source.find('\0') != std::string::npos || source.size() > 4096 || !support::fs::is_regular_file(source))
        return {source, DEFAULT_SOURCE_URL, std::nullopt};
    if (support::text::ends_with(support::text::lower(source), JSON_EXTENSION)) {
        if (auto page = utils::read_html_json(source)) {
            std::string address = DEFAULT_SOURCE_URL;
            if (auto it = page->second.find("source"); it != page->second.end()) {
                // A saved page's address is text; anything else is written as JSON text.
                address = it->is_string() ? it->get<std::string>() : it->dump();
            }
            return {std::move(page->first), std::move(address), std::move(page->second)};
        }
    }
    std::string bytes = support::fs::read_file(source);
    std::string text = utils::decode_html_bytes(std::move(bytes));
    // Python's text reading turns "\r\n" and lone "\r" into "\n": in place, as the text only shrinks.
    if (size_t cr = text.find('\r'); cr != std::string::npos) {
        char* out = text.data() + cr;
        const char* in = out;
        const char* const end = text.data() + text.size();
        while (in < end) {
            // At a "\r": one "\n" stands for it and for a "\n" right after it; the run up to
            // the next "\r" follows.
            *out++ = '\n';
            if (++in < end && *in == '\n') ++in;
            const void* next_cr = std::memchr(in, '\r', static_cast<size_t>(end - in));
            const char* run_end = next_cr ? static_cast<const char*>(next_cr) : end;
            std::memmove(out, in, static_cast<size_t>(run_end - in));
            out += run_end - in;
            in = run_end;
        }
        text.resize(static_cast<size_t>(out - text.data()));
    }
    return {std::move(text), support::fs::base_name(source), std::nullopt};
}

PageSource HTMLBaseLoader::page_source(const std::string& source, const Kwargs& kwargs) const {
    PageSource page;
    page.limits = HtmlLimits::from_kwargs(kwargs);
    std::tie(page.html, page.address, page.source_metadata) = read_source(source);
    if (!utils::is_html_content(page.html)) throw support::ValueError("The provided source does not appear to be HTML.");
    page.removed = kwargs.handle<utils::RemovedComponents>("removed_components");
    const Value* given = kwargs.find("element_metadata");
    if (given && !given->is_null() && !(given->is_object() && given->empty())) page.given_metadata = given;
    return page;
}

Value HTMLBaseLoader::load(const std::string& source, Value, const Kwargs& kwargs) {
    const PageSource page = page_source(source, kwargs);
    return _load_from_html_string(page.address, page.html, page.removed.get(), page.element_metadata(), page.limits);
}

}  // namespace qavo_vodoziv::loader::html
