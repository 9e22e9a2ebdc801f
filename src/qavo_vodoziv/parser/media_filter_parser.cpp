// Media filter parser.
#include "qavo_vodoziv/parser/media_filter_parser.hpp"

#include <algorithm>

#include "platform/qavo_core/schema.hpp"
#include "qavo_vodoziv/model/element.hpp"
#include "support/core/errors.hpp"
#include "support/net/url.hpp"
#include "support/text/text.hpp"

namespace qavo_vodoziv::parser {
namespace {

namespace text = qavo::support::text;
using model::Element;

// The lists are lowered once here, so each later match can compare against lowered input.
std::vector<std::string> lowered(std::vector<std::string> items) {
    for (auto& s : items) s = text::lower(s);
    return items;
}

// A value that is not a list is rejected with a TypeError naming the keyword.
std::vector<std::string> string_list(const Kwargs& kwargs, const char* name) {
    const Value& v = kwargs.at(name);
    if (!v.is_array()) throw qavo::support::TypeError(std::string(name) + " must be a list of strings");
    return v.get<std::vector<std::string>>();
}

// A missing key gives KeyError and a non-string value gives TypeError. The returned reference
// points into `media` and lives only as long as it does.
const std::string& string_key(const Value& media, const char* key) {
    auto it = media.find(key);
    if (it == media.end()) throw qavo::support::KeyError(key);
    if (!it->is_string()) throw qavo::support::TypeError(std::string("media key '") + key + "' must be a string");
    return it->get_ref<const std::string&>();
}

using qavo::support::truthy;

/// `\n\s*\n` replaced by "\n" (the greedy run ends at its last line break).
std::u32string collapse_blank_lines(const std::u32string& s) {
    std::u32string out;
    out.reserve(s.size());
    size_t i = 0;
    while (i < s.size()) {
        if (s[i] == U'\n') {
            // A line break followed by whitespace that contains another break collapses to one
            // "\n", and scanning resumes after the last break: "a\n \n b" gives "a\n b". A break
            // whose whitespace run holds no further break is copied as it is.
            size_t j = i + 1, last_break = std::u32string::npos;
            while (j < s.size() && text::is_space(s[j])) {
                if (s[j] == U'\n') last_break = j;
                ++j;
            }
            if (last_break != std::u32string::npos) {
                out.push_back(U'\n');
                i = last_break + 1;
                continue;
            }
        }
        out.push_back(s[i++]);
    }
    return out;
}

}  // namespace

MediaFilterParser::MediaFilterParser(std::vector<std::string> filtered_mime_types,
                                     std::vector<std::string> filtered_extensions)
    : logger_(qavo::platform::qavo_core::LoggerManager().get_logger("MediaFilterParser")) {
    // One non-empty list is enough. The other may be empty and then matches nothing.
    if (filtered_mime_types.empty() && filtered_extensions.empty())
        throw qavo::support::ValueError(
            "At least one of filtered_mime_types or filtered_extensions must be provided and non-empty");
    filtered_mime_types_ = lowered(std::move(filtered_mime_types));
    filtered_extensions_ = lowered(std::move(filtered_extensions));
}

MediaFilterParser::MediaFilterParser(const Kwargs& kwargs)
    : MediaFilterParser(string_list(kwargs, "filtered_mime_types"), string_list(kwargs, "filtered_extensions")) {}

// Each element's media list is filtered, and its text loses the references to media removed from
// it. Image, video and audio elements left without media are dropped, and one summary line covers
// the whole call.
Value MediaFilterParser::parse(Value loaded_elements, const Kwargs&) {
    std::vector<Element> elements = Element::from_list_dict(loaded_elements);
    // The summary names only the first element's source, whatever sources later elements have.
    const std::string first_source = elements.empty() ? std::string() : elements.front().metadata->source;
    size_t seen = 0;
    std::vector<std::string> removed_all;
    std::vector<Element> kept;
    kept.reserve(elements.size());
    for (auto& element : elements) {
        auto& meta = *element.metadata;
        // Only a non-empty array is filtered. Any other "media" value is left as it is and is
        // judged below by truthiness alone.
        if (Value* media = meta.find("media"); media != nullptr && media->is_array() && !media->empty()) {
            seen += media->size();
            auto [retained, removed] = _filter_media(*media, meta.source);
            removed_all.insert(removed_all.end(), removed.begin(), removed.end());
            // An element whose media were all removed loses the "media" key rather than keeping an
            // empty list.
            if (!retained.empty()) meta.set("media", std::move(retained));
            else meta.erase("media");
            if (!element.text.empty()) element.text = _remove_media_references(element.text, removed);
        }
        const Value* media = meta.find("media");
        bool has_media = media != nullptr && truthy(*media);
        const std::string& s = element.structure;
        // This also drops a media-typed element that never had media at all.
        if ((s == model::IMAGE || s == model::VIDEO || s == model::AUDIO) && !has_media) {
            logger_->debugf("Removing element with structure in media types that has no media (source=%s, structure=%s)",
                            {meta.source, s});
            continue;
        }
        kept.push_back(std::move(element));
    }
    // The line is written only when at least one media item was seen. Ids are de-duplicated in
    // first-seen order, but the count keeps duplicates: one id removed from two elements counts as
    // 2 and is listed once.
    if (seen > 0) {
        std::vector<std::string> unique;
        for (const auto& id : removed_all)
            if (std::find(unique.begin(), unique.end(), id) == unique.end()) unique.push_back(id);
        std::string ids = unique.empty() ? "none" : text::join(unique, ", ");
        logger_->infof(
            "MediaFilterParser filtered %d out of %d media items (%d remaining) from source=%s. Filtered media IDs: %s",
            {removed_all.size(), seen, static_cast<long long>(seen) - static_cast<long long>(removed_all.size()),
             first_source, ids});
    }
    return Element::to_list_dict(kept);
}

std::pair<Value, std::vector<std::string>> MediaFilterParser::_filter_media(const Value& media_list,
                                                                             const std::string& source) const {
    Value retained = Value::array();
    std::vector<std::string> removed;
    for (const auto& media : media_list) {
        // A malformed item stops the whole parse with TypeError or KeyError. Empty content is
        // always retained.
        if (!media.is_object()) throw qavo::support::TypeError("a media item must be a map");
        const std::string& content = string_key(media, "media_content");
        const std::string& content_type = string_key(media, "media_content_type");
        const std::string& media_id = string_key(media, "media_id");
        if (!content.empty() && _should_filter_media(content, content_type, media_id)) {
            removed.push_back(media_id);
            // Content longer than MAX_MEDIA_CONTENT_LOG_LENGTH characters is logged as its first
            // 50 characters followed by "...".
            std::string shown = text::length(content) > static_cast<size_t>(MAX_MEDIA_CONTENT_LOG_LENGTH)
                                    ? text::slice(content, 0, MAX_MEDIA_CONTENT_LOG_LENGTH) + "..."
                                    : content;
            logger_->debugf("Filtering out media (media_id=%s, source=%s): %s", {media_id, source, shown});
        } else {
            retained.push_back(media);
        }
    }
    return {std::move(retained), std::move(removed)};
}

bool MediaFilterParser::_should_filter_media(const std::string& src, const std::string& media_content_type,
                                             const std::string& media_id) const {
    if (src.empty()) return false;
    // Only a data URL is matched by MIME type, using a lowered and stripped copy. Only content
    // typed as URL is matched by extension. Anything else is retained.
    std::string folded = text::strip(text::lower(src));
    if (text::starts_with(folded, "data:") && _matches_mime_type(folded)) return true;
    if (media_content_type != qavo::platform::qavo_core::MediaContentType::URL) return false;
    try {
        return _file_extension_in_url(src);
    } catch (const std::exception& e) {
        qavo::support::rethrow_if_out_of_memory();
        // A URL that fails to parse is logged and kept, not removed.
        logger_->warningf("Error parsing URL (media_id=%s): %s: %s", {media_id, src, e.what()});
        return false;
    }
}

bool MediaFilterParser::_file_extension_in_url(const std::string& url) const {
    using qavo::support::url::ParseResult;
    using qavo::support::url::urlparse;
    const ParseResult parsed = urlparse(url);
    if (!parsed.split.path.empty() && _matches_extension(parsed.split.path)) return true;
    if (parsed.split.query.empty()) return false;
    for (const auto& value : qavo::support::url::parse_qs_values(parsed.split.query, "url")) {
        const ParseResult nested = urlparse(qavo::support::url::unquote(value));
        if (!nested.split.path.empty() && _matches_extension(nested.split.path)) return true;
    }
    return false;
}

bool MediaFilterParser::_matches_mime_type(const std::string& mime_string) const {
    // "data:image/svg+xml;base64,..." is cut at ";" and "," to "data:image/svg+xml", then loses
    // "data:" and surrounding blanks to give "image/svg+xml". That result must equal a list entry
    // exactly.
    std::string_view s = mime_string;
    s = s.substr(0, s.find(';'));
    s = s.substr(0, s.find(','));
    std::string mime = text::strip(s);
    if (text::starts_with(mime, "data:")) mime = text::strip(std::string_view(mime).substr(5));
    mime = text::lower(mime);
    return std::find(filtered_mime_types_.begin(), filtered_mime_types_.end(), mime) != filtered_mime_types_.end();
}

bool MediaFilterParser::_matches_extension(const std::string& path) const {
    std::string lower = text::lower(path);
    // This is a plain suffix test on the lowered path, so each entry matches exactly as written,
    // with or without a leading dot.
    return std::any_of(filtered_extensions_.begin(), filtered_extensions_.end(),
                       [&](const std::string& ext) { return text::ends_with(lower, ext); });
}

std::string MediaFilterParser::_remove_media_references(const std::string& input,
                                                        const std::vector<std::string>& filtered_media_ids) const {
    // Each "[id]" is erased. Then blank-line runs collapse, runs of ordinary spaces shrink to one,
    // and the ends are stripped: "See [m1]\n\n\nnext" becomes "See \nnext".
    if (filtered_media_ids.empty()) return input;
    std::string s = input;
    for (const auto& id : filtered_media_ids) s = text::replace_all(s, "[" + id + "]", "");
    std::u32string cps = collapse_blank_lines(text::decode(s));
    std::u32string spaced;
    spaced.reserve(cps.size());
    for (char32_t c : cps)
        if (!(c == U' ' && !spaced.empty() && spaced.back() == U' ')) spaced.push_back(c);
    return text::strip(text::encode(spaced));
}

}  // namespace qavo_vodoziv::parser
