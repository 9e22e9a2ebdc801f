// The request processor: prompt builder plus invoker.
#include "platform/qavo_inference/lm_request_processor.hpp"

#include "support/core/errors.hpp"

namespace qavo::platform::qavo_inference {

LMRequestProcessor::LMRequestProcessor(PromptBuilderPtr prompt_builder, LMInvokerPtr lm_invoker)
    : prompt_builder_(std::move(prompt_builder)), lm_invoker_(std::move(lm_invoker)) {
    // Both pointers are checked here so process can dereference them without checks.
    if (!prompt_builder_) throw support::ValueError("prompt_builder is required");
    if (!lm_invoker_) throw support::ValueError("lm_invoker is required");
}

LMOutput LMRequestProcessor::process(const Value& variables) {
    return lm_invoker_->invoke(prompt_builder_->format(variables));
}

LMOutput LMRequestProcessor::process(const Value& variables, const std::vector<Attachment>& extra_contents) {
    std::vector<Message> messages = prompt_builder_->format(variables);
    if (!extra_contents.empty()) {
        // Pictures go onto the last message when it is a user message; otherwise a user message
        // with empty text is added to carry them. A prompt of [system, user] puts them on that
        // user; [system] becomes [system, user("", pictures)].
        if (messages.empty() || messages.back().role != "user")
            messages.push_back(Message{"user", "", {}});
        auto& pictures = messages.back().attachments;
        pictures.insert(pictures.end(), extra_contents.begin(), extra_contents.end());
    }
    return lm_invoker_->invoke(messages);
}

}  // namespace qavo::platform::qavo_inference
