// Small and plain image filter.
#include "qavo_vodoziv/parser/image/image_plain_small_filter_parser.hpp"

#include <cmath>

#include "platform/qavo_core/logger.hpp"
#include "platform/qavo_multimodal/media_tools.hpp"
#include "qavo_vodoziv/loader/image/image_codec.hpp"
#include "qavo_vodoziv/utils/media_limits.hpp"
#include "support/core/errors.hpp"
#include "support/json/pyjson.hpp"
#include "support/system/interrupt.hpp"

namespace qavo_vodoziv::parser::image {

namespace {
const qavo::platform::qavo_core::Logger& logger() {
    // A function-local static, made once on the first call and shared by every parser instance.
    static auto l = qavo::platform::qavo_core::LoggerManager().get_logger(
        "qavo_vodoziv.parser.image.image_plain_small_filter_parser");
    return *l;
}
}  // namespace

Value ImagePlainSmallFilterParser::parse(Value loaded_elements, const Kwargs&) {
    auto elements = model::Element::from_list_dict(loaded_elements);
    std::vector<model::Element> kept;
    for (auto& e : elements)
        if (e.structure != model::IMAGE || _should_keep_image_element(e)) kept.push_back(std::move(e));
    return model::Element::to_list_dict(kept);
}

bool ImagePlainSmallFilterParser::_should_keep_image_element(const model::Element& element) const {
    const auto& md = *element.metadata;
    Value media = md.get("media");
    // Only the first media entry is tested for content.
    if (media.is_array() && !media.empty()) {
        const Value& first = media[0];
        auto content = first.is_object() ? first.find("media_content") : first.end();
        // A malformed first entry skips only the content test; the size test below still runs.
        if (!first.is_object() || content == first.end() || !content->is_string()) {
            logger().warning("Skipping the content test of an image (source=" + md.source +
                             "): its first media entry has no media_content");
        } else if (!_has_meaningful_content(content->get<std::string>())) {
            logger().debug("Image has insufficient meaningful content");
            return false;
        }
    } else if (!media.is_null() && !media.is_array()) {
        logger().warning("Skipping the content test of an image (source=" + md.source + "): \"media\" is not a list");
    }
    Value coordinates = md.get("coordinates");
    // Null or empty coordinates keep the image without a size test; any other value goes to
    // `_calculate_image_dimensions`, and the exceptions it throws are not caught here and leave
    // `parse`.
    if (coordinates.is_null() || ((coordinates.is_array() || coordinates.is_object() || coordinates.is_string()) && coordinates.empty()))
        return true;
    auto [width, height] = _calculate_image_dimensions(coordinates);
    // One side below its minimum is enough to drop the image.
    if (width < min_width || height < min_height) {
        logger().debug("Image too small: " + std::to_string(width) + "x" + std::to_string(height) + ", minimum: " +
                       std::to_string(min_width) + "x" + std::to_string(min_height));
        return false;
    }
    return true;
}

std::pair<long long, long long> ImagePlainSmallFilterParser::_calculate_image_dimensions(const Value& coordinates) {
    if (!coordinates.is_array() || coordinates.size() != 4)
        throw qavo::support::ValueError("coordinates must hold exactly four numbers");
    double c[4];
    for (int i = 0; i < 4; ++i) {
        if (!coordinates[i].is_number()) throw qavo::support::TypeError("coordinates must hold numbers");
        c[i] = coordinates[i].get<double>();
    }
    // Width comes from items 0 and 1 and height from items 2 and 3, taken as absolute values, so
    // their order does not matter: [10, 110, 20, 70] gives 100x50.
    double w = std::fabs(c[1] - c[0]), h = std::fabs(c[3] - c[2]);
    // An infinite or NaN side throws instead of being cast.
    if (!std::isfinite(w) || !std::isfinite(h))
        throw qavo::support::OverflowError("cannot convert float infinity to integer");
    // The cast truncates toward zero, so a width of 99.9 counts as 99.
    return {static_cast<long long>(w), static_cast<long long>(h)};
}

bool ImagePlainSmallFilterParser::_has_meaningful_content(const std::string& media_content) const {
    try {
        auto [bytes, mime] = qavo::platform::qavo_multimodal::get_media_binary(media_content, allow_private_addresses);
        loader::image::check_pixel_limit(bytes);
        auto gray = loader::image::gray_pixels(bytes);
        // An image with no pixels counts as having no content and is dropped.
        if (gray.empty()) return false;
        double mean = 0;
        for (auto v : gray) mean += v;
        mean /= double(gray.size());
        double var = 0;
        for (auto v : gray) var += (v - mean) * (v - mean);
        // The population standard deviation of the gray values is divided by 255: a uniform image
        // gives 0, and half 0 with half 255 gives 127.5 / 255 = 0.5.
        double ratio = std::sqrt(var / double(gray.size())) / 255.0;
        // The test is inclusive: a ratio equal to the threshold drops the image.
        if (ratio <= contrast_threshold) {
            logger().debug("Image has very low contrast: " + qavo::support::pyjson::float_repr(ratio));
            return false;
        }
        // Always true at this point, since the check above returned for every ratio that is not
        // greater.
        return ratio > contrast_threshold;
    } catch (const qavo::support::Interrupted&) {
        throw;
    } catch (const qavo_vodoziv::utils::MediaLimitError& e) {
        // A picture over the pixel limit is kept undecoded; the limit is said, never passed quietly.
        logger().warning(std::string("Image not analysed, assuming meaningful: ") + e.what());
        return true;
    } catch (const std::exception& e) {
        qavo::support::rethrow_if_out_of_memory();
        logger().debug(std::string("Failed to analyze image content, assuming meaningful: ") + e.what());
        // Any other analysis failure keeps the image.
        return true;
    }
}

}  // namespace qavo_vodoziv::parser::image
