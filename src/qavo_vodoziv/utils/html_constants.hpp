// The fixed HTML vocabulary the HTML loaders and parsers share: tag names, metadata, node
// and item keys, table keys, error texts, tag structures and inline formatting templates.
#pragma once

#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "qavo_vodoziv/model/element.hpp"

namespace qavo_vodoziv::utils::html_constants {

/// Keys of web-content metadata; the first five name what the head's meta tags carry.
namespace MetaDataKeys {
inline const std::string CHARSET = "charset";
inline const std::string PROPERTY = "property";
inline const std::string CONTENT = "content";
inline const std::string NAME = "name";
inline const std::string HTTP_EQUIV = "http_equiv";
inline const std::string URL = "url";
inline const std::string TITLE = "title";
inline const std::string METADATA = "metadata";
inline const std::string SOURCE = "source";
inline const std::string SOURCE_TYPE = "source_type";
inline const std::string LOADED_DATETIME = "loaded_datetime";
}  // namespace MetaDataKeys

/// Keys of the node maps that describe page content.
namespace ContentDataKeys {
inline const std::string TAG = "tag";
inline const std::string CONTENT = "content";
inline const std::string SOURCE = "source";
inline const std::string TYPE = "type";
inline const std::string SRC = "src";
inline const std::string PLACEHOLDER = "placeholder";
inline const std::string TABLE = "table";
inline const std::string HREF = "href";
inline const std::string ALT = "alt";
inline const std::string CLASS = "class";
inline const std::string VALUE = "value";
}  // namespace ContentDataKeys

/// Keys of the item maps built while a page is walked, and of the metadata they write.
namespace ItemDataKeys {
inline const std::string ELEMENTS = "elements";
inline const std::string TEXT = "text";
inline const std::string STRUCTURE = "structure";
inline const std::string ELEMENT_ID = "element_id";
inline const std::string INDEX = "index";
inline const std::string LINK = "link";
inline const std::string FORMATS = "formats";
inline const std::string COMBINE_PREV = "combine_prev";
inline const std::string LIST_TYPE = "list_type";
inline const std::string IS_LIST_FIRST_ITEM = "is_list_first_item";
inline const std::string METADATA = "metadata";
inline const std::string URL = "url";
inline const std::string GROUP_ID = "group_id";
inline const std::string PARENT_ID = "parent_id";
inline const std::string LINE_BREAK = "line_break";
inline const std::string HTML_TAGS = "html_tags";
inline const std::string ROW_ITEM = "row_item";
inline const std::string COLSPAN = "colspan";
inline const std::string ROWSPAN = "rowspan";
}  // namespace ItemDataKeys

/// The tag names the system recognises.
namespace HTMLTags {
inline const std::string IMG = "img";
inline const std::string INPUT = "input";
inline const std::string SVG = "svg";
inline const std::string SOURCE = "source";
inline const std::string TABLE = "table";
inline const std::string A = "a";
inline const std::string VIDEO = "video";
inline const std::string AUDIO = "audio";
inline const std::string IFRAME = "iframe";
inline const std::string EMBED = "embed";
inline const std::string TEXT = "text";  ///< the name given to a text node
inline const std::string UL = "ul";
inline const std::string OL = "ol";
inline const std::string LI = "li";
inline const std::string P = "p";
inline const std::string BR = "br";
/// Heading tags by level; entry 0 names no tag.
inline const std::vector<std::optional<std::string>> H = {std::nullopt, "h1", "h2", "h3", "h4", "h5", "h6"};
inline const std::string HEADER = "header";
inline const std::string TITLE = "title";
inline const std::string FOOTER = "footer";
inline const std::vector<std::string> MEDIA_TAGS = {"img", "video", "svg", "audio", "iframe", "embed"};
inline const std::string TR = "tr";
inline const std::string TD = "td";
inline const std::string TH = "th";
inline const std::string TBODY = "tbody";
inline const std::string TFOOT = "tfoot";
inline const std::string THEAD = "thead";
inline const std::vector<std::string> IMAGE_TAGS = {"img", "svg"};
}  // namespace HTMLTags

/// Predefined error texts.
namespace ErrorMessage {
inline const std::string ERROR_FAILED_SAVE_JSON = "Failed to save to JSON";
inline const std::string ERROR_FAILED_SAVE_CSV = "Failed to save to CSV";
inline const std::string ERROR_FAILED_EXTRACT_DATA = "Failed to extract data";
inline const std::string ERROR_MISSING_KEY = "Missing key in dictionary";
inline const std::string ERROR_FAILED_TO_PROCESS_ITEM = "Failed to process item";
inline const std::string ERROR_FAILED_TO_OPEN_SPIDER = "Failed to open spider";
inline const std::string ERROR_UNKNOWN_SOURCE = "unknown source";
}  // namespace ErrorMessage

/// Keys of table maps and the three row types.
namespace TableConstants {
inline const std::string TABLE_META_KEY = "table_meta";
inline const std::string TABLE_CONTENT_KEY = "table_content";
inline const std::string TABLE_ROW_TYPE_KEY = "table_row_type";
inline const std::string MAX_CHAR_COUNT_PER_COLUMN = "max_char_count_per_column";
inline const std::string HEADER = "header";
inline const std::string BODY = "body";
inline const std::string FOOTER = "footer";
}  // namespace TableConstants

/// The structure of content by tag.
struct Structure {
    /// The element structure for a lower-case tag name, or nullopt when the tag has none.
    static std::optional<std::string> get_structure(const std::string& tag) {
        static const std::vector<std::pair<std::string, std::string>> kMap = {
            {"h1", model::HEADING[1]}, {"h2", model::HEADING[2]}, {"h3", model::HEADING[3]},
            {"h4", model::HEADING[4]}, {"h5", model::HEADING[5]}, {"h6", model::HEADING[6]},
            {"audio", model::AUDIO},   {"video", model::VIDEO},   {"footer", model::FOOTER},
            {"header", model::HEADER}, {"title", model::TITLE},   {"table", model::TABLE},
            {"img", model::IMAGE},     {"svg", model::IMAGE}};
        for (const auto& [t, s] : kMap)
            if (t == tag) return s;
        return std::nullopt;
    }
};

/// Markdown templates of the inline formatting tags, in their order; "{}" stands for the text.
inline const std::vector<std::pair<std::string, std::string>> FORMATTING_TAGS = {
    {"strong", "**{}**"}, {"cite", "*{}*"},    {"var", "*{}*"},    {"em", "*{}*"},     {"mark", "=={}=="},
    {"dfn", "*{}*"},      {"q", "\"{}\""},     {"b", "**{}**"},    {"code", "```{}```"}, {"kbd", "```{}```"},
    {"sub", "~{}~"},      {"sup", "^{}^"},     {"s", "~~{}~~"},    {"del", "~~{}~~"},  {"samp", "```{}```"},
    {"blockquote", "> {}"}};

/// The indentation unit of list items.
inline const std::string SPACING = "    ";

}  // namespace qavo_vodoziv::utils::html_constants
