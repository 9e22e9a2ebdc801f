// HTML to Markdown: a walk over libxml2's tree that renders blocks and inline runs.
//
// While rendering, a few control characters stand for what the final pass puts back, so that
// the white-space folding of blocks never touches them: kIndent (a space of list or quote
// indentation), kQuote (">"), kBreak (a hard line break's two spaces), kKeep (a space of
// preformatted text) and kEmpty (an empty line of preformatted text).

#include "qavo_vodoziv/downloader/html/markdown/html_to_markdown.hpp"

#include <libxml/HTMLparser.h>
#include <libxml/tree.h>

#include <algorithm>
#include <initializer_list>
#include <memory>
#include <vector>

#include "support/libxml2/libxml2_owners.hpp"

namespace qavo_vodoziv::downloader::html::markdown {
namespace {

// Converts an HTML string to Markdown text. convert_to_markdown parses it with libxml2 in recovery
// mode, and Renderer walks the tree depth first, returning one string per node. Block elements
// come back wrapped in blank lines, inline ones are concatenated into their parent, and nested
// constructs are tidied and prefixed as they return upward. A final pass tidies the whole, turns
// placeholders back into spaces and markers, and trims line ends while keeping hard breaks. It
// also leaves at most one blank line in a row. Renderer keeps only a reference to the options,
// which must outlive it.
constexpr char kBreak = '\x01';
constexpr char kIndent = '\x02';
constexpr char kQuote = '\x03';
constexpr char kKeep = '\x04';
constexpr char kEmpty = '\x05';

std::string name_of(const xmlNode* n) { return n && n->name ? reinterpret_cast<const char*>(n->name) : ""; }

// Callers treat an empty result as an absent attribute, so href="" counts as no link and src="" as
// no image.
std::string attr(const xmlNode* n, const char* name) {
    return qavo::support::libxml2::take_text(xmlGetProp(n, reinterpret_cast<const xmlChar*>(name)));
}

// Only ASCII white space counts; other bytes, including those of a UTF-8 non-breaking space, are
// kept as text.
bool is_space(char c) { return c == ' ' || c == '\t' || c == '\n' || c == '\r' || c == '\f'; }

/// Folds runs of white space into one blank.
std::string fold(std::string_view text) {
    // A run at either end becomes one blank rather than nothing, e.g. "  a \n b " gives " a b ".
    // tidy and wrap later decide whether such edge blanks survive.
    std::string out;
    bool space = false;
    for (char c : text) {
        if (is_space(c)) {
            space = true;
            continue;
        }
        if (space) out.push_back(' ');
        space = false;
        out.push_back(c);
    }
    if (space) out.push_back(' ');
    return out;
}

// Only text nodes and alt text pass through here; hrefs, titles and code text are written without
// escapes.
std::string escape(std::string_view text) {
    std::string out;
    for (char c : text) {
        if (c == '\\' || c == '*' || c == '_' || c == '`' || c == '[' || c == ']') out.push_back('\\');
        out.push_back(c);
    }
    return out;
}

/// Blanks next to line breaks removed, and at both ends.
std::string tidy(const std::string& text) {
    // Each run of blanks collapses to one, and newlines are capped at two in a row. A blank just
    // before a kBreak is dropped, so a hard break never gets three spaces. E.g. "a \n\n\n b" gives
    // "a\n\nb".
    std::string out;
    for (size_t i = 0; i < text.size(); ++i) {
        char c = text[i];
        if (c == ' ' || c == '\t') {
            size_t j = i;
            while (j < text.size() && (text[j] == ' ' || text[j] == '\t')) ++j;
            bool at_edge = out.empty() || out.back() == '\n' || j == text.size() || text[j] == '\n' || text[j] == kBreak;
            if (!at_edge) out.push_back(' ');
            i = j - 1;
            continue;
        }
        if (c == '\n' && out.size() >= 2 && out[out.size() - 1] == '\n' && out[out.size() - 2] == '\n') continue;
        out.push_back(c);
    }
    size_t a = out.find_first_not_of('\n');
    if (a == std::string::npos) return {};
    size_t b = out.find_last_not_of('\n');
    return out.substr(a, b - a + 1);
}

/// Each line of `text` after `first` (first line) or `rest` (later non-empty lines).
std::string prefix_lines(const std::string& text, const std::string& first, const std::string& rest,
                         const std::string& empty_rest) {
    // The loop runs while start <= size, so a trailing newline yields one more, empty line
    // (prefixed with empty_rest), and empty text yields just first.
    std::string out;
    size_t start = 0;
    bool first_line = true;
    while (start <= text.size()) {
        size_t end = text.find('\n', start);
        std::string line = text.substr(start, end == std::string::npos ? std::string::npos : end - start);
        out += first_line ? first : (line.empty() ? empty_rest : rest);
        out += line;
        first_line = false;
        if (end == std::string::npos) break;
        out.push_back('\n');
        start = end + 1;
    }
    return out;
}

// Empty or all-blank content gives nothing, so empty paragraphs and divs add no blank lines.
std::string block(const std::string& content) {
    std::string t = tidy(content);
    return t.empty() ? std::string() : "\n\n" + t + "\n\n";
}

// Renders one node into Markdown. Elements with a Markdown form get that form, and unknown or
// inline ones such as span pass their children's output through unchanged.
class Renderer {
public:
    explicit Renderer(const MarkdownOptions& options) : options_(options) {}

