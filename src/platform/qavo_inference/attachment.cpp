// Pictures sent with chat messages.
#include <string_view>

#include "platform/qavo_inference/lm_invoker.hpp"
#include "support/core/errors.hpp"
#include "support/net/url.hpp"

namespace qavo::platform::qavo_inference {

namespace {

// Matches the start of the base64 text against the prefixes of four image formats. Anything
// unmatched, or only partly matched, is reported as image/png.
std::string sniff_mime(std::string_view b64) {
    if (b64.rfind("iVBORw0KGgo", 0) == 0) return "image/png";
    if (b64.rfind("/9j/", 0) == 0) return "image/jpeg";
    if (b64.rfind("R0lGOD", 0) == 0) return "image/gif";
    if (b64.rfind("UklGR", 0) == 0) return "image/webp";
    return "image/png";
}

}  // namespace

Attachment Attachment::from_base64(std::string data) {
    Attachment a;
    a.kind = Kind::Base64;
    // A data address must hold ";base64" before its first comma. Its type is the text between
    // "data:" and that marker, so "data:image/gif;base64,AAAA" keeps "image/gif" and the data
    // "AAAA".
    if (data.rfind("data:", 0) == 0) {
        size_t comma = data.find(',');
        size_t marker = data.find(";base64");
        if (comma == std::string::npos || marker == std::string::npos || marker > comma)
            throw support::ValueError("a data address must hold base64 data");
        // An address with no type, such as "data:;base64,...", leaves this empty, so the type is
        // then sniffed.
        a.mime_type = data.substr(5, marker - 5);
        data.erase(0, comma + 1);
    }
    // Checked after the prefix is stripped, so a data address with nothing after its comma is
    // refused too.
    if (data.empty()) throw support::ValueError("an attachment needs data");
    if (a.mime_type.empty()) a.mime_type = sniff_mime(data);
    a.data = std::move(data);
    return a;
}

Attachment Attachment::from_url(std::string url) {
    if (!support::url::is_http_url(url))
        throw support::ValueError("an attachment address must be an http or https URL, got: " + url);
    Attachment a;
    a.kind = Kind::Url;
    a.data = std::move(url);
    return a;
}

// Base64 attachments are rebuilt as a data address from the stored type and data.
std::string Attachment::url() const {
    if (kind == Kind::Url) return data;
    return "data:" + mime_type + ";base64," + data;
}

}  // namespace qavo::platform::qavo_inference
