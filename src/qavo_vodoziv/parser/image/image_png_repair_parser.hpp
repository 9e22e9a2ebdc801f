// PNG repair parser: base64 PNG media that cannot be identified lose their zTXt chunks.
#pragma once

#include <string>

#include "platform/qavo_core/logger.hpp"
#include "qavo_vodoziv/parser/base_parser.hpp"

namespace qavo_vodoziv::parser::image {

/// Replaces every base64 PNG image in the media lists that the image reader cannot identify by
/// the same PNG without its zTXt chunks; every other medium is left as it is.
class ImagePngRepairParser : public BaseParser {
public:
    ImagePngRepairParser() = default;
    Value parse(Value loaded_elements, const Kwargs& kwargs) override;
    using BaseParser::parse;
    std::string class_name() const override { return "ImagePngRepairParser"; }

    /// The content to store for one stored content (bare base64 or a data URL).
    virtual std::string _repair_image(const std::string& image_base64, const std::string& media_id) const;

protected:
    const qavo::platform::qavo_core::Logger& logger() const;

private:
    mutable qavo::platform::qavo_core::LoggerPtr logger_;
};

}  // namespace qavo_vodoziv::parser::image
