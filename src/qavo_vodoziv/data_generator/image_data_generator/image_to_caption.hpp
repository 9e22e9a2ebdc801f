// Image-to-caption converters: the contract the caption generators call, its context keys,
// and a converter that asks a language model through the chat layer, sending the picture (and
// any page pictures given as context) as image parts of the user message.
#pragma once

#include <memory>
#include <string>

#include "platform/qavo_inference/lm_request_processor.hpp"
#include "support/core/value.hpp"

namespace qavo_vodoziv::data_generator::image_data_generator {

using qavo::support::Value;

/// Keyword names of a caption request's context and their conventional values.
namespace CaptionConstants {
inline const std::string TEXT_ONE_LINER = "text_one_liner";
inline const std::string TEXT_CONTEXT = "text_context";
inline const std::string DOMAIN_KNOWLEDGE = "domain_knowledge";
inline const std::string NUMBER_OF_CAPTIONS = "number_of_captions";
inline const std::string MULTIMODAL_CONTEXT = "multimodal_context";
inline const std::string NOT_GIVEN = "Not given";
inline constexpr int DEFAULT_NUMBER_OF_CAPTIONS = 5;
}  // namespace CaptionConstants

/// Captions, one per line, and what the converter reports about how they were made.
struct CaptionResult {
    std::string result;
    Value metadata = Value::object();
};

class BaseImageToCaption {
public:
    virtual ~BaseImageToCaption() = default;
    /// `image_source`: base64 picture data (or a data address) or an http(s) address.
    /// `context`: a map keyed by the CaptionConstants names. Must allow concurrent calls.
    virtual CaptionResult convert(const std::string& image_source, const Value& media_id, const Value& context) = 0;
};

using BaseImageToCaptionPtr = std::shared_ptr<BaseImageToCaption>;

inline const std::string DEFAULT_SYSTEM_PROMPT =
    "You write captions for pictures taken from documents. Describe only what the picture shows, "
    "using the given context to name things precisely. Answer with the captions only, one per line, "
    "without numbering or any other text.";
inline const std::string DEFAULT_USER_PROMPT =
    "Write {number_of_captions} captions for the attached picture.\n"
    "One-line summary: {text_one_liner}\n"
    "Surrounding text: {text_context}\n"
    "Domain knowledge: {domain_knowledge}";

/// Captions through a request processor whose templates may use the four text context names.
class LMBasedImageToCaption : public BaseImageToCaption {
public:
    explicit LMBasedImageToCaption(qavo::platform::qavo_inference::LMRequestProcessorPtr processor);
    static std::shared_ptr<LMBasedImageToCaption> from_lm_components(
        qavo::platform::qavo_inference::PromptBuilderPtr prompt_builder,
        qavo::platform::qavo_inference::LMInvokerPtr lm_invoker);

    CaptionResult convert(const std::string& image_source, const Value& media_id, const Value& context) override;

private:
    qavo::platform::qavo_inference::LMRequestProcessorPtr processor_;
};

}  // namespace qavo_vodoziv::data_generator::image_data_generator
