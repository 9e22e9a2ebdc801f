// VYREX Vision OCR loaders (see vyrex_vision_ocr_loader.hpp).
#include "qavo_vodoziv/loader/pdf/vyrex_vision_ocr_loader.hpp"

#include <algorithm>
#include <cmath>

#include "platform/qavo_core/schema.hpp"
#include "qavo_vodoziv/loader/loader_utils.hpp"
#include "qavo_vodoziv/loader/pdf/merge_utils.hpp"
#include "support/ids/ids.hpp"
#include "support/json/markdown_table.hpp"
#include "support/json/pyfmt.hpp"
#include "support/json/pyjson.hpp"
#include "support/net/url.hpp"
#include "support/system/fs.hpp"
#include "support/system/interrupt.hpp"
#include "support/text/text.hpp"

namespace qavo_vodoziv::loader::pdf {

namespace http = qavo::support::http;
namespace core = qavo::platform::qavo_core;
namespace pyfmt = qavo::support::pyfmt;
using model::Element;
using model::ElementList;
using model::ElementMetadata;
using qavo::support::KeyError;
using qavo::support::ValueError;

namespace {

// A poll failure that a later poll may not repeat (network, 429, 5xx).
struct RetryablePollError : std::runtime_error {
    using std::runtime_error::runtime_error;
};

// A missing member counts as false; a present one is judged by qavo::support::truthy, so callers
// can test "absent or falsy" in one call.
bool truthy(const Value* v) { return v != nullptr && qavo::support::truthy(*v); }

// Returns a pointer into `map`, or nullptr when `map` is not an object or lacks the key; the
// pointer is only usable while `map` lives and is not modified.
const Value* member(const Value& map, const char* key) {
    if (!map.is_object()) return nullptr;
    auto it = map.find(key);
    return it == map.end() ? nullptr : &*it;
}

// Like `member`, but a missing key (or a non-object map) throws KeyError whose message is the
// quoted key, e.g. `'cells'`.
const Value& require(const Value& map, const char* key) {
    const Value* v = member(map, key);
    if (v == nullptr) throw KeyError(std::string("'") + key + "'");
    return *v;
}

// Falls back to one shared static empty object when `v` is missing, falsy or not an object, so
// callers can chain further `member` lookups that then yield nullptr instead of failing.
const Value& map_or_empty(const Value* v) {
    static const Value empty = Value::object();
    return truthy(v) && v->is_object() ? *v : empty;
}

// An absent or null keyword both mean "not given", which matters for the all-or-none credential
// rule; a non-string value makes `get<std::string>` fail.
std::optional<std::string> text_kw(const Kwargs& kwargs, const char* name) {
    const Value* v = kwargs.find(name);
    if (v == nullptr || v->is_null()) return std::nullopt;
    return v->get<std::string>();
}

// Uses the first field when it is truthy, otherwise the second (possibly missing) one; the loaders
// call it with "error" then "reason".
std::string detail_text(const Value& map, const char* first, const char* second) {
    const Value* a = member(map, first);
    if (truthy(a)) return message_text(a);
    return message_text(member(map, second));
}

// Blank means only ASCII spaces and the control characters tab through carriage return; an empty
// body is blank, since `all_of` over nothing is true.
bool is_blank(const std::string& body) {
    return std::all_of(body.begin(), body.end(), [](char c) { return c == ' ' || (c >= '\t' && c <= '\r'); });
}

// Counts code points rather than bytes, so the cut never splits a multi-byte UTF-8 sequence; with
// n = 100 a 300-byte body of two-byte characters keeps 200 bytes.
std::string first_chars(const std::string& text, size_t n) {
    size_t count = 0, i = 0;
    while (i < text.size() && count < n) {
        qavo::support::text::next_code_point(text, i);
        ++count;
    }
    return text.substr(0, i);
}

// Strips every trailing slash, e.g. "a/b//" becomes "a/b" and "/" becomes "".
std::string trim_slashes(std::string s) {
    while (!s.empty() && s.back() == '/') s.pop_back();
    return s;
}

/// The time-out in seconds; a zero, negative or non-numeric one is refused (it would never end
/// a wait).
double seconds(const Value& timeout) {
    // A boolean is refused here even if the value type reports it as a number; the sign check and
    // the returned number come from http::positive_timeout.
    if (!timeout.is_number() || timeout.is_boolean())
        throw qavo::support::TypeError("timeout must be a number of seconds, got " + qavo::support::pyfmt::repr(timeout));
    return http::positive_timeout(timeout.get<double>(), "timeout");
}

// Copies the integers into a JSON array in the same order.
Value to_list(const std::vector<long long>& v) {
    Value out = Value::array();
    for (long long x : v) out.push_back(x);
    return out;
}

// Returns a copy of `base` with each key of `keys` set on it, so one base can serve many elements;
// a key already in `base` is overwritten.
ElementMetadata with_keys(const ElementMetadata& base, const Value& keys) {
    ElementMetadata m = base;
    for (auto& [k, v] : keys.items()) m.set(k, v);
    return m;
}

// A non-empty "original_source" keyword is recorded as the source instead of the path actually
// read; an empty one falls back to `source`.
ElementMetadata base_metadata(const std::string& source, const Kwargs& kwargs) {
    const std::optional<std::string> original = kwargs.get_str("original_source");
    return create_base_element_metadata(original && !original->empty() ? *original : source, model::PDF);
}

// The grid of a table's cells, spanning cells repeated; a cell past the grid is an IndexError.
void fill_grid(const Value& cells, long long rows, long long cols, Value& grid, Value* scores,
               const char* row_key, const char* col_key, const char* row_span_key, const char* col_span_key) {
    // Every position starts as "" (and its score as null), so grid positions no cell covers stay
    // empty; with zero rows or columns the grid is empty and any cell then throws.
    grid = Value::array();
    if (scores) *scores = Value::array();
    for (long long r = 0; r < rows; ++r) {
        grid.push_back(Value::array());
        if (scores) scores->push_back(Value::array());
        for (long long c = 0; c < cols; ++c) {
            grid[r].push_back("");
            if (scores) (*scores)[r].push_back(nullptr);
        }
    }
    // Each cell is copied to every position its span covers: row_index 1, column_index 0, row_span
    // 2, column_span 3 fills rows 1–2, columns 0–2 with the same value. A later cell overwrites an
    // earlier one where they overlap, and a span of 0 writes nothing.
    for (const Value& cell : cells) {
        const long long r0 = require(cell, row_key).get<long long>();
        const long long c0 = require(cell, col_key).get<long long>();
        const long long rs = require(cell, row_span_key).get<long long>();
        const long long cs = require(cell, col_span_key).get<long long>();
        // "confidence_text" is only required when a score grid is wanted.
        const Value* score = scores ? &require(cell, "confidence_text") : nullptr;
        const Value& value = require(cell, "value");
        for (long long r = r0; r < r0 + rs; ++r)
            for (long long c = c0; c < c0 + cs; ++c) {
                // Checked per covered position, so positions written before an out-of-range one
                // keep their value when the IndexError is thrown.
                if (r < 0 || c < 0 || r >= rows || c >= cols)
                    throw qavo::support::IndexError("list index out of range");
                grid[r][c] = value;
                if (scores) (*scores)[r][c] = *score;
            }
    }
}

std::string grid_markdown(const Value& grid) { return qavo::support::markdown::to_markdown(grid); }

}  // namespace

// ---------------------------------------------------------------------------------------
// Raw loader

VYREXVisionOCRRawLoader::VYREXVisionOCRRawLoader(std::optional<std::string> username,
                                                 std::optional<std::string> password,
                                                 std::optional<std::string> api_key, std::string endpoint,
                                                 Value timeout, RawCachePtr cache_) {
    // Counts how many of the three were given: only a username gives 1 and fails, while none or
    // all three pass. Empty strings still count as given here; emptiness is refused later in
    // _resolve_credentials.
    const int given = username.has_value() + password.has_value() + api_key.has_value();
    if (given != 0 && given != 3)
        throw ValueError("username, password, and api_key must all be provided or all be omitted at init.");
    default_username = std::move(username);
    default_password = std::move(password);
    default_api_key = std::move(api_key);
    default_endpoint = std::move(endpoint);
    // Checked at construction so a bad default fails early, but kept as the raw value; a null
    // default then makes `load` throw TypeError unless a "timeout" keyword is passed.
    if (!timeout.is_null()) seconds(timeout);
    default_timeout = std::move(timeout);
    cache = std::move(cache_);
    logger = core::LoggerManager().get_logger("VYREXVisionOCRRawLoader");
}

VYREXVisionOCRRawLoader::Credentials VYREXVisionOCRRawLoader::_resolve_credentials(
    const std::optional<std::string>& username, const std::optional<std::string>& password,
    const std::optional<std::string>& api_key, const std::optional<std::string>& endpoint) const {
    // The same all-or-none rule applies per call; when no credential keywords are given the three
    // defaults are taken as a set, so call and init credentials are never mixed.
    const int given = username.has_value() + password.has_value() + api_key.has_value();
    if (given != 0 && given != 3)
        throw ValueError("username, password, and api_key must all be provided or all be omitted.");
    Credentials c;
    const auto u = given ? username : default_username;
    const auto p = given ? password : default_password;
    const auto k = given ? api_key : default_api_key;
    // Rejects missing values and empty strings alike, which covers the case where neither init nor
    // keywords supplied credentials.
    if (!u || !p || !k || u->empty() || p->empty() || k->empty())
        throw ValueError("username, password, and api_key must be provided: pass all at init or all as load kwargs.");
    c.username = *u;
    c.password = *p;
    c.api_key = *k;
    // The endpoint is resolved on its own: a keyword endpoint overrides the default whether or not
    // credentials were passed.
    c.endpoint = endpoint.value_or(default_endpoint);
    return c;
}

std::string VYREXVisionOCRRawLoader::_build_cache_key_prefix(const std::string& endpoint) {
    std::string path = trim_slashes(qavo::support::url::urlsplit(endpoint).path);
    std::string name = path.empty() ? endpoint : path.substr(path.rfind('/') + 1);
    Value prefix = Value::object();
    prefix["api"] = name;
    return qavo::support::pyjson::dumps_compact(prefix, true);
}

http::Headers VYREXVisionOCRRawLoader::_build_headers(const std::string& username, const std::string& password,
                                                      const std::string& api_key, const std::string& request_id) {
    // HTTP Basic credentials are the base64 of "username:password"; the request id header ties
    // later polls to this submission, since the same headers are reused when polling.
    return {{"Authorization", "Basic " + qavo::support::ids::base64_encode(username + ":" + password)},
            {"x-api-key", api_key},
            {"x-request-id", request_id}};
}

// Used as the validity test handed to cached_raw_answer: an answer counts only when its "read"
// member is a non-empty object.
bool VYREXVisionOCRRawLoader::is_valid_raw_answer(const Value& answer) {
    const Value* read = member(answer, "read");
    return read != nullptr && read->is_object() && !read->empty();
}

// Steps: check the extension, resolve credentials and timeout, try the cache, otherwise submit and
// poll, then store the result.
Value VYREXVisionOCRRawLoader::load(const std::string& source, Value, const Kwargs& kwargs) {
    validate_file_extension(source, {"PDF"}, "VYREX Vision OCR Raw Loader");
    const Credentials credentials = _resolve_credentials(text_kw(kwargs, "username"), text_kw(kwargs, "password"),
                                                         text_kw(kwargs, "api_key"), text_kw(kwargs, "endpoint"));
    // A non-null "timeout" keyword overrides the default; it is validated before any cache or
    // network work.
    const Value* t = kwargs.find("timeout");
    const Value timeout = t && !t->is_null() ? *t : default_timeout;
    seconds(timeout);
    // A "cache" keyword wins over the constructor's cache; with neither, the key stays empty and
    // both cache steps are skipped.
    RawCachePtr use_cache = raw_cache_of(kwargs, "cache");
    if (!use_cache) use_cache = cache;
    const std::string prefix = _build_cache_key_prefix(credentials.endpoint);
    // The key is built from the source path and the endpoint-derived prefix.
    const std::string key = use_cache ? qavo::platform::qavo_datastore::generate_cache_key(source, prefix) : "";
    logger->info("Cache: " + cache_class_name(use_cache.get()) + "; cache_key: " + (use_cache ? key : "None"));
    if (use_cache) {
        // A null result means no usable cached answer, so the request goes ahead.
        Value hit = cached_raw_answer(*use_cache, key, source, is_valid_raw_answer, *logger);
        if (!hit.is_null()) return hit;
    }
    logger->info("Submitting PDF to VYREX Vision OCR.");
    Value answer = _request_ocr(source, credentials, timeout);
    // Only reached when the request returned; every failure path throws first, so failures are
    // never stored.
    if (use_cache) store_raw_answer(*use_cache, key, source, answer, *logger);
    return answer;
}

Value VYREXVisionOCRRawLoader::_request_ocr(const std::string& source, const Credentials& c,
                                            const Value& timeout) const {
    // The random id is both a header and the last path segment of the poll URL.
    const std::string request_id = qavo::support::ids::uuid4();
    const http::Headers headers = _build_headers(c.username, c.password, c.api_key, request_id);
    const std::string bytes = qavo::support::fs::read_file(source);
    // A 32-character random hex boundary separates the hand-built multipart/form-data parts.
    const std::string boundary = qavo::support::ids::random_hex(32);
    std::string body;
    // Appends one form-data part framed by CRLF lines: boundary, disposition header, blank line,
    // content.
    auto part = [&](const std::string& disposition, const std::string& content) {
        body += "--" + boundary + "\r\nContent-Disposition: form-data; " + disposition + "\r\n\r\n" + content + "\r\n";
    };
    std::string file_name = qavo::support::fs::base_name(source);
    std::string quoted;
    // Double quotes become %22 so the name cannot close the quoted filename parameter; every other
    // character is kept as is.
    for (char ch : file_name) quoted += ch == '"' ? std::string("%22") : std::string(1, ch);
    // Three parts are sent: the file bytes, a "table" flag set to "true", and the callback URL
    // constant; the final boundary carries the trailing "--".
    part("name=\"image\"; filename=\"" + quoted + "\"", bytes);
    part("name=\"table\"", "true");
    part("name=\"callback_url\"", VYREX_DUMMY_CALLBACK_URL);
    body += "--" + boundary + "--\r\n";

    http::Request submit;
    submit.method = "POST";
    submit.url = c.endpoint;
    submit.headers = headers;
    submit.headers.emplace_back("Content-Type", "multipart/form-data; boundary=" + boundary);
    submit.body = std::move(body);
    submit.timeout = 0;
    // The same validated number bounds the connect and the read phase separately.
    submit.connect_timeout = seconds(timeout);
    submit.read_timeout = seconds(timeout);
    http::Session session;
    const http::Response r = session.send(submit);
    // Any status of 400 or above fails at once; unlike polls, the submission is never retried.
    if (r.status >= 400)
        throw HttpResponseError(std::to_string(r.status) + " Error for url: " + c.endpoint);
    const Value answer = qavo::support::pyjson::loads(r.body);
    if (!answer.is_object())
        throw ValueError("VYREX Vision OCR async submit for file '" + source + "' returned a body that is not a JSON object.");
    const Value* status = member(answer, "status");
    // The service may answer the submission synchronously; then a "read" member is required and
    // returned without polling.
    if (status && status->is_string() && *status == "SUCCESS") {
        if (!answer.contains("read"))
            throw ValueError("VYREX Vision OCR async submit for file '" + source + "' returned SUCCESS without a read payload.");
        logger->infof("VYREX Vision OCR answered the async submit synchronously for file '%s'.", {source});
        return answer;
    }
    // Any status other than SUCCESS or QUEUED, including a missing or non-string one, fails with
    // the status and reason.
    if (!(status && status->is_string() && *status == "QUEUED"))
        throw ValueError("VYREX Vision OCR async submit failed for file '" + source + "' with status: " +
                         message_text(status) + " and reason: " + message_text(member(answer, "reason")));
    logger->infof("Polling VYREX Vision OCR request '%s' for file '%s'.", {request_id, source});
    return _poll_ocr_result(source, c.endpoint, request_id, headers, timeout);
}

Value VYREXVisionOCRRawLoader::_poll_ocr_result(const std::string& source, const std::string& endpoint,
                                                const std::string& request_id, const http::Headers& headers,
                                                const Value& timeout) const {
    // Poll URL is the endpoint without trailing slashes plus "/" plus the request id.
    const std::string poll_url = trim_slashes(endpoint) + "/" + request_id;
    // The deadline is absolute on the injected clock, so the whole polling phase, apart from the
    // submission, is bounded by one timeout.
    const double deadline = pacing.clock() + seconds(timeout);
    // The wait doubles after each non-terminal poll up to the maximum: with initial d the sleeps
    // are d, 2d, 4d and so on until capped.
    double delay = VYREX_INITIAL_POLL_INTERVAL_SECONDS;
    std::string last_error;
    const std::string context = "request '" + request_id + "' and file '" + source + "'";
    http::Session session;
    for (;;) {
        double left = deadline - pacing.clock();
        // Checked before each poll so no request starts after the deadline.
        if (left <= 0) break;
        try {
            http::Request poll;
            poll.url = poll_url;
            poll.headers = headers;
            // Each HTTP call is bounded by the smaller of the per-poll cap and the time left, so a
            // single call cannot run far past the deadline.
            poll.timeout = std::min(VYREX_POLL_HTTP_TIMEOUT_SECONDS, left);
            http::Response r;
            // An interrupt is rethrown untouched and stops polling; every other transport
            // exception is turned into a retryable error.
            try {
                r = session.send(poll);
            } catch (const qavo::support::Interrupted&) {
                throw;
            } catch (const std::exception& e) {
                throw RetryablePollError(e.what());
            }
            const std::string status_code = std::to_string(r.status);
            if (r.status >= 400) {
                // Statuses that http::is_retryable_status accepts, and non-standard ones from 600
                // up, are retried; every other status of 400 or more ends polling with a
                // ValueError.
                if (http::is_retryable_status(r.status) || r.status >= 600) throw RetryablePollError("HTTP " + status_code);
                throw ValueError("VYREX Vision OCR poll for " + context + " returned HTTP " + status_code + ".");
            }
            // A blank body is a hard failure, not a retry.
            if (is_blank(r.body))
                throw ValueError("VYREX Vision OCR poll for " + context + " returned an empty body (HTTP " + status_code + ").");
            Value envelope;
            try {
                envelope = qavo::support::pyjson::loads(r.body);
            } catch (const qavo::support::ValueError&) {
                throw ValueError("VYREX Vision OCR poll for " + context + " returned a body that is not valid JSON (HTTP " +
                                 status_code + ", body: " + first_chars(r.body, 100) + ").");
            }
            if (!envelope.is_object())
                throw ValueError("VYREX Vision OCR poll for " + context + " returned a body that is not a JSON object (HTTP " +
                                 status_code + ", type: " + qavo::support::pyfmt::type_name(envelope) + ").");
            const Value* status = member(envelope, "status");
            const std::string status_text = message_text(status);
            const bool is_text = status && status->is_string();
            // Job still waiting: log it, then fall through to the sleep below.
            if (is_text && (status_text == "QUEUED" || status_text == "PENDING")) {
                logger->infof("VYREX Vision OCR request '%s' is %s.", {request_id, status_text});
            } else if (is_text && (status_text == "FINISHED" || status_text == "FAILED")) {
                const Value data = map_or_empty(member(envelope, "data"));
                const Value* data_status = member(data, "status");
                if (data_status && data_status->is_string() && *data_status == "SUCCESS") return data;
                throw ValueError("VYREX Vision OCR async request '" + request_id + "' for file '" + source +
                                 "' failed with data status: " + message_text(data_status) + " and error: " +
                                 detail_text(data, "error", "reason") + ". Job status: " + status_text +
                                 ", job error: " + detail_text(envelope, "error", "reason"));
            } else {
                // Unknown or non-string statuses end polling rather than waiting.
                throw ValueError("VYREX Vision OCR poll for request '" + request_id + "' and file '" + source +
                                 "' returned unexpected status: " + status_text);
            }
        } catch (const RetryablePollError& e) {
            last_error = e.what();
            logger->warningf("VYREX Vision OCR poll for request '%s' hit a retryable error: %s", {request_id, last_error});
        }
        // Checked again after the poll so the loop never sleeps past the deadline; the sleep is
        // the smaller of the delay and the time left.
        left = deadline - pacing.clock();
        if (left <= 0) break;
        pacing.sleeper(std::min(delay, left));
        delay = std::min(delay * 2, VYREX_MAX_POLL_INTERVAL_SECONDS);
    }
    // The time-out message carries the last retryable error, if one occurred.
    throw ValueError("VYREX Vision OCR async request '" + request_id + "' for file '" + source + "' timed out after " +
                     pyfmt::str(timeout) + " seconds." + (last_error.empty() ? "" : " Last error: " + last_error + "."));
}

// A truthy "raw_output" keyword is used directly, skipping the raw loader and its cache. Otherwise
// the answer is loaded into `fetched`, so the returned reference points either into `kwargs` or
// into `fetched`, and the caller must keep both alive while using it.
const Value& vyrex_raw_answer(const std::string& source, const Kwargs& kwargs, VYREXVisionOCRRawLoader& raw_loader,
                              const RawCacheClassPtr& cache_class, const core::Logger& logger, Value& fetched) {
    const Value* given = kwargs.find("raw_output");
    if (truthy(given)) return *given;
    Kwargs forwarded;
    // Only keywords listed in RAW_LOADER_KEYS that hold a value are passed on to the raw loader.
    for (const std::string& name : kwargs.names())
        if (std::find(RAW_LOADER_KEYS.begin(), RAW_LOADER_KEYS.end(), name) != RAW_LOADER_KEYS.end() &&
            kwargs.has_value(name))
            forwarded.set(name, kwargs.at(name));
    if (cache_class) {
        const Value* ck = kwargs.find("raw_cache_kwargs");
        // A fresh cache is built from "raw_cache_kwargs" (an empty object when absent or null) and
        // set as the "cache" handle after the forwarded keywords.
        forwarded.set_handle<RawCache>("cache", cache_class->create(ck && !ck->is_null() ? *ck : Value::object()));
    }
    logger.info("Loading document using VYREX Vision OCR Raw Loader.");
    fetched = raw_loader.load(source, Value(), forwarded);
    logger.info("Raw output loaded successfully.");
    return fetched;
}

// ---------------------------------------------------------------------------------------
// OCR loader

VYREXVisionOCRLoader::VYREXVisionOCRLoader(std::shared_ptr<VYREXVisionOCRRawLoader> raw_loader_,
                                           RawCacheClassPtr raw_cache_class)
    : raw_loader(std::move(raw_loader_)), _raw_cache_class(std::move(raw_cache_class)),
      logger(core::LoggerManager().get_logger("VYREXVisionOCRLoader")) {}

// Returns [left, right, bottom, top] with y growing downward, so top is the smallest y and bottom
// the largest: points (10,20), (30,20), (30,40), (10,40) give [10, 30, 40, 20]. Each point needs
// indexes 0 and 1; an empty or non-array polygon throws ValueError.
std::vector<long long> VYREXVisionOCRLoader::_polygon_to_coordinates(const Value& polygon) {
    if (!polygon.is_array() || polygon.empty()) throw ValueError("min() arg is an empty sequence");
    double left = INFINITY, right = -INFINITY, bottom = -INFINITY, top = INFINITY;
    for (const Value& point : polygon) {
        const double x = point.at(0).get<double>(), y = point.at(1).get<double>();
        left = std::min(left, x);
        right = std::max(right, x);
        top = std::min(top, y);
        bottom = std::max(bottom, y);
    }
    return {round_even(left), round_even(right), round_even(bottom), round_even(top)};
}

Value VYREXVisionOCRLoader::load(const std::string& source, Value, const Kwargs& kwargs) {
    validate_file_extension(source, {"PDF"}, "VYREX Vision OCR Loader");
    Value fetched;
    const Value& raw = vyrex_raw_answer(source, kwargs, *raw_loader, _raw_cache_class, *logger, fetched);
    // A missing "read" is a KeyError, while a falsy or non-object one is treated as empty and
    // yields no elements.
    const Value& read = map_or_empty(&require(raw, "read"));
    const ElementMetadata base = base_metadata(source, kwargs);
    ElementList texts = _extract_text(read, base);
    logger->info("Extracted " + std::to_string(texts.size()) + " text elements from the document.");
    ElementList tables = _extract_tables(read, base);
    logger->info("Extracted " + std::to_string(tables.size()) + " table elements from the document.");
    // Text lines and tables are extracted separately and then combined by their coordinates,
    // tables passed first.
    ElementList merged = merge_loaded_elements_by_coordinates(tables, texts, kwargs);
    logger->info("Combined elements from paragraphs and tables: " + std::to_string(merged.size()) + " elements.");
    return Element::to_list_dict(merged);
}

// A missing or null "all_texts" yields no elements. page_index is zero-based and stored one-based,
// and text_index is the zero-based position in "all_texts".
ElementList VYREXVisionOCRLoader::_extract_text(const Value& read, const ElementMetadata& base) const {
    ElementList out;
    const Value* items = member(read, "all_texts");
    if (items == nullptr || items->is_null()) return out;
    long long i = 0;
    for (const Value& item : *items) {
        const std::string text = require(item, "value").get<std::string>();
        Value keys = Value::object();
        keys["page_number"] = require(item, "page_index").get<long long>() + 1;
        keys["coordinates"] = to_list(_polygon_to_coordinates(require(item, "polygon")));
        keys["text_index"] = i++;
        out.emplace_back(text, model::UNCATEGORIZED_TEXT, with_keys(base, keys));
    }
    return out;
}

// Each table becomes one element whose text is the markdown of its cell grid, with the grid itself
// kept as "raw_table"; spanning cells are repeated in every position they cover.
ElementList VYREXVisionOCRLoader::_extract_tables(const Value& read, const ElementMetadata& base) const {
    ElementList out;
    const Value* tables = member(read, "tables");
    if (tables == nullptr || tables->is_null()) return out;
    for (const Value& table : *tables) {
        Value keys = Value::object();
        keys["page_number"] = require(table, "page_index").get<long long>() + 1;
        keys["coordinates"] = to_list(_polygon_to_coordinates(require(table, "polygon")));
        Value grid;
        fill_grid(require(table, "cells"), require(table, "row_count").get<long long>(),
                  require(table, "column_count").get<long long>(), grid, nullptr, "row_index", "column_index",
                  "row_span", "column_span");
        keys["raw_table"] = grid;
        out.emplace_back(grid_markdown(grid), model::TABLE, with_keys(base, keys));
    }
    return out;
}

// ---------------------------------------------------------------------------------------
// Layout loader

VYREXVisionOCRLayoutLoader::VYREXVisionOCRLayoutLoader(std::shared_ptr<VYREXVisionOCRRawLoader> raw_loader_,
                                                       RawCacheClassPtr raw_cache_class)
    : raw_loader(std::move(raw_loader_)), _raw_cache_class(std::move(raw_cache_class)),
      logger(core::LoggerManager().get_logger("VYREXVisionOCRLayoutLoader")) {}

Value VYREXVisionOCRLayoutLoader::load(const std::string& source, Value, const Kwargs& kwargs) {
    validate_file_extension(source, {"PDF"}, "VYREX Vision OCR Layout Loader");
    Value fetched;
    const Value& raw = vyrex_raw_answer(source, kwargs, *raw_loader, _raw_cache_class, *logger, fetched);
    const Value& read = map_or_empty(member(raw, "read"));
    // A response without "read.elements" fails with its "read" keys listed in sorted order to show
    // what came back.
    if (!read.contains("elements")) {
        std::vector<std::string> names;
        for (auto& [k, v] : read.items()) names.push_back(k);
        std::sort(names.begin(), names.end());
        std::string list;
        for (const auto& n : names) list += (list.empty() ? "" : ", ") + pyfmt::repr_str(n);
        throw ValueError("Response for '" + source + "' has no 'read.elements'; got keys [" + list + "].");
    }
    const ElementMetadata base = base_metadata(source, kwargs);
    ElementList elements = _extract_elements(read["elements"], base);
    logger->info("Extracted " + std::to_string(elements.size()) + " elements from the document.");
    return Element::to_list_dict(elements);
}

namespace {

// Metadata shared by layout elements: one-based page, coordinates, class name and confidence (all
// required), plus "confidence_text", which is null when absent.
Value layout_keys(const Value& layout_element) {
    Value keys = Value::object();
    keys["page_number"] = require(layout_element, "page_index").get<long long>() + 1;
    keys["coordinates"] = to_list(VYREXVisionOCRLoader::_polygon_to_coordinates(require(layout_element, "polygon")));
    keys["class_name"] = require(layout_element, "class_name");
    keys["confidence"] = require(layout_element, "confidence");
    const Value* ct = member(layout_element, "confidence_text");
    keys["confidence_text"] = ct ? *ct : Value();
    return keys;
}

}  // namespace

std::optional<Element> VYREXVisionOCRLayoutLoader::_build_figure_element(const Value& layout_element,
                                                                         const ElementMetadata& base) const {
    const Value* value = member(layout_element, "value");
    const long long page = require(layout_element, "page_index").get<long long>() + 1;
    const std::string class_name = require(layout_element, "class_name").get<std::string>();
    // Missing or falsy figure values are skipped with a debug line, not an error.
    if (!truthy(value)) {
        logger->debug("Skipping empty '" + class_name + "' element on page " + std::to_string(page) + ".");
        return std::nullopt;
    }
    try {
        if (!value->is_string()) throw ValueError("the image is not base64 text");
        // Decoded only as a check that the text is base64; the result is discarded and the
        // original text is stored.
        qavo::support::ids::base64_decode(value->get<std::string>());
        Value keys = layout_keys(layout_element);
        const auto media = core::Media::create_at(core::MediaType::IMAGE, value->get<std::string>(),
                                                  core::MediaContentType::BASE64,
                                                  "vyrex figure on page " + std::to_string(page) + " at " + keys["coordinates"].dump());
        keys["media"] = Value::array({media.dump()});
        // The element text is the media id in brackets, and "media" holds a one-element array with
        // the dumped media record.
        return Element("[" + media.media_id + "]", model::IMAGE, with_keys(base, keys));
    } catch (const std::exception& e) {
        logger->warning("Skipping unreadable '" + class_name + "' element on page " + std::to_string(page) + ": " +
                        e.what());
        return std::nullopt;
    }
}

// Dispatches on "class_name": the table class yields one element per parsed table, figure classes
// go through _build_figure_element, and everything else becomes a text element.
ElementList VYREXVisionOCRLayoutLoader::_extract_elements(const Value& layout_elements, const ElementMetadata& base) const {
    ElementList out;
    for (const Value& layout : layout_elements) {
        const std::string class_name = require(layout, "class_name").get<std::string>();
        const long long page = require(layout, "page_index").get<long long>() + 1;
        if (class_name == kTableClass) {
            const Value* tables = member(layout, "tables");
            if (tables == nullptr || tables->is_null()) continue;
            for (const Value& table : *tables) {
                // The cell grid sits at table.read.table; a missing or falsy level folds to the
                // empty object, so the emptiness test below also covers a missing grid.
                const Value grid_map = map_or_empty(member(map_or_empty(member(table, "read")), "table"));
                const Value* status = member(table, "status");
                // A table is skipped with a warning when its status is not SUCCESS or its grid is
                // empty.
                if (!(status && status->is_string() && *status == "SUCCESS") || grid_map.empty()) {
                    logger->warning("Skipping unparsed table on page " + std::to_string(page) +
                                    " with reason: " + message_text(member(table, "reason")));
                    continue;
                }
                Value keys = layout_keys(layout);
                Value grid, scores;
                fill_grid(require(grid_map, "cells"), require(grid_map, "row_count").get<long long>(),
                          require(grid_map, "column_count").get<long long>(), grid, &scores, "row_index", "column_index",
                          "row_span", "column_span");
                keys["raw_table"] = grid;
                // "cell_confidence" is a grid parallel to "raw_table", holding each cell's
                // "confidence_text" at every position the cell covers.
                keys["cell_confidence"] = scores;
                out.emplace_back(grid_markdown(grid), model::TABLE, with_keys(base, keys));
            }
        } else if (kFigureClasses.count(class_name)) {
            if (auto figure = _build_figure_element(layout, base)) out.push_back(std::move(*figure));
        } else {
            // Text elements require "value"; a falsy one is skipped with a debug line.
            const Value& value = require(layout, "value");
            if (!truthy(&value)) {
                logger->debug("Skipping empty '" + class_name + "' element on page " + std::to_string(page) + ".");
                continue;
            }
            Value keys = layout_keys(layout);
            Value confidences = Value::array();
            const Value* words = member(layout, "words");
            // Word confidences are kept in word order; with no "words" the list is empty.
            if (words && !words->is_null())
                for (const Value& w : *words) confidences.push_back(require(w, "confidence"));
            keys["word_confidences"] = confidences;
            out.emplace_back(value.get<std::string>(), model::UNCATEGORIZED_TEXT, with_keys(base, keys));
        }
    }
    return out;
}

}  // namespace qavo_vodoziv::loader::pdf
