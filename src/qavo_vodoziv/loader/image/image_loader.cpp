// Image loader.
#include "qavo_vodoziv/loader/image/image_loader.hpp"

#include "qavo_vodoziv/loader/image/magic_mime.hpp"
#include "qavo_vodoziv/loader/loader_utils.hpp"
#include "qavo_vodoziv/utils/image_utils.hpp"
#include "qavo_vodoziv/utils/media_limits.hpp"
#include "support/core/errors.hpp"
#include "support/ids/ids.hpp"
#include "support/system/fs.hpp"

namespace qavo_vodoziv::loader::image {

namespace core = qavo::platform::qavo_core;

// The whole byte string is base64-encoded into one media record whose id also forms the element
// text, as "[" + id + "]". The metadata is rebuilt from `base`'s source, source type and loaded
// time, plus each of its extra keys, before "media" is set. An extra key already named "media" is
// therefore replaced by the one-item array holding the dumped record.
model::Element make_image_element(const std::string& image_bytes, const model::ElementMetadata& base) {
    core::Media media = core::Media::create_at(core::MediaType::IMAGE, qavo::support::ids::base64_encode(image_bytes),
                                               core::MediaContentType::BASE64, "image file");
    model::ElementMetadata md(base.source, base.source_type, base.loaded_datetime);
    for (const auto& [k, v] : base.extra().items()) md.set(k, v);
    md.set("media", Value::array({media.dump()}));
    return model::Element("[" + media.media_id + "]", model::IMAGE, std::move(md));
}

// The logger is fetched on the first call and kept in the mutable member, so const methods can
// log. It is named by `class_name()`, so a subclass that overrides that name logs under its own.
const core::Logger& ImageLoader::logger() const {
    if (!logger_) logger_ = core::LoggerManager().get_logger(class_name());
    return *logger_;
}

bool ImageLoader::is_image_file(const std::string& source) const {
    try {
        std::string mime = mime_type_of_file(source);
        logger().info("MIME type of " + source + ": " + mime);
        // `rfind` from position 0 is a prefix test: "image/png" passes, while
        // "application/octet-stream" or a bare "image" does not.
        return mime.rfind("image/", 0) == 0;
    } catch (const std::exception& e) {
        // Out-of-memory is passed on before the catch-all turns every other detection failure into
        // a plain false.
        qavo::support::rethrow_if_out_of_memory();
        logger().error(std::string("Error checking if file is a valid image file: ") + e.what());
        return false;
    }
}

Value ImageLoader::load(const std::string& source, Value, const Kwargs& kwargs) {
    if (!qavo::support::fs::exists(source)) {
        logger().error("File " + source + " does not exist.");
        throw qavo::support::FileNotFoundError("File " + source + " does not exist.");
    }
    if (!is_image_file(source)) {
        logger().error("File " + source + " is not a valid image file.");
        throw qavo::support::ValueError("File is not a valid image file.");
    }
    logger().info("Loading image file: " + source);
    // `original_source` changes only the source recorded in the metadata; the bytes are still read
    // from `source`.
    std::string recorded = kwargs.get_or<std::string>("original_source", "");
    model::ElementMetadata base = create_base_element_metadata(recorded.empty() ? source : recorded, model::IMAGE);
    std::string bytes = qavo::support::fs::read_file(source);
    const auto limits = qavo_vodoziv::utils::MediaLimits::from_kwargs(kwargs);

    std::vector<model::Element> elements;
    try {
        // The declared size is checked before any pixel is decoded.
        check_pixel_limit(bytes, limits.max_pixels);
        // The pixel limit is checked on the raw bytes first, then again by the probe on the
        // prepared bytes, which are what every later step uses.
        std::string prepared = qavo_vodoziv::utils::prepare_image_bytes_for_pil(bytes);
        PictureInfo info = probe_picture(prepared, limits.max_pixels);
        // The frame count is the probed one, so for example `max_frames` 100 refuses a 101-frame
        // GIF before any frame is decoded or encoded.
        if (info.frames > limits.max_frames)
            qavo_vodoziv::utils::throw_media_limit(source, "the image has " + std::to_string(info.frames) + " frames",
                                                   "max_frames", limits.max_frames);
        // PNG and JPEG skip the full decode here. Other formats are decoded whole, so damaged
        // pixel data raises OSError before any element is built, and the catch below reports it
        // with the file name.
        if (info.format != "PNG" && info.format != "JPEG") decode_picture(prepared);
        if (info.frames > 1) {
            logger().info("Image is a multi-page image.");
            elements = _load_multipage_image(prepared, info, base);
        } else {
            logger().info("Image is a single-page image.");
            elements = _load_single_page_image(prepared, base);
        }
    } catch (const qavo_vodoziv::utils::UnidentifiedImageError&) {
        // Any failure to identify the format is rethrown with the file's path in the message.
        throw qavo_vodoziv::utils::UnidentifiedImageError("cannot identify image file '" + source + "'");
    } catch (const qavo::support::OSError& e) {
        // A truncated or damaged picture is refused as a whole, naming the file.
        throw qavo::support::OSError("Cannot load '" + source + "': " + e.message());
    } catch (const std::bad_alloc&) {
        // An allocation failure anywhere in the checking, decoding or encoding becomes a media
        // memory error naming the file.
        throw qavo_vodoziv::utils::MediaMemoryError("Cannot load '" + source + "': out of memory decoding the image");
    }
    logger().info("Successfully loaded image with total " + std::to_string(elements.size()) + " elements.");
    return model::Element::to_list_dict(elements);
}

std::vector<model::Element> ImageLoader::_load_multipage_image(const std::string& image_bytes, const PictureInfo& info,
                                                               const model::ElementMetadata& element_metadata) const {
    std::vector<model::Element> out;
    // This is only a capacity hint; the element count is whatever `encode_frames` returns.
    out.reserve(static_cast<size_t>(info.frames));
    // Each frame, encoded alone, becomes its own element, and every one carries a copy of the same
    // base metadata.
    for (const auto& frame : encode_frames(image_bytes, info)) out.push_back(make_image_element(frame, element_metadata));
    return out;
}

std::vector<model::Element> ImageLoader::_load_single_page_image(const std::string& image_bytes,
                                                                 const model::ElementMetadata& element_metadata) const {
    return {make_image_element(image_bytes, element_metadata)};
}

}  // namespace qavo_vodoziv::loader::image
