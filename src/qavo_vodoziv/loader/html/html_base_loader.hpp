// The base of the HTML loaders: resolves a source (a saved page file, an HTML file or HTML
// text) into page text, page address and source metadata, and hands them to the concrete
// loader's load-from-string operation.
#pragma once

#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <tuple>

#include "qavo_vodoziv/loader/base_loader.hpp"
#include "qavo_vodoziv/loader/html/html_limits.hpp"
#include "qavo_vodoziv/loader/html/utils/removed_components.hpp"

namespace qavo_vodoziv::loader::html {

inline const std::string DEFAULT_SOURCE_URL = "result";
inline const std::string JSON_EXTENSION = ".json";

/// (page address, page text, removed components or none, element metadata or none, the
/// page's limits) to element maps.
using LoadFromHtmlString = std::function<Value(const std::string& url, const std::string& html_content,
                                               const utils::RemovedComponents* removed_components,
                                               const Value* element_metadata, const HtmlLimits& limits)>;

/// What `load` hands to the load-from-string step: the page text and address, the removed
/// components, the element metadata (given, else the source's own) and the page's limits.
struct PageSource {
    std::string html;
    std::string address;
    std::optional<Value> source_metadata;
    const Value* given_metadata = nullptr;  ///< the caller's, when given and not empty
    std::shared_ptr<utils::RemovedComponents> removed;
    HtmlLimits limits;

    const Value* element_metadata() const {
        return given_metadata ? given_metadata : source_metadata ? &*source_metadata : nullptr;
    }
};

class HTMLBaseLoader : public BaseLoader {
public:
    static constexpr int URL_INDEX = 0;
    static constexpr int CONTENT_INDEX = 1;

    explicit HTMLBaseLoader(LoadFromHtmlString load_from_html_string);

    /// ValueError "The provided source does not appear to be HTML." when the resolved text is
    /// not HTML. Reads "removed_components" (a handle), "element_metadata" (a map) and the
    /// page's limits (HtmlLimits) from `kwargs`.
    Value load(const std::string& source, Value loaded_elements, const Kwargs& kwargs) override;
    using BaseLoader::load;
    /// The steps of `load` before the page is read: the source resolved, checked to be HTML
    /// (the same ValueError) and the arguments taken from `kwargs`, which must outlive the answer.
    PageSource page_source(const std::string& source, const Kwargs& kwargs) const;

    /// (page text, page address, source metadata or none). A directory or missing path is
    /// taken as the page text itself.
    static std::tuple<std::string, std::string, std::optional<Value>> _read_source(const std::string& source);
    /// The step `load` takes its source through: `_read_source` unless a subclass reads otherwise.
    virtual std::tuple<std::string, std::string, std::optional<Value>> read_source(const std::string& source) const {
        return _read_source(source);
    }

    std::string class_name() const override { return "HTMLBaseLoader"; }

    LoadFromHtmlString _load_from_html_string;
};

}  // namespace qavo_vodoziv::loader::html
