// Recognising, reading and describing HTML pages and saved page JSON: the page test, the
// saved-page test and reader, the head metadata, the title element and relative addresses.
#pragma once

#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "qavo_vodoziv/loader/html/detail/html_tree.hpp"
#include "qavo_vodoziv/loader/html/html_page.hpp"
#include "qavo_vodoziv/model/element.hpp"
#include "support/core/thread_scope.hpp"
#include "support/core/value.hpp"

namespace qavo_vodoziv::loader::html::utils {

using qavo::support::Value;

inline const std::string CONTENT_KEY = "content";
inline const std::string ELEMENT_METADATA_KEY = "element_metadata";

/// Metadata keys the loaders write themselves: a page's head never sets them, so a page
/// cannot forge where its elements come from or break how they are merged.
const std::vector<std::string>& reserved_metadata_keys();

/// True when the text, in lower case, holds both "<html" and "</html>".
bool is_html_content(std::string_view content);

/// True for a saved page: an object whose "content" is a string and whose
/// "element_metadata" is an object with "source_type" equal to "html".
bool is_html_json(const Value& data);

/// The saved page's (content, element metadata), or nullopt after a warning when the file
/// cannot be read as JSON or holds no saved page.
std::optional<std::pair<std::string, Value>> read_html_json(const std::string& file_path);

/// The head metadata of a parsed page: "charset", property, name and http-equiv meta tags of
/// the head laid over `element_metadata` (which must then hold source_type, source and
/// loaded_datetime) or over fresh html/page-address/now fields, and the page's title.
/// HtmlLoadException "Failed to get metadata from response: ..." on any failure.
model::ElementMetadata extract_html_head(const HtmlPage& response, const Value* element_metadata);
model::ElementMetadata extract_html_head(const detail::HtmlTree& response, const Value* element_metadata);

/// One "title" element built from the metadata's title, or none when it has no title.
std::vector<model::Element> extract_html_title_tag(const model::ElementMetadata& metadata);

/// `url` resolved against `base_url` when `url` has neither scheme nor network location and
/// the base has both; otherwise (a malformed address included) `url` unchanged.
std::string resolve_relative_url(const std::string& url, const std::optional<std::string>& base_url);

/// `resolve_relative_url` against one base, which is read once: with a base that resolves
/// nothing, an address that cannot be malformed is answered unchanged without being read.
class RelativeUrlResolver {
public:
    explicit RelativeUrlResolver(std::optional<std::string> base_url);
    std::string operator()(const std::string& url) const;

private:
    std::optional<std::string> base_;
    bool resolves_nothing_ = false;
};

/// Text of an HTML file's bytes: a byte-order mark decides first; valid UTF-8 is read as
/// UTF-8; other bytes are read as the library reads a text file's (`choose_reading_of_bytes`:
/// the charset the page declares in its first 4 KiB where that decodes it, else the code page
/// its bytes show, UTF-8 with its stray bytes replaced where most of it is UTF-8), with a
/// warning where that reading is a guess; bytes that read as no text are read as UTF-8,
/// undecodable bytes as U+FFFD, so no text is dropped.
std::string decode_html_bytes(std::string_view bytes);
/// The same, answering `bytes` themselves when they are read as they stand (UTF-8 without a mark).
std::string decode_html_bytes(std::string&& bytes);
/// The same for a page served with `charset` named outside its bytes (the charset of an HTTP
/// answer's Content-Type, "" for none): after a byte-order mark, the server's word decides, where
/// it names a charset the library reads (`text_reading::codec_of_label`: ISO-8859-1 and US-ASCII
/// as windows-1252, as browsers read them), its undecodable bytes read as U+FFFD.
std::string decode_html_bytes(std::string_view bytes, std::string_view charset);

/// While it lives, each page that `decode_html_bytes` reads on this thread tells it how its
/// bytes were read, as a text's reading is said ("utf-8", "utf-16", "cp1251", "cp1252 (a
/// guess: ...)"): for a caller that names the encoding of each page a loader read, as it names
/// a text file's. Scopes nest; the innermost is told.
class PageReadings {
public:
    PageReadings();
    PageReadings(const PageReadings&) = delete;
    PageReadings& operator=(const PageReadings&) = delete;

    /// How the last page read in this scope was read; "" when none was.
    const std::string& said() const { return said_; }

private:
    friend void tell_page_reading(std::string_view said);
    std::string said_;
    qavo::support::ThreadScope<PageReadings*> current_;  // this thread's: this one
};

}  // namespace qavo_vodoziv::loader::html::utils