    std::string children(const xmlNode* node) {
        std::string out;
        for (const xmlNode* c = node->children; c != nullptr; c = c->next) out += render(c);
        return out;
    }

    std::string render(const xmlNode* node) {
        if (node->type == XML_TEXT_NODE || node->type == XML_CDATA_SECTION_NODE) {
            std::string_view text = node->content ? reinterpret_cast<const char*>(node->content) : "";
            return escape(fold(text));
        }
        if (node->type != XML_ELEMENT_NODE) return {};
        const std::string tag = name_of(node);
        // The text of these elements is not part of the readable page, so the whole subtree,
        // children included, is skipped.
        static const std::vector<std::string> dropped = {"head",   "script", "style", "noscript", "template", "iframe",
                                                         "object", "embed",  "svg",   "canvas",   "title"};
        if (std::find(dropped.begin(), dropped.end(), tag) != dropped.end()) return {};
        if (tag.size() == 2 && tag[0] == 'h' && tag[1] >= '1' && tag[1] <= '6') return heading(node, tag[1] - '0');
        // kBreak stands for the two trailing spaces of a hard break; the newline after it ends the
        // line.
        if (tag == "br") return std::string(1, kBreak) + "\n";
        if (tag == "hr") return "\n\n---\n\n";
        if (tag == "strong" || tag == "b") return wrap(children(node), "**");
        if (tag == "em" || tag == "i") return wrap(children(node), "*");
        if (tag == "del" || tag == "s" || tag == "strike") return wrap(children(node), "~~");
        if (tag == "code" || tag == "kbd" || tag == "samp") return code_span(node);
        if (tag == "pre") return pre(node);
        if (tag == "a") return link(node);
        if (tag == "img") return image(node);
        if (tag == "ul" || tag == "ol") return list(node, tag == "ol");
        if (tag == "blockquote") {
            // The inner text is tidied first, so its blank lines become a lone ">". Nested quotes,
            // whose lines already start with kQuote, gain a second marker: "> > text".
            std::string inner = tidy(children(node));
            if (inner.empty()) return {};
            std::string q = {kQuote, kIndent};
            return "\n\n" + prefix_lines(inner, q, q, std::string(1, kQuote)) + "\n\n";
        }
        if (tag == "table") return table(node);
        if (tag == "dt") return "\n\n" + tidy(children(node)) + "\n";
        // A definition gets ": " on its first line and two spaces on later ones; empty later lines
        // get no prefix.
        if (tag == "dd") return prefix_lines(tidy(children(node)), ":" + std::string(1, kIndent),
                                             std::string(2, kIndent), "") + "\n";
        // li and tr are listed for items and rows met outside a list or table; inside them, list
        // and collect_rows read these elements directly.
        static const std::vector<std::string> blocks = {"p",      "div",    "section", "article", "main",
                                                        "header", "footer", "nav",     "aside",   "figure",
                                                        "address", "form",  "dl",      "body",    "html",
                                                        "figcaption", "li", "tr", "fieldset", "details", "summary"};
        if (std::find(blocks.begin(), blocks.end(), tag) != blocks.end()) return block(children(node));
        return children(node);
    }

private:
    // E.g. " bold " with "**" gives " **bold** ". An inner that is all blanks is returned
    // unchanged, so no empty markers appear.
    static std::string wrap(const std::string& inner, const std::string& mark) {
        // Blanks stay outside the marks, or the marks would not count.
        size_t a = inner.find_first_not_of(' ');
        if (a == std::string::npos) return inner;
        size_t b = inner.find_last_not_of(' ');
        return inner.substr(0, a) + mark + inner.substr(a, b - a + 1) + mark + inner.substr(b + 1);
    }

