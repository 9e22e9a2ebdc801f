// Recognising, reading and describing HTML pages and saved page JSON.
#include "qavo_vodoziv/loader/html/utils/html_utils.hpp"

#include <algorithm>
#include <cctype>
#include <unordered_map>

#include "platform/qavo_core/logger.hpp"
#include "qavo_vodoziv/loader/html/exception/html_load_exception.hpp"
#include "qavo_vodoziv/loader/loader_utils.hpp"
#include "qavo_vodoziv/utils/html_constants.hpp"
#include "support/codec/codec.hpp"
#include "support/codec/codec_replace.hpp"
#include "support/core/errors.hpp"
#include "support/json/pyjson.hpp"
#include "support/net/url.hpp"
#include "support/reading/text_reading.hpp"
#include "support/text/text.hpp"

namespace qavo_vodoziv::loader::html::utils {

namespace support = qavo::support;
using qavo::platform::qavo_core::LoggerManager;
namespace HTMLTags = qavo_vodoziv::utils::html_constants::HTMLTags;
namespace ItemDataKeys = qavo_vodoziv::utils::html_constants::ItemDataKeys;
namespace MetaDataKeys = qavo_vodoziv::utils::html_constants::MetaDataKeys;

namespace {

// Built once per process on first call and shared by every function of this file.
const qavo::platform::qavo_core::LoggerPtr& logger() {
    static const auto log = LoggerManager().get_logger("qavo_vodoziv.loader.html.utils.html_utils");
    return log;
}

/// Whether `haystack` holds `needle` at `i` with ASCII letters of any case.
bool matches_ci_at(std::string_view haystack, size_t i, std::string_view needle) {
    // `i` is a position the caller found inside `haystack`, so the subtraction cannot wrap; a
    // needle running past the end cannot match.
    if (haystack.size() - i < needle.size()) return false;
    // Index 0 is skipped because the caller found `i` by searching for the needle's first byte,
    // which has no case; the remaining bytes are lower-cased only for A–Z and compared with the
    // lower-case needle.
    for (size_t k = 1; k < needle.size(); ++k) {
        char c = haystack[i + k];
        if (c >= 'A' && c <= 'Z') c = static_cast<char>(c + 32);
        if (c != needle[k]) return false;
    }
    return true;
}

/// Whether `haystack` holds `needle` (lower-case ASCII that starts with a byte no letter
/// lower-cases to, such as '<') with ASCII letters of any case. A needle that pages hold near
/// their end is looked for from the end (`from_end`).
bool contains_ci(std::string_view haystack, std::string_view needle, bool from_end = false) {
    const char first = needle.front();
    if (from_end) {
        size_t i = haystack.rfind(first);
        while (i != std::string_view::npos) {
            if (matches_ci_at(haystack, i, needle)) return true;
            // Stopping at index 0 matters: `i - 1` would wrap to npos, `rfind` would search the
            // whole view again, and the loop would never end.
            i = i == 0 ? std::string_view::npos : haystack.rfind(first, i - 1);
        }
        return false;
    }
    // The scan stops once fewer bytes remain than the needle holds, since no later start can
    // match.
    for (size_t i = haystack.find(first); i != std::string_view::npos && haystack.size() - i >= needle.size();
         i = haystack.find(first, i + 1))
        if (matches_ci_at(haystack, i, needle)) return true;
    return false;
}

// A linear search over the eleven reserved keys.
bool is_reserved(const std::string& key) {
    const auto& keys = reserved_metadata_keys();
    return std::find(keys.begin(), keys.end(), key) != keys.end();
}

}  // namespace

// Head meta tags and caller metadata may not set these keys; source, source_type and
// loaded_datetime are still accepted from a caller's `element_metadata` in `head_metadata`.
const std::vector<std::string>& reserved_metadata_keys() {
    static const std::vector<std::string> keys = {
        MetaDataKeys::SOURCE,  MetaDataKeys::SOURCE_TYPE, MetaDataKeys::LOADED_DATETIME, ItemDataKeys::HTML_TAGS,
        "media",               "alternate_text",          "href",                        "raw_table",
        ItemDataKeys::ROW_ITEM, ItemDataKeys::COLSPAN,    ItemDataKeys::ROWSPAN};
    return keys;
}

bool is_html_content(std::string_view content) {
    // Lower-casing touches ASCII letters only for these markers, so a byte-wise test agrees
    // with Python's full lower-casing.
    return contains_ci(content, "<html") && contains_ci(content, "</html>", true);
}

// Each check returns false on a missing key or a wrong type, so any JSON value can be passed in.
bool is_html_json(const Value& data) {
    if (!data.is_object()) return false;
    auto content = data.find(CONTENT_KEY);
    if (content == data.end() || !content->is_string()) return false;
    auto metadata = data.find(ELEMENT_METADATA_KEY);
    if (metadata == data.end() || !metadata->is_object()) return false;
    auto type = metadata->find(MetaDataKeys::SOURCE_TYPE);
    return type != metadata->end() && type->is_string() && type->get<std::string>() == model::HTML;
}

// Out-of-memory errors are rethrown; every other load failure becomes a warning and nullopt, as
// does a file that fails `is_html_json`.
std::optional<std::pair<std::string, Value>> read_html_json(const std::string& file_path) {
    Value data;
    try {
        data = support::pyjson::load_file(file_path);
    } catch (const std::exception& e) {
        qavo::support::rethrow_if_out_of_memory();
        logger()->warningf("Failed to read %s as a downloaded HTML JSON: %s", {file_path, std::string(e.what())});
        return std::nullopt;
    }
    if (!is_html_json(data)) {
        logger()->warningf("The JSON file %s does not hold the HTML content and the element metadata.", {file_path});
        return std::nullopt;
    }
    // The content string is copied and the metadata moved out, because `data` is dropped on
    // return.
    return std::make_pair(data[CONTENT_KEY].get<std::string>(), std::move(data[ELEMENT_METADATA_KEY]));
}

namespace {

// `Page` must provide `head_meta()`, `url()` and `first_title_text()`; `HtmlPage` and
// `detail::HtmlTree` both do.
template <class Page>
model::ElementMetadata head_metadata(const Page& response, const Value* element_metadata) {
    try {
        // Keys in first-set order, a later tag overwriting in place; found through an index, so
        // that a head of many meta tags costs no more than its size.
        Value head = Value::object();
        // Maps each key to its position in `head`'s entries, so a repeated key is found without
        // scanning the entries.
        std::unordered_map<std::string, size_t> index;
        auto put = [&](const std::string& key, Value value) {
            auto& entries = head.get_ref<Value::object_t&>();
            // `emplace` keeps the old position for a key already seen. If name="a" comes first and
            // property="a" later, both write entry 0, and the later value wins.
            auto [it, added] = index.emplace(key, entries.size());
            if (added) entries.emplace_back(key, std::move(value));
            else (entries.begin() + static_cast<std::ptrdiff_t>(it->second))->second = std::move(value);
        };
        auto put_meta = [&](const std::string& key, const std::string& value) {
            // A meta tag such as name="source" is dropped with a warning, so a page cannot forge
            // reserved keys.
            if (is_reserved(key)) {
                logger()->warningf("Ignored the head meta tag %s: the loader sets that key itself", {key});
                return;
            }
            put(key, value);
        };
        // A tag with a charset is stored under "charset" even if it has content. Otherwise the
        // content is named by property, then name, then either http-equiv spelling. Tags without
        // content, or without any of these names, are skipped.
        for (const auto* meta : response.head_meta()) {
            auto charset = attribute(meta, MetaDataKeys::CHARSET);
            if (charset) {
                put_meta(MetaDataKeys::CHARSET, *charset);
                continue;
            }
            auto content = attribute(meta, MetaDataKeys::CONTENT);
            if (!content) continue;
            if (auto property = attribute(meta, MetaDataKeys::PROPERTY)) {
                put_meta(*property, *content);
            } else if (auto name = attribute(meta, MetaDataKeys::NAME)) {
                put_meta(*name, *content);
            } else if (auto equiv = attribute(meta, MetaDataKeys::HTTP_EQUIV)) {
                put_meta(*equiv, *content);
            } else if (auto equiv_hyphen = attribute(meta, "http-equiv")) {
                put_meta(*equiv_hyphen, *content);
            }
        }
        Value map;
        // Null, or an empty object, counts as not supplied and gets fresh fields. Any other
        // non-object counts as supplied and reaches the TypeError below.
        const bool supplied = element_metadata && !element_metadata->is_null() &&
                              !(element_metadata->is_object() && element_metadata->empty());
        if (supplied) {
            if (!element_metadata->is_object()) throw support::TypeError("element_metadata must be a map");
            if (!element_metadata->contains(MetaDataKeys::SOURCE_TYPE) || !element_metadata->contains(MetaDataKeys::SOURCE) ||
                !element_metadata->contains(MetaDataKeys::LOADED_DATETIME))
                throw support::ValueError("element_metadata should contain source_type, source, and loaded_datetime");
            // The caller's keys first, the meta tags laid over them.
            Value tags = std::move(head);
            head = Value::object();
            // The positions in `index` point into the old `head`, so they must be cleared.
            // Otherwise `put` would overwrite entries of the new, shorter map by stale positions.
            index.clear();
            // The caller's reserved keys other than the three required ones, such as "media" or
            // "href", are dropped with a warning.
            for (const auto& [key, value] : element_metadata->items()) {
                if (is_reserved(key) && key != MetaDataKeys::SOURCE && key != MetaDataKeys::SOURCE_TYPE &&
                    key != MetaDataKeys::LOADED_DATETIME) {
                    logger()->warningf("Ignored the element metadata key %s: the loader sets that key itself", {key});
                    continue;
                }
                put(key, value);
            }
            // Meta tags are written after the caller's keys. A key both define keeps the caller's
            // position and takes the tag's value.
            for (auto& [key, value] : tags.get_ref<Value::object_t&>()) put(key, std::move(value));
        } else {
            // Without caller metadata: type html, the response's address as source, and the
            // current local time.
            put(MetaDataKeys::SOURCE_TYPE, model::HTML);
            put(MetaDataKeys::SOURCE, response.url());
            put(MetaDataKeys::LOADED_DATETIME, current_local_datetime());
        }
        // The title is put last and stripped. It overwrites any "title" key set by a meta tag or
        // the caller at that key's position. Only an empty title is skipped, so a title of blanks
        // is stored as "".
        if (auto title = response.first_title_text(); title && !title->empty())
            put(MetaDataKeys::TITLE, support::text::strip(*title));
        return model::ElementMetadata::from_value(head);
    } catch (const std::exception& e) {
        throw exception::HtmlLoadException(std::string("Failed to get metadata from response: ") + e.what(),
                                           std::current_exception());
    }
}

}  // namespace

model::ElementMetadata extract_html_head(const HtmlPage& response, const Value* element_metadata) {
    return head_metadata(response, element_metadata);
}

model::ElementMetadata extract_html_head(const detail::HtmlTree& response, const Value* element_metadata) {
    return head_metadata(response, element_metadata);
}

std::vector<model::Element> extract_html_title_tag(const model::ElementMetadata& metadata) {
    const Value* title = metadata.find(MetaDataKeys::TITLE);
    if (!title || !title->is_string()) return {};
    // The element gets its own copy with html_tags set to ["title"], so the caller's metadata is
    // left unchanged.
    auto copy = std::make_shared<model::ElementMetadata>(metadata);
    copy->set(ItemDataKeys::HTML_TAGS, Value::array({HTMLTags::TITLE}));
    std::vector<model::Element> out;
    out.emplace_back(title->get<std::string>(), HTMLTags::TITLE, std::move(copy));
    return out;
}

std::string resolve_relative_url(const std::string& url, const std::optional<std::string>& base_url) {
    try {
        auto parts = support::url::urlsplit(url);
        if (!parts.scheme.empty() || !parts.netloc.empty()) return url;
        if (!base_url || base_url->empty()) return url;
        auto base = support::url::urlsplit(*base_url);
        if (base.scheme.empty() || base.netloc.empty()) return url;
        return support::url::urljoin(*base_url, url);
    } catch (const support::ValueError& e) {
        logger()->warningf("Kept the malformed address %s unchanged: %s", {url, std::string(e.what())});
        return url;
    }
}

namespace {

/// True when splitting `url` cannot fail: the split refuses only a network location with
/// brackets or with characters beyond ASCII.
bool split_cannot_fail(std::string_view url) {
    // The whole string is tested, not just its network location, so some addresses that would
    // split fine are still sent through the full path.
    for (char c : url)
        if (static_cast<unsigned char>(c) >= 0x80 || c == '[' || c == ']') return false;
    return true;
}

}  // namespace

// `resolves_nothing_` is set only when the base is absent, empty, or splits without a scheme or
// network location. A base that might fail to split leaves it false, so each call goes through
// `resolve_relative_url`.
RelativeUrlResolver::RelativeUrlResolver(std::optional<std::string> base_url) : base_(std::move(base_url)) {
    if (!base_ || base_->empty()) {
        resolves_nothing_ = true;
    } else if (split_cannot_fail(*base_)) {
        auto base = support::url::urlsplit(*base_);
        resolves_nothing_ = base.scheme.empty() || base.netloc.empty();
    }
}

std::string RelativeUrlResolver::operator()(const std::string& url) const {
    // The shortcut also requires the address to be unsplittable-proof. A malformed address still
    // reaches `resolve_relative_url` and gets the same warning it would get there.
    if (resolves_nothing_ && split_cannot_fail(url)) return url;
    return resolve_relative_url(url, base_);
}

namespace {
// Points at this thread's innermost live PageReadings, or is null when none lives;
// `tell_page_reading` writes through it.
thread_local PageReadings* page_readings = nullptr;
}  // namespace

PageReadings::PageReadings() : current_(page_readings, this) {}

/// Tells this thread's PageReadings, if one lives, how a page was read.
void tell_page_reading(std::string_view said) {
    if (page_readings != nullptr) page_readings->said_.assign(said);
}

namespace {

/// The text of a page whose bytes begin with a byte-order mark, decoded in the encoding it names;
/// nullopt for a page without one.
std::optional<std::string> decode_marked(std::string_view view) {
    // `substr` clamps to the view's length, so a page shorter than a mark simply fails the
    // comparison.
    auto starts = [&](std::string_view bom) { return view.substr(0, bom.size()) == bom; };
    // A byte-order mark names the encoding (said as a text file's reading says it: "utf-16").
    auto read_as = [&](size_t mark, const char* codec, const char* said) {
        std::string text = support::decode_replace(view.substr(mark), support::lookup_codec(codec));
        tell_page_reading(said);
        return text;
    };
    // An unknown codec raises LookupError, which is swallowed here so the page falls through to
    // the unmarked path.
    try {
        if (starts("\xEF\xBB\xBF")) return read_as(3, "utf-8", "utf-8-sig");
        // The four-byte UTF-32 LE mark begins with the UTF-16 LE mark FF FE, so it must be tested
        // first. Its length is given explicitly because the literal contains NUL bytes.
        if (starts(std::string_view("\xFF\xFE\0\0", 4))) return read_as(4, "utf-32-le", "utf-32");
        if (starts(std::string_view("\0\0\xFE\xFF", 4))) return read_as(4, "utf-32-be", "utf-32");
        if (starts("\xFF\xFE")) return read_as(2, "utf-16-le", "utf-16");
        if (starts("\xFE\xFF")) return read_as(2, "utf-16-be", "utf-16");
    } catch (const support::LookupError&) {
    }
    return std::nullopt;
}

}  // namespace

std::string decode_html_bytes(std::string&& bytes) {
    const std::string_view view(bytes);
    if (std::optional<std::string> text = decode_marked(view)) return std::move(*text);
    // Valid UTF-8 without a mark is the text as it stands.
    if (support::text::is_valid_utf8(view)) {
        tell_page_reading("utf-8");
        return std::move(bytes);
    }
    // Other bytes are read as a text file's are: in the charset the page declares where that
    // decodes them, else in the one its bytes show.
    namespace tr = support::text_reading;
    // `choose_reading_of_bytes` returns nullopt when the bytes fit no reading; those pages reach
    // the replacing UTF-8 fallback below.
    if (const std::optional<tr::Reading> reading = tr::choose_reading_of_bytes(view)) {
        const tr::Reading& r = *reading;
        const std::string said = r.said();
        // A reading built from several codecs, or one whose first part is a guess, warrants a
        // warning; one plain codec is logged only at debug level.
        if (r.single_codec().empty() || !r.parts.front().guess.empty())
            logger()->warningf("The page is not UTF-8: read as %s", {said});
        else
            logger()->debugf("The page is not UTF-8: read as %s", {said});
        tell_page_reading(said);
        return tr::decode_bytes(view, r);
    }
    logger()->warning("The page is not valid UTF-8: undecodable bytes are replaced by U+FFFD");
    tell_page_reading("utf-8, its undecodable bytes replaced by U+FFFD");
    return support::decode_replace(view, support::lookup_codec("utf-8"));
}

// Copies the view so the moving overload can return the string itself when the page is UTF-8.
std::string decode_html_bytes(std::string_view bytes) { return decode_html_bytes(std::string(bytes)); }

std::string decode_html_bytes(std::string_view bytes, std::string_view charset) {
    if (std::optional<std::string> text = decode_marked(bytes)) return std::move(*text);
    // `codec_of_label` returns "" for a label it cannot read; such a charset is ignored, and the
    // bytes are read as if none were given.
    if (!charset.empty())
        if (const std::string codec = support::text_reading::codec_of_label(charset, bytes); !codec.empty()) {
            tell_page_reading(codec);
            return support::decode_replace(bytes, support::lookup_codec(codec));
        }
    // This repeats the byte-order-mark test, which already found no mark.
    return decode_html_bytes(std::string(bytes));
}

}  // namespace qavo_vodoziv::loader::html::utils
