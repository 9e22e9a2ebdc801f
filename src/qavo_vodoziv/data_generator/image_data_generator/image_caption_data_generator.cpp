// Captions the image elements of a list with an image-to-caption converter
// (see image_caption_data_generator.hpp).
#include "qavo_vodoziv/data_generator/image_data_generator/image_caption_data_generator.hpp"

#include <algorithm>

#include "qavo_vodoziv/data_generator/detail/generator.hpp"
#include "qavo_vodoziv/model/element_metadata.hpp"
#include "support/core/errors.hpp"
#include "support/system/ordered_pool.hpp"
#include "support/text/text.hpp"

namespace qavo_vodoziv::data_generator::image_data_generator {

using model::Element;
using model::ElementMetadata;

namespace {

// A key that is present returns its stored value, even null; the fallback applies only when the
// key is absent.
Value meta_or(const Element& e, const std::string& key, const Value& fallback) {
    return e.metadata->has(key) ? e.metadata->get(key) : fallback;
}

/// The first media entry of an element, or nullptr. TypeError when "media" is not a list.
const Value* first_media(const Element& e) {
    // No media, null media, an empty list or a non-object first entry all give nullptr; only a
    // non-list value raises.
    const Value* media = e.metadata->find("media");
    if (media == nullptr || media->is_null()) return nullptr;
    if (!media->is_array()) throw qavo::support::TypeError("metadata 'media' must be a list of media maps");
    if (media->empty() || !media->front().is_object()) return nullptr;
    return &media->front();
}

}  // namespace

ImageCaptionDataGenerator::ImageCaptionDataGenerator(BaseImageToCaptionPtr converter)
    : image_to_caption(std::move(converter)) {
    if (!image_to_caption) throw qavo::support::ValueError("image_to_caption is required");
}

std::pair<PageMap, PageMap> ImageCaptionDataGenerator::_get_page_data(
    const std::vector<std::pair<size_t, Element>>& non_image) const {
    PageMap texts, pictures;
    for (const auto& [index, e] : non_image) {
        // Keys are the JSON text of the page number, so 3 and "3" are different pages ("3" versus
        // "\"3\"").
        if (e.structure != model::PAGE) continue;
        Value page = meta_or(e, PAGE_NUMBER, Value());
        if (page.is_null()) continue;
        const std::string key = page.dump();
        // A page element without the reference separator has no page text; one without media
        // has no page picture. Neither is an error.
        size_t sep = e.text.find("\n\n");
        // Example: "Page 3\n\nBody\n\nMore" gives "Body\n\nMore"; the text is cut only at the
        // first separator.
        texts[key] = sep == std::string::npos ? std::string() : e.text.substr(sep + 2);
        const Value* first = first_media(e);
        // A later page element with the same number overwrites the text and picture of an earlier
        // one, and erases the earlier picture when it has none of its own.
        if (first != nullptr && first->contains("media_content")) pictures[key] = first->at("media_content");
        else pictures.erase(key);
    }
    return {texts, pictures};
}

Value ImageCaptionDataGenerator::_create_image_caption_metadata(const Element& element, const PageMap& page_text_mapping,
                                                                const PageMap& full_page_image_mapping,
                                                                bool use_image_text_as_context) const {
    Value one_liner = meta_or(element, IMAGE_ONE_LINER, CaptionConstants::NOT_GIVEN);
    Value description = meta_or(element, IMAGE_DESCRIPTION, CaptionConstants::NOT_GIVEN);
    Value knowledge = meta_or(element, DOMAIN_KNOWLEDGE, CaptionConstants::NOT_GIVEN);
    Value count = meta_or(element, NUMBER_OF_CAPTIONS, CaptionConstants::DEFAULT_NUMBER_OF_CAPTIONS);
    Value page = meta_or(element, PAGE_NUMBER, Value());
    Value attachments = Value::array();
    if (!page.is_null()) {
        const std::string key = page.dump();
        // Page text replaces the description only when none was given and the caller asked for it;
        // a page missing from the map leaves NOT_GIVEN.
        if (description == CaptionConstants::NOT_GIVEN && use_image_text_as_context) {
            auto it = page_text_mapping.find(key);
            description = it == page_text_mapping.end() ? Value(CaptionConstants::NOT_GIVEN) : it->second;
        }
        auto it = full_page_image_mapping.find(key);
        // The full-page picture is attached only when truthy, so an empty string adds nothing.
        if (it != full_page_image_mapping.end() && detail::truthy(it->second)) attachments.push_back(it->second);
    }
    Value context = Value::object();
    context[CaptionConstants::TEXT_ONE_LINER] = one_liner;
    context[CaptionConstants::TEXT_CONTEXT] = description;
    context[CaptionConstants::DOMAIN_KNOWLEDGE] = knowledge;
    context[CaptionConstants::NUMBER_OF_CAPTIONS] = count;
    context[CaptionConstants::MULTIMODAL_CONTEXT] = attachments;
    return context;
}

Element ImageCaptionDataGenerator::_process_image_element(const Element& element, const PageMap& page_text_mapping,
                                                          const PageMap& full_page_image_mapping,
                                                          const ImageFormatFunc* image_format_func,
                                                          bool use_image_text_as_context) const {
    // The key must exist; first_media may still raise TypeError when "media" is not a list.
    if (!element.metadata->has("media")) throw qavo::support::AttributeError("metadata has no field 'media'");
    const Value* first = first_media(element);
    // An entry without the key at all is a missing key; an empty or null one is no source.
    if (first != nullptr && first->is_object() && !first->contains("media_content"))
        throw qavo::support::KeyError("media_content");
    // A null, non-string or empty "media_content" raises ValueError. This makes `first` non-null
    // when media_id is read on the next line.
    Value source = first == nullptr ? Value() : first->value("media_content", Value());
    if (!source.is_string() || source.get_ref<const std::string&>().empty())
        throw qavo::support::ValueError("Image source is required");
    Value media_id = first->value("media_id", Value());
    Value context =
        _create_image_caption_metadata(element, page_text_mapping, full_page_image_mapping, use_image_text_as_context);
    CaptionResult result = image_to_caption->convert(source.get<std::string>(), media_id, context);
    // An empty caption returns the input element itself, not a copy.
    if (result.result.empty()) return element;
    return _create_captioned_element(result, element, image_format_func);
}

Element ImageCaptionDataGenerator::_create_captioned_element(const CaptionResult& result, const Element& element,
                                                             const ImageFormatFunc* image_format_func) const {
    Value captions = Value::array();
    for (auto& line : qavo::support::text::split(result.result, "\n")) captions.push_back(line);
    // The captioned element gets its own metadata record: the caller's never changes.
    Element source(element.text, element.structure, std::make_shared<ElementMetadata>(*element.metadata));
    Value* media = source.metadata->find("media");
    (*media)[0]["captions"] = captions;
    Value merged = source.metadata->dump();
    // Keys from the converter's metadata overwrite the element's keys of the same name.
    if (result.metadata.is_object())
        for (auto& [k, v] : result.metadata.items()) merged[k] = v;
    // The caller's formatter is used only when the handle is present and holds a callable.
    std::string text = image_format_func != nullptr && *image_format_func ? (*image_format_func)(result.result, source)
                                                                           : _format_caption_text(result.result, source);
    return Element(text, model::IMAGE, std::make_shared<ElementMetadata>(ElementMetadata::from_value(merged)));
}

// Example: caption "A cat\nA pet" with media_id "img1" gives "A cat\nA pet\n\n[img1](Caption: A
// cat)".
std::string ImageCaptionDataGenerator::_format_caption_text(const std::string& caption_text, const Element& element) {
    auto lines = qavo::support::text::split(caption_text, "\n");
    const Value* first = first_media(element);
    if (first == nullptr || !first->contains("media_id")) throw qavo::support::KeyError("media_id");
    return caption_text + "\n\n[" + detail::text_form(first->at("media_id")) + "](Caption: " +
           (lines.empty() ? std::string() : lines.front()) + ")";
}

Value ImageCaptionDataGenerator::generate(Value elements, const Kwargs& kwargs) {
    // Each element keeps its original index so that captioned images can be put back in their
    // places.
    std::vector<Element> records = Element::from_list_dict(elements);
    std::vector<std::pair<size_t, Element>> images, others;
    for (size_t i = 0; i < records.size(); ++i)
        (records[i].structure == model::IMAGE ? images : others).emplace_back(i, records[i]);
    auto [page_texts, page_pictures] = _get_page_data(others);

    // The handle may be null; _create_captioned_element then uses _format_caption_text.
    auto format_func = kwargs.handle<ImageFormatFunc>("image_format_func");
    Value limit_value = detail::kwarg(kwargs, "element_processing_limit", DEFAULT_ELEMENT_PROCESSING_LIMIT);
    long long limit = DEFAULT_ELEMENT_PROCESSING_LIMIT;
    // Limit: absent or null keeps 100, and a non-number raises TypeError. A positive number whose
    // integer reading is below 1 (such as 0.5) becomes 1, while zero or a negative number keeps
    // 100.
    if (!limit_value.is_null()) {
        if (!limit_value.is_number()) throw qavo::support::TypeError("element_processing_limit must be a number");
        if (limit_value.get<double>() > 0) limit = limit_value.get<long long>() > 0 ? limit_value.get<long long>() : 1;
    }
    bool use_text = detail::truthy(detail::kwarg(kwargs, "use_image_text_as_context", false));
    // At most `limit` images are captioned at once; result k belongs to image k, whatever order
    // the work finishes in.
    auto captioned = qavo::support::ordered_pool::map_ordered(
        images.size(), static_cast<size_t>(limit), [&, &texts = page_texts, &pictures = page_pictures](size_t k) {
            return _process_image_element(images[k].second, texts, pictures, format_func.get(), use_text);
        });
    // Only image positions are replaced; every other element passes through unchanged.
    for (size_t k = 0; k < images.size(); ++k) records[images[k].first] = std::move(captioned[k]);
    return Element::to_list_dict(records);
}

}  // namespace qavo_vodoziv::data_generator::image_data_generator
