// The downloaded HTML JSON record and page decoding.

#include "qavo_vodoziv/downloader/html/html_json.hpp"

#include "qavo_vodoziv/downloader/html/utils/web_utils.hpp"
#include "qavo_vodoziv/loader/html/utils/html_utils.hpp"
#include "qavo_vodoziv/loader/loader_utils.hpp"
#include "qavo_vodoziv/model/element_metadata.hpp"
#include "qavo_vodoziv/utils/file_utils.hpp"
#include "support/text/text.hpp"

namespace qavo_vodoziv::downloader::html {
namespace {

// Builds and saves the downloaded HTML JSON record, and reads the media type and charset out of
// Content-Type values. html_json_record pairs the page text with element metadata stamped at call
// time, and save_html_json names the file from the source address. decode_page_bytes passes the
// Content-Type charset to the HTML loader's decoder. lower_trimmed, used by both Content-Type
// parsers, strips spaces and tabs at both ends and lowercases ASCII letters.
std::string lower_trimmed(std::string_view s) {
    while (!s.empty() && (s.front() == ' ' || s.front() == '\t')) s.remove_prefix(1);
    while (!s.empty() && (s.back() == ' ' || s.back() == '\t')) s.remove_suffix(1);
    std::string out(s);
    out = qavo::support::text::ascii_lower(out);
    return out;
}

}  // namespace

Value page_element_metadata(const std::string& source) {
    return model::ElementMetadata(source, model::HTML, loader::current_local_datetime()).dump();
}

Value html_json_record(const std::string& source, const std::string& content) {
    Value record = Value::object();
    record["element_metadata"] = page_element_metadata(source);
    record["content"] = content;
    return record;
}

std::string save_html_json(const Value& record, const std::string& output, const std::string& source) {
    return qavo_vodoziv::utils::save_to_json(record, output, utils::generate_filename_from_url(source));
}

std::string content_type_media(std::string_view content_type) {
    // Takes everything before the first ';', e.g. " Text/HTML; charset=UTF-8" gives "text/html";
    // with no ';' the whole value is used.
    return lower_trimmed(content_type.substr(0, content_type.find(';')));
}

// Each ';'-separated parameter is tried in order, and one that starts with "charset" but is not
// followed by '=' (such as "charsetx=1") is skipped. Traced: "text/html; Charset=\"UTF-8\""
// lowercases to the parameter charset="utf-8"; removing the '=' and the quotes gives "utf-8".
std::string content_type_charset(std::string_view content_type) {
    std::string lowered = lower_trimmed(content_type);
    size_t pos = 0;
    while ((pos = lowered.find(';', pos)) != std::string::npos) {
        ++pos;
        size_t end = lowered.find(';', pos);
        std::string param = lower_trimmed(std::string_view(lowered).substr(pos, end == std::string::npos ? end : end - pos));
        if (param.rfind("charset", 0) == 0) {
            std::string value = lower_trimmed(std::string_view(param).substr(7));
            if (value.empty() || value.front() != '=') continue;
            value = lower_trimmed(std::string_view(value).substr(1));
            if (value.size() >= 2 && (value.front() == '"' || value.front() == '\'')) value = value.substr(1, value.size() - 2);
            return value;
        }
    }
    return {};
}

std::string decode_page_bytes(std::string_view body, std::string_view content_type) {
    return loader::html::utils::decode_html_bytes(body, content_type_charset(content_type));
}

}  // namespace qavo_vodoziv::downloader::html
