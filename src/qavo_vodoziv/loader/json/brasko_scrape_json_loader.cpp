// Saved answers of the Brasko crawl service's scrape endpoints.
#include "qavo_vodoziv/loader/json/brasko_scrape_json_loader.hpp"

#include "qavo_vodoziv/loader/json/detail/service_records.hpp"
#include "qavo_vodoziv/loader/json/json_elements_loader.hpp"
#include "qavo_vodoziv/loader/loader_utils.hpp"
#include "qavo_vodoziv/model/element_metadata.hpp"
#include "support/core/errors.hpp"

namespace qavo_vodoziv::loader::json {

namespace support = qavo::support;

BraskoScrapeJSONLoader::BraskoScrapeJSONLoader()
    : logger(qavo::platform::qavo_core::LoggerManager().get_logger("BraskoScrapeJSONLoader")) {}

// The default is the shared normalisation, kept virtual so subclasses can replace it.
std::string BraskoScrapeJSONLoader::_normalize_value(const Value& value) const { return detail::normalize_value(value); }

// Unlike the data-query loader, no entry is refused here. Non-string array entries become their
// JSON text (5 becomes "5"), a string schema "ab" gives columns "a" and "b", and any other type
// raises TypeError.
std::vector<std::string> BraskoScrapeJSONLoader::_resolve_columns(const std::vector<const Value*>& rows, const Value* schema) const {
    if (!schema || schema->is_null()) return detail::discover_columns(rows);
    std::vector<std::string> columns;
    if (schema->is_array()) {
        for (const auto& name : *schema) columns.push_back(name.is_string() ? name.get<std::string>() : name.dump());
    } else if (schema->is_string()) {
        // A string names its characters, as iterating it would.
        for (char c : schema->get<std::string>()) columns.emplace_back(1, c);
    } else {
        throw support::TypeError("schema must be a list of column names");
    }
    return columns;
}

Value BraskoScrapeJSONLoader::load(const std::string& source, Value, const Kwargs& kwargs) {
    validate_file_extension(source, {JSON}, "Brasko Scrape JSON Loader");
    logger->infof("Loading Brasko Scrape JSON from source: %s", {source});
    Value payload = detail::read_json_file(source);
    // The layout is checked from the outside in: the file must be an object, then hold
    // "element_metadata", the result object, and a non-empty "content" list. The first fault found
    // is the one reported.
    if (!payload.is_object())
        throw support::ValueError("Invalid Brasko Scrape JSON: the file '" + source + "' must hold an object");
    auto md = payload.find("element_metadata");
    if (md == payload.end() || !md->is_object())
        throw support::ValueError("Invalid Brasko Scrape JSON: element_metadata must be a dict");
    auto result = payload.find(BRASKO_SCRAPE_RESULT_KEY);
    if (result == payload.end() || !result->is_object())
        throw support::ValueError("Invalid Brasko Scrape JSON: brasko_scrape_result must be a dict");
    auto content = result->find("content");
    if (content == result->end() || !content->is_array() || content->empty())
        throw support::ValueError("Invalid Brasko Scrape JSON: content must be a non-empty list");
    std::vector<const Value*> rows;
    for (const auto& row : *content) {
        // One non-object item fails the whole file, whereas the data-query loader silently skips
        // such items.
        if (!row.is_object()) throw support::ValueError("Invalid Brasko Scrape JSON: every content item must be a dict");
        rows.push_back(&row);
    }
    // "raw_table" is refused because each record's metadata has its own "raw_table" set by
    // `record_elements`.
    if (md->contains("raw_table"))
        throw support::TypeError("ElementMetadata() got multiple values for keyword argument 'raw_table'");
    // Columns are resolved only after the whole layout has been validated.
    const auto columns = _resolve_columns(rows, kwargs.find("schema"));
    // Validates the three mandatory fields once; every element carries the same metadata.
    const Value base = model::ElementMetadata::from_value(*md).dump();
    // No per-row callback is passed, so each element's metadata is the file's metadata plus its
    // own "raw_table".
    Value out = detail::record_elements(rows, columns, base, kwargs, source,
                                        [this](const Value& v) { return _normalize_value(v); });
    logger->infof("Loaded %d elements from source: %s", {static_cast<long long>(out.size()), source});
    return out;
}

}  // namespace qavo_vodoziv::loader::json
