// Whether an element list or a JSON elements file goes to the regulation chunker
// (see id_regulation_chunker_router.hpp).
#include "qavo_vodoziv/orx_router/id_regulation/id_regulation_chunker_router.hpp"

#include <fstream>
#include <sstream>

#include "qavo_vodoziv/model/element.hpp"
#include "qavo_vodoziv/model/types.hpp"
#include "qavo_vodoziv/orx_router/id_regulation/id_regulation_loader_router.hpp"
#include "support/errors.hpp"
#include "support/pyfmt.hpp"
#include "support/text.hpp"

namespace qavo_vodoziv::orx_router::id_regulation {

namespace {
Value answer(const std::string& type) { return Value{{model::CHUNKER_TYPE_KEY, type}}; }
}  // namespace

IDRegulationChunkerRouter::IDRegulationChunkerRouter()
    : logger(qavo::platform::qavo_core::LoggerManager().get_logger("IDRegulationChunkerRouter")) {}

Value IDRegulationChunkerRouter::route(const Value& source, const Kwargs&) {
    std::vector<model::Element> elements;
    try {
        Value list = source;
        if (source.is_string()) {
            std::ifstream in(source.get<std::string>(), std::ios::binary);
            if (!in) throw qavo::support::FileNotFoundError("No such file or directory: '" + source.get<std::string>() + "'");
            std::stringstream buffer;
            buffer << in.rdbuf();
            std::string content = buffer.str();
            qavo::support::text::check_utf8(content);
            list = Value::parse(content);
        }
        if ((list.is_object() && list.empty()) || (list.is_string() && list.get<std::string>().empty()))
            list = Value::array();
        if (!list.is_array()) throw qavo::support::TypeError("elements must be a list of element maps");
        elements = model::Element::from_list_dict(list);
    } catch (const std::exception& e) {
        qavo::support::rethrow_if_out_of_memory();
        logger->log(qavo::platform::qavo_core::LogLevel::Warning,
                    qavo::support::pyfmt::format("Failed to load or parse: %s", {std::string(e.what())}),
                    failure_traceback(e));
        return answer(model::ChunkerType::UNCATEGORIZED);
    }
    if (elements.empty()) return answer(model::ChunkerType::UNCATEGORIZED);
    Value id = elements.front().metadata->get("regulation_id");
    if (id.is_string() && !id.get<std::string>().empty()) return answer(model::ChunkerType::ID_REGULATION_CHUNKER);
    // A regulation whose identifier was not resolved is still a tagged regulation.
    for (const auto& e : elements) {
        Value tag = e.metadata->get("regulation_structure");
        if (tag.is_string() && !tag.get<std::string>().empty())
            return answer(model::ChunkerType::ID_REGULATION_CHUNKER);
    }
    return answer(model::ChunkerType::UNCATEGORIZED);
}

}  // namespace qavo_vodoziv::orx_router::id_regulation
