// The downloaded HTML JSON record: one fetched page with its element metadata, written under
// a unique name into an output folder; and the decoding of page bytes into its text.
//
// Record: {"element_metadata": {"source", "source_type": "html", "loaded_datetime"},
//          "content": page HTML, [further members of the writer]}, JSON with indent 4 and every
// non-ASCII character escaped, named generate_filename_from_url(source) + ".json". The file is
// written under a temporary name and renamed, so a failed write never leaves half a record.
#pragma once

#include <string>
#include <string_view>

#include "support/core/value.hpp"

namespace qavo_vodoziv::downloader::html {

using qavo::support::Value;

/// The dumped element metadata of a page fetched now from `source`.
Value page_element_metadata(const std::string& source);

/// {"element_metadata": page_element_metadata(source), "content": content}.
Value html_json_record(const std::string& source, const std::string& content);

/// Writes `record` into `output` (created with its parents when missing) as
/// generate_filename_from_url(source) + ".json"; answers the path.
std::string save_html_json(const Value& record, const std::string& output, const std::string& source);

/// The text of a page's bytes, as the HTML loader reads a served page's
/// (`loader::html::utils::decode_html_bytes`): a byte-order mark decides first, then the charset
/// of the answer's Content-Type where it names one the library reads (ISO-8859-1 and US-ASCII
/// labels as windows-1252, as browsers read them), the bytes it cannot decode read as U+FFFD;
/// without either, valid UTF-8 is read as UTF-8, and other bytes as a text file's are read (the
/// charset the page declares in a meta tag or an XML declaration where that decodes the page,
/// else the code page its bytes show). No text is ever dropped.
std::string decode_page_bytes(std::string_view body, std::string_view content_type = {});

/// The charset parameter of a Content-Type value in lower case ("" when none).
std::string content_type_charset(std::string_view content_type);

/// The media type of a Content-Type value in lower case, without parameters.
std::string content_type_media(std::string_view content_type);

}  // namespace qavo_vodoziv::downloader::html
