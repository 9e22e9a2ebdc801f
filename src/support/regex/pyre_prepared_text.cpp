// A text prepared for many searches: checked once as UTF-8 (bad bytes read as U+FFFD), its
// length in code points, and code-point positions turned into byte offsets from a moving anchor.
#include <algorithm>
#include <memory>
#include <mutex>
#include <string>

#include "support/regex/detail/pyre.hpp"

namespace qavo::support::pyre {

using detail::count_cps;
using detail::sanitize_utf8;

std::string detail::sanitize_utf8(std::string_view s) {
    std::string out;
    out.reserve(s.size() + 16);
    size_t i = 0;
    while (i < s.size()) {
        char32_t cp;
        if (const size_t len = text::well_formed_length(s, i, cp)) {
            out.append(s.substr(i, len));
            i += len;
        } else {
            out += "\xEF\xBF\xBD";
            ++i;
        }
    }
    return out;
}

Text::Text(std::string_view text) {
    if (text::is_valid_utf8(text)) {
        text_ = text;
    } else {
        owner_ = std::make_shared<const std::string>(sanitize_utf8(text));
        text_ = *owner_;
    }
    size_t cps = count_cps(text_, 0, text_.size());
    ascii_ = cps == text_.size();
    length_ = static_cast<long long>(cps);
    // U+0130 and U+0131 are C4 B0 and C4 B1 in UTF-8.
    for (size_t at = ascii_ ? text_.size() : text_.find('\xC4'); at != std::string_view::npos && at + 1 < text_.size();
         at = text_.find('\xC4', at + 1)) {
        if (text_[at + 1] == '\xB0' || text_[at + 1] == '\xB1') {
            dotted_i_ = true;
            break;
        }
    }
}

size_t Text::byte_at(long long cp) const {
    cp = std::clamp(cp, 0LL, length_);
    if (ascii_) return static_cast<size_t>(cp);
    if (cp == 0) return 0;
    if (cp == length_) return text_.size();
    std::lock_guard lock(anchor_mutex_);
    // Walk from the nearest known position (the start, the last converted one or the end),
    // forwards or backwards, so that searching a long text again from its start costs nothing.
    size_t b = anchor_byte_;
    long long at = anchor_cp_;
    long long from_anchor = cp > at ? cp - at : at - cp;
    if (cp < from_anchor) {
        b = 0;
        at = 0;
        from_anchor = cp;
    }
    if (length_ - cp < from_anchor) {
        b = text_.size();
        at = length_;
    }
    auto lead = [&](size_t i) { return !text::is_continuation(static_cast<unsigned char>(text_[i])); };
    while (at < cp) {
        ++b;
        while (b < text_.size() && !lead(b)) ++b;
        ++at;
    }
    while (at > cp) {
        --b;
        while (b > 0 && !lead(b)) --b;
        --at;
    }
    anchor_byte_ = b;
    anchor_cp_ = at;
    return b;
}

}  // namespace qavo::support::pyre
