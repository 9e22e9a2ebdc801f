// Gemini generateContent client on the library's HTTP session.
#include "platform/qavo_inference/google_gemini_lm.hpp"

#include <chrono>
#include <thread>

#include "support/core/errors.hpp"

namespace qavo::platform::qavo_inference {

namespace http = support::http;

namespace {

/// Gemini's names of the common sampling settings; other names are sent as given.
const std::pair<const char*, const char*> kHyperparameterNames[] = {
    {"max_tokens", "maxOutputTokens"}, {"max_output_tokens", "maxOutputTokens"}, {"top_p", "topP"},
    {"top_k", "topK"}, {"stop", "stopSequences"}, {"stop_sequences", "stopSequences"},
    {"candidate_count", "candidateCount"}, {"presence_penalty", "presencePenalty"},
    {"frequency_penalty", "frequencyPenalty"}, {"seed", "seed"}, {"temperature", "temperature"}};

// Finds a setting name's Gemini spelling by a linear scan of the table; a name not in the table,
// such as "responseModalities", is returned unchanged, so Gemini's own names can be passed
// directly.
std::string gemini_name(const std::string& name) {
    for (auto [ours, theirs] : kHyperparameterNames)
        if (name == ours) return theirs;
    return name;
}

/// The wait a 429 answer asks for in its RetryInfo detail ("retryDelay": "12s").
std::optional<double> retry_delay_of(const http::Response& res) {
    // A body that will not parse, a missing "error" or "details" key (at throws), or a delay stod
    // cannot read all fall into the catch and give nullopt, so the caller uses its own backoff.
    // The first detail with a string retryDelay wins: "12s" loses its trailing 's' and becomes
    // 12.0.
    try {
        Value body = Value::parse(res.body);
        const Value& details = body.at("error").at("details");
        for (const auto& d : details) {
            auto it = d.find("retryDelay");
            if (it == d.end() || !it->is_string()) continue;
            std::string text = it->get<std::string>();
            if (!text.empty() && text.back() == 's') text.pop_back();
            return std::stod(text);
        }
    } catch (const std::exception&) {
    }
    return std::nullopt;
}

}  // namespace

GoogleGeminiLMInvoker::GoogleGeminiLMInvoker(GoogleGeminiLMOptions options) : options_(std::move(options)) {
    // Both checks run before the session is built, so bad options throw ValueError without
    // constructing one.
    if (options_.retry.max_retries < 0) throw support::ValueError("max_retries must be non-negative");
    if (options_.api_key.empty())
        throw support::ValueError("A Google Gemini model needs an API key: pass credentials, or set GOOGLE_API_KEY or "
                                  "GEMINI_API_KEY");
    http::SessionOptions so;
    so.timeout = options_.retry.timeout.value_or(kDefaultModelTimeout);
    // Keeps the connect time-out at or below the whole time-out; a time-out of 0 or less leaves
    // the session's default. For example, with timeout 5 and a default connect time-out of 10,
    // connecting may take 5.
    so.connect_timeout = std::min(so.connect_timeout, so.timeout > 0 ? so.timeout : so.connect_timeout);
    so.ca_file = options_.ca_file;
    // Key and content type are session default headers, so invoke never sets them per request.
    so.default_headers.emplace_back("Content-Type", "application/json");
    so.default_headers.emplace_back("x-goog-api-key", options_.api_key);
    session_ = std::make_unique<http::Session>(std::move(so));
    // A sleeper given in the options, for example one that records pauses in a test, is kept; only
    // an empty one is replaced with a real sleep.
    if (!options_.sleep)
        options_.sleep = sleep_for_seconds;
}

Value GoogleGeminiLMInvoker::request_body(const std::vector<Message>& messages) const {
    Value body = Value::object();
    Value contents = Value::array();
    std::string system;
    for (const auto& m : messages) {
        // System messages at any position are merged into one systemInstruction, joined by a blank
        // line ("A" and "B" give "A\n\nB"), and never appear in contents.
        if (m.role == "system") {
            system += (system.empty() ? "" : "\n\n") + m.content;
            continue;
        }
        Value parts = Value::array();
        if (!m.content.empty()) parts.push_back(Value{{"text", m.content}});
        for (const auto& a : m.attachments) {
            // Any attachment not of kind Base64 is sent as file_data by address; only those
            // default a missing MIME type to image/jpeg, while base64 data keeps its MIME type
            // even when empty.
            if (a.kind == Attachment::Kind::Base64)
                parts.push_back(Value{{"inline_data", Value{{"mime_type", a.mime_type}, {"data", a.data}}}});
            else
                parts.push_back(Value{{"file_data", Value{{"mime_type", a.mime_type.empty() ? "image/jpeg" : a.mime_type},
                                                          {"file_uri", a.data}}}});
        }
        // A message with no text and no attachments still becomes a turn with one empty text part.
        if (parts.empty()) parts.push_back(Value{{"text", ""}});
        // Every role other than "assistant", unknown ones included, is sent as "user".
        contents.push_back(Value{{"role", m.role == "assistant" ? "model" : "user"}, {"parts", std::move(parts)}});
    }
    if (!system.empty()) body["systemInstruction"] = Value{{"parts", Value::array({Value{{"text", system}}})}};
    body["contents"] = std::move(contents);
    Value generation = Value::object();
    if (options_.hyperparameters.is_object())
        for (auto& [k, v] : options_.hyperparameters.items()) {
            std::string name = gemini_name(k);
            // A single stop string is wrapped in a list ("stop": "END" becomes "stopSequences":
            // ["END"]); other values pass unchanged. When two of our names map to one Gemini name,
            // as max_tokens and max_output_tokens do, the one items() yields later wins.
            generation[name] = (name == "stopSequences" && v.is_string()) ? Value::array({v}) : v;
        }
    // Written after the hyperparameters, so these override a responseMimeType given there.
    if (options_.response_schema) {
        generation["responseMimeType"] = "application/json";
        generation["responseJsonSchema"] = options_.response_schema->json_schema;
    }
    // generationConfig is left out entirely when nothing was set.
    if (!generation.empty()) body["generationConfig"] = std::move(generation);
    return body;
}

LMOutput GoogleGeminiLMInvoker::parse_answer(const std::string& body) const {
    const Value answer = answer_json(body, "Gemini");
    if (!answer.is_object()) throw support::RuntimeError("Gemini answered something other than a JSON object");
    auto candidates = answer.find("candidates");
    // A missing, non-array or empty candidates list throws, naming promptFeedback.blockReason when
    // the answer carries one.
    if (candidates == answer.end() || !candidates->is_array() || candidates->empty()) {
        std::string reason = "no candidates";
        if (auto fb = answer.find("promptFeedback"); fb != answer.end() && fb->is_object())
            if (auto r = fb->find("blockReason"); r != fb->end() && r->is_string())
                reason = "the prompt was blocked (" + r->get<std::string>() + ")";
        throw support::RuntimeError("Gemini answered no text: " + reason);
    }
    // Only the first candidate is read; further ones (candidateCount above 1) are ignored.
    const Value& first = (*candidates)[0];
    std::string text;
    bool any_text = false;
    if (first.is_object())
        if (auto content = first.find("content"); content != first.end() && content->is_object())
            if (auto parts = content->find("parts"); parts != content->end() && parts->is_array())
                for (const auto& part : *parts) {
                    // Parts marked "thought" are skipped so reasoning stays out of the text; the
                    // remaining text parts are joined in order with no separator.
                    if (!part.is_object() || part.value("thought", false)) continue;
                    if (auto t = part.find("text"); t != part.end() && t->is_string()) {
                        text += t->get<std::string>();
                        any_text = true;
                    }
                }
    // Tested apart from text.empty(): a candidate whose text parts are all empty strings still
    // counts as an answer and returns "".
    if (!any_text) {
        std::string finish = first.is_object() && first.contains("finishReason") && first["finishReason"].is_string()
                                 ? first["finishReason"].get<std::string>()
                                 : "unknown";
        throw support::RuntimeError("Gemini answered no text (finish reason " + finish + ")");
    }
    LMOutput out;
    out.text = std::move(text);
    if (options_.response_schema) {
        // structured_output is set only when a schema was asked for and the text holds a JSON
        // object; otherwise it stays null without an error.
        if (auto v = json_object_in(out.text)) out.structured_output = std::move(*v);
    }
    return out;
}

LMOutput GoogleGeminiLMInvoker::invoke(const std::vector<Message>& messages) {
    http::Request req;
    req.method = "POST";
    // The model name is URL-encoded so reserved characters stay inside one path segment.
    req.url = options_.base_url + "/models/" + http::url_encode(options_.model) + ":generateContent";
    // The replace error handler makes dump substitute invalid UTF-8 in message text rather than
    // throw.
    req.body = request_body(messages).dump(-1, ' ', false, Value::error_handler_t::replace);
    // retry_delay_of supplies Gemini's retryDelay when the answer has no Retry-After header.
    http::Response res = send_with_retries(*session_, req, options_.retry, options_.sleep, retry_delay_of);
    // Reached only with a status that was not retried or with the last one after retries were
    // spent.
    if (!res.ok())
        throw support::RuntimeError("Gemini request failed with status " + std::to_string(res.status) + ": " +
                                    error_message_of(res.body));
    return parse_answer(res.body);
}

}  // namespace qavo::platform::qavo_inference
