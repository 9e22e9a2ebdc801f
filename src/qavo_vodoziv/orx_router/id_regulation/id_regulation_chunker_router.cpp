// Whether an element list or a JSON elements file goes to the regulation chunker
// (see id_regulation_chunker_router.hpp).
#include "qavo_vodoziv/orx_router/id_regulation/id_regulation_chunker_router.hpp"

#include <fstream>
#include <sstream>

#include "qavo_vodoziv/model/element.hpp"
#include "qavo_vodoziv/model/types.hpp"
#include "qavo_vodoziv/orx_router/id_regulation/id_regulation_loader_router.hpp"
#include "support/core/errors.hpp"
#include "support/json/pyfmt.hpp"
#include "support/text/text.hpp"

namespace qavo_vodoziv::orx_router::id_regulation {

namespace {
// The brace initializer builds a one-entry object, CHUNKER_TYPE_KEY to type.
Value answer(const std::string& type) { return Value{{model::CHUNKER_TYPE_KEY, type}}; }
}  // namespace

IDRegulationChunkerRouter::IDRegulationChunkerRouter()
    : logger(qavo::platform::qavo_core::LoggerManager().get_logger("IDRegulationChunkerRouter")) {}

// Reading happens inside the first call to next, not before route_each. A missing file, invalid
// UTF-8, bad JSON or a wrong shape therefore throws within route_each's try and becomes an
// uncategorized answer.
Value IDRegulationChunkerRouter::route(const Value& source, const Kwargs&) {
    Value read;  // the list of a JSON elements file
    const Value* list = &source;
    // Declared in the enclosing frame so that list may keep pointing at it across later calls to
    // next.
    const Value empty = Value::array();
    size_t next_index = 0;
    return route_each([&](Value& item) {
        if (next_index == 0) {
            if (source.is_string()) {
                std::ifstream in(source.get<std::string>(), std::ios::binary);
                if (!in) throw qavo::support::FileNotFoundError("No such file or directory: '" + source.get<std::string>() + "'");
                std::stringstream buffer;
                buffer << in.rdbuf();
                std::string content = buffer.str();
                qavo::support::text::check_utf8(content);
                read = Value::parse(content);
                list = &read;
            }
            // An empty map or an empty JSON string is treated as an empty list, which yields no
            // elements and so an uncategorized answer.
            if ((list->is_object() && list->empty()) || (list->is_string() && list->get<std::string>().empty()))
                list = &empty;
            if (!list->is_array()) throw qavo::support::TypeError("elements must be a list of element maps");
        }
        // Each call hands out one element and advances next_index. The first call past the end
        // stops the loop.
        if (next_index >= list->size()) return false;
        item = (*list)[next_index++];
        return true;
    });
}

Value IDRegulationChunkerRouter::route_each(const std::function<bool(Value&)>& next) {
    // Each element is read as its record (so an invalid one fails the list) and let go.
    bool first = true, regulation = false;
    try {
        Value item;
        while (next(item)) {
            model::Element element = model::Element::from_dict(item);
            if (first) {
                Value id = element.metadata->get("regulation_id");
                regulation = id.is_string() && !id.get<std::string>().empty();
                first = false;
            }
            // A regulation whose identifier was not resolved is still a tagged regulation.
            if (!regulation) {
                Value tag = element.metadata->get("regulation_structure");
                regulation = tag.is_string() && !tag.get<std::string>().empty();
            }
        }
    } catch (const std::exception& e) {
        // Out-of-memory is rethrown, while every other failure is logged with its traceback and
        // answered as uncategorized.
        qavo::support::rethrow_if_out_of_memory();
        logger->log(qavo::platform::qavo_core::LogLevel::Warning,
                    qavo::support::pyfmt::format("Failed to load or parse: %s", {std::string(e.what())}),
                    failure_traceback(e));
        return answer(model::ChunkerType::UNCATEGORIZED);
    }
    // For example, [{regulation_id ""}, {regulation_structure "article"}] routes to the regulation
    // chunker, because the second element's tag is enough.
    return answer(regulation ? model::ChunkerType::ID_REGULATION_CHUNKER : model::ChunkerType::UNCATEGORIZED);
}

}  // namespace qavo_vodoziv::orx_router::id_regulation
