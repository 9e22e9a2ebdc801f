// Captions the image elements of a list with an image-to-caption converter, using what the
// element's metadata and the page it stands on tell about the picture. Each captioned image is
// replaced in place by a new image element whose text holds the captions and a reference to
// the picture; every other element passes through.
#pragma once

#include <functional>
#include <map>
#include <string>
#include <utility>
#include <vector>

#include "qavo_vodoziv/data_generator/base_data_generator.hpp"
#include "qavo_vodoziv/data_generator/image_data_generator/image_to_caption.hpp"
#include "qavo_vodoziv/model/element.hpp"

namespace qavo_vodoziv::data_generator::image_data_generator {

inline const std::string IMAGE_ONE_LINER = "image_one_liner";
inline const std::string IMAGE_DESCRIPTION = "image_description";
inline const std::string DOMAIN_KNOWLEDGE = "domain_knowledge";
inline const std::string NUMBER_OF_CAPTIONS = "number_of_captions";
inline const std::string PAGE_NUMBER = "page_number";

/// (caption text, the input image element) -> the new element's text. Passed to `generate`
/// as the keyword handle "image_format_func".
using ImageFormatFunc = std::function<std::string(const std::string&, const model::Element&)>;

/// Page number (as JSON text) -> page text, and -> the page's full picture.
using PageMap = std::map<std::string, Value>;

class ImageCaptionDataGenerator : public BaseDataGenerator {
public:
    static constexpr long long DEFAULT_ELEMENT_PROCESSING_LIMIT = 100;

    explicit ImageCaptionDataGenerator(BaseImageToCaptionPtr image_to_caption);

    /// Keyword arguments: `image_format_func` (handle), `element_processing_limit`,
    /// `use_image_text_as_context`. The first failed caption ends the call.
    Value generate(Value elements, const Kwargs& kwargs) override;
    using BaseDataGenerator::generate;
    std::string class_name() const override { return "ImageCaptionDataGenerator"; }

    /// Page texts (after the first "\n\n"; "" without one) and full-page pictures (the first
    /// media entry's content; none without media) of the page elements.
    std::pair<PageMap, PageMap> _get_page_data(const std::vector<std::pair<size_t, model::Element>>& non_image) const;
    Value _create_image_caption_metadata(const model::Element& element, const PageMap& page_text_mapping,
                                         const PageMap& full_page_image_mapping, bool use_image_text_as_context) const;
    model::Element _process_image_element(const model::Element& element, const PageMap& page_text_mapping,
                                          const PageMap& full_page_image_mapping, const ImageFormatFunc* image_format_func,
                                          bool use_image_text_as_context) const;
    model::Element _create_captioned_element(const CaptionResult& result, const model::Element& element,
                                             const ImageFormatFunc* image_format_func) const;
    static std::string _format_caption_text(const std::string& caption_text, const model::Element& element);

    const BaseImageToCaptionPtr image_to_caption;
};

}  // namespace qavo_vodoziv::data_generator::image_data_generator
