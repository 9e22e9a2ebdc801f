// Saved answers of the Brasko crawl service's data query: one table element per record.
#pragma once

#include <string>
#include <vector>

#include "platform/qavo_core/logger.hpp"
#include "qavo_vodoziv/loader/base_loader.hpp"

namespace qavo_vodoziv::loader::json {

class BraskoJSONLoader : public BaseLoader {
public:
    BraskoJSONLoader();

    /// One "table" element per object in "data"; `schema` picks and orders the columns,
    /// `original_source` names the source to record.
    Value load(const std::string& source, Value loaded_elements, const Kwargs& kwargs) override;
    using BaseLoader::load;

    /// The columns: every member name in first-seen order, or the `schema` list (ValueError
    /// when it is not a non-empty list of non-empty strings).
    /// Steps of `load`, open to subclasses (`schema` null when not given).
    virtual std::vector<std::string> _resolve_columns(const std::vector<const Value*>& rows, const Value* schema) const;
    virtual std::string _normalize_value(const Value& value) const;

    std::string class_name() const override { return "BraskoJSONLoader"; }

    qavo::platform::qavo_core::LoggerPtr logger;
};

}  // namespace qavo_vodoziv::loader::json
