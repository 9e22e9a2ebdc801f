// Media list walking shared by the image parsers.
#include "qavo_vodoziv/parser/image/detail/media_walk.hpp"

#include "platform/qavo_core/schema.hpp"
#include "qavo_vodoziv/model/element.hpp"
#include "support/core/errors.hpp"

namespace qavo_vodoziv::parser::image::detail {

using qavo::support::Value;
namespace core = qavo::platform::qavo_core;

Value rewrite_base64_images(const Value& loaded_elements, const core::Logger& logger,
                            const std::function<std::string(const std::string&, const std::string&)>& rewrite) {
    // Metadata is read and written on `model::Element` objects, and `to_list_dict` at the end
    // gives back the map form.
    auto elements = model::Element::from_list_dict(loaded_elements);
    for (size_t e = 0; e < elements.size(); ++e) {
        auto& md = *elements[e].metadata;
        // A missing "media" becomes an empty list, and that list is written back into the metadata
        // at the end of the loop.
        Value media = md.has("media") ? md.get("media") : Value::array();
        // A "media" that is not a list skips the whole element, so its metadata is not written
        // back.
        if (!media.is_array()) {
            logger.warning("Skipping media of element " + std::to_string(e) + " (source=" + md.source +
                           "): \"media\" is not a list");
            continue;
        }
        for (size_t i = 0; i < media.size(); ++i) {
            Value& entry = media[i];
            // The entry is named by its position until a string "media_id" is found, and then by
            // that quoted id.
            std::string name = "entry " + std::to_string(i) + " of element " + std::to_string(e);
            try {
                if (!entry.is_object()) throw qavo::support::TypeError("a media entry must be a mapping");
                // Entries that are not base64 images are passed over without a warning.
                if (entry.value("media_type", Value()) != Value(core::MediaType::IMAGE) ||
                    entry.value("media_content_type", Value()) != Value(core::MediaContentType::BASE64))
                    continue;
                auto id = entry.find("media_id");
                // The name is chosen before the key checks, so the warnings below can name the
                // entry by its id when the id is a string.
                if (id != entry.end() && id->is_string()) name = "'" + id->get<std::string>() + "'";
                if (id == entry.end()) throw qavo::support::KeyError("media_id");
                auto content = entry.find("media_content");
                if (content == entry.end()) throw qavo::support::KeyError("media_content");
                if (!content->is_string()) throw qavo::support::TypeError("media_content must be a string");
                // A non-string id goes to `rewrite` as its dumped text; for example, a number 7
                // becomes "7".
                std::string media_id = id->is_string() ? id->get<std::string>() : id->dump();
                entry["media_content"] = rewrite(content->get<std::string>(), media_id);
            } catch (const qavo::support::KeyError& err) {
                logger.warning("Skipping media " + name + " (source=" + md.source + "): missing key '" + err.message() + "'");
            } catch (const std::exception& err) {
                qavo::support::rethrow_if_out_of_memory();
                logger.warning("Skipping media " + name + " (source=" + md.source + "): " + err.what());
            }
        }
        // The edited local list replaces the old one, and an element that had no media now gets an
        // empty list.
        md.set("media", std::move(media));
    }
    return model::Element::to_list_dict(elements);
}

}  // namespace qavo_vodoziv::parser::image::detail
