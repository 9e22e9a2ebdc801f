// OpenAI-compatible chat client on the library's HTTP session.
#include "platform/qavo_inference/openai_compatible_lm.hpp"

#include "platform/qavo_inference/model_http.hpp"

#include <algorithm>
#include <chrono>
#include <thread>

#include "support/core/errors.hpp"
#include "support/text/text.hpp"

namespace qavo::platform::qavo_inference {

namespace http = support::http;


// A negative `max_retries` is rejected before any session is built.
OpenAICompatibleLMInvoker::OpenAICompatibleLMInvoker(OpenAICompatibleLMOptions options) : options_(std::move(options)) {
    if (options_.retry.max_retries < 0) throw support::ValueError("max_retries must be non-negative");
    http::SessionOptions so;
    so.timeout = options_.retry.timeout.value_or(kDefaultModelTimeout);
    // Caps the connect time-out at the whole-request time-out. For example, a 5 s timeout caps the
    // connect time-out at 5 s. A time-out of 0 or less leaves the connect time-out as it was.
    so.connect_timeout = std::min(so.connect_timeout, so.timeout > 0 ? so.timeout : so.connect_timeout);
    so.ca_file = options_.ca_file;
    so.default_headers.emplace_back("Content-Type", "application/json");
    if (!options_.api_key.empty()) so.default_headers.emplace_back("Authorization", "Bearer " + options_.api_key);
    session_ = std::make_unique<http::Session>(std::move(so));
    // A default sleeper is set so that `send_with_retries` always has something to call between
    // attempts.
    if (!options_.sleep)
        options_.sleep = sleep_for_seconds;
}

// Plain messages carry their text as a string. Messages with attachments carry a list of content
// parts instead.
Value OpenAICompatibleLMInvoker::request_body(const std::vector<Message>& messages) const {
    Value body = Value::object();
    body["model"] = options_.model;
    Value list = Value::array();
    for (const auto& m : messages) {
        if (m.attachments.empty()) {
            list.push_back(Value{{"role", m.role}, {"content", m.content}});
            continue;
        }
        // A message with pictures carries content parts: its text, then one image part each.
        Value parts = Value::array();
        // The text part is left out when the content is empty, so a message with only pictures
        // sends only image parts.
        if (!m.content.empty()) parts.push_back(Value{{"type", "text"}, {"text", m.content}});
        for (const auto& a : m.attachments)
            parts.push_back(Value{{"type", "image_url"}, {"image_url", Value{{"url", a.url()}}}});
        list.push_back(Value{{"role", m.role}, {"content", std::move(parts)}});
    }
    body["messages"] = std::move(list);
    // The schema's name and JSON schema go under "json_schema", with the type "json_schema".
    if (options_.response_schema) {
        body["response_format"] = Value{
            {"type", "json_schema"},
            {"json_schema", Value{{"name", options_.response_schema->name}, {"schema", options_.response_schema->json_schema}}}};
    }
    // Hyperparameters are merged last. They can therefore override any key, "response_format"
    // included, except "model" and "messages". A hyperparameters value that is not an object is
    // ignored.
    if (options_.hyperparameters.is_object())
        for (auto& [k, v] : options_.hyperparameters.items())
            if (k != "model" && k != "messages") body[k] = v;
    return body;
}

LMOutput OpenAICompatibleLMInvoker::parse_answer(const std::string& body) const {
    const Value answer = answer_json(body, "Chat endpoint");
    if (!answer.is_object() || !answer.contains("choices") || !answer["choices"].is_array() || answer["choices"].empty())
        throw support::RuntimeError("Chat endpoint answered no 'choices'");
    // Only the first choice is read; any other choices are ignored.
    const Value& choice = answer["choices"][0];
    if (!choice.is_object() || !choice.contains("message") || !choice["message"].is_object())
        throw support::RuntimeError("Chat endpoint answered a choice without 'message'");
    const Value& message = choice["message"];
    LMOutput out;
    auto content = message.find("content");
    // An absent or null content leaves `text` empty without an error. Only a content present with
    // another type, such as a list of parts, is rejected.
    if (content != message.end() && !content->is_null()) {
        if (!content->is_string()) throw support::RuntimeError("Chat endpoint answered a non-text message content");
        out.text = content->get<std::string>();
    }
    if (options_.response_schema) {
        // `structured_output` is set only when `json_object_in` yields a value from the text;
        // otherwise it stays unset and no error is raised.
        if (auto v = json_object_in(out.text)) out.structured_output = std::move(*v);
    }
    return out;
}

LMOutput OpenAICompatibleLMInvoker::invoke(const std::vector<Message>& messages) {
    http::Request req;
    req.method = "POST";
    req.url = options_.base_url + "/chat/completions";
    req.body = request_body(messages).dump(-1, ' ', false, Value::error_handler_t::replace);
    // No timeout policy is passed here, unlike the embedding client, so the defaults of
    // `send_with_retries` apply.
    http::Response res = send_with_retries(*session_, req, options_.retry, options_.sleep);
    // Reached only when a status is still not OK after the retries.
    if (!res.ok())
        throw support::RuntimeError("Chat request failed with status " + std::to_string(res.status) + ": " +
                                    error_message_of(res.body));
    return parse_answer(res.body);
}

}  // namespace qavo::platform::qavo_inference
