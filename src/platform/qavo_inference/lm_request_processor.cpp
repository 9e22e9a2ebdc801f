// The request processor: prompt builder plus invoker.
#include "platform/qavo_inference/lm_request_processor.hpp"

#include "support/errors.hpp"

namespace qavo::platform::qavo_inference {

LMRequestProcessor::LMRequestProcessor(PromptBuilderPtr prompt_builder, LMInvokerPtr lm_invoker)
    : prompt_builder_(std::move(prompt_builder)), lm_invoker_(std::move(lm_invoker)) {
    if (!prompt_builder_) throw support::ValueError("prompt_builder is required");
    if (!lm_invoker_) throw support::ValueError("lm_invoker is required");
}

LMOutput LMRequestProcessor::process(const Value& variables) {
    return lm_invoker_->invoke(prompt_builder_->format(variables));
}

}  // namespace qavo::platform::qavo_inference
