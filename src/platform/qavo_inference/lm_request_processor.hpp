// Request processors: fill a prompt from named variables and ask a model.
#pragma once

#include <memory>

#include "platform/qavo_inference/lm_invoker.hpp"
#include "platform/qavo_inference/prompt_builder.hpp"

namespace qavo::platform::qavo_inference {

/// Answers one model output for a map of named template variables. Implementations must allow
/// concurrent calls; errors pass out.
class BaseLMRequestProcessor {
public:
    virtual ~BaseLMRequestProcessor() = default;
    virtual LMOutput process(const Value& variables) = 0;
    /// The same request with pictures added to the user message. Processors that take no
    /// pictures answer NotImplementedError when some are given.
    virtual LMOutput process(const Value& variables, const std::vector<Attachment>& extra_contents) {
        if (extra_contents.empty()) return process(variables);
        throw support::NotImplementedError("this request processor does not take attachments");
    }
};

using LMRequestProcessorPtr = std::shared_ptr<BaseLMRequestProcessor>;

/// The prompt builder's messages, sent through the invoker.
class LMRequestProcessor : public BaseLMRequestProcessor {
public:
    LMRequestProcessor(PromptBuilderPtr prompt_builder, LMInvokerPtr lm_invoker);
    LMOutput process(const Value& variables) override;
    LMOutput process(const Value& variables, const std::vector<Attachment>& extra_contents) override;
    const PromptBuilderPtr& prompt_builder() const { return prompt_builder_; }
    const LMInvokerPtr& lm_invoker() const { return lm_invoker_; }

private:
    PromptBuilderPtr prompt_builder_;
    LMInvokerPtr lm_invoker_;
};

}  // namespace qavo::platform::qavo_inference
