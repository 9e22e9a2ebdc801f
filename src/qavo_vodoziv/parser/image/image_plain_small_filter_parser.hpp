// Small and plain image filter: drops image elements that show almost no contrast or whose box
// is smaller than a minimum.
#pragma once

#include <string>
#include <utility>

#include "qavo_vodoziv/model/element.hpp"
#include "qavo_vodoziv/parser/base_parser.hpp"

namespace qavo_vodoziv::parser::image {

/// Keeps every element that is not an image, and each image element whose first medium shows
/// contrast above the threshold (or cannot be analysed) and whose box is at least the minimum.
class ImagePlainSmallFilterParser : public BaseParser {
public:
    /// `allow_private_addresses`: media given as an address may be fetched from loopback,
    /// private and other non-public networks (off: such a fetch is refused, and the image is
    /// judged as one that cannot be analysed).
    static constexpr int kDefaultMinWidth = 4;
    static constexpr int kDefaultMinHeight = 4;
    static constexpr double kDefaultContrastThreshold = 0.05;
    static constexpr bool kDefaultAllowPrivateAddresses = false;
    ImagePlainSmallFilterParser(int min_width = kDefaultMinWidth, int min_height = kDefaultMinHeight,
                                double contrast_threshold = kDefaultContrastThreshold,
                                bool allow_private_addresses = kDefaultAllowPrivateAddresses);

    Value parse(Value loaded_elements, const Kwargs& kwargs) override;
    using BaseParser::parse;
    std::string class_name() const override { return "ImagePlainSmallFilterParser"; }

    int min_width;
    int min_height;
    double contrast_threshold;
    bool allow_private_addresses;

    virtual bool _should_keep_image_element(const model::Element& element) const;
    /// (width, height) from [c1, c2, c3, c4]: |c2 - c1| and |c4 - c3|, truncated. ValueError
    /// unless exactly four finite numbers.
    static std::pair<long long, long long> _calculate_image_dimensions(const Value& coordinates);
    virtual bool _has_meaningful_content(const std::string& media_content) const;
};

// Defined here with its parameters named apart from the members they set: a program compiled
// with -Wshadow sees no warning.
inline ImagePlainSmallFilterParser::ImagePlainSmallFilterParser(int width, int height, double threshold,
                                                                bool private_addresses)
    : min_width(width),
      min_height(height),
      contrast_threshold(threshold),
      allow_private_addresses(private_addresses) {}

}  // namespace qavo_vodoziv::parser::image
