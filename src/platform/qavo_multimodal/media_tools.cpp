// Installed media tools and audio source reading.
#include "platform/qavo_multimodal/media_tools.hpp"

#include <mutex>

#include "support/core/errors.hpp"
#include "support/ids/ids.hpp"
#include "support/system/fs.hpp"

namespace qavo::platform::qavo_multimodal {
namespace {
// Function-local statics create the mutex and the tools slot on first use, so tools can be
// installed or read from any point, including other static initialisers.
std::mutex& tools_mutex() {
    static std::mutex m;
    return m;
}
MediaTools& tools_slot() {
    static MediaTools t;
    return t;
}
}  // namespace

// The whole set is replaced at once under the lock, so a tool left empty in `tools` is cleared as
// well.
void set_media_tools(MediaTools tools) {
    std::lock_guard lock(tools_mutex());
    tools_slot() = std::move(tools);
}

const MediaTools& media_tools() {
    std::lock_guard lock(tools_mutex());
    return tools_slot();
}

// A path naming an existing regular file wins over decoding, so text that is both a file name and
// valid base64 reads the file. The error message carries at most the first 200 characters of the
// source.
std::string read_audio_source(const std::string& source) {
    if (support::fs::is_regular_file(source)) return support::fs::read_file(source);
    std::string bytes = support::ids::base64_decode(source);
    if (bytes.empty()) throw support::ValueError("Audio source is neither a file nor base64 audio: " + source.substr(0, 200));
    return bytes;
}

}  // namespace qavo::platform::qavo_multimodal

#include "support/net/http.hpp"
#include "support/net/url.hpp"

namespace qavo::platform::qavo_multimodal {

// Redirects are followed and any non-success status throws; the MIME type comes from the answer's
// content-type header.
std::pair<std::string, std::string> get_media_binary(const std::string& media_content, bool allow_private_addresses) {
    if (support::url::is_http_url(media_content)) {
        support::http::Session session;
        support::http::Request req;
        req.url = media_content;
        req.follow_redirects = true;
        req.max_body_bytes = kMaxMediaFetchBytes;
        req.public_addresses_only = !allow_private_addresses;
        auto res = session.send(req);
        if (!res.ok()) throw support::RuntimeError("Fetching media failed with status " + std::to_string(res.status));
        return {std::move(res.body), res.header("content-type")};
    }
    std::string mime;
    std::string payload = media_content;
    // For "data:image/png;base64,XYZ" the header is "image/png;base64", so mime becomes
    // "image/png" and only "XYZ" is decoded. Other text is decoded whole and keeps an empty MIME
    // type.
    if (media_content.rfind("data:", 0) == 0) {
        auto comma = media_content.find(',');
        if (comma == std::string::npos) throw support::ValueError("data URL without a payload");
        std::string header = media_content.substr(5, comma - 5);
        mime = header.substr(0, header.find(';'));
        payload = media_content.substr(comma + 1);
    }
    std::string bytes = support::ids::base64_decode(payload);
    if (bytes.empty()) throw support::ValueError("media content holds no data");
    return {std::move(bytes), mime};
}

}  // namespace qavo::platform::qavo_multimodal
