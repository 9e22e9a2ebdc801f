// The direct file URL downloader.
#include "qavo_vodoziv/downloader/direct_file_url_downloader.hpp"

#include <algorithm>
#include <cctype>
#include <filesystem>
#include <fstream>

#include "qavo_vodoziv/utils/libmagic.hpp"
#include "support/core/errors.hpp"
#include "support/ids/ids.hpp"
#include "support/regex/pyre.hpp"
#include "support/system/fs.hpp"
#include "support/text/text.hpp"

namespace qavo_vodoziv::downloader {

namespace http = qavo::support::http;
namespace pyre = qavo::support::pyre;
using qavo::support::ValueError;

// Looked up with the lower-cased type before the standard table, so these Office types take
// precedence. For example, "application/vnd.ms-excel.sheet.binary.macroEnabled.12" lower-cases to
// the last key and maps to ".xlsb".
const std::map<std::string, std::string> MIME_TYPE_TO_EXTENSION_MAP = {
    {"application/vnd.openxmlformats-officedocument.wordprocessingml.document", ".docx"},
    {"application/vnd.openxmlformats-officedocument.spreadsheetml.sheet", ".xlsx"},
    {"application/vnd.openxmlformats-officedocument.presentationml.presentation", ".pptx"},
    {"application/vnd.ms-excel.sheet.binary.macroenabled.12", ".xlsb"},
};

namespace {

// Strips ASCII whitespace from both ends; an empty or all-whitespace input gives "" because
// find_first_not_of returns npos.
std::string trim(std::string_view s) {
    const char* ws = " \t\r\n\f\v";
    auto a = s.find_first_not_of(ws);
    if (a == std::string_view::npos) return {};
    auto b = s.find_last_not_of(ws);
    // b - a + 1 counts both ends. For "  ab " a is 2 and b is 3, so the two characters "ab" are
    // kept.
    return std::string(s.substr(a, b - a + 1));
}

// The preferred extension of each type in the standard table (Python's built-in one).
const std::map<std::string, std::string>& standard_table() {
    // A function-local static, built once on first use. Every key is lower-case, which is why
    // callers lower-case the type before looking it up.
    static const std::map<std::string, std::string> table = {
        {"application/javascript", ".js"},
        {"application/json", ".json"},
        {"application/manifest+json", ".webmanifest"},
        {"application/msword", ".doc"},
        {"application/n-quads", ".nq"},
        {"application/n-triples", ".nt"},
        {"application/octet-stream", ".bin"},
        {"application/oda", ".oda"},
        {"application/pdf", ".pdf"},
        {"application/pkcs7-mime", ".p7c"},
        {"application/postscript", ".ps"},
        {"application/trig", ".trig"},
        {"application/vnd.apple.mpegurl", ".m3u"},
        {"application/vnd.ms-excel", ".xls"},
        {"application/vnd.ms-powerpoint", ".ppt"},
        {"application/wasm", ".wasm"},
        {"application/x-bcpio", ".bcpio"},
        {"application/x-cpio", ".cpio"},
        {"application/x-csh", ".csh"},
        {"application/x-dvi", ".dvi"},
        {"application/x-gtar", ".gtar"},
        {"application/x-hdf", ".hdf"},
        {"application/x-hdf5", ".h5"},
        {"application/x-latex", ".latex"},
        {"application/x-mif", ".mif"},
        {"application/x-netcdf", ".cdf"},
        {"application/x-pkcs12", ".p12"},
        {"application/x-pn-realaudio", ".ram"},
        {"application/x-python-code", ".pyc"},
        {"application/x-sh", ".sh"},
        {"application/x-shar", ".shar"},
        {"application/x-shockwave-flash", ".swf"},
        {"application/x-sv4cpio", ".sv4cpio"},
        {"application/x-sv4crc", ".sv4crc"},
        {"application/x-tar", ".tar"},
        {"application/x-tcl", ".tcl"},
        {"application/x-tex", ".tex"},
        {"application/x-texinfo", ".texi"},
        {"application/x-troff", ".roff"},
        {"application/x-troff-man", ".man"},
        {"application/x-troff-me", ".me"},
        {"application/x-troff-ms", ".ms"},
        {"application/x-ustar", ".ustar"},
        {"application/x-wais-source", ".src"},
        {"application/xml", ".xsl"},
        {"application/zip", ".zip"},
        {"audio/3gpp", ".3gp"},
        {"audio/3gpp2", ".3g2"},
        {"audio/aac", ".aac"},
        {"audio/basic", ".au"},
        {"audio/mpeg", ".mp3"},
        {"audio/opus", ".opus"},
        {"audio/x-aiff", ".aif"},
        {"audio/x-pn-realaudio", ".ra"},
        {"audio/x-wav", ".wav"},
        {"image/avif", ".avif"},
        {"image/bmp", ".bmp"},
        {"image/gif", ".gif"},
        {"image/heic", ".heic"},
        {"image/heif", ".heif"},
        {"image/ief", ".ief"},
        {"image/jpeg", ".jpg"},
        {"image/png", ".png"},
        {"image/svg+xml", ".svg"},
        {"image/tiff", ".tiff"},
        {"image/vnd.microsoft.icon", ".ico"},
        {"image/x-cmu-raster", ".ras"},
        {"image/x-portable-anymap", ".pnm"},
        {"image/x-portable-bitmap", ".pbm"},
        {"image/x-portable-graymap", ".pgm"},
        {"image/x-portable-pixmap", ".ppm"},
        {"image/x-rgb", ".rgb"},
        {"image/x-xbitmap", ".xbm"},
        {"image/x-xpixmap", ".xpm"},
        {"image/x-xwindowdump", ".xwd"},
        {"message/rfc822", ".eml"},
        {"text/css", ".css"},
        {"text/csv", ".csv"},
        {"text/html", ".html"},
        {"text/n3", ".n3"},
        {"text/plain", ".txt"},
        {"text/richtext", ".rtx"},
        {"text/tab-separated-values", ".tsv"},
        {"text/vtt", ".vtt"},
        {"text/x-python", ".py"},
        {"text/x-setext", ".etx"},
        {"text/x-sgml", ".sgm"},
        {"text/x-vcard", ".vcf"},
        {"text/xml", ".xml"},
        {"video/mp4", ".mp4"},
        {"video/mpeg", ".mpeg"},
        {"video/quicktime", ".mov"},
        {"video/webm", ".webm"},
        {"video/x-msvideo", ".avi"},
        {"video/x-sgi-movie", ".movie"}
    };
    return table;
}

// Path's suffix as pathlib reads it: from the last "." of the last component, when something
// other than dots stands before it.
std::string suffix_of(std::string_view name) {
    // Both slash kinds count as separators, so "dir\\b.txt" is read as "b.txt".
    auto slash = name.find_last_of("/\\");
    std::string_view last = slash == std::string_view::npos ? name : name.substr(slash + 1);
    auto dot = last.rfind('.');
    // No dot, or a dot only at the start as in ".bashrc", gives no suffix.
    if (dot == std::string_view::npos || dot == 0) return {};
    // A stem made only of dots also gives none. For "..txt" the last dot is at 1 and the stem "."
    // has no other character.
    if (last.substr(0, dot).find_first_not_of('.') == std::string_view::npos) return {};
    if (dot + 1 == last.size()) return {};  // pathlib: "name." has no suffix
    // Only the last part is taken: "a/report.tar.gz" gives ".gz".
    return std::string(last.substr(dot));
}

// Replaces the current suffix, or appends when there is none. For example, "download_7_<uuid>.tmp"
// with ".pdf" becomes "download_7_<uuid>.pdf".
std::string with_suffix(const std::string& path, const std::string& extension) {
    std::string s = suffix_of(path);
    return path.substr(0, path.size() - s.size()) + extension;
}

}  // namespace

// Lower-cases before the lookup, so "Image/PNG" gives ".png"; an unknown type gives "".
std::string standard_mime_extension(std::string_view mime_type) {
    auto it = standard_table().find(qavo::support::text::ascii_lower(std::string(mime_type)));
    return it == standard_table().end() ? std::string() : it->second;
}

// Refuses '/', '\\' and NUL before anything else. The argument must be non-empty because front()
// is read unguarded; both callers here check for empty first.
std::string checked_extension(const std::string& extension) {
    if (extension.find('/') != std::string::npos || extension.find('\\') != std::string::npos ||
        extension.find('\0') != std::string::npos)
        throw ValueError("extension must not hold a path separator: " + extension);
    // "pdf" becomes ".pdf", while ".pdf" is kept as it is.
    std::string e = extension.front() == '.' ? extension : "." + extension;
    // Text made only of dots, such as "." or "..", names no extension and throws.
    if (e.find_first_not_of('.') == std::string::npos) throw ValueError("extension names no extension: " + extension);
    return e;
}

DirectFileURLDownloader::DirectFileURLDownloader() : DirectFileURLDownloader(Options{}) {}

// The retry base gets the same three network error names that network_retry_exceptions returns.
DirectFileURLDownloader::DirectFileURLDownloader(Options options)
    : RetryableDownloader("qavo_vodoziv.downloader.direct_file_url_downloader", options.retry_config,
                          {"ChunkedEncodingError", "ConnectionError", "ProtocolError"}),
      options_(std::move(options)) {
    http::SessionOptions so;
    // One session is made per downloader and reused by every attempt and every download, so
    // cookies carry across requests.
    so.keep_cookies = true;
    session_ = std::make_shared<http::Session>(so);
    // When the caller gives no clock, the system clock supplies the seconds in temporary names.
    if (!options_.clock) options_.clock = http::system_clock();
}

namespace {
// Each keyword falls back to a default. max_file_size has four cases: absent keeps the 10 GiB
// default, null removes the bound, a non-negative integer sets it, and anything else throws
// TypeError.
DirectFileURLDownloader::Options options_from(const Kwargs& kwargs) {
    DirectFileURLDownloader::Options o;
    o.stream_buffer_size = kwargs.get_or<size_t>("stream_buffer_size", 65536);
    o.retry_config = retry_settings_from_kwargs(kwargs);
    if (const Value* v = kwargs.find("max_file_size")) {
        if (v->is_null()) o.max_file_size.reset();
        else if (v->is_number_integer() && v->get<long long>() >= 0) o.max_file_size = v->get<unsigned long long>();
        else throw qavo::support::TypeError("max_file_size must be a whole number of bytes or None");
    }
    // Defaults to the Options value, so a missing keyword keeps the library ratio.
    o.max_inflation_ratio = kwargs.get_or<double>("max_inflation_ratio", o.max_inflation_ratio);
    o.allow_private_addresses = kwargs.get_or<bool>("allow_private_addresses", false);
    return o;
}
}  // namespace

DirectFileURLDownloader::DirectFileURLDownloader(const Kwargs& kwargs) : DirectFileURLDownloader(options_from(kwargs)) {}

// Rethrows the error to inspect its type. An HTTPError is retried only when its status is in
// RETRYABLE_HTTP_STATUS_CODES and never reaches the base check; every other error gets the base
// class's decision.
bool DirectFileURLDownloader::_should_retry(const std::exception_ptr& error) const {
    try {
        std::rethrow_exception(error);
    } catch (const HTTPError& e) {
        const auto& codes = RETRYABLE_HTTP_STATUS_CODES;
        return std::find(codes.begin(), codes.end(), e.status_code()) != codes.end();
    } catch (...) {
    }
    return RetryableDownloader::_should_retry(error);
}

std::vector<std::string> DirectFileURLDownloader::download(const std::string& source, const std::string& output,
                                                           const Kwargs& kwargs) {
    // A bad extension is refused before anything is fetched or created.
    if (auto e = kwargs.get_str("extension"); e && !e->empty()) checked_extension(*e);
    make_output_folder(output);
    // The clock value is cast to whole seconds, so 1234.9 gives "download_1234_<uuid>.tmp".
    std::string name = "download_" + std::to_string(static_cast<long long>(options_.clock())) + "_" +
                       qavo::support::ids::uuid4() + TMP_EXTENSION;
    std::string tmp_path = qavo::support::fs::join(output, name);
    http::FileTransfer transfer;
    transfer.path = tmp_path;
    transfer.buffer_size = options_.stream_buffer_size;
    try {
        // The lambda captures by reference, so every attempt writes to the same tmp_path and
        // transfer. That shared path is what lets a later attempt resume from the bytes already
        // written.
        std::string final_path =
            _retry_executor([&] { return _execute_download(source, tmp_path, kwargs, transfer); });
        std::error_code ec;
        // Never replace a file that is there already (names carry a UUID, but be sure).
        if (std::filesystem::exists(std::filesystem::symlink_status(final_path, ec)))
            throw qavo::support::OSError("a file is already at " + final_path);
        // The rename runs only after an attempt has succeeded. A failed rename becomes an OSError,
        // so the catch below still removes the temporary file.
        std::filesystem::rename(tmp_path, final_path, ec);
        if (ec) throw qavo::support::OSError("could not rename " + tmp_path + " to " + final_path + ": " + ec.message());
        return {final_path};
    } catch (...) {
        // Any failure, including the existence check and the rename, removes the temporary file
        // and then rethrows the original exception.
        _cleanup_file_on_error(tmp_path);
        throw;
    }
}

std::string DirectFileURLDownloader::_execute_download(const std::string& source, const std::string& saved_path,
                                                       const Kwargs& kwargs, http::FileTransfer& transfer) {
    http::Request request;
    request.url = source;
    request.follow_redirects = true;
    const auto& timeout = retry_config().timeout;
    request.timeout = 0;  // a large file may take long: only stalls are bounded
    // A time-out in the retry settings overrides both the connect and read bounds; without one,
    // the options' own values apply.
    request.connect_timeout = timeout.value_or(options_.connect_timeout);
    request.read_timeout = timeout.value_or(options_.read_timeout);
    // An unset max_file_size leaves the body size unbounded.
    request.max_body_bytes = options_.max_file_size;
    request.max_inflation_ratio = options_.max_inflation_ratio;
    // Inverted on purpose: non-public addresses are refused unless the option allows them.
    request.public_addresses_only = !options_.allow_private_addresses;
    if (auto ca = kwargs.get_str("ca_certs_path"); ca && !ca->empty()) {
        request.ca_file = *ca;
        logger()->infof("Using CA certificates file: %s", {*request.ca_file});
    }
    transfer.path = saved_path;
    std::error_code ec;
    unsigned long long offset = 0;
    // The size of a partial file from an earlier attempt becomes the resume offset. A missing file
    // leaves the offset at 0, because is_regular_file reports its failure through ec instead of
    // throwing.
    if (std::filesystem::is_regular_file(saved_path, ec)) offset = std::filesystem::file_size(saved_path, ec);
    if (offset > 0) logger()->info("Attempting to resume from " + std::to_string(offset) + " bytes");

    http::FileTransferResult result = http::fetch_to_file(*session_, request, transfer);
    // The status check is skipped when the fetch reports the file as complete already.
    if (!result.complete_already) raise_for_status(result.head, source);

    // The extension is chosen in this order: caller keyword, then response headers, then file
    // content. The first step that yields one wins.
    if (auto e = kwargs.get_str("extension"); e && !e->empty()) {
        std::string file_extension = checked_extension(*e);
        logger()->debug("File extension provided from kwargs: " + file_extension);
        // Only the target name is computed here; download does the rename.
        return with_suffix(saved_path, file_extension);
    }
    std::string new_ext = _get_file_extension_from_response(result.head);
    // UNKNOWN_EXTENSION is the header step's way of saying it found nothing.
    if (new_ext != UNKNOWN_EXTENSION) {
        logger()->debug("File extension detected from response: " + new_ext);
        return with_suffix(saved_path, new_ext);
    }
    std::string corrected = _detect_and_update_file_extension(saved_path);
    logger()->debug("File extension detected from content: " + suffix_of(corrected));
    return corrected;
}

std::string DirectFileURLDownloader::_get_file_extension_from_response(const http::Response& response) const {
    std::string content_disposition = response.header("content-disposition");
    logger()->debug("Response header Content-Disposition: " + content_disposition);
    std::string lowered = qavo::support::text::ascii_lower(content_disposition);
    // A filename is looked for only when the lower-cased disposition mentions attachment or
    // inline.
    if (lowered.find("attachment") != std::string::npos || lowered.find("inline") != std::string::npos) {
        // The three groups match the double-quoted, single-quoted and bare forms, with optional
        // "*" and "UTF-8''" markers. For example, 'attachment; filename="Report.PDF"' fills group
        // 1 with Report.PDF.
        static const pyre::PatternPtr pattern = pyre::compile(
            R"re(filename\*?=(?:UTF-8\'\')?(?:"([^"]*)"|\'([^\']*)\'|([^;,\s]+)))re", pyre::IGNORECASE);
        if (auto m = pattern->search(content_disposition)) {
            std::string filename;
            // The first non-empty group wins.
            for (size_t g = 1; g <= 3; ++g) {
                std::string v = m->group(g);
                if (!v.empty()) {
                    filename = v;
                    break;
                }
            }
            // Continuing the example, "Report.PDF" gives ".PDF", which is returned as ".pdf". A
            // name with no usable suffix falls through to Content-Type.
            std::string ext = suffix_of(trim(filename));
            // An extension holding a path separator or a NUL never reaches a file name.
            if (!ext.empty() && ext.find('\0') == std::string::npos) return qavo::support::text::ascii_lower(ext);
        }
    }
    std::string content_type = response.header("content-type");
    logger()->debug("Response header Content-Type: " + content_type);
    if (content_type.empty()) return UNKNOWN_EXTENSION;
    // Parameters after ';' are dropped, so "text/html; charset=utf-8" becomes "text/html" and then
    // ".html".
    std::string main_type = trim(std::string_view(content_type).substr(0, content_type.find(';')));
    // The generic binary type carries no information, so the content step is left to decide.
    if (main_type == "application/octet-stream") return UNKNOWN_EXTENSION;
    auto it = MIME_TYPE_TO_EXTENSION_MAP.find(qavo::support::text::ascii_lower(main_type));
    if (it != MIME_TYPE_TO_EXTENSION_MAP.end()) return it->second;
    std::string standard = standard_mime_extension(main_type);
    if (!standard.empty()) return qavo::support::text::ascii_lower(standard);
    return UNKNOWN_EXTENSION;
}

std::string DirectFileURLDownloader::_detect_and_update_file_extension(const std::string& file_path) const {
    std::string head;
    {
        std::ifstream in(file_path, std::ios::binary);
        if (!in) throw qavo::support::FileNotFoundError("could not read " + file_path);
        // Only the first 8192 bytes are examined. gcount trims the buffer for shorter files, so an
        // empty file yields an empty buffer.
        head.resize(8192);
        in.read(head.data(), static_cast<std::streamsize>(head.size()));
        head.resize(static_cast<size_t>(in.gcount()));
    }
    std::string mime_type = qavo_vodoziv::utils::magic_mime_of_buffer(head);
    logger()->debug("Detected mime type: " + mime_type + " for " + file_path);
    std::string old_suffix = suffix_of(file_path);
    auto it = MIME_TYPE_TO_EXTENSION_MAP.find(qavo::support::text::ascii_lower(mime_type));
    // Same order as the header step: the custom map first, then the standard table.
    std::string corrected_extension = it != MIME_TYPE_TO_EXTENSION_MAP.end() ? it->second : standard_mime_extension(mime_type);
    if (!corrected_extension.empty()) {
        logger()->debug("Corrected extension from " + old_suffix + " to " + corrected_extension);
        return with_suffix(file_path, corrected_extension);
    }
    logger()->debug("Failed to detect file extension from content of " + file_path);
    // As a last resort, the text after the last '/' of the detected type becomes the extension:
    // "application/x-foo" gives ".x-foo". A type without '/', ending in '/', or holding a
    // backslash falls to FALLBACK_EXTENSION.
    auto slash = mime_type.rfind('/');
    if (slash != std::string::npos) {
        std::string fallback_extension = ".";
        fallback_extension.append(mime_type, slash + 1);
        if (fallback_extension.find('\\') == std::string::npos && fallback_extension.size() > 1) {
            logger()->debug("Fallback to last segment of the mime type as extension: " + fallback_extension);
            return with_suffix(file_path, fallback_extension);
        }
    }
    logger()->debug("Fallback to " + FALLBACK_EXTENSION + " as extension");
    return with_suffix(file_path, FALLBACK_EXTENSION);
}

}  // namespace qavo_vodoziv::downloader
