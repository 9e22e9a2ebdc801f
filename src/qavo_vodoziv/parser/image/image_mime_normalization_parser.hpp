// MIME normalisation parser: base64 images of types that are not accepted are re-encoded to PNG
// or JPEG; EMF and unreadable byte streams go through Inkscape first.
#pragma once

#include <optional>
#include <set>
#include <string>
#include <vector>

#include "platform/qavo_core/logger.hpp"
#include "qavo_vodoziv/parser/base_parser.hpp"

namespace qavo_vodoziv::parser::image {

/// The only allowed targets.
extern const std::set<std::string> SUPPORTED_TARGET_MIME_TYPES;
/// Inkscape's time limit per image, in seconds.
inline constexpr int INKSCAPE_TIMEOUT_SEC = 60;

/// Detects each base64 image's real MIME type (libmagic) and re-encodes every image whose type
/// is not accepted into the target format; images no converter can read keep their bytes.
class ImageMIMENormalizationParser : public BaseParser {
public:
    /// ValueError for a target outside `SUPPORTED_TARGET_MIME_TYPES`.
    static constexpr const char* kDefaultTargetMimeType = "image/png";
    explicit ImageMIMENormalizationParser(const std::string& target_mime_type = kDefaultTargetMimeType,
                                          const std::optional<std::vector<std::string>>& supported_mime_types = std::nullopt);

    Value parse(Value loaded_elements, const Kwargs& kwargs) override;
    using BaseParser::parse;
    std::string class_name() const override { return "ImageMIMENormalizationParser"; }

    std::string target_mime_type;
    std::string target_format;
    std::set<std::string> supported_mime_types;

    virtual std::string _normalize_image(const std::string& image_base64, const std::string& media_id) const;
    static std::string _decode_base64(const std::string& image_base64);
    /// Bytes in `target_format`, or the input unchanged on failure.
    virtual std::string _safely_convert_image_with_pil(const std::string& image_data) const;
    /// PNG bytes made by Inkscape, or the input unchanged on failure (an output that does not
    /// decode as a picture counts as a failure).
    virtual std::string _safely_convert_emf_image_to_png_with_inkscape(const std::string& emf_bytes) const;

protected:
    const qavo::platform::qavo_core::Logger& logger() const;

private:
    mutable qavo::platform::qavo_core::LoggerPtr logger_;
};

}  // namespace qavo_vodoziv::parser::image
