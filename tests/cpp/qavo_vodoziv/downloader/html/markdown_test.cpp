// The HTML-to-Markdown rendering of the supported subset.

#include "qavo_vodoziv/downloader/html/markdown/html_to_markdown.hpp"

#include <gtest/gtest.h>

namespace qavo_vodoziv::downloader::html::markdown {
namespace {

TEST(HtmlToMarkdown, RendersTheSupportedSubset) {
    // The cases cover several rules. Head, script and style are dropped, whitespace collapses, and
    // Markdown characters are escaped. Inline code holding a backtick gets a longer fence.
    // Numbered lists count on from start, and multi-paragraph list items are indented. In tables,
    // pipes are escaped, short rows are padded and br becomes a space. Blank input gives an empty
    // string.
    const std::vector<std::pair<std::string, std::string>> cases = {
        {"<html><head><title>T</title><style>p{}</style></head><body><h1>Title</h1><p>One   two\nthree</p>"
         "<script>x()</script><h3>Sub</h3></body></html>",
         "# Title\n\nOne two three\n\n### Sub"},
        {"<p>a <b>bold</b>, <em> it </em> and <code>x`y</code></p>", "a **bold**, *it* and ``x`y``"},
        {"<p>line<br>next</p><hr><p>5 * 3_</p>", "line  \nnext\n\n---\n\n5 \\* 3\\_"},
        {"<p><a href=\"/a b\" title=\"t\">link</a> <a>plain</a> <img src=\"i.png\" alt=\"pic\"></p>",
         "[link](/a%20b \"t\") plain ![pic](i.png)"},
        {"<ul><li>one</li><li>two<ul><li>inner</li></ul></li></ul><ol start=\"3\"><li>c</li><li>d</li></ol>",
         "- one\n- two\n  - inner\n\n3. c\n4. d"},
        {"<ul><li><p>para one</p><p>para two</p></li><li>next</li></ul>", "- para one\n\n  para two\n- next"},
        {"<blockquote><p>quoted</p><p>more</p></blockquote>", "> quoted\n>\n> more"},
        {"<pre><code class=\"language-py\">def f():\n    return 1\n\n\nx = 2</code></pre>",
         "```py\ndef f():\n    return 1\n\n\nx = 2\n```"},
        {"<table><thead><tr><th>A</th><th>B</th></tr></thead><tbody><tr><td>1|2</td></tr>"
         "<tr><td>x<br>y</td><td>z</td></tr></tbody></table>",
         "| A | B |\n| --- | --- |\n| 1\\|2 | |\n| x y | z |"},
        {"<dl><dt>Term</dt><dd>Meaning</dd></dl>", "Term\n: Meaning"},
        {"", ""},
        {"<html><body>   </body></html>", ""},
    };
    for (const auto& [html, expected] : cases) EXPECT_EQ(convert_to_markdown(html), expected) << html;
    MarkdownOptions underlined;
    underlined.heading_style = HeadingStyle::Underlined;
    // The underlined style applies only to levels 1 and 2; level 3 keeps the # form.
    EXPECT_EQ(convert_to_markdown("<h1>Big</h1><h2>Sm</h2><h3>x</h3>", underlined), "Big\n===\n\nSm\n---\n\n### x");
}

}  // namespace
}  // namespace qavo_vodoziv::downloader::html::markdown
