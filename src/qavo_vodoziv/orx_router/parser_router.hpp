// The parser router: which kind of parser fits a list of loaded elements.
#pragma once

#include <string>
#include <utility>
#include <vector>

#include "platform/qavo_core/logger.hpp"
#include "qavo_vodoziv/orx_router/base_orx_router.hpp"

namespace qavo_vodoziv::orx_router {

class ParserRouter : public BaseORXRouter {
public:
    ParserRouter();

    /// `source` is the path of a JSON elements file or the element maps themselves; answers
    /// {"parser_type": ...} from the first element's source type. Never raises for the content
    /// of `source`: every failure is logged and answered "uncategorized".
    Value route(const Value& source, const Kwargs& kwargs) override;
    using BaseORXRouter::route;

    std::string class_name() const override { return "ParserRouter"; }

    qavo::platform::qavo_core::LoggerPtr logger;
    /// Source type to parser type, in table order.
    std::vector<std::pair<std::string, std::string>> source_type_to_parser_type;
};

}  // namespace qavo_vodoziv::orx_router
