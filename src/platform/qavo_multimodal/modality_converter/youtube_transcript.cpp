// YouTube transcript fetch: the player answer's caption tracks and the chosen track's timed text.
#include <algorithm>
#include <cstdlib>
#include <cstring>
#include <optional>

#include "platform/qavo_multimodal/modality_converter/audio_to_text.hpp"
#include "support/core/errors.hpp"
#include "support/json/pyjson.hpp"
#include "support/text/text.hpp"

namespace qavo::platform::qavo_multimodal {

namespace http = support::http;

namespace {

// The characters a YouTube video id may hold: letters, digits, '-' and '_'.
bool id_char(char c) { return std::isalnum(static_cast<unsigned char>(c)) || c == '-' || c == '_'; }

/// The text's XML character references and entities decoded (the five named ones and numeric
/// ones); timed text escapes its captions once more, so this runs twice.
std::string unescape_xml(const std::string& in) {
    std::string out;
    out.reserve(in.size());
    for (size_t i = 0; i < in.size(); ++i) {
        if (in[i] != '&') {
            out += in[i];
            continue;
        }
        // An '&' with no ';' within the next 10 characters is copied literally.
        size_t semi = in.find(';', i);
        if (semi == std::string::npos || semi - i > 10) {
            out += in[i];
            continue;
        }
        std::string name = in.substr(i + 1, semi - i - 1);
        static const std::pair<const char*, const char*> named[] = {
            {"amp", "&"}, {"lt", "<"}, {"gt", ">"}, {"quot", "\""}, {"apos", "'"}, {"nbsp", "\xC2\xA0"}};
        bool done = false;
        for (auto [n, v] : named)
            if (name == n) {
                out += v;
                done = true;
            }
        // "&#65;" is read as decimal and "&#x41;" as hex; every character up to ';' must be a
        // digit, and zero, values above 0x10FFFF and surrogates are refused.
        if (!done && name.size() > 1 && name[0] == '#') {
            char* end = nullptr;
            long cp = name[1] == 'x' || name[1] == 'X' ? std::strtol(name.c_str() + 2, &end, 16)
                                                       : std::strtol(name.c_str() + 1, &end, 10);
            if (end != nullptr && *end == '\0' && cp > 0 && cp <= 0x10FFFF && !(cp >= 0xD800 && cp <= 0xDFFF)) {
                support::text::append_utf8(out, static_cast<char32_t>(cp));
                done = true;
            }
        }
        // An unrecognised reference keeps its '&' and the scan resumes at the next character, so
        // the rest is copied as text.
        if (!done) {
            out += in[i];
            continue;
        }
        i = semi;
    }
    return out;
}

/// The value of attribute `name` in the start tag text `tag`; nullopt when absent.
std::optional<std::string> attribute(const std::string& tag, const std::string& name) {
    for (size_t at = tag.find(name + "="); at != std::string::npos; at = tag.find(name + "=", at + 1)) {
        // A match must follow whitespace, so looking for "t" skips "start=" and finds the real
        // "t=" later in the tag.
        if (at > 0 && !std::isspace(static_cast<unsigned char>(tag[at - 1]))) continue;
        size_t q = at + name.size() + 1;
        // Only quoted values count, with either quote character; an unclosed quote gives nullopt.
        if (q >= tag.size() || (tag[q] != '"' && tag[q] != '\'')) continue;
        size_t end = tag.find(tag[q], q + 1);
        if (end == std::string::npos) return std::nullopt;
        return tag.substr(q + 1, end - q - 1);
    }
    return std::nullopt;
}

double number_or(const std::optional<std::string>& text, double fallback) {
    if (!text) return fallback;
    char* end = nullptr;
    // The whole text must parse as a number: "1.5" gives 1.5, but "1.5s" gives the fallback.
    double v = std::strtod(text->c_str(), &end);
    return end != nullptr && *end == '\0' ? v : fallback;
}

/// The segments of a timed-text document: <text start="s" dur="s"> (seconds) or <p t="ms"
/// d="ms"> (milliseconds) elements; markup inside a caption is dropped, blank captions skipped.
std::vector<AudioTranscript> parse_timed_text(const std::string& xml, const std::string& language) {
    std::vector<AudioTranscript> out;
    for (size_t pos = 0;;) {
        size_t text_at = xml.find("<text", pos), p_at = xml.find("<p", pos);
        // Skips "<p" matches that start a longer tag name such as "<pre", keeping only "<p"
        // followed by whitespace or '>'.
        while (p_at != std::string::npos && p_at + 2 < xml.size() && !std::isspace(static_cast<unsigned char>(xml[p_at + 2])) &&
               xml[p_at + 2] != '>')
            p_at = xml.find("<p", p_at + 2);
        // Missing matches are npos, the largest size_t, so the earlier element found always wins.
        size_t at = std::min(text_at, p_at);
        if (at == std::string::npos) break;
        const bool seconds = at == text_at;
        const std::string close = seconds ? "</text>" : "</p>";
        size_t tag_end = xml.find('>', at);
        if (tag_end == std::string::npos) break;
        std::string tag = xml.substr(at, tag_end - at);
        // A self-closing tag has an empty body, and scanning resumes just past its '>'.
        size_t body_end = tag.back() == '/' ? tag_end : xml.find(close, tag_end);
        if (body_end == std::string::npos) break;
        std::string body = tag.back() == '/' ? "" : xml.substr(tag_end + 1, body_end - tag_end - 1);
        pos = tag.back() == '/' ? tag_end + 1 : body_end + close.size();
        std::string plain;
        // Markup inside the caption is removed; an unclosed '<' ends the caption there.
        for (size_t i = 0; i < body.size(); ++i) {
            if (body[i] == '<') {
                size_t e = body.find('>', i);
                if (e == std::string::npos) break;
                i = e;
                continue;
            }
            plain += body[i];
        }
        // Decoding twice turns "&amp;lt;" into "&lt;" and then into "<".
        std::string text = unescape_xml(unescape_xml(plain));
        std::replace(text.begin(), text.end(), '\n', ' ');
        text = support::text::strip(text);
        // A blank caption is skipped; pos has already moved past it, so the loop still advances.
        if (text.empty()) continue;
        // For <p t="1500" d="2000"> the segment runs from 1.5 to 3.5 seconds; a missing or
        // unparsable time counts as 0.
        const double scale = seconds ? 1.0 : 0.001;
        double start = number_or(attribute(tag, seconds ? "start" : "t"), 0.0) * scale;
        double duration = number_or(attribute(tag, seconds ? "dur" : "d"), 0.0) * scale;
        AudioTranscript t;
        t.text = std::move(text);
        t.start_time = start;
        t.end_time = start + duration;
        t.lang_id = language;
        out.push_back(std::move(t));
    }
    return out;
}

struct Track {
    std::string url;
    std::string language;
    bool generated = false;
};

}  // namespace

YouTubeTranscriptFetch::YouTubeTranscriptFetch(YouTubeTranscriptOptions options) : options_(std::move(options)) {
    while (!options_.base_url.empty() && options_.base_url.back() == '/') options_.base_url.pop_back();
    http::SessionOptions so;
    so.timeout = options_.timeout;
    session_ = std::make_unique<http::Session>(std::move(so));
}

std::string YouTubeTranscriptFetch::video_id_of(const std::string& address) {
    std::string lower = support::text::lower(address);
    // Only the host part is matched case-insensitively; an address without a YouTube host yields
    // no id at all.
    bool youtube = lower.find("youtube.com/") != std::string::npos || lower.find("youtu.be/") != std::string::npos ||
                   lower.find("youtube-nocookie.com/") != std::string::npos;
    if (!youtube) return {};
    auto take = [&](size_t from) -> std::string {
        size_t end = from;
        while (end < address.size() && id_char(address[end])) ++end;
        // The run of id characters must be exactly 11 long: a run of 10 or 12 yields an empty id.
        return end - from == 11 ? address.substr(from, 11) : std::string();
    };
    // Path markers are tried before query keys, and the first marker found decides even when its
    // id is invalid.
    for (const char* marker : {"youtu.be/", "/shorts/", "/embed/", "/live/", "/v/"})
        if (size_t at = lower.find(marker); at != std::string::npos) return take(at + std::strlen(marker));
    // The query keys are searched in the original address, so "?V=" does not match.
    for (const char* key : {"?v=", "&v="})
        if (size_t at = address.find(key); at != std::string::npos) return take(at + 3);
    return {};
}

TextResult YouTubeTranscriptFetch::convert(const std::string& source) {
    const std::string id = video_id_of(source);
    if (id.empty()) throw support::ValueError("Transcript fetch accepts only YouTube video addresses, got: " + source.substr(0, 200));

    // Connection and timeout failures are rethrown as errors naming the YouTube service; other
    // exceptions pass through unchanged.
    auto send = [&](http::Request req) {
        try {
            return session_->send(req);
        } catch (const http::ConnectError& e) {
            throw support::ConnectionError("The YouTube service cannot be reached (" + std::string(e.what()) + ")");
        } catch (const support::TimeoutError& e) {
            throw support::TimeoutError("The YouTube service did not answer in time (" + std::string(e.what()) + ")");
        }
    };
    http::Request player;
    player.method = "POST";
    player.url = options_.base_url + "/youtubei/v1/player?prettyPrint=false";
    player.headers = {{"Content-Type", "application/json"}};
    player.body = support::pyjson::dumps(
        Value{{"context", Value{{"client", Value{{"clientName", "WEB"}, {"clientVersion", "2.20240726.00.00"}}}}}, {"videoId", id}});
    http::Response res = send(player);
    if (!res.ok())
        throw support::ConnectionError("The YouTube service answered status " + std::to_string(res.status) +
                                       " for video " + id);
    Value answer;
    try {
        answer = Value::parse(res.body);
    } catch (const std::exception&) {
        throw support::RuntimeError("The YouTube service answered something other than a player answer for video " + id);
    }
    if (!answer.is_object()) throw support::RuntimeError("The YouTube service answered something other than a player answer for video " + id);
    const Value playability = answer.value("playabilityStatus", Value::object());
    // A missing playabilityStatus or status counts as "OK", so only an explicit other status is
    // reported as unavailable.
    const std::string status = playability.is_object() ? playability.value("status", std::string("OK")) : "OK";
    if (status != "OK") {
        std::string reason = playability.value("reason", std::string());
        throw support::ValueError("The YouTube video " + id + " is unavailable or private" +
                                  (reason.empty() ? std::string() : ": " + reason));
    }
    std::vector<Track> tracks;
    try {
        // Any missing or ill-typed key on this path throws and is swallowed, leaving tracks empty
        // so the "No captions" error below is raised.
        const Value& list = answer.at("captions").at("playerCaptionsTracklistRenderer").at("captionTracks");
        for (const auto& t : list) {
            if (!t.is_object() || !t.contains("baseUrl") || !t["baseUrl"].is_string()) continue;
            Track track;
            track.url = t["baseUrl"].get<std::string>();
            track.language = t.value("languageCode", std::string());
            // Only kind "asr" marks a generated track; any other or missing kind counts as written
            // by people.
            track.generated = t.value("kind", std::string()) == "asr";
            tracks.push_back(std::move(track));
        }
    } catch (const std::exception&) {
    }
    if (tracks.empty()) throw support::ValueError("No captions are available for the YouTube video " + id);

    const Track* chosen = nullptr;
    // For languages {"de", "en"} the order tried is people-written de, people-written en,
    // generated de, generated en.
    for (bool generated : {false, true}) {
        for (const auto& language : options_.languages) {
            for (const auto& t : tracks)
                if (t.generated == generated && t.language == language) {
                    chosen = &t;
                    break;
                }
            if (chosen) break;
        }
        if (chosen) break;
    }
    // The fallback takes the first people-written track in any language, else the first generated
    // one; since tracks is not empty, chosen is always set after this loop.
    for (bool generated : {false, true})
        for (const auto& t : tracks)
            if (!chosen && t.generated == generated) chosen = &t;

    http::Request timed;
    // A track address starting with "/" is relative and is joined to base_url; any other is used
    // as given.
    timed.url = chosen->url.rfind("/", 0) == 0 ? options_.base_url + chosen->url : chosen->url;
    http::Response text = send(timed);
    if (!text.ok())
        throw support::ConnectionError("The YouTube service answered status " + std::to_string(text.status) +
                                       " for the captions of video " + id);
    auto meta = std::make_shared<AudioTranscriptMetadata>();
    meta->segments = parse_timed_text(text.body, chosen->language);
    TextResult r;
    // The result joins segment texts with single spaces and stays empty when no caption survived
    // parsing.
    for (const auto& s : meta->segments) r.result += (r.result.empty() ? "" : " ") + s.text;
    r.transcript = std::move(meta);
    return r;
}

}  // namespace qavo::platform::qavo_multimodal
