// Records of the core layer: chunks, media, retry settings.
#pragma once

#include <functional>
#include <optional>
#include <memory>
#include <string_view>
#include <string>
#include <vector>

#include "support/core/value.hpp"

namespace qavo::platform::qavo_core {

/// A text too large to hold, made again in parts whenever it is written: its size in bytes
/// and a function that hands its parts, in order, to the writer it is given.
struct TextInParts {
    size_t size = 0;
    std::function<void(const std::function<void(std::string_view part)>& write)> parts;
    /// The text joined (for a store that cannot write it in parts).
    std::string joined() const;
};

/// A chunk as search stores keep it: id, content text and a metadata map.
struct Chunk {
    std::string id;
    std::string content;
    support::Value metadata = support::Value::object();
    /// The metadata as the embedded store writes it (compact JSON), made by a caller that holds
    /// a member too large to keep twice; `metadata` then holds null in its place. Null: the
    /// store writes `metadata`.
    std::shared_ptr<const std::string> metadata_text;
    /// The same text made in parts as it is written, for a member too large to hold even once.
    std::shared_ptr<const TextInParts> metadata_parts;
    /// The text the embedded store's full-text index reads of `content`, made ahead by a caller
    /// (on a worker, so that the store's one writer only writes it): set where the index reads
    /// `content` otherwise (its words set apart), empty where it reads `content` itself. Taken
    /// as made only while `words_made` is true, which a change of `content` must clear; the
    /// store splits `content` itself otherwise.
    std::optional<std::string> words;
    bool words_made = false;
};

/// Kinds of media ("image", "audio", "video", "document").
namespace MediaType {
inline const std::string IMAGE = "image";
inline const std::string AUDIO = "audio";
inline const std::string VIDEO = "video";
inline const std::string DOCUMENT = "document";
}  // namespace MediaType

/// How `media_content` is given: an address or base64 text.
namespace MediaContentType {
inline const std::string URL = "url";
inline const std::string BASE64 = "base64";
}  // namespace MediaContentType

/// A medium attached to an element. The id is the media type, "_" and 32 hex digits.
struct Media {
    std::string media_id;
    std::string media_type;
    std::string media_content;
    std::string media_content_type;

    /// A new record with a generated (random) id.
    static Media create(std::string media_type, std::string media_content, std::string media_content_type);
    /// A new record whose id is derived from its content and `place`, the medium's position in
    /// its document ("page 3 at [..]", "word/media/image1.png"): the same document gives the
    /// same ids on every load, while two places showing one picture get ids of their own.
    static Media create_at(std::string media_type, std::string media_content, std::string media_content_type,
                           std::string_view place);
    /// The dumped map: media_id, media_type, media_content, media_content_type in that order.
    support::Value dump() const&;
    /// The same, taking the texts out of the record.
    support::Value dump() &&;
    static Media from_value(const support::Value& v);
};

/// Retry settings of downloaders and model clients.
struct RetryConfig {
    int max_retries = 3;
    double base_delay = 1.0;
    double max_delay = 10.0;
    bool jitter = true;
    std::optional<double> timeout;
    std::vector<std::string> retry_on_exceptions;

    support::Value dump() const;
};

}  // namespace qavo::platform::qavo_core
