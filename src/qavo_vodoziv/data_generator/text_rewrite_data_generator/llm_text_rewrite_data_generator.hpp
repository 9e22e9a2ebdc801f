// Rewrites the text of selected elements with a language model (OCR clean-up, formatting and
// layout normalisation), optionally showing the model the element's pictures. One request
// processor is built per distinct configuration, on first use, and reused.
#pragma once

#include <map>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include "platform/qavo_core/logger.hpp"
#include "platform/qavo_inference/lm_request_processor.hpp"
#include "qavo_vodoziv/data_generator/base_data_generator.hpp"
#include "qavo_vodoziv/model/element.hpp"
#include "support/kwargs/keywords.hpp"
#include "support/kwargs/settings.hpp"

namespace qavo_vodoziv::data_generator::text_rewrite_data_generator {

inline const std::string DEFAULT_MODEL_ID = "google/gemini-2.5-flash";
/// The default system prompt: a line feed, then 58 lines each ending in a line feed.
inline const std::string DEFAULT_SYSTEM_PROMPT = R"PROMPT(
<ROLE>
You are a precise document text cleaning and layout normalization assistant.
</ROLE>

<INPUT>
1. Extracted text content from a document element.
   - The text may contain noise, OCR artifacts, or layout issues.
   - The text may be partial and does NOT necessarily represent the full document.

2. Optional reference image.
   - The image is provided only as additional context for layout or structure.
   - The image may be incomplete, low quality, or not perfectly aligned with the text.
</INPUT>

<SOURCE_OF_TRUTH_RULE>
- The provided text is the primary source of content.
- NEVER invent or infer missing information from the image.
- If the image conflicts with the text, prioritize the text.
</SOURCE_OF_TRUTH_RULE>

<LAYOUT_RULES>
- You may use the image to help determine:
  - Section boundaries
  - Heading vs paragraph
  - Reading order
  - Table locations
- Do NOT change wording unless fixing obvious OCR noise.
- Do NOT delete important content.
</LAYOUT_RULES>

<TABLE_RULES>
1. Table Format
   - Use ONLY Markdown pipe tables (`|`).
   - One visual table = one Markdown table.
   - Do NOT create a table unless table structure is evident in the text.

2. Completeness
   - All rows and columns present in the text MUST appear.
   - Missing or partial tables are forbidden.
</TABLE_RULES>

<CLEANING_PROTOCOL>
1. Alignment Fix
   - Reorder lines to improve readability if needed.

2. De-noising
   - Remove stray symbols outside tables.
   - Remove repeated headers/footers if clearly redundant.

3. Structural Preservation
   - Tables remain tables.
   - Paragraphs remain paragraphs.
</CLEANING_PROTOCOL>

<OUTPUT_RULES>
- Output only the cleaned text.
- Do NOT include explanations or analysis.
</OUTPUT_RULES>
)PROMPT";
inline const std::string DEFAULT_USER_PROMPT = "<ELEMENT_TEXT>\n{text}\n</ELEMENT_TEXT>";
inline constexpr long long DEFAULT_MAX_CONCURRENT_REQUESTS = 25;

class LLMTextRewriteDataGenerator : public BaseDataGenerator {
public:
    /// Settings by name (all optional): default_model_id, default_system_prompt,
    /// default_user_prompt, default_text_rewrite_enabled, default_structures_to_rewrite,
    /// default_hyperparameters, default_retry_config, default_include_media_images_as_context,
    /// max_concurrent_requests. ValueError for a concurrency below 1; TypeError for an unknown name.
    explicit LLMTextRewriteDataGenerator(const Kwargs& settings = Kwargs());
    /// The settings above in the order a caller may give them by position, typed, with their
    /// defaults as Python writes them.
    static const qavo::support::Settings& settings();

    Value generate(Value elements, const Kwargs& kwargs) override;
    using BaseDataGenerator::generate;
    std::string class_name() const override { return "LLMTextRewriteDataGenerator"; }

    static std::string _create_processor_key(const std::string& model_id, const std::string& system_prompt,
                                             const std::string& user_prompt, const Value& retry_config,
                                             const Value& default_hyperparameters, const Value& api_key);
    void _ensure_lm_request_processor_initialized(const std::string& processor_key, const std::string& model_id,
                                                  const std::string& system_prompt, const std::string& user_prompt,
                                                  const Value& retry_config, const Value& default_hyperparameters,
                                                  const Value& api_key);
    std::vector<model::Element> _rewrite_all_elements(std::vector<model::Element> elements,
                                                      qavo::platform::qavo_inference::BaseLMRequestProcessor& processor,
                                                      bool include_media_images_as_context,
                                                      long long max_concurrent_requests) const;
    model::Element& _rewrite_element(model::Element& element,
                                     qavo::platform::qavo_inference::BaseLMRequestProcessor& processor,
                                     bool include_media_images_as_context) const;
    /// The element's image media as attachments, or nothing when it has none. An image item that
    /// cannot be sent (no content, a content type neither base64 nor URL, a bad address) is
    /// left out with a warning.
    std::optional<std::vector<qavo::platform::qavo_inference::Attachment>> _build_media_image_context(
        const model::Element& element) const;

    /// The processor cache by key; a host may place its own processors here.
    std::map<std::string, qavo::platform::qavo_inference::LMRequestProcessorPtr>& lm_request_processors() {
        return processors_;
    }

    qavo::platform::qavo_core::LoggerPtr logger;
    Value defaults;  // the settings by constructor name

private:
    std::map<std::string, qavo::platform::qavo_inference::LMRequestProcessorPtr> processors_;
    std::mutex processors_mutex_;
};

}  // namespace qavo_vodoziv::data_generator::text_rewrite_data_generator
