// PNG repair parser.
#include "qavo_vodoziv/parser/image/image_png_repair_parser.hpp"

#include "qavo_vodoziv/loader/image/image_codec.hpp"
#include "qavo_vodoziv/parser/image/detail/media_walk.hpp"
#include "qavo_vodoziv/utils/image_utils.hpp"
#include "support/ids/ids.hpp"

namespace qavo_vodoziv::parser::image {

// The logger is made on the first call and kept in the mutable member, so const methods such as
// _repair_image can log.
const qavo::platform::qavo_core::Logger& ImagePngRepairParser::logger() const {
    if (!logger_) logger_ = qavo::platform::qavo_core::LoggerManager().get_logger(class_name());
    return *logger_;
}

// Walking the media lists is left to rewrite_base64_images, which calls _repair_image once per
// base64 content with its media id. Keyword arguments are not read.
Value ImagePngRepairParser::parse(Value loaded_elements, const Kwargs&) {
    return detail::rewrite_base64_images(loaded_elements, logger(), [this](const std::string& content, const std::string& id) {
        return _repair_image(content, id);
    });
}

std::string ImagePngRepairParser::_repair_image(const std::string& image_base64, const std::string& media_id) const {
    std::string header;
    std::string payload = image_base64;
    // A data URL such as "data:image/png;base64,AAAA" splits at its first comma into the header
    // "data:image/png;base64" and the payload "AAAA". Without a comma, the whole string is decoded
    // as the payload.
    if (image_base64.rfind("data:", 0) == 0) {
        auto comma = image_base64.find(',');
        if (comma != std::string::npos) {
            header = image_base64.substr(0, comma);
            payload = image_base64.substr(comma + 1);
        }
    }
    std::string decoded = qavo::support::ids::base64_decode(payload);
    // Content whose decoded bytes do not start with the PNG signature comes back as given, header
    // included.
    if (decoded.rfind(qavo_vodoziv::utils::PNG_SIGNATURE, 0) != 0) return image_base64;
    loader::image::check_pixel_limit(decoded);
    std::string prepared;
    try {
        prepared = qavo_vodoziv::utils::prepare_image_bytes_for_pil(decoded);
    } catch (const qavo_vodoziv::utils::UnidentifiedImageError&) {
        logger().warning("Failed to repair PNG with id " + media_id);
        return image_base64;
    }
    // Returning the input when preparation changed nothing keeps untouched media exactly as they
    // were, and only real repairs are logged.
    if (prepared == decoded) return image_base64;
    logger().info("Repaired PNG with id " + media_id);
    std::string encoded = qavo::support::ids::base64_encode(prepared);
    // The header goes back in front of the new base64, so a data URL stays a data URL.
    return header.empty() ? encoded : header + "," + encoded;
}

}  // namespace qavo_vodoziv::parser::image