    // Line breaks become spaces because a heading must stay on one line. The underlined style
    // covers only levels 1 and 2, with a rule as long as the text's byte count and at least three
    // characters, so "Hi" at level 1 gets "===". Deeper levels use "#" marks.
    std::string heading(const xmlNode* node, int level) {
        std::string text = tidy(children(node));
        for (char& c : text)
            if (c == '\n' || c == kBreak) c = ' ';
        if (text.empty()) return {};
        if (options_.heading_style == HeadingStyle::Underlined && level <= 2) {
            size_t width = std::max<size_t>(3, text.size());
            return "\n\n" + text + "\n" + std::string(width, level == 1 ? '=' : '-') + "\n\n";
        }
        return "\n\n" + std::string(static_cast<size_t>(level), '#') + " " + text + "\n\n";
    }

    // Returns all descendant text, neither folded nor escaped, because code and preformatted text
    // must stay literal.
    static std::string raw_text(const xmlNode* node) {
        return qavo::support::libxml2::take_text(xmlNodeGetContent(node));
    }

    // The fence is one backtick longer than the longest backtick run in the text, e.g. "a``b" gets
    // ``` fences. A space pads the inside when the text begins or ends with a backtick, so the
    // fence is not read as longer.
    static std::string code_span(const xmlNode* node) {
        std::string text = fold(raw_text(node));
        if (text.empty()) return {};
        size_t longest = 0, run = 0;
        for (char c : text) {
            run = c == '`' ? run + 1 : 0;
            longest = std::max(longest, run);
        }
        std::string fence(longest + 1, '`');
        bool pad = text.front() == '`' || text.back() == '`';
        return fence + (pad ? " " : "") + text + (pad ? " " : "") + fence;
    }

    // Looks at the pre itself, then at its first child only. E.g. <pre><code class="x
    // language-cpp"> gives "cpp"; nine is the length of "language-".
    static std::string language_of(const xmlNode* node) {
        for (const xmlNode* n : std::initializer_list<const xmlNode*>{node, node->children}) {
            if (n == nullptr || n->type != XML_ELEMENT_NODE) continue;
            std::string cls = attr(n, "class");
            size_t at = cls.find("language-");
            if (at != std::string::npos) {
                size_t end = cls.find(' ', at);
                return cls.substr(at + 9, end == std::string::npos ? std::string::npos : end - at - 9);
            }
        }
        return {};
    }

    // One leading newline is dropped (HTML ignores the one right after <pre>), and so are trailing
    // newlines. Spaces become kKeep, each tab becomes four kKeep whatever its column, and empty
    // lines become kEmpty, so no tidy pass or trim can touch them. The fence is at least three
    // backticks and longer than any backtick run inside.
    static std::string pre(const xmlNode* node) {
        std::string text = raw_text(node);
        if (!text.empty() && text.front() == '\n') text.erase(0, 1);
        while (!text.empty() && text.back() == '\n') text.pop_back();
        size_t longest = 0, run = 0;
        for (char c : text) {
            run = c == '`' ? run + 1 : 0;
            longest = std::max(longest, run);
        }
        std::string fence(std::max<size_t>(3, longest + 1), '`');
        std::string kept;
        size_t line_start = 0;
        for (size_t i = 0; i <= text.size(); ++i) {
            if (i == text.size() || text[i] == '\n') {
                if (i == line_start) kept.push_back(kEmpty);
                if (i < text.size()) kept.push_back('\n');
                line_start = i + 1;
                continue;
            }
            char c = text[i];
            kept.push_back(c == ' ' ? kKeep : c == '\t' ? kKeep : c);
            if (c == '\t') kept.append(3, kKeep);
        }
        return "\n\n" + fence + language_of(node) + "\n" + kept + "\n" + fence + "\n\n";
    }

