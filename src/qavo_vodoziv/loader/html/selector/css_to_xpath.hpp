// CSS selectors as XPath 1.0 expressions, as the selection library of the HTML loaders reads
// them: a selector matches at or below the node it is asked of, ":scope" is that node itself,
// and the pseudo-elements "::text" and "::attr(name)" select text nodes and attribute values.
#pragma once

#include <string>

namespace qavo_vodoziv::loader::html::selector {

/// The XPath expression of a group of CSS selectors (comma-separated). Element and attribute
/// names are read in lower case (HTML). Supported: type and universal selectors, "#id",
/// ".class", attribute tests ([a], =, ~=, |=, ^=, $=, *=, !=), the combinators (blank, ">",
/// "+", "~"), ":scope", ":not()", ":is()" (":matches()", ":where()"), ":has()", ":root",
/// ":empty", ":first-child", ":last-child", ":only-child", ":first-of-type", ":last-of-type",
/// ":only-of-type", ":nth-child()", ":nth-last-child()", ":nth-of-type()", ":nth-last-of-type()"
/// and, after the last compound, "::text" and "::attr(name)". ValueError for anything else.
std::string css_to_xpath(const std::string& css);

/// `text` as an XPath string literal (quoted, or a concat() of quoted parts when it holds both
/// quote characters).
std::string xpath_literal(const std::string& text);

}  // namespace qavo_vodoziv::loader::html::selector
