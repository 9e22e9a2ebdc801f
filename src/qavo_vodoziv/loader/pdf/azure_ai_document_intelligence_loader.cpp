// Azure AI Document Intelligence loaders (see azure_ai_document_intelligence_loader.hpp).
#include "qavo_vodoziv/loader/pdf/azure_ai_document_intelligence_loader.hpp"

#include <algorithm>
#include <cmath>
#include <cstring>
#include <limits>

#include "platform/qavo_core/schema.hpp"
#include "qavo_vodoziv/loader/loader_utils.hpp"
#include "qavo_vodoziv/loader/pdf/detail/mupdf.hpp"
#include "qavo_vodoziv/loader/pdf/merge_utils.hpp"
#include "support/ids/ids.hpp"
#include "support/json/markdown_table.hpp"
#include "support/json/pyjson.hpp"
#include "support/net/retry.hpp"
#include "support/net/url.hpp"
#include "support/system/fs.hpp"
#include "support/text/text.hpp"

namespace qavo_vodoziv::loader::pdf {

namespace http = qavo::support::http;
namespace core = qavo::platform::qavo_core;
using qavo::support::KeyError;
using qavo::support::ValueError;

namespace {

// Passed by the raw loader's `load` to `validate_file_extension` along with the accepted extension
// "PDF".
const std::string kRawLoaderName = "Azure AI Document Intelligence Raw Loader";
// The structured loader's counterpart of `kRawLoaderName`, passed to `validate_file_extension` by
// its own `load`.
const std::string kLoaderName = "Azure AI Document Intelligence Loader";

// Reads the whole PDF into memory; `analyze` then base64-encodes these bytes into the request
// body.
std::string read_file_bytes(const std::string& path) {
    return qavo::support::fs::read_file(path);
}

// The pause the service asks for (seconds): its headers of milliseconds first, then
// "Retry-After" (a date in it counted from `clock`); nullopt when none is there or none reads.
std::optional<double> service_pause(const http::Response& response, const http::Clock& clock) {
    // The two millisecond headers are tried in this order and the first that reads wins, so
    // "retry-after-ms" shadows "x-ms-retry-after-ms"; a value of 1500 becomes 1.5 seconds. Only
    // when neither reads does "Retry-After" get a say.
    for (const char* name : {"retry-after-ms", "x-ms-retry-after-ms"}) {
        if (const auto ms = http::parse_delay_seconds(response.header(name))) return *ms / 1000.0;
    }
    return http::retry_after(response, std::numeric_limits<double>::infinity(), clock);
}

// "(code) message" of the service's error object, or the body's first 200 characters.
std::string service_error_text(const std::string& body) {
    // Any failure here, whether the body is not JSON or a member has the wrong type, is swallowed
    // so the caller always gets some text. For example,
    // {"error":{"code":"InvalidRequest","message":"Bad"}} gives "(InvalidRequest) Bad". With no
    // "code" the text is "(None) Bad".
    try {
        Value v = qavo::support::pyjson::loads(body);
        const Value* err = v.is_object() && v.contains("error") ? &v["error"] : &v;
        if (err->is_object() && err->contains("message")) {
            std::string code = err->contains("code") ? message_text(&(*err)["code"]) : "None";
            return "(" + code + ") " + message_text(&(*err)["message"]);
        }
    } catch (const std::exception&) {
    }
    // The fallback cuts at 200 bytes of the raw body.
    return body.substr(0, 200);
}

// A null pointer, meaning an absent kwarg or member, counts as false before
// `qavo::support::truthy` judges the value itself.
bool truthy(const Value* v) { return v != nullptr && qavo::support::truthy(*v); }

// Throws KeyError whose text is the quoted key, e.g. "'pages'", both when the key is absent and
// when `map` is not an object at all. The returned reference lives only as long as `map`.
const Value& require(const Value& map, const char* key) {
    if (!map.is_object() || !map.contains(key)) throw KeyError(std::string("'") + key + "'");
    return map.at(key);
}

// Unlike `require`, a missing key or a non-object map gives nullptr instead of throwing; the
// pointer refers into `map`.
const Value* member(const Value& map, const char* key) {
    if (!map.is_object()) return nullptr;
    auto it = map.find(key);
    return it == map.end() ? nullptr : &*it;
}

// Null or absent gives `fallback`. A float is truncated toward zero, so 3.9 gives 3 and -2.5 gives
// -2; any other type goes through `get<long long>`.
long long int_or(const Value& map, const char* key, long long fallback) {
    const Value* v = member(map, key);
    if (v == nullptr || v->is_null()) return fallback;
    if (v->is_number_float()) return static_cast<long long>(v->get<double>());
    return v->get<long long>();
}

// A missing or null member yields a shared static empty array, so callers may keep the reference.
// A present value is returned as it is, even when it is not an array.
const Value& list_or_empty(const Value& map, const char* key) {
    static const Value empty = Value::array();
    const Value* v = member(map, key);
    if (v == nullptr || v->is_null()) return empty;
    return *v;
}

// Takes the first eight numbers as four x,y corners and scales each from inches by INCH_TO_POINT;
// numbers past the eighth are ignored. The min/max pairs in `_polygon_to_coordinates` and
// `_polygon_to_rect` treat corners 0 and 3 as the left side, 1 and 2 as the right, 0 and 1 as the
// top, and 2 and 3 as the bottom.
std::vector<double> polygon_numbers(const Value& polygon) {
    if (!polygon.is_array() || polygon.size() < 8)
        throw qavo::support::IndexError("polygon has fewer than eight numbers");
    std::vector<double> p;
    for (size_t i = 0; i < 8; ++i) p.push_back(polygon[i].get<double>() * AzureAIDocumentIntelligenceLoader::INCH_TO_POINT);
    return p;
}

// Keeps the order of `values`, which is the order in which words were matched.
Value confidences_value(const std::vector<double>& values) {
    Value out = Value::array();
    for (double v : values) out.push_back(v);
    return out;
}

// No value becomes a JSON null, so the metadata key is always present.
Value optional_number(const std::optional<double>& v) { return v ? Value(*v) : Value(); }

// Null unless "caption" is a non-empty object; an object without "content" also gives null.
Value caption_of(const Value& item) {
    const Value* caption = member(item, "caption");
    if (caption == nullptr || !caption->is_object() || caption->empty()) return Value();
    const Value* content = member(*caption, "content");
    return content == nullptr ? Value() : *content;
}

// Works on a copy of `base`, so one base serves every element. Keys in `keys` replace same-named
// keys already in the base.
ElementMetadata with_keys(const ElementMetadata& base, const Value& keys) {
    ElementMetadata m = base;
    for (auto& [k, v] : keys.items()) m.set(k, v);
    return m;
}

// Crops page regions of one PDF into PNG images, rendering each page at most once.
class PageCropper {
public:
    // The document is opened once per cropper and its page count is cached, so each crop only
    // loads and renders one page.
    explicit PageCropper(const std::string& path) : doc_(detail::open_document(ctx_, path)) {
        pages_ = detail::page_count(ctx_, doc_.get());
    }
    // `page_index` is zero-based, while the error message shows it one-based. `rect` is [x0, y0,
    // x1, y1] in page units, as `_polygon_to_rect` builds it.
    std::string crop_png(int page_index, const std::vector<double>& rect) {
        if (page_index < 0 || page_index >= pages_)
            throw qavo::support::IndexError("page " + std::to_string(page_index + 1) + " is not in the document");
        detail::PageHandle page = detail::load_page(ctx_, doc_.get(), page_index);
        fz_context* ctx = ctx_.get();
        fz_rect bounds = detail::call(ctx, [&] { return fz_bound_page(ctx, page.get()); });
        fz_rect clip{static_cast<float>(rect[0]), static_cast<float>(rect[1]), static_cast<float>(rect[2]),
                     static_cast<float>(rect[3])};
        // The region is first clipped to the page bounds and rounded to whole pixels. A region
        // with no area left, such as one lying entirely off the page, is refused here before
        // anything is rendered.
        fz_irect area = fz_round_rect(fz_intersect_rect(clip, bounds));
        if (area.x1 <= area.x0 || area.y1 <= area.y0) throw ValueError("figure region lies outside its page");
        // The page is rendered with `fz_identity`, so the crop rectangle and the pixmap share page
        // coordinates.
        detail::PixmapHandle full = detail::render_page(ctx, page.get(), fz_identity);
        fz_irect pix_area = fz_pixmap_bbox(ctx, full.get());
        // A second clip, this time to the rendered pixmap's own box, keeps every row copy below
        // inside the source samples.
        area = fz_intersect_irect(area, pix_area);
        // The destination is an RGB pixmap without alpha (alpha argument 0), covering exactly
        // `area`.
        detail::PixmapHandle part(ctx, detail::call(ctx, [&] {
                                      return fz_new_pixmap_with_bbox(ctx, fz_device_rgb(ctx), area, nullptr, 0);
                                  }));
        const int n = fz_pixmap_components(ctx, full.get());
        const unsigned char* src = fz_pixmap_samples(ctx, full.get());
        const std::ptrdiff_t src_stride = fz_pixmap_stride(ctx, full.get());
        unsigned char* dst = fz_pixmap_samples(ctx, part.get());
        const std::ptrdiff_t dst_stride = fz_pixmap_stride(ctx, part.get());
        const int w = area.x1 - area.x0;
        // The copy goes row by row because both pixmaps have their own stride. For example, with
        // area.x0 = 100, pix_area.x0 = 0 and n = 3, each source row is read from byte 300, and a
        // width of 50 copies 150 bytes.
        for (int y = area.y0; y < area.y1; ++y)
            std::memcpy(dst + (y - area.y0) * dst_stride,
                        src + (y - pix_area.y0) * src_stride + static_cast<std::ptrdiff_t>(area.x0 - pix_area.x0) * n,
                        static_cast<size_t>(w) * n);
        // Freeing the full-page pixmap before PNG encoding means only the small crop is held while
        // it is encoded.
        full.reset();  // one rendered image at a time
        return detail::pixmap_to_png(ctx, part.get());
    }

private:
    detail::Context ctx_;
    detail::DocumentHandle doc_;
    int pages_ = 0;
};

// Parses the number after the last '/', so "/paragraphs/12" gives 12; without any '/', rfind gives
// npos and npos + 1 wraps to 0, so the whole string is parsed. The whole tail must be consumed:
// "12a" stops after 2 of 3 characters and an empty tail makes stoll throw. Both cases raise
// ValueError in the form of Python's int() message.
long long paragraph_number(const std::string& reference) {
    const std::string tail = reference.substr(reference.rfind('/') + 1);
    size_t used = 0;
    long long n = 0;
    try {
        n = std::stoll(tail, &used);
    } catch (const std::exception&) {
        used = 0;
    }
    if (used == 0 || used != tail.size())
        throw ValueError("invalid literal for int() with base 10: " + qavo::support::pyfmt::repr_str(tail));
    return n;
}

// -1 stands for "absent", whether the key is missing or holds a non-number.
// `_is_figure_before_textual_element` only compares indices when neither side is -1.
long long index_or_missing(const ElementMetadata& m, const char* key) {
    const Value* v = m.find(key);
    if (v == nullptr || !v->is_number()) return -1;
    return v->get<long long>();
}

}  // namespace

// ---------------------------------------------------------------------------------------
// Raw loader

AzureAIDocumentIntelligenceRawLoader::AzureAIDocumentIntelligenceRawLoader(std::string endpoint_, std::string key_,
                                                                           RawCachePtr cache_)
    : endpoint(std::move(endpoint_)), key(std::move(key_)), cache(std::move(cache_)),
      logger(core::LoggerManager().get_logger("AzureAIDocumentIntelligenceRawLoader")) {}

// `features` is taken by value, so sorting leaves the caller's list alone. The sorting makes
// ["b","a"] and ["a","b"] produce the same prefix and hence the same cache key; duplicates are
// kept.
std::string AzureAIDocumentIntelligenceRawLoader::_build_cache_key_prefix(const Value& model_id,
                                                                          std::vector<std::string> features) {
    std::sort(features.begin(), features.end());
    Value prefix = Value::object();
    prefix["features"] = features;
    prefix["model_id"] = model_id;
    return qavo::support::pyjson::dumps_compact(prefix, true);
}

// Handed to `cached_raw_answer` as the test a cached answer must pass. Only a non-empty object
// whose "pages" is an array counts, which is also the member `_extract_lines` and
// `_build_scored_word_spans` require.
bool AzureAIDocumentIntelligenceRawLoader::is_valid_raw_answer(const Value& answer) {
    if (!answer.is_object() || answer.empty()) return false;
    const Value* pages = member(answer, "pages");
    return pages != nullptr && pages->is_array();
}

// The cache key combines `source` with the model/features prefix, so a different model or feature
// set misses the cache. The service is called only when there is no cache or the cached answer
// comes back null, and a fresh answer is stored after it is fetched.
Value AzureAIDocumentIntelligenceRawLoader::load(const std::string& source, Value, const Kwargs& kwargs) {
    validate_file_extension(source, {"PDF"}, kRawLoaderName);
    Value model_id = kwargs.has_value("model_id") ? kwargs.at("model_id") : Value(DEFAULT_MODEL_ID);
    std::vector<std::string> features;
    if (const Value* f = kwargs.find("features"); f != nullptr && !f->is_null())
        for (const auto& item : *f) features.push_back(item.get<std::string>());
    const std::string prefix = _build_cache_key_prefix(model_id, features);
    const std::string cache_key = cache ? qavo::platform::qavo_datastore::generate_cache_key(source, prefix) : "";
    logger->info("Cache: " + cache_class_name(cache.get()) + "; cache_key: " + (cache ? cache_key : "None"));
    if (cache) {
        Value hit = cached_raw_answer(*cache, cache_key, source, is_valid_raw_answer, *logger);
        if (!hit.is_null()) return hit;
    }
    Value answer = analyze(read_file_bytes(source), model_id, features, source);
    if (cache) store_raw_answer(*cache, cache_key, source, answer, *logger);
    return answer;
}

Value AzureAIDocumentIntelligenceRawLoader::analyze(const std::string& bytes, const Value& model_id,
                                                    const std::vector<std::string>& features,
                                                    const std::string& source) const {
    // Checked before anything is built or sent.
    if (endpoint.empty() || key.empty()) throw ValueError("endpoint and key must be non-empty to call the service");
    // The model id names the operation's path, written as Python writes a value; None names none.
    if (model_id.is_null()) throw ValueError("No value for given attribute");
    // For example, a string model id stays as written, while the number 3 becomes "3".
    const std::string model = qavo::support::pyfmt::str(model_id);
    std::string base = endpoint;
    while (!base.empty() && base.back() == '/') base.pop_back();
    std::string url = base + "/documentintelligence/documentModels/" + http::url_encode(model) +
                      ":analyze?api-version=" + API_VERSION;
    if (!features.empty()) {
        std::string joined;
        // All features are joined with commas into a single query value, e.g.
        // "ocrHighResolution,formulas", and encoded as one value.
        for (const auto& f : features) joined += (joined.empty() ? "" : ",") + f;
        url += "&features=" + http::url_encode(joined);
    }
    Value body = Value::object();
    // The whole file travels inline as base64, so the JSON body is about 4/3 the size of the PDF.
    body["base64Source"] = qavo::support::ids::base64_encode(bytes);

    // A single session serves the submit request and every status request.
    http::Session session;
    // One request; tried again on throttling, server errors and broken transfers only as often as
    // a host asked for (`max_retries`).
    auto send = [&](const http::Request& request, const char* what) {
        // Each call builds a fresh policy. Only failures classified as something other than
        // FailureKind::Other are retried.
        http::RetryPolicy policy;
        policy.max_retries = max_retries;
        policy.retries_error = [](const std::exception& e) {
            return http::failure_kind(e) != http::FailureKind::Other;
        };
        // A pause the service asks for takes precedence over `backoff`; all sleeping goes through
        // `pacing.sleeper`, the same function that paces the polling below.
        policy.asked_pause = [&](const http::Response& r) { return service_pause(r, pacing.clock); };
        // The exponential backoff is capped: n = 0 gives 0.8 s, n = 3 gives 6.4 s, and from n = 7
        // (102.4) on the cap of 60 s applies.
        policy.backoff = [](int n) { return std::min(0.8 * std::pow(2.0, n), 60.0); };
        policy.on_retry = [&](int, double wait, const std::string& failure) {
            logger->warning(std::string("Azure AI Document Intelligence ") + what + " for source: " + source +
                            " failed (" + failure + "); retrying in " + qavo::support::pyfmt::repr_float(wait) +
                            " seconds.");
        };
        policy.sleep = pacing.sleeper;
        return http::send_with_retries(session, request, policy);
    };

    http::Request submit;
    submit.method = "POST";
    submit.url = url;
    submit.headers = {{"Ocp-Apim-Subscription-Key", key}, {"Content-Type", "application/json"}};
    submit.body = qavo::support::pyjson::dumps_compact(body);
    // The submit request allows a read timeout of 300, compared with 120 for each status request.
    submit.timeout = 0;
    submit.read_timeout = 300;
    http::Response accepted = send(submit, "analyze request");
    // A 200 that carries an "analyzeResult" is taken as a finished analysis. A 200 without one
    // falls through to the 202 check below and is reported as a rejection.
    if (accepted.status == 200) {
        Value v = qavo::support::pyjson::loads(accepted.body);
        if (v.is_object() && v.contains("analyzeResult")) return v["analyzeResult"];
    }
    if (accepted.status != 202)
        throw HttpResponseError("Azure AI Document Intelligence rejected the analyze request for source: " + source +
                                " (HTTP " + std::to_string(accepted.status) + "): " + service_error_text(accepted.body));
    // Without Operation-Location there is nothing to poll, so the load stops here.
    const std::string operation = accepted.header("operation-location");
    if (operation.empty())
        throw HttpResponseError("Azure AI Document Intelligence accepted the analyze request for source: " + source +
                                " without an Operation-Location header.");
    // The key goes with every status request: only to the service the caller named.
    auto origin = [](const std::string& address) {
        try {
            const auto parts = qavo::support::url::urlsplit(address);
            return qavo::support::text::lower(parts.scheme + "://" + parts.netloc);
        } catch (const qavo::support::ValueError&) {
            return std::string();
        }
    };
    // This runs before the first poll, so the subscription key is never sent to an origin other
    // than the endpoint's. An unparsable Operation-Location is refused as well.
    if (origin(operation).empty() || origin(operation) != origin(url))
        throw HttpResponseError("Azure AI Document Intelligence accepted the analyze request for source: " + source +
                                " with an Operation-Location outside the endpoint: " + operation);

    http::Request poll;
    poll.url = operation;
    poll.headers = {{"Ocp-Apim-Subscription-Key", key}};
    poll.timeout = 0;
    poll.read_timeout = 120;
    // The first wait comes from the 202's headers and defaults to 1 second. The deadline starts
    // after acceptance, so `poll_timeout` covers only the polling.
    std::optional<double> next_wait = service_pause(accepted, pacing.clock);
    const double deadline = pacing.clock() + poll_timeout;
    // Each status request is preceded by a sleep of min(wait, time left). For example, with
    // poll_timeout 10 and a requested 4 s, polls happen at about 4, 8 and 10 seconds; if the last
    // still says running, `left` is 0 and TimeoutError follows.
    for (;;) {
        const double left = deadline - pacing.clock();
        if (left <= 0) break;
        pacing.sleeper(std::min(next_wait.value_or(1.0), left));
        http::Response r = send(poll, "status request");
        // Retries already happened inside `send`, so any non-200 that comes back here ends the
        // load.
        if (r.status != 200)
            throw HttpResponseError("Azure AI Document Intelligence status request for source: " + source + " failed (HTTP " +
                                    std::to_string(r.status) + "): " + service_error_text(r.body));
        Value v;
        try {
            v = qavo::support::pyjson::loads(r.body);
        } catch (const std::exception& e) {
            throw ValueError("Azure AI Document Intelligence answered the status request for source: " + source +
                             " with a body that is not valid JSON: " + e.what());
        }
        // A missing or non-string status becomes "", which the check below reports as "None".
        const std::string status = v.is_object() && v.contains("status") && v["status"].is_string()
                                       ? v["status"].get<std::string>()
                                       : "";
        // Success must carry an object "analyzeResult"; otherwise it is an error, not an empty
        // result.
        if (status == "succeeded") {
            const Value* result = member(v, "analyzeResult");
            if (result == nullptr || !result->is_object())
                throw ValueError("Azure AI Document Intelligence finished the analysis of source: " + source +
                                 " without an analyzeResult.");
            return *result;
        }
        // The error object is serialized again and passed through `service_error_text`. Since it
        // has no "error" key of its own, it is read directly as {code, message}.
        if (status == "failed" || status == "canceled") {
            const Value* err = member(v, "error");
            throw HttpResponseError("Azure AI Document Intelligence analysis of source: " + source + " " + status + ": " +
                                    (err ? service_error_text(qavo::support::pyjson::dumps_compact(*err)) : "None"));
        }
        // Only "notStarted" and "running" keep the loop going; any other status stops it at once.
        if (status != "notStarted" && status != "running")
            throw ValueError("Azure AI Document Intelligence answered an unexpected status for source: " + source + ": " +
                             (status.empty() ? "None" : status));
        // A missing pause header in the latest answer sets the next wait back to the 1-second
        // default.
        next_wait = service_pause(r, pacing.clock);
    }
    throw qavo::support::TimeoutError("Azure AI Document Intelligence analysis of source: " + source +
                                      " did not finish within " + qavo::support::pyfmt::repr_float(poll_timeout) +
                                      " seconds.");
}

// ---------------------------------------------------------------------------------------
// Structured loader

std::string ExtractionLevel::parse(const Value& value) {
    // Accepts only a string exactly equal to PARAGRAPH or LINE. Anything else, including null or a
    // number, raises ValueError using the value's Python repr.
    if (value.is_string()) {
        const std::string s = value.get<std::string>();
        if (s == PARAGRAPH || s == LINE) return s;
    }
    throw ValueError(qavo::support::pyfmt::repr(value) + " is not a valid ExtractionLevel");
}

AzureAIDocumentIntelligenceLoader::AzureAIDocumentIntelligenceLoader(std::optional<std::string> endpoint,
                                                                     std::optional<std::string> key,
                                                                     RawCacheClassPtr raw_cache_class,
                                                                     std::string model_id,
                                                                     std::optional<std::vector<std::string>> features,
                                                                     const Value& extraction_level) {
    // Endpoint and key must come as a pair, so a half-configured loader fails at construction. The
    // extraction level is validated here too.
    if (endpoint.has_value() != key.has_value())
        throw ValueError("endpoint and key must both be provided or both be omitted at init.");
    default_endpoint = std::move(endpoint);
    default_key = std::move(key);
    _raw_cache_class = std::move(raw_cache_class);
    default_model_id = std::move(model_id);
    // A missing feature list is stored as an empty one.
    default_features = features.value_or(std::vector<std::string>{});
    default_extraction_level = ExtractionLevel::parse(extraction_level);
    logger = core::LoggerManager().get_logger("AzureAIDocumentIntelligenceLoader");
}

// The runtime pair must itself be both present or both absent. When present, it replaces both
// defaults. An empty endpoint or key is refused just like a missing one.
std::pair<std::string, std::string> AzureAIDocumentIntelligenceLoader::_resolve_credentials(
    const std::optional<std::string>& runtime_endpoint, const std::optional<std::string>& runtime_key) const {
    if (runtime_endpoint.has_value() != runtime_key.has_value())
        throw ValueError("endpoint and key must come from the same source: provide both as load kwargs or both at init.");
    const auto endpoint = runtime_endpoint ? runtime_endpoint : default_endpoint;
    const auto key = runtime_key ? runtime_key : default_key;
    if (!endpoint || !key || endpoint->empty() || key->empty())
        throw ValueError("endpoint and key must be provided: pass both at init or both as load kwargs.");
    return {*endpoint, *key};
}

// When "raw_output" is present and truthy, the service is not called at all and that value is
// parsed instead. This also means no credentials are needed in that case.
Value AzureAIDocumentIntelligenceLoader::load(const std::string& source, Value, const Kwargs& kwargs) {
    validate_file_extension(source, {"PDF"}, kLoaderName);
    const Value* level_arg = kwargs.find("extraction_level");
    const std::string level =
        level_arg && !level_arg->is_null() ? ExtractionLevel::parse(*level_arg) : default_extraction_level;

    Value fetched;
    const Value* given = kwargs.find("raw_output");
    if (!truthy(given)) {
        // Null or absent gives nullopt; a non-string value makes `get<std::string>` throw.
        auto text_kw = [&](const char* name) -> std::optional<std::string> {
            const Value* v = kwargs.find(name);
            if (v == nullptr || v->is_null()) return std::nullopt;
            return v->get<std::string>();
        };
        auto [endpoint, key] = _resolve_credentials(text_kw("endpoint"), text_kw("key"));
        // A model id of None names no model: the loader's own is taken, as when none is given.
        const Value* given_model = kwargs.find("model_id");
        // A model id passed as None is treated the same as an omitted one and falls back to the
        // loader's default.
        Value model_id = given_model != nullptr && !given_model->is_null() ? *given_model : Value(default_model_id);
        Value features = Value::array();
        const Value* f = kwargs.find("features");
        // A given feature list, even an empty one, replaces the defaults instead of adding to
        // them.
        if (f != nullptr && !f->is_null())
            features = *f;
        else
            for (const auto& d : default_features) features.push_back(d);
        // A cache is made for each load from the configured class, using "raw_cache_kwargs" or {}.
        // With no class, the raw loader runs without a cache.
        RawCachePtr cache;
        if (_raw_cache_class) {
            const Value* ck = kwargs.find("raw_cache_kwargs");
            cache = _raw_cache_class->create(ck && !ck->is_null() ? *ck : Value::object());
        }
        logger->info("Loading document using Azure AI Document Intelligence Raw Loader.");
        AzureAIDocumentIntelligenceRawLoader raw(endpoint, key, cache);
        // The raw loader inherits this loader's pacing, poll timeout and retry count, so both
        // loaders wait and retry the same way.
        raw.pacing = pacing;
        raw.poll_timeout = poll_timeout;
        raw.max_retries = max_retries;
        Kwargs raw_kwargs;
        raw_kwargs.set("model_id", model_id);
        raw_kwargs.set("features", features);
        fetched = raw.load(source, Value(), raw_kwargs);
        logger->info("Raw output loaded successfully.");
        // `fetched` lives until the end of `load`, so `given` stays valid for all the extraction
        // below.
        given = &fetched;
    }
    const Value& raw_output = *given;

    // "original_source" changes only the metadata source. Figures are still cropped from the file
    // at `source`.
    const std::optional<std::string> original = kwargs.get_str("original_source");
    const std::string metadata_source = original && !original->empty() ? *original : source;
    const ElementMetadata base = create_base_element_metadata(metadata_source, model::PDF);
    // The word spans are built once and shared by text and table extraction, so both resolve
    // confidences against the same word list.
    const ScoredWordSpans spans = _build_scored_word_spans(raw_output);

    ElementList texts = _extract_texts(raw_output, base, spans, level);
    logger->info("Extracted " + std::to_string(texts.size()) + " " + level + "s from the document.");
    ElementList tables = _extract_tables(raw_output, base, spans);
    logger->info("Extracted " + std::to_string(tables.size()) + " tables from the document.");
    ElementList figures = _extract_figures(source, raw_output, base);
    logger->info("Extracted " + std::to_string(figures.size()) + " figures from the document.");
    // Tables and text are merged first; figures are then slotted into that merged order by reading
    // the "paragraph_index" and "coordinates" of its elements.
    ElementList textual = merge_loaded_elements_by_coordinates(tables, texts, kwargs);
    logger->info("Combined elements from texts and tables: " + std::to_string(textual.size()) + " elements.");
    ElementList merged = _merge_figures_with_textual_elements(textual, figures);
    logger->info("Combined elements from texts, tables, and figures: " + std::to_string(merged.size()) + " elements.");
    return Element::to_list_dict(merged);
}

ElementList AzureAIDocumentIntelligenceLoader::_extract_texts(const Value& raw_output,
                                                              const ElementMetadata& element_metadata,
                                                              const ScoredWordSpans& scored_word_spans,
                                                              const std::string& extraction_level) const {
    // `parse` guarantees only two levels exist, so anything other than LINE means paragraphs.
    if (extraction_level == ExtractionLevel::LINE) return _extract_lines(raw_output, element_metadata, scored_word_spans);
    return _extract_paragraphs(raw_output, element_metadata, scored_word_spans);
}

// "paragraph_index" numbers every paragraph in answer order, starting at 0. Figures refer to
// paragraphs by these numbers through "/paragraphs/N" references. A missing "paragraphs" list
// gives no elements, while a paragraph without "content" throws KeyError.
ElementList AzureAIDocumentIntelligenceLoader::_extract_paragraphs(const Value& raw_output,
                                                                   const ElementMetadata& element_metadata,
                                                                   const ScoredWordSpans& scored_word_spans) const {
    ElementList out;
    const Value& paragraphs = list_or_empty(raw_output, "paragraphs");
    long long i = 0;
    for (const Value& paragraph : paragraphs) {
        const std::string text = require(paragraph, "content").get<std::string>();
        auto [confidences, average] = _resolve_span_confidence(list_or_empty(paragraph, "spans"), scored_word_spans);
        Value keys = _build_position_metadata(paragraph, "Paragraph " + std::to_string(i));
        const Value* role = member(paragraph, "role");
        keys["role"] = role ? *role : Value();
        keys["paragraph_index"] = i;
        keys["word_confidences"] = confidences_value(confidences);
        keys["avg_word_confidence"] = optional_number(average);
        out.emplace_back(text, model::UNCATEGORIZED_TEXT, with_keys(element_metadata, keys));
        ++i;
    }
    return out;
}

// Lines carry no boundingRegions of their own. Each line's polygon is therefore wrapped in a
// single-region list tagged with its page number, so `_build_position_metadata` can read lines the
// same way it reads paragraphs. Unlike paragraph spans, line spans are required.
ElementList AzureAIDocumentIntelligenceLoader::_extract_lines(const Value& raw_output,
                                                              const ElementMetadata& element_metadata,
                                                              const ScoredWordSpans& scored_word_spans) const {
    ElementList out;
    for (const Value& page : require(raw_output, "pages")) {
        const Value& page_number = require(page, "pageNumber");
        // The line index restarts at 0 on every page and only appears in warnings. Lines get no
        // "paragraph_index", so figure placement among lines relies on page and coordinates.
        long long j = 0;
        for (const Value& line : list_or_empty(page, "lines")) {
            const std::string text = require(line, "content").get<std::string>();
            auto [confidences, average] = _resolve_span_confidence(require(line, "spans"), scored_word_spans);
            Value item = Value::object();
            const Value* polygon = member(line, "polygon");
            if (truthy(polygon)) {
                Value region = Value::object();
                region["pageNumber"] = page_number;
                region["polygon"] = *polygon;
                item["boundingRegions"] = Value::array({region});
            }
            Value keys = _build_position_metadata(
                item, "Line " + std::to_string(j) + " on page " + qavo::support::pyfmt::str(page_number));
            keys["word_confidences"] = confidences_value(confidences);
            keys["avg_word_confidence"] = optional_number(average);
            out.emplace_back(text, model::UNCATEGORIZED_TEXT, with_keys(element_metadata, keys));
            ++j;
        }
    }
    return out;
}

// Produces one (start, end, confidence) triple per word, in page order. A word without a span
// counts as (0, 0), and one without a confidence counts as 1.0. The binary search in
// `_resolve_span_confidence` relies on these starts being in ascending order.
ScoredWordSpans AzureAIDocumentIntelligenceLoader::_build_scored_word_spans(const Value& raw_output) {
    ScoredWordSpans out;
    for (const Value& page : require(raw_output, "pages")) {
        for (const Value& word : list_or_empty(page, "words")) {
            const Value* span = member(word, "span");
            const Value empty = Value::object();
            const Value& s = span && !span->is_null() ? *span : empty;
            const long long start = int_or(s, "offset", 0);
            const long long end = start + int_or(s, "length", 0);
            const Value* c = member(word, "confidence");
            const double confidence = c && !c->is_null() ? c->get<double>() : 1.0;
            out.emplace_back(start, end, confidence);
        }
    }
    return out;
}

// For each span [start, end), `lower_bound` finds the first word starting at or after `start`. The
// search steps back one word, so a word that began earlier but overlaps is caught, and it stops at
// the first word starting at or after `end`. With words (0,5), (6,11), (12,17) and a span at
// offset 6 with length 11, the range is k = 0..2; word 0 ends at 5, which is not past 6, so only
// words 1 and 2 count. A word covered by two spans counts twice.
std::pair<std::vector<double>, std::optional<double>> AzureAIDocumentIntelligenceLoader::_resolve_span_confidence(
    const Value& element_spans, const ScoredWordSpans& words) {
    std::vector<double> matched;
    auto lower_bound = [&](long long v) {
        return static_cast<size_t>(std::lower_bound(words.begin(), words.end(), v,
                                                    [](const auto& w, long long x) { return std::get<0>(w) < x; }) -
                                   words.begin());
    };
    if (element_spans.is_array()) {
        for (const Value& span : element_spans) {
            const long long start = int_or(span, "offset", 0);
            const long long end = start + int_or(span, "length", 0);
            const size_t lb = lower_bound(start);
            const size_t first = lb == 0 ? 0 : lb - 1;
            const size_t past = lower_bound(end);
            for (size_t k = first; k < past; ++k)
                if (std::get<1>(words[k]) > start) matched.push_back(std::get<2>(words[k]));
        }
    }
    // The average is nullopt when no word matched, which becomes null in the metadata.
    std::optional<double> average;
    if (!matched.empty()) {
        double sum = 0;
        for (double v : matched) sum += v;
        average = sum / static_cast<double>(matched.size());
    }
    return {matched, average};
}

// Without regions, the result is an empty object and a warning. `_extract_figures` treats that
// empty object as "skip this figure". Every region is kept in "bounding_regions", but only the
// first one supplies the page number and coordinates.
Value AzureAIDocumentIntelligenceLoader::_build_position_metadata(const Value& item,
                                                                  const std::string& item_description) const {
    const Value* regions = member(item, "boundingRegions");
    if (!truthy(regions)) {
        logger->warning("No bounding regions found for " + item_description + ".");
        return Value::object();
    }
    const Value& first = (*regions)[0];
    Value out = Value::object();
    out["bounding_regions"] = *regions;
    out["page_number"] = require(first, "pageNumber");
    Value coords = Value::array();
    for (long long c : _polygon_to_coordinates(require(first, "polygon"))) coords.push_back(c);
    out["coordinates"] = coords;
    return out;
}

// Gives [left, right, bottom, top] in points, where bottom is the larger y, each value passed
// through `round_even`. `_is_figure_before_textual_element` compares index 2 of a figure with
// index 3 of a text element.
std::vector<long long> AzureAIDocumentIntelligenceLoader::_polygon_to_coordinates(const Value& polygon) {
    const auto p = polygon_numbers(polygon);
    return {round_even(std::min(p[0], p[6])), round_even(std::max(p[2], p[4])), round_even(std::max(p[5], p[7])),
            round_even(std::min(p[1], p[3]))};
}

// Gives [x_min, y_min, x_max, y_max] without rounding, in the order `PageCropper::crop_png`
// expects for its clip rectangle.
std::vector<double> AzureAIDocumentIntelligenceLoader::_polygon_to_rect(const Value& polygon) {
    const auto p = polygon_numbers(polygon);
    return {std::min(p[0], p[6]), std::min(p[1], p[3]), std::max(p[2], p[4]), std::max(p[5], p[7])};
}

ElementList AzureAIDocumentIntelligenceLoader::_extract_tables(const Value& raw_output,
                                                               const ElementMetadata& element_metadata,
                                                               const ScoredWordSpans& scored_word_spans) const {
    ElementList out;
    long long i = 0;
    for (const Value& table : list_or_empty(raw_output, "tables")) {
        const long long rows = require(table, "rowCount").get<long long>();
        const long long cols = require(table, "columnCount").get<long long>();
        // A negative size is refused before the grid vectors are built from it.
        if (rows < 0 || cols < 0) throw ValueError("Table " + std::to_string(i) + " has a negative size");
        std::vector<std::vector<std::string>> grid(rows, std::vector<std::string>(cols));
        std::vector<std::vector<Value>> scores(rows, std::vector<Value>(cols));
        std::vector<double> word_confidences;
        for (const Value& cell : require(table, "cells")) {
            // Spans fill every covered slot with the cell's content and its average score. For
            // example, rowIndex 0, columnIndex 0 and columnSpan 2 with content "Total" set both
            // grid[0][0] and grid[0][1]. Slots no cell covers stay "" with a null score.
            const long long r0 = require(cell, "rowIndex").get<long long>();
            const long long c0 = require(cell, "columnIndex").get<long long>();
            const long long rs = int_or(cell, "rowSpan", 1);
            const long long cs = int_or(cell, "columnSpan", 1);
            const std::string content = require(cell, "content").get<std::string>();
            auto [confidences, average] = _resolve_span_confidence(list_or_empty(cell, "spans"), scored_word_spans);
            word_confidences.insert(word_confidences.end(), confidences.begin(), confidences.end());
            for (long long r = r0; r < r0 + rs; ++r)
                for (long long c = c0; c < c0 + cs; ++c) {
                    // A cell reaching outside rowCount × columnCount throws IndexError for the
                    // whole load, because no handler catches it.
                    if (r < 0 || c < 0 || r >= rows || c >= cols)
                        throw qavo::support::IndexError("Table " + std::to_string(i) +
                                                        ": a cell reaches past the declared grid");
                    grid[r][c] = content;
                    scores[r][c] = optional_number(average);
                }
        }
        // The table average runs over every word matched in any of its cells, not over the cells'
        // averages.
        std::optional<double> average;
        if (!word_confidences.empty()) {
            double sum = 0;
            for (double v : word_confidences) sum += v;
            average = sum / static_cast<double>(word_confidences.size());
        }
        Value keys = _build_position_metadata(table, "Table " + std::to_string(i));
        Value raw_table = Value::array();
        Value cell_confidence = Value::array();
        for (long long r = 0; r < rows; ++r) {
            Value row = Value::array();
            Value srow = Value::array();
            for (long long c = 0; c < cols; ++c) {
                row.push_back(grid[r][c]);
                srow.push_back(scores[r][c]);
            }
            raw_table.push_back(row);
            cell_confidence.push_back(srow);
        }
        keys["raw_table"] = raw_table;
        keys["caption"] = caption_of(table);
        keys["word_confidences"] = confidences_value(word_confidences);
        keys["cell_confidence"] = cell_confidence;
        keys["avg_word_confidence"] = optional_number(average);
        // The element text is the Markdown rendering of the grid, so a spanned cell's text appears
        // in every column it covers.
        out.emplace_back(qavo::support::markdown::to_markdown(grid), model::TABLE, with_keys(element_metadata, keys));
        ++i;
    }
    return out;
}

// A PDF is opened for cropping only when the answer lists figures.
ElementList AzureAIDocumentIntelligenceLoader::_extract_figures(const std::string& source, const Value& raw_output,
                                                                const ElementMetadata& element_metadata) const {
    ElementList out;
    const Value& figures = list_or_empty(raw_output, "figures");
    if (figures.empty()) return out;
    PageCropper cropper(source);
    long long i = 0;
    for (const Value& figure : figures) {
        // The index advances even for skipped figures, so each description keeps the figure's
        // position in the answer.
        const std::string description = "Figure " + std::to_string(i++);
        try {
            Value keys = _build_position_metadata(figure, description);
            // An empty object means the figure had no regions; the warning was already logged, so
            // the figure is dropped.
            if (keys.empty()) continue;
            // "page_number" is one-based and the cropper wants zero-based. A non-integer page
            // number throws here and is caught below, skipping the figure.
            const long long page = keys["page_number"].get<long long>();
            const std::string png = cropper.crop_png(static_cast<int>(page - 1),
                                                     _polygon_to_rect(keys["bounding_regions"][0]["polygon"]));
            long long last_paragraph = -1;
            // Every "/paragraphs/N" reference overwrites the previous one, so the last such
            // reference in the list wins, not the largest. Non-string references and references of
            // other kinds are ignored. A malformed N throws ValueError and skips the figure.
            for (const Value& ref : list_or_empty(figure, "elements")) {
                if (!ref.is_string()) continue;
                const std::string s = ref.get<std::string>();
                if (s.rfind("/paragraphs/", 0) == 0) last_paragraph = paragraph_number(s);
            }
            const auto media = core::Media::create_at(
                core::MediaType::IMAGE, qavo::support::ids::base64_encode(png), core::MediaContentType::BASE64,
                "azure figure on page " + std::to_string(page) + " at " + keys["bounding_regions"][0]["polygon"].dump());
            keys["media"] = Value::array({media.dump()});
            keys["last_paragraph_index"] = last_paragraph;
            keys["caption"] = caption_of(figure);
            // The element text is the bracketed media id, and the image itself travels in the
            // "media" metadata key.
            out.emplace_back("[" + media.media_id + "]", model::IMAGE, with_keys(element_metadata, keys));
        } catch (const detail::PdfOpenError&) {
            throw;
        } catch (const std::exception& e) {
            logger->warning("Skipping " + description + " of " + source + ": " + e.what());
        }
    }
    return out;
}

// Tests are tried in order. Different pages decide by page number. Otherwise, when both paragraph
// indices are present, the figure goes before paragraph `ti` only if fi < ti; with fi = 4 and ti =
// 5 it goes before paragraph 5, so it follows paragraph 4. Otherwise the figure goes first if its
// bottom lies above the text's top. With none of these known, the answer is false.
bool AzureAIDocumentIntelligenceLoader::_is_figure_before_textual_element(const Element& figure,
                                                                         const Element& textual_element) {
    const ElementMetadata& f = *figure.metadata;
    const ElementMetadata& t = *textual_element.metadata;
    const Value* fp = f.find("page_number");
    const Value* tp = t.find("page_number");
    if (fp && tp && !fp->is_null() && !tp->is_null() && *fp != *tp) return *fp < *tp;
    const long long fi = index_or_missing(f, "last_paragraph_index");
    const long long ti = index_or_missing(t, "paragraph_index");
    if (fi != -1 && ti != -1) return fi < ti;
    const Value* fc = f.find("coordinates");
    const Value* tc = t.find("coordinates");
    if (fc && tc && fc->is_array() && tc->is_array() && fc->size() >= 4 && tc->size() >= 4)
        return (*fc)[2].get<double>() < (*tc)[3].get<double>();
    return false;
}

// `pos` never moves back, so figures stay in their given order. Each figure is placed just before
// the first remaining textual element it precedes, and once the text runs out the remaining
// figures follow at the end. For example, with paragraphs P0 to P3 on page 1 and a figure whose
// last_paragraph_index is 1, the output is P0, P1, the figure, P2, P3.
ElementList AzureAIDocumentIntelligenceLoader::_merge_figures_with_textual_elements(const ElementList& textual_elements,
                                                                                    const ElementList& figures) {
    ElementList out;
    out.reserve(textual_elements.size() + figures.size());
    size_t pos = 0;
    for (const Element& figure : figures) {
        while (pos < textual_elements.size() && !_is_figure_before_textual_element(figure, textual_elements[pos]))
            out.push_back(textual_elements[pos++]);
        out.push_back(figure);
    }
    while (pos < textual_elements.size()) out.push_back(textual_elements[pos++]);
    return out;
}

}  // namespace qavo_vodoziv::loader::pdf
