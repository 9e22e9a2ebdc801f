// Saved answers of the Brasko crawl service's scrape endpoints: one table element per
// object of the answer's "content", carrying the file's element metadata.
#pragma once

#include <string>
#include <vector>

#include "platform/qavo_core/logger.hpp"
#include "qavo_vodoziv/loader/base_loader.hpp"

namespace qavo_vodoziv::loader::json {

inline const std::string BRASKO_SCRAPE_RESULT_KEY = "brasko_scrape_result";

class BraskoScrapeJSONLoader : public BaseLoader {
public:
    BraskoScrapeJSONLoader();

    /// ValueError "Invalid Brasko Scrape JSON: ..." for each layout fault.
    Value load(const std::string& source, Value loaded_elements, const Kwargs& kwargs) override;
    using BaseLoader::load;

    /// `schema` as given (its string entries), or every member name in first-seen order.
    /// Steps of `load`, open to subclasses (`schema` null when not given).
    virtual std::vector<std::string> _resolve_columns(const std::vector<const Value*>& rows, const Value* schema) const;
    virtual std::string _normalize_value(const Value& value) const;

    std::string class_name() const override { return "BraskoScrapeJSONLoader"; }

    qavo::platform::qavo_core::LoggerPtr logger;
};

}  // namespace qavo_vodoziv::loader::json
