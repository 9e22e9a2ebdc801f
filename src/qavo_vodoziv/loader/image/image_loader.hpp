// Image loader: a picture file becomes image elements that carry it as base64 media.
#pragma once

#include <string>
#include <vector>

#include "platform/qavo_core/logger.hpp"
#include "qavo_vodoziv/loader/base_loader.hpp"
#include "qavo_vodoziv/loader/image/image_codec.hpp"
#include "qavo_vodoziv/model/element.hpp"

namespace qavo_vodoziv::loader::image {

/// One element for a single-frame picture (the file's own bytes), one per frame for a
/// multi-frame one (each frame encoded alone in the picture's format). Files are recognised by
/// their content, never by their extension.
class ImageLoader : public BaseLoader {
public:
    ImageLoader() = default;

    Value load(const std::string& source, Value loaded_elements, const Kwargs& kwargs) override;
    using BaseLoader::load;
    std::string class_name() const override { return "ImageLoader"; }

    /// True when libmagic gives the file a MIME type beginning with "image/"; never raises.
    virtual bool is_image_file(const std::string& source) const;

    virtual std::vector<model::Element> _load_multipage_image(const std::string& image_bytes, const PictureInfo& info,
                                                      const model::ElementMetadata& element_metadata) const;
    virtual std::vector<model::Element> _load_single_page_image(const std::string& image_bytes,
                                                        const model::ElementMetadata& element_metadata) const;

protected:
    const qavo::platform::qavo_core::Logger& logger() const;

private:
    mutable qavo::platform::qavo_core::LoggerPtr logger_;
};

/// An image element whose text is the media reference and whose metadata is `base` plus
/// "media" = [the dumped record of `image_bytes` in base64].
model::Element make_image_element(const std::string& image_bytes, const model::ElementMetadata& base);

}  // namespace qavo_vodoziv::loader::image
