// The parser router: which kind of parser fits a list of loaded elements (see parser_router.hpp).
#include "qavo_vodoziv/orx_router/parser_router.hpp"

#include <exception>

#include "qavo_vodoziv/model/element.hpp"
#include "qavo_vodoziv/model/element_metadata.hpp"
#include "qavo_vodoziv/model/types.hpp"
#include "support/json/pyjson.hpp"
#include "support/core/errors.hpp"

namespace qavo_vodoziv::orx_router {

namespace st = model;
namespace pt = model::ParserType;

// Kept as an ordered list of pairs and searched linearly in `route`, where the first pair with a
// matching source type wins.
ParserRouter::ParserRouter()
    : logger(qavo::platform::qavo_core::LoggerManager().get_logger("ParserRouter")),
      source_type_to_parser_type({
          {st::PDF, pt::PDF_PARSER},
          {st::DOCX, pt::DOCX_PARSER},
          {st::PPTX, pt::PPTX_PARSER},
          {st::XLSX, pt::XLSX_PARSER},
          {st::HTML, pt::HTML_PARSER},
          {st::CSV, pt::CSV_PARSER},
          {st::TXT, pt::TXT_PARSER},
          {st::AUDIO, pt::AUDIO_PARSER},
          {st::VIDEO, pt::VIDEO_PARSER},
          {st::IMAGE, pt::IMAGE_PARSER},
          {st::GOOGLE_DOCS, pt::GOOGLE_DOCS_PARSER},
      }) {}

Value ParserRouter::route(const Value& source, const Kwargs&) {
    auto answer = [](const std::string& type) {
        Value out = Value::object();
        out[model::PARSER_TYPE_KEY] = type;
        return out;
    };
    // `loaded` owns the parsed file, so that `data` can point either at it or at the caller's
    // value without copying.
    Value loaded;
    const Value* data = &source;
    // A string source is read as a file path. A file that fails to load or parse is logged as a
    // warning and answered "uncategorized".
    if (source.is_string()) {
        const std::string& path = source.get_ref<const std::string&>();
        try {
            loaded = qavo::support::pyjson::load_file(path);
        } catch (const std::exception& e) {
            qavo::support::rethrow_if_out_of_memory();
            logger->warning("Failed to load json from '" + path + "': " + e.what());
            return answer(pt::UNCATEGORIZED);
        }
        data = &loaded;
    }
    std::vector<model::Element> elements;
    // An empty object or string holds no items, as an empty list does.
    bool empty = (data->is_object() || data->is_array()) ? data->empty()
                 : data->is_string()                      ? data->get_ref<const std::string&>().empty()
                                                          : false;
    if (!empty) {
        try {
            if (!data->is_array()) throw qavo::support::TypeError("loaded elements must be a list of element maps");
            elements = model::Element::from_list_dict(*data);
        } catch (const std::exception& e) {
            qavo::support::rethrow_if_out_of_memory();
            logger->warning(std::string("Invalid loaded elements structure: ") + e.what());
            return answer(pt::UNCATEGORIZED);
        }
    }
    if (elements.empty()) {
        logger->warning("Loaded elements is empty.");
        return answer(pt::UNCATEGORIZED);
    }
    // Only the first element's source type decides the parser; the other elements are not compared
    // with it.
    const std::string source_type = elements.front().metadata->source_type;
    std::string type = pt::UNCATEGORIZED;
    // A source type missing from the table leaves the answer "uncategorized".
    for (const auto& [key, value] : source_type_to_parser_type) {
        if (key == source_type) {
            type = value;
            break;
        }
    }
    logger->debug("Routed source_type '" + source_type + "' to parser_type '" + type + "'");
    return answer(type);
}

}  // namespace qavo_vodoziv::orx_router
