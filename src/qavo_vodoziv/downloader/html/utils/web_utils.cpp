// Web address helpers: splitting by Python's rules, file-name cleaning and unique stems.

#include "qavo_vodoziv/downloader/html/utils/web_utils.hpp"

#include <algorithm>

#include "support/core/errors.hpp"
#include "support/ids/ids.hpp"
#include "support/net/url.hpp"
#include "support/text/text.hpp"

namespace qavo_vodoziv::downloader::html::utils {

bool is_valid_url(std::string_view url) {
    try {
        auto parts = qavo::support::url::urlsplit(url);
        return !parts.scheme.empty() && !parts.netloc.empty();
    } catch (const qavo::support::ValueError&) {
        return false;
    }
}

std::string clean_url(std::string_view url) {
    std::string out;
    out.reserve(url.size());
    for (char c : url) {
        bool unsafe = c == '<' || c == '>' || c == ':' || c == '"' || c == '/' || c == '\\' || c == '|' || c == '?' ||
                      c == '*';
        char put = unsafe ? '_' : c;
        // Underscores already in the address also join a run, so both "a//b" and "a_:b" become
        // "a_b".
        if (put == '_' && !out.empty() && out.back() == '_') continue;
        out.push_back(put);
    }
    return out;
}

std::string generate_filename_from_url(std::string_view url, long max_filename_len) {
    std::string suffix = "_";
    suffix.append(qavo::support::ids::uuid4(), 0, 8);
    std::string base = clean_url(url);
    // Nine bytes are kept for the "_" and the 8 hex digits. The default of 128 leaves 119 bytes.
    // Any limit of 10 or less still leaves 1.
    size_t available = static_cast<size_t>(std::max(1L, max_filename_len - 9));
    if (base.size() > available) {
        // Back to the start of the character the bound falls in; the first character stays whole.
        size_t cut = qavo::support::text::floor_char_boundary(base, available);
        // A cut of 0 means the first character alone is longer than the bound. That character is
        // then kept whole, so the stem can exceed the bound.
        if (cut == 0) cut = qavo::support::text::ceil_char_boundary(base, 1);
        base.resize(cut);
    }
    return base + suffix;
}

}  // namespace qavo_vodoziv::downloader::html::utils
