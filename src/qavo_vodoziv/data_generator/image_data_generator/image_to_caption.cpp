// Image-to-caption converters and the one that asks a language model (see image_to_caption.hpp).
#include "qavo_vodoziv/data_generator/image_data_generator/image_to_caption.hpp"

#include "support/core/errors.hpp"
#include "support/json/pyfmt.hpp"
#include "support/net/url.hpp"
#include "support/text/text.hpp"

namespace qavo_vodoziv::data_generator::image_data_generator {

namespace inference = qavo::platform::qavo_inference;

namespace {

// An http(s) URL is sent by reference; any other string is treated as base64 image data.
inference::Attachment picture(const std::string& source) {
    if (qavo::support::url::is_http_url(source))
        return inference::Attachment::from_url(source);
    return inference::Attachment::from_base64(source);
}

std::string text_of(const Value& v) {
    return qavo::support::pyfmt::str(v);
}

}  // namespace

LMBasedImageToCaption::LMBasedImageToCaption(inference::LMRequestProcessorPtr processor)
    : processor_(std::move(processor)) {
    if (!processor_) throw qavo::support::ValueError("LMBasedImageToCaption needs a request processor");
}

std::shared_ptr<LMBasedImageToCaption> LMBasedImageToCaption::from_lm_components(
    inference::PromptBuilderPtr prompt_builder, inference::LMInvokerPtr lm_invoker) {
    return std::make_shared<LMBasedImageToCaption>(
        std::make_shared<inference::LMRequestProcessor>(std::move(prompt_builder), std::move(lm_invoker)));
}

// The media id is not used. Any missing context key falls back to its default, as does a context
// that is not an object.
CaptionResult LMBasedImageToCaption::convert(const std::string& image_source, const Value&, const Value& context) {
    if (image_source.empty()) throw qavo::support::ValueError("Image source is required");
    auto get = [&](const std::string& key, const Value& fallback) {
        return context.is_object() && context.contains(key) ? context.at(key) : fallback;
    };
    Value variables = Value::object();
    // Every prompt variable is passed as text: the default count, for example, is rendered through
    // pyfmt::str.
    variables[CaptionConstants::TEXT_ONE_LINER] = text_of(get(CaptionConstants::TEXT_ONE_LINER, CaptionConstants::NOT_GIVEN));
    variables[CaptionConstants::TEXT_CONTEXT] = text_of(get(CaptionConstants::TEXT_CONTEXT, CaptionConstants::NOT_GIVEN));
    variables[CaptionConstants::DOMAIN_KNOWLEDGE] =
        text_of(get(CaptionConstants::DOMAIN_KNOWLEDGE, CaptionConstants::NOT_GIVEN));
    variables[CaptionConstants::NUMBER_OF_CAPTIONS] =
        text_of(get(CaptionConstants::NUMBER_OF_CAPTIONS, CaptionConstants::DEFAULT_NUMBER_OF_CAPTIONS));
    // The image itself is always the first attachment; extra pictures follow in order, and
    // non-string or empty entries are skipped.
    std::vector<inference::Attachment> pictures{picture(image_source)};
    Value extra = get(CaptionConstants::MULTIMODAL_CONTEXT, Value::array());
    if (extra.is_array())
        for (const auto& p : extra)
            if (p.is_string() && !p.get_ref<const std::string&>().empty()) pictures.push_back(picture(p.get<std::string>()));
    inference::LMOutput answer = processor_->process(variables, pictures);
    CaptionResult out;
    // Only the stripped answer text is returned and the metadata is left empty. An empty answer
    // makes ImageCaptionDataGenerator keep the element as it was.
    out.result = qavo::support::text::strip(answer.text);
    return out;
}

}  // namespace qavo_vodoziv::data_generator::image_data_generator
