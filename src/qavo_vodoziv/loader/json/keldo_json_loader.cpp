// One saved answer of the Keldo search service for one page.
#include "qavo_vodoziv/loader/json/keldo_json_loader.hpp"

#include "qavo_vodoziv/loader/json/detail/service_records.hpp"
#include "qavo_vodoziv/loader/json/json_elements_loader.hpp"
#include "qavo_vodoziv/loader/loader_utils.hpp"
#include "support/core/errors.hpp"
#include "support/json/pyfmt.hpp"

namespace qavo_vodoziv::loader::json {

namespace support = qavo::support;

namespace {

using qavo::support::truthy;

}  // namespace

// The two switches decide which parts of the payload become elements. The logger is fetched once
// per loader.
KeldoJSONLoader::KeldoJSONLoader(bool include_json, bool include_markdown)
    : include_json(include_json), include_markdown(include_markdown),
      logger(qavo::platform::qavo_core::LoggerManager().get_logger("KeldoJSONLoader")) {}

// Kept virtual so a subclass can change every cell text of the table without touching the shared
// normalizer.
std::string KeldoJSONLoader::_normalize_value(const Value& value) const { return detail::normalize_value(value); }

model::Element KeldoJSONLoader::_build_table_element(const Value& json_data, const Value& base_metadata_dict) const {
    // A non-object "json" part fails the way Python's call to keys() on it would, with its type
    // name in the message.
    if (!json_data.is_object())
        throw support::AttributeError("'" + qavo::support::pyfmt::type_name(json_data) + "' object has no attribute 'keys'");
    std::vector<std::string> columns, values;
    // Columns keep the object's member order. Arrays and objects inside become one-line JSON in
    // their cell.
    for (const auto& [key, value] : json_data.items()) {
        columns.push_back(key);
        values.push_back(_normalize_value(value));
    }
    // Copied so raw_table goes only into this element and the base stays unchanged for the
    // Markdown element.
    Value md = base_metadata_dict;
    md["raw_table"] = detail::record_table(columns, values);
    return model::Element(detail::record_text(columns, values), model::TABLE, model::ElementMetadata::from_value(md));
}

Value KeldoJSONLoader::load(const std::string& source, Value, const Kwargs&) {
    validate_file_extension(source, {JSON}, "Keldo JSON Loader");
    logger->infof("Loading Keldo JSON from source: %s", {source});
    Value payload = detail::read_json_file(source);
    // Anything other than an object raises the AttributeError that Python's .get on it would.
    if (!payload.is_object())
        throw support::AttributeError("'" + qavo::support::pyfmt::type_name(payload) + "' object has no attribute 'get'");
    std::string recorded = source;
    // Only a truthy "source" replaces the path, so null, an empty string or false keeps the file
    // path. A truthy non-string is refused.
    if (auto it = payload.find("source"); it != payload.end() && truthy(*it)) {
        if (!it->is_string()) throw support::ValidationError("source: Input should be a valid string");
        recorded = it->get<std::string>();
    }
    // A path naming an existing file is cut to its base name, while a recorded URL stays whole.
    // The result is dumped to a Value so that keys can be set on it.
    Value base = create_base_element_metadata(recorded, model::KELDO).dump();
    // A fetch time replaces the load time, with its offset and fraction dropped; null keeps the
    // load time.
    if (auto it = payload.find("fetched_at"); it != payload.end() && !it->is_null()) {
        if (!it->is_string()) throw support::TypeError("fromisoformat: argument must be str");
        base["loaded_datetime"] = detail::iso_to_local_text(it->get<std::string>());
    }
    std::vector<model::Element> elements;
    // The order is fixed, table first and then text. A falsy part, such as an empty object or an
    // empty string, gives no element.
    if (include_json)
        if (auto it = payload.find("json"); it != payload.end() && truthy(*it)) elements.push_back(_build_table_element(*it, base));
    if (include_markdown)
        if (auto it = payload.find("markdown"); it != payload.end() && truthy(*it)) {
            if (!it->is_string()) throw support::ValidationError("text: Input should be a valid string");
            elements.emplace_back(it->get<std::string>(), model::UNCATEGORIZED_TEXT, model::ElementMetadata::from_value(base));
        }
    logger->infof("Loaded %d element(s) from source: %s", {static_cast<long long>(elements.size()), source});
    return model::Element::to_list_dict(elements);
}

}  // namespace qavo_vodoziv::loader::json