    // Link text is flattened to one line, and without an href only the text remains. In the
    // target, spaces become %20 and parentheses are backslash-escaped so they cannot end the link
    // early.
    std::string link(const xmlNode* node) {
        std::string text = tidy(children(node));
        for (char& c : text)
            if (c == '\n') c = ' ';
        std::string href = attr(node, "href");
        if (href.empty()) return text;
        std::string title = attr(node, "title");
        std::string target;
        for (char c : href) {
            if (c == ' ') target += "%20";
            else if (c == '(' || c == ')') target += std::string("\\") + c;
            else target.push_back(c);
        }
        return "[" + text + "](" + target + (title.empty() ? "" : " \"" + title + "\"") + ")";
    }

    static std::string image(const xmlNode* node) {
        std::string src = attr(node, "src");
        if (src.empty()) return {};
        std::string title = attr(node, "title");
        return "![" + escape(fold(attr(node, "alt"))) + "](" + src + (title.empty() ? "" : " \"" + title + "\"") + ")";
    }

    // Only direct children are checked, and ul and ol are not in the set, so an item holding just
    // text and a nested list stays tight.
    static bool has_block_child(const xmlNode* node) {
        static const std::vector<std::string> blocks = {"p", "div", "pre", "blockquote", "table", "h1", "h2",
                                                        "h3", "h4", "h5", "h6", "hr", "dl", "section", "article"};
        for (const xmlNode* c = node->children; c != nullptr; c = c->next)
            if (c->type == XML_ELEMENT_NODE && std::find(blocks.begin(), blocks.end(), name_of(c)) != blocks.end())
                return true;
        return false;
    }

    // A start attribute is used only when it is all digits and fewer than nine of them, which
    // keeps stol within range; e.g. start="3" numbers the items 3., 4., and so on. Text directly
    // inside the list is skipped. Element children that are not li are rendered as they are and
    // numbered like items.
    std::string list(const xmlNode* node, bool ordered) {
        long number = 1;
        if (ordered) {
            std::string start = attr(node, "start");
            if (!start.empty() && start.find_first_not_of("0123456789") == std::string::npos && start.size() < 9)
                number = std::stol(start);
        }
        std::string out = "\n\n";
        for (const xmlNode* c = node->children; c != nullptr; c = c->next) {
            if (c->type != XML_ELEMENT_NODE) continue;
            std::string item_text = tidy(name_of(c) == "li" ? children(c) : render(c));
            // An item of text and nested lists stays tight; one with paragraphs or other blocks
            // keeps its blank lines.
            if (!has_block_child(c)) {
                // Drops the blank lines inside the item so it stays part of a tight list.
                std::string tight;
                for (char ch : item_text)
                    if (!(ch == '\n' && !tight.empty() && tight.back() == '\n')) tight.push_back(ch);
                item_text = std::move(tight);
            }
            std::string marker = ordered ? std::to_string(number++) + "." : std::string(1, options_.bullet);
            // Later lines are indented by the marker's width plus one, e.g. four spaces for "10.",
            // so continued and nested content lines up under the item's text.
            std::string indent(marker.size() + 1, kIndent);
            out += prefix_lines(item_text, marker + kIndent, indent, "") + "\n";
        }
        return out + "\n";
    }

    // A cell must stay on one row, so line breaks become single spaces and each "|" is escaped so
    // it cannot split the cell.
    std::string cell(const xmlNode* node) {
        std::string text = tidy(children(node));
        std::string out;
        for (char c : text) {
            if (c == '\n' || c == kBreak) {
                if (!out.empty() && out.back() != ' ') out.push_back(' ');
                continue;
            }
            if (c == '|') out += "\\|";
            else out.push_back(c);
        }
        while (!out.empty() && out.back() == ' ') out.pop_back();
        return out;
    }

