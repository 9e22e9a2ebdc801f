// The converter router: legacy Office files that must be converted before loading
// (see converter_router.hpp).
#include "qavo_vodoziv/orx_router/converter_router.hpp"

#include <map>

#include "qavo_vodoziv/model/types.hpp"
#include "support/core/errors.hpp"
#include "support/text/text.hpp"

namespace qavo_vodoziv::orx_router {

namespace {
// Keys carry the leading dot and are lower case, matching what _get_extension returns. This lets
// "REPORT.DOC" find ".doc".
const std::map<std::string, std::string>& extension_to_converter_type() {
    static const std::map<std::string, std::string> table = {
        {".doc", model::ConverterType::DOC},
        {".xls", model::ConverterType::XLS},
        {".xlsb", model::ConverterType::XLSB},
    };
    return table;
}
}  // namespace

// Examples: "a/b.tar.gz" gives "gz", "dir.x/file" gives "", "..hidden" and ".bashrc" give "", and
// "file." gives "". The case is kept.
std::string component_extension(const std::string& source) {
    size_t sep = source.find_last_of("/\\");
    std::string name = sep == std::string::npos ? source : source.substr(sep + 1);
    size_t dot = name.rfind('.');
    if (dot == std::string::npos) return "";
    if (name.find_first_not_of('.') >= dot) return "";  // only dots before the last one
    return name.substr(dot + 1);
}

ConverterRouter::ConverterRouter()
    : logger(qavo::platform::qavo_core::LoggerManager().get_logger("ConverterRouter")) {}

// Unlike component_extension, the dot is kept and the text is lower-cased. For example,
// "C:\\x\\A.XLSB" gives ".xlsb".
std::string ConverterRouter::_get_extension(const std::string& source) {
    size_t sep = source.find_last_of("/\\");
    std::string name = sep == std::string::npos ? source : source.substr(sep + 1);
    size_t dot = name.rfind('.');
    if (dot == std::string::npos || name.find_first_not_of('.') >= dot) return "";
    return qavo::support::text::lower(name.substr(dot));
}

// The keywords are ignored, and only the string's text is examined.
Value ConverterRouter::route(const Value& source, const Kwargs&) {
    if (!source.is_string()) throw qavo::support::TypeError("source must be a string");
    const std::string& path = source.get_ref<const std::string&>();
    logger->debug("Routing source: " + path);
    auto it = extension_to_converter_type().find(_get_extension(path));
    // A missing or unlisted extension falls back to uncategorized, so route throws only for a
    // non-string source.
    const std::string& type = it == extension_to_converter_type().end() ? model::ConverterType::UNCATEGORIZED : it->second;
    logger->debug("Successfully routed source: " + path + " to converter type: " + type);
    Value answer = Value::object();
    answer[model::CONVERTER_TYPE_KEY] = type;
    return answer;
}

}  // namespace qavo_vodoziv::orx_router
