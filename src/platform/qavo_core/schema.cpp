// Core records.
#include "platform/qavo_core/schema.hpp"

#include "support/core/errors.hpp"
#include "support/ids/ids.hpp"

namespace qavo::platform::qavo_core {

std::string TextInParts::joined() const {
    std::string text;
    // Reserving size up front lets the parts be appended without regrowing when size is exact.
    text.reserve(size);
    parts([&](std::string_view part) { text.append(part); });
    return text;
}

Media Media::create(std::string media_type, std::string media_content, std::string media_content_type) {
    Media m;
    m.media_id = media_type + "_" + support::ids::random_hex(32);
    m.media_type = std::move(media_type);
    m.media_content = std::move(media_content);
    m.media_content_type = std::move(media_content_type);
    return m;
}

Media Media::create_at(std::string media_type, std::string media_content, std::string media_content_type,
                       std::string_view place) {
    support::ids::Sha256 digest;
    digest.update(media_type);
    // The NUL separators keep the fields apart, so type "ab" with place "c" hashes differently
    // from type "a" with place "bc".
    digest.update(std::string_view("\0", 1));
    digest.update(place);
    digest.update(std::string_view("\0", 1));
    digest.update(media_content);
    Media m;
    // Takes the first 32 hex digits (128 bits) of the SHA-256, so the same type, place and content
    // always give the same id.
    m.media_id = media_type + "_" + digest.hex_digest().substr(0, 32);
    m.media_type = std::move(media_type);
    m.media_content = std::move(media_content);
    m.media_content_type = std::move(media_content_type);
    return m;
}

// Copies the record and dumps the copy through the rvalue overload, so one implementation serves
// both overloads.
support::Value Media::dump() const& { return Media(*this).dump(); }

support::Value Media::dump() && {
    support::Value v = support::Value::object();
    auto& entries = v.get_ref<support::Value::object_t&>();
    entries.reserve(4);
    entries.emplace_back("media_id", std::move(media_id));
    entries.emplace_back("media_type", std::move(media_type));
    entries.emplace_back("media_content", std::move(media_content));
    entries.emplace_back("media_content_type", std::move(media_content_type));
    return v;
}

Media Media::from_value(const support::Value& v) {
    if (!v.is_object()) throw support::TypeError("media must be a mapping");
    Media m;
    auto str = [&](const char* key) -> std::string {
        auto it = v.find(key);
        // A missing or non-string field becomes an empty string rather than an error.
        if (it == v.end() || !it->is_string()) return {};
        return it->get<std::string>();
    };
    m.media_id = str("media_id");
    m.media_type = str("media_type");
    m.media_content = str("media_content");
    m.media_content_type = str("media_content_type");
    // A record without an id gets a fresh random one, so it gets a different id each time it is
    // read.
    if (m.media_id.empty()) m.media_id = m.media_type + "_" + support::ids::random_hex(32);
    return m;
}

support::Value RetryConfig::dump() const {
    support::Value v = support::Value::object();
    v["max_retries"] = max_retries;
    v["base_delay"] = base_delay;
    v["max_delay"] = max_delay;
    v["jitter"] = jitter;
    // An unset timeout is written as null.
    v["timeout"] = timeout ? support::Value(*timeout) : support::Value(nullptr);
    v["retry_on_exceptions"] = retry_on_exceptions;
    return v;
}

}  // namespace qavo::platform::qavo_core
