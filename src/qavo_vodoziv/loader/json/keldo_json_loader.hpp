// One saved answer of the Keldo search service for one page: a table element from the
// structured data and a text element from the page's Markdown.
#pragma once

#include <string>

#include "platform/qavo_core/logger.hpp"
#include "qavo_vodoziv/loader/base_loader.hpp"
#include "qavo_vodoziv/model/element.hpp"

namespace qavo_vodoziv::loader::json {

class KeldoJSONLoader : public BaseLoader {
public:
    static constexpr bool kDefaultIncludeJson = true;
    static constexpr bool kDefaultIncludeMarkdown = true;
    explicit KeldoJSONLoader(bool include_json = kDefaultIncludeJson, bool include_markdown = kDefaultIncludeMarkdown);

    /// Zero, one or two elements: the "json" table first, then the "markdown" text.
    Value load(const std::string& source, Value loaded_elements, const Kwargs& kwargs) override;
    using BaseLoader::load;

    /// Steps of `load`, open to subclasses.
    virtual model::Element _build_table_element(const Value& json_data, const Value& base_metadata_dict) const;
    virtual std::string _normalize_value(const Value& value) const;

    std::string class_name() const override { return "KeldoJSONLoader"; }
    Value attributes() const override {
        return Value::object({{"include_json", include_json}, {"include_markdown", include_markdown}});
    }

    bool include_json;
    bool include_markdown;
    qavo::platform::qavo_core::LoggerPtr logger;
};

}  // namespace qavo_vodoziv::loader::json
