// Saved answers of the Brasko crawl service's data query.
#include "qavo_vodoziv/loader/json/brasko_json_loader.hpp"

#include "qavo_vodoziv/loader/json/detail/service_records.hpp"
#include "qavo_vodoziv/loader/json/json_elements_loader.hpp"
#include "qavo_vodoziv/loader/loader_utils.hpp"
#include "support/core/errors.hpp"
#include "support/json/pyfmt.hpp"

namespace qavo_vodoziv::loader::json {

namespace support = qavo::support;

BraskoJSONLoader::BraskoJSONLoader()
    : logger(qavo::platform::qavo_core::LoggerManager().get_logger("BraskoJSONLoader")) {}

// Kept as a virtual step so subclasses can change how cells become text; the default is the shared
// normalisation.
std::string BraskoJSONLoader::_normalize_value(const Value& value) const { return detail::normalize_value(value); }

// A null or absent schema means the columns are discovered from the rows. Otherwise it must be a
// non-empty array of non-empty strings, kept in the given order; repeated names are allowed and
// get the same value in each place.
std::vector<std::string> BraskoJSONLoader::_resolve_columns(const std::vector<const Value*>& rows, const Value* schema) const {
    if (!schema || schema->is_null()) return detail::discover_columns(rows);
    if (!schema->is_array() || schema->empty())
        throw support::ValueError("Invalid schema: must be a non-empty list of strings");
    std::vector<std::string> columns;
    for (const auto& name : *schema) {
        if (!name.is_string() || name.get<std::string>().empty())
            throw support::ValueError("Invalid schema: all keys must be non-empty strings");
        columns.push_back(name.get<std::string>());
    }
    return columns;
}

Value BraskoJSONLoader::load(const std::string& source, Value, const Kwargs& kwargs) {
    validate_file_extension(source, {JSON}, "Brasko JSON Loader");
    logger->infof("Loading Brasko JSON from source: %s", {source});
    Value payload = detail::read_json_file(source);
    if (!payload.is_object())
        throw support::TypeError("The Brasko JSON file '" + source + "' must hold an object, not " + support::pyfmt::type_name(payload));
    std::vector<const Value*> rows;
    // A missing "data" gives no rows. An array keeps only its object items and silently drops the
    // rest. An object or a string also gives no rows, without error, while any other type raises
    // the TypeError that iterating it would.
    if (auto data = payload.find("data"); data != payload.end()) {
        if (data->is_array()) {
            for (const auto& row : *data)
                if (row.is_object()) rows.push_back(&row);
        } else if (!data->is_object() && !data->is_string()) {
            throw support::TypeError("'" + support::pyfmt::type_name(*data) + "' object is not iterable");
        }
    }
    // This returns before the schema is looked at, so an invalid schema goes unreported when there
    // are no rows.
    if (rows.empty()) {
        logger->infof("No valid rows found in source: %s", {source});
        return Value::array();
    }
    const auto columns = _resolve_columns(rows, kwargs.find("schema"));
    const std::string recorded = kwargs.get_or<std::string>("original_source", "");
    // The base metadata is built and dumped once; `record_elements` copies it for each record.
    const Value base = create_base_element_metadata(recorded.empty() ? source : recorded, model::BRASKO).dump();
    Value out = detail::record_elements(
        rows, columns, base, kwargs, source, [this](const Value& v) { return _normalize_value(v); },
        [](const Value& row, Value& metadata) {
            auto url = row.find("source_url");
            metadata["source_url"] = url == row.end() ? Value() : *url;
        });
    logger->infof("Loaded %d elements from source: %s", {static_cast<long long>(out.size()), source});
    return out;
}

}  // namespace qavo_vodoziv::loader::json
