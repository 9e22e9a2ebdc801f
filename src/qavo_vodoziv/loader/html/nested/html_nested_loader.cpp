// The nested HTML loader.
#include "qavo_vodoziv/loader/html/nested/html_nested_loader.hpp"

#include <memory>

#include "qavo_vodoziv/loader/html/exception/html_load_exception.hpp"
#include "qavo_vodoziv/loader/html/html_page.hpp"
#include "qavo_vodoziv/loader/html/nested/html_nested_base_handler.hpp"
#include "qavo_vodoziv/loader/html/utils/html_utils.hpp"
#include "qavo_vodoziv/utils/html_constants.hpp"
#include "support/core/errors.hpp"

namespace qavo_vodoziv::loader::html::nested {

namespace ContentDataKeys = qavo_vodoziv::utils::html_constants::ContentDataKeys;
namespace MetaDataKeys = qavo_vodoziv::utils::html_constants::MetaDataKeys;

// The static conversion below is handed to HTMLBaseLoader's constructor as this loader's load
// function.
HTMLNestedLoader::HTMLNestedLoader() : HTMLBaseLoader(&HTMLNestedLoader::_load_from_html_string_to_nested) {}

Value HTMLNestedLoader::_load_from_html_string_to_nested(const std::string& url, const std::string& html_content,
                                                         const utils::RemovedComponents* removed_components,
                                                         const Value* element_metadata, const HtmlLimits& limits) {
    try {
        // The raw markup is checked against `limits` before the page is parsed.
        check_attributes(html_content, url, limits);
        HtmlPage page(url, html_content);
        // The defaults live for the whole try block, so the pointer swapped in below stays valid
        // while get_element_content walks the body.
        const utils::RemovedComponents defaults;
        if (!removed_components) removed_components = &defaults;
        Value head = utils::extract_html_head(page, element_metadata).dump();
        Value body = get_element_content(page.doc(), page.body(), removed_components, limits, url);
        // get_element_content answers a list of at most one node, the body's element node. Its
        // "content" holds the nodes under the body. Each check here turns a missing level into an
        // IndexError, which the handler below wraps.
        if (body.empty() || !body[0].is_object() || !body[0].contains(ContentDataKeys::CONTENT))
            throw qavo::support::IndexError("the page body yields no node");
        Value content = std::move(body[0][ContentDataKeys::CONTENT]);
        if (!content.is_array() || content.empty()) throw qavo::support::IndexError("the page body yields no node");
        // The head metadata goes onto the first node under the body, not onto the body node, which
        // is dropped.
        content[0][MetaDataKeys::METADATA] = std::move(head);
        return content;
    } catch (const LimitError&) {
        throw;
    } catch (const std::bad_alloc&) {
        throw;
    } catch (const std::exception& e) {
        throw exception::HtmlLoadException(std::string("Failed to get info from response: ") + e.what(),
                                           std::current_exception());
    }
}

}  // namespace qavo_vodoziv::loader::html::nested