    // Rows come from direct tr children and from thead, tbody and tfoot, in document order. td and
    // th are treated alike, and a tr with no cells still adds an empty row.
    void collect_rows(const xmlNode* node, std::vector<std::vector<std::string>>& rows) {
        for (const xmlNode* c = node->children; c != nullptr; c = c->next) {
            if (c->type != XML_ELEMENT_NODE) continue;
            std::string tag = name_of(c);
            if (tag == "tr") {
                std::vector<std::string> row;
                for (const xmlNode* d = c->children; d != nullptr; d = d->next)
                    if (d->type == XML_ELEMENT_NODE && (name_of(d) == "td" || name_of(d) == "th")) row.push_back(cell(d));
                rows.push_back(std::move(row));
            } else if (tag == "thead" || tag == "tbody" || tag == "tfoot") {
                collect_rows(c, rows);
            }
        }
    }

    // The first collected row always becomes the header, whether or not it has th cells. Short
    // rows are padded to the widest, so rows of two and three cells both print three columns. A
    // table with no cells at all renders nothing.
    std::string table(const xmlNode* node) {
        std::vector<std::vector<std::string>> rows;
        collect_rows(node, rows);
        size_t width = 0;
        for (const auto& r : rows) width = std::max(width, r.size());
        if (width == 0) return {};
        auto line = [&](const std::vector<std::string>& r) {
            std::string out = "|";
            for (size_t i = 0; i < width; ++i) out += " " + (i < r.size() ? r[i] : std::string()) + " |";
            return out;
        };
        std::string out = "\n\n" + line(rows[0]) + "\n|";
        for (size_t i = 0; i < width; ++i) out += " --- |";
        for (size_t r = 1; r < rows.size(); ++r) {
            out += '\n';
            out += line(rows[r]);
        }
        return out + "\n\n";
    }

    const MarkdownOptions& options_;
};

}  // namespace

// libxml2 is told the input is UTF-8, to recover from broken markup, to report nothing and to
// fetch nothing from the network.
std::string convert_to_markdown(std::string_view html, const MarkdownOptions& options) {
    if (html.empty()) return {};
    qavo::support::libxml2::DocPtr doc(htmlReadMemory(html.data(), static_cast<int>(html.size()), nullptr, "UTF-8",
                                                         HTML_PARSE_RECOVER | HTML_PARSE_NOERROR | HTML_PARSE_NOWARNING |
                                                             HTML_PARSE_NONET));
    if (!doc) return {};
    Renderer renderer(options);
    std::string rendered;
    for (const xmlNode* n = doc->children; n != nullptr; n = n->next) rendered += renderer.render(n);
    // tidy runs while indentation and quote markers are still placeholders, so its blank removal
    // cannot strip them.
    rendered = tidy(rendered);
    // Put back what the place-holders stand for, drop blanks at line ends, fold blank lines.
    std::string out;
    for (char c : rendered) {
        if (c == kIndent) out.push_back(' ');
        else if (c == kQuote) out.push_back('>');
        else if (c == kBreak) out += "  ";
        else out.push_back(c);
    }
    std::string lines;
    size_t start = 0;
    int blank_run = 0;
    while (start <= out.size()) {
        size_t end = out.find('\n', start);
        std::string line = out.substr(start, end == std::string::npos ? std::string::npos : end - start);
        // A line keeps two trailing spaces only if it ended in at least two, is not all blanks and
        // is not the last line; every other trailing blank is trimmed. So "text  " stays a hard
        // break and "text " becomes "text".
        bool hard_break = line.size() >= 2 && line.compare(line.size() - 2, 2, "  ") == 0 &&
                          line.find_first_not_of(' ') != std::string::npos && end != std::string::npos;
        while (!line.empty() && line.back() == ' ') line.pop_back();
        if (hard_break) line += "  ";
        // A run of empty lines keeps only its first line, so the output never has two blank lines
        // together.
        if (line.empty()) {
            if (++blank_run <= 1) lines += "\n";
        } else {
            blank_run = 0;
            lines += line + "\n";
        }
        if (end == std::string::npos) break;
        start = end + 1;
    }
    std::string result;
    // kKeep and kEmpty are restored last, after trimming and blank-line folding, so the trailing
    // spaces and empty lines of preformatted text survive.
    for (char c : lines) {
        if (c == kKeep) result.push_back(' ');
        else if (c != kEmpty) result.push_back(c);
    }
    size_t a = result.find_first_not_of('\n');
    if (a == std::string::npos) return {};
    size_t b = result.find_last_not_of('\n');
    return result.substr(a, b - a + 1);
}

}  // namespace qavo_vodoziv::downloader::html::markdown
