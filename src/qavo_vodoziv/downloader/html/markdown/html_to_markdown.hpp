// A Markdown rendering of an HTML page, of our own over libxml2's HTML parser.
//
// Supported subset (everything else keeps its text and loses its markup):
//   h1-h6            ATX headings ("# Title") or, with HeadingStyle::Underlined, "===" / "---"
//                    under h1 and h2
//   p, div, section, article, main, header, footer, nav, aside, figure, address, form
//                    paragraphs separated by one blank line
//   br               a hard line break ("  " and a line break)
//   hr               "---"
//   strong, b        **text**          em, i    *text*          del, s, strike   ~~text~~
//   code, kbd, samp  `text` (a longer fence when the text holds backticks)
//   pre              a fenced code block, its text kept as it stands (language from a
//                    "language-x" class of the pre or its code element)
//   a                [text](href "title"); a link without href gives its text only
//   img              ![alt](src "title")
//   ul, ol, li       "- " / "1. " items (an ol's start attribute is kept), nested lists
//                    indented under their item
//   blockquote       "> " before every line
//   table            a pipe table: the first row (thead or not) is the header, cells padded
//                    to full rows, "|" in cells escaped, line breaks in cells made blanks
//   dl, dt, dd       the term on its own line, each definition after ": "
// Left out entirely: head, script, style, noscript, template, iframe, object, embed, svg,
// canvas, and comments. Text has its white space folded as a browser shows it, and the
// characters that would start inline Markdown markup ("\", "*", "_", "`", "[", "]") are
// escaped with a backslash.
#pragma once

#include <string>
#include <string_view>

namespace qavo_vodoziv::downloader::html::markdown {

enum class HeadingStyle { ATX, Underlined };

struct MarkdownOptions {
    HeadingStyle heading_style = HeadingStyle::ATX;
    /// The list item marker of unordered lists ("-", "*" or "+").
    char bullet = '-';
};

/// The Markdown text of an HTML document or fragment (UTF-8), without leading or trailing
/// blank lines; "" for a page without text.
std::string convert_to_markdown(std::string_view html, const MarkdownOptions& options = {});

}  // namespace qavo_vodoziv::downloader::html::markdown
