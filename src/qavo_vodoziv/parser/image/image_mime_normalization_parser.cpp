// MIME normalisation parser.
#include "qavo_vodoziv/parser/image/image_mime_normalization_parser.hpp"

#include <chrono>

#include "qavo_vodoziv/loader/image/image_codec.hpp"
#include "qavo_vodoziv/loader/image/magic_mime.hpp"
#include "qavo_vodoziv/parser/image/detail/media_walk.hpp"
#include "qavo_vodoziv/utils/image_utils.hpp"
#include "support/core/errors.hpp"
#include "support/ids/ids.hpp"
#include "support/system/fs.hpp"
#include "support/system/process.hpp"

namespace qavo_vodoziv::parser::image {

// Both targets are named in the constructor's error text, so that text has to change with this
// set.
const std::set<std::string> SUPPORTED_TARGET_MIME_TYPES = {"image/png", "image/jpeg"};

namespace {
// Types for which Inkscape is tried after PIL fails, including the generic byte-stream type given
// to bytes whose type cannot be told.
const std::set<std::string> kEmfCandidateTypes = {"image/emf", "image/x-emf", "application/octet-stream"};
}

ImageMIMENormalizationParser::ImageMIMENormalizationParser(const std::string& target,
                                                           const std::optional<std::vector<std::string>>& supported) {
    // The constructor throws before any member is set.
    if (!SUPPORTED_TARGET_MIME_TYPES.count(target))
        throw qavo::support::ValueError("target_mime_type '" + target +
                                        "' is not supported. Supported target MIME types are: {'image/png', 'image/jpeg'}");
    target_mime_type = target;
    // Only "image/jpeg" reaches the "JPEG" branch, because the check above allows nothing else.
    target_format = target == "image/png" ? "PNG" : "JPEG";
    if (supported) supported_mime_types.insert(supported->begin(), supported->end());
    // The target is always accepted, so an image already in the target type is returned as it
    // came; the defaults give the set {"image/png"}.
    supported_mime_types.insert(target_mime_type);
}

const qavo::platform::qavo_core::Logger& ImageMIMENormalizationParser::logger() const {
    // Made on first use and kept in the mutable `logger_`, so const methods can log.
    if (!logger_) logger_ = qavo::platform::qavo_core::LoggerManager().get_logger(class_name());
    return *logger_;
}

Value ImageMIMENormalizationParser::parse(Value loaded_elements, const Kwargs&) {
    // The lambda goes through the virtual `_normalize_image`, so a subclass's override takes
    // effect.
    return detail::rewrite_base64_images(loaded_elements, logger(), [this](const std::string& content, const std::string& id) {
        return _normalize_image(content, id);
    });
}

std::string ImageMIMENormalizationParser::_decode_base64(const std::string& image_base64) {
    // Text up to the first comma is dropped, as in "data:image/png;base64,…"; with no comma the
    // whole string is decoded.
    auto comma = image_base64.find(',');
    return qavo::support::ids::base64_decode(comma == std::string::npos ? image_base64 : image_base64.substr(comma + 1));
}

std::string ImageMIMENormalizationParser::_normalize_image(const std::string& image_base64, const std::string& media_id) const {
    std::string decoded = _decode_base64(image_base64);
    // The type comes from the decoded bytes, not from any declared type or prefix.
    std::string mime = loader::image::mime_type_of_buffer(decoded);
    logger().debug("Image with id " + media_id + " has mime type " + mime);
    // Only this path returns the input string as it came; every other path returns a fresh
    // encoding with no prefix.
    if (supported_mime_types.count(mime)) return image_base64;
    std::string result = _safely_convert_image_with_pil(decoded);
    // Success is judged by the bytes changing, because both converters return their input on
    // failure; Inkscape is tried only when PIL failed on an EMF candidate type.
    if (kEmfCandidateTypes.count(mime) && result == decoded) {
        result = _safely_convert_emf_image_to_png_with_inkscape(decoded);
        // Inkscape gives PNG, so a JPEG target sends its output through PIL again; if that second
        // step fails, the PNG bytes are kept.
        if (target_format != "PNG" && result != decoded) result = _safely_convert_image_with_pil(result);
    }
    // Even after a failure, the original bytes are encoded again, so any data prefix is lost.
    if (result == decoded) logger().warning("Failed to normalize image with id " + media_id);
    return qavo::support::ids::base64_encode(result);
}

std::string ImageMIMENormalizationParser::_safely_convert_image_with_pil(const std::string& image_data) const {
    try {
        logger().debug("Trying to convert image to " + target_format + " using PIL");
        // The pixel limit is checked before decoding; its exception falls into the catch below, so
        // an image that is too large keeps its bytes.
        loader::image::check_pixel_limit(image_data);
        return loader::image::convert_picture(image_data, target_format);
    } catch (const std::exception& e) {
        qavo::support::rethrow_if_out_of_memory();
        logger().info("Failed to convert image to " + target_format + " using PIL: " + e.what());
        return image_data;
    }
}

std::string ImageMIMENormalizationParser::_safely_convert_emf_image_to_png_with_inkscape(const std::string& emf_bytes) const {
    // Declared outside the try so the catch can remove the folder.
    std::string dir;
    try {
        logger().debug("Trying to convert EMF to PNG using Inkscape");
        dir = qavo::support::fs::make_temp_dir("qavo-emf");
        std::string input = qavo::support::fs::join(dir, "input.emf");
        std::string output = qavo::support::fs::join(dir, "output.png");
        qavo::support::fs::atomic_write(input, emf_bytes);
        qavo::support::process::RunOptions options;
        // A run past the limit is reported through `timed_out`, which is checked before the exit
        // code.
        options.timeout = std::chrono::seconds(INKSCAPE_TIMEOUT_SEC);
        // Inkscape keeps its settings under the home folder: give it one of its own.
        options.environment = {{"HOME", dir}, {"XDG_CONFIG_HOME", dir}, {"XDG_CACHE_HOME", dir}};
        auto run = qavo::support::process::run({"inkscape", input, "--export-type=png", "--export-filename", output}, options);
        if (run.timed_out)
            throw qavo::support::TimeoutError("Inkscape ran longer than " + std::to_string(INKSCAPE_TIMEOUT_SEC) + " seconds");
        if (run.exit_code != 0)
            throw qavo::support::RuntimeError("Inkscape exited with status " + std::to_string(run.exit_code));
        if (!qavo::support::fs::is_regular_file(output)) throw qavo::support::FileNotFoundError("Inkscape wrote no output file");
        std::string png = qavo::support::fs::read_file(output);
        // An empty or damaged output must not replace the image.
        if (png.rfind(qavo_vodoziv::utils::PNG_SIGNATURE, 0) != 0) throw qavo::support::ValueError("Inkscape output is not a PNG");
        // A file with a PNG signature that does not decode throws here and counts as a failure.
        qavo_vodoziv::utils::open_and_load_image(png);
        // The folder is removed before the return, so success also leaves nothing behind.
        qavo::support::fs::remove_all(dir);
        return png;
    } catch (const std::exception& e) {
        // An empty `dir` means the temporary folder was never made, so there is nothing to remove.
        if (!dir.empty()) {
            try {
                // A failed removal is swallowed so the first error is still logged and the input
                // bytes are returned.
                qavo::support::fs::remove_all(dir);
            } catch (...) {
            qavo::support::rethrow_if_out_of_memory();
            }
        }
        logger().info(std::string("Failed to convert EMF to PNG using Inkscape: ") + e.what());
        return emf_bytes;
    }
}

}  // namespace qavo_vodoziv::parser::image
