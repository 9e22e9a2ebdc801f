// Reading a DOCX package: sections, block items, paragraph texts (plain and with inline
// markers), paragraph style names, table cells, headers, footers, notes and images.
#pragma once

#include <cstdint>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <unordered_map>
#include <vector>

#include "qavo_vodoziv/loader/ooxml/office_common.hpp"
#include "qavo_vodoziv/loader/ooxml/package.hpp"

namespace qavo_vodoziv::loader::docx {

/// One section of the body: its top-level paragraphs and tables, in document order.
struct DocxSection {
    xmlNode* sect_pr = nullptr;  ///< may be null for a body without any section properties
    std::vector<xmlNode*> blocks;
};

/// Spans wider than this many grid columns are read as this wide, as browsers clamp
/// colspan (Word itself writes at most 63 columns).
inline constexpr long kMaxGridSpan = 1000;
/// Default bound on the table cells one document may list (every grid column a cell spans
/// counts), so that a small file of wide spans cannot take the machine's memory.
inline constexpr std::uint64_t kDefaultMaxTableCells = 2'000'000;

/// The paragraph strings of one table cell, as the marked reading gives them.
using CellParagraphs = std::vector<std::string>;

class DocxReader {
public:
    /// Opens and parses the main document, styles, and (lazily) headers, footers and notes.
    explicit DocxReader(const std::string& path, std::uint64_t max_table_cells = kDefaultMaxTableCells);

    /// Counts `n` more table cells against the document's limit; ValueError naming the file
    /// and the limit past it.
    void count_table_cells(std::uint64_t n) const;

    ooxml::Package& package() { return *pkg_; }

    /// Body sections in document order (a paragraph carrying section properties ends its section).
    std::vector<DocxSection> sections() const;

    /// The paragraph's text as runs give it: text, tabs "\t", line breaks "\n", hyphens;
    /// runs inside hyperlinks included, page and column breaks give nothing.
    std::string plain_text(const xmlNode* p) const;
    /// The paragraph style's display name ("heading 1" shown as "Heading 1"); the default
    /// paragraph style when the paragraph names none or an unknown one; nullopt without any.
    std::optional<std::string> style_name(const xmlNode* p) const;
    /// Style display name for a style id (same fallbacks).
    std::optional<std::string> style_name_for_id(const std::string& style_id) const;

    /// The cells of a table row as listed for callers of rows: a cell spanning k grid
    /// columns listed k times; a cell continuing a vertical merge listed as the cell above;
    /// grid columns skipped before the row's first cell as nullptr (an empty cell). Rows
    /// are resolved once each, so a table's rows read in time linear in its cells.
    std::vector<xmlNode*> row_cells(const xmlNode* tr) const;
    /// The cell's text: its paragraphs' plain texts joined with "\n" ("" for nullptr).
    std::string cell_text(const xmlNode* tc) const;

    /// The paragraphs of the text boxes that paragraph `p` anchors, in document order, each
    /// followed by the paragraphs of the text boxes it anchors in turn. A text box written
    /// twice (DrawingML in mc:Choice, VML in mc:Fallback) is read once, from the first Choice
    /// that holds one, else from the Fallback; a table inside a text box gives its cells'
    /// paragraphs in row and cell order. Empty for a paragraph without text boxes.
    static std::vector<xmlNode*> text_box_paragraphs(const xmlNode* p);

    /// Paragraphs of the section's primary header or footer, as presented for the section:
    /// its own, else the nearest earlier section's, else one empty paragraph in the style
    /// "Header" / "Footer". The owning document is kept alive by the reader.
    std::vector<xmlNode*> header_paragraphs(const std::vector<DocxSection>& sections, size_t index, bool footer);

    /// The marked reading of a paragraph: plain text plus "----media/<name>----" where a
    /// picture stands, "----footnote<id>----" / "----endnote<id>----" at note references, and
    /// hyperlinks as <a href="address">text</a>. `part` is the part holding the paragraph.
    std::string marked_text(const xmlNode* p, const std::string& part);
    /// Every paragraph of every header (or footer) part that a section refers to, in
    /// reference order, each part once, with the part name; paragraphs inside tables and
    /// content controls of the part included, in document order.
    std::vector<std::pair<xmlNode*, std::string>> all_header_paragraphs(bool footer);
    /// Footnote (or endnote) texts by note id: the note's marked paragraphs, the empty ones
    /// left out, joined with "\n".
    std::map<std::string, std::string> notes(bool endnotes);
    /// Image bytes by image name (the part's base name), in first-reference order, each read
    /// once and counted against `budget` (refused before reading when the archive's size for
    /// the part already passes it).
    const std::vector<std::pair<std::string, std::string>>& images(office::ImageBudget& budget);

    const std::string& main_part() const { return main_part_; }

private:
    /// A cell of a row: its first grid column and the cell it shows (itself, or the cell
    /// starting the vertical merge it continues).
    struct CellSlot {
        long offset;
        xmlNode* tc;
        xmlNode* shown;
    };
    const std::vector<CellSlot>& row_slots(const xmlNode* tr) const;

    struct StyleInfo {
        std::string type;
        std::optional<std::string> name;
        bool is_default = false;
    };
    const ooxml::XmlDocument& part_xml(const std::string& part);
    std::string image_name(const std::string& part, const std::string& rid);
    void marked_walk(const xmlNode* node, const std::string& part, std::string& out);
    std::optional<std::string> default_paragraph_style() const;

    std::unique_ptr<ooxml::Package> pkg_;
    std::string main_part_;
    ooxml::XmlDocument document_;
    xmlNode* body_ = nullptr;
    bool has_styles_ = false;
    std::map<std::string, StyleInfo> styles_;
    std::optional<std::string> default_paragraph_style_;
    std::map<std::string, ooxml::XmlDocument> parts_;
    std::vector<std::unique_ptr<ooxml::XmlDocument>> synthesized_;
    std::optional<std::vector<std::pair<std::string, std::string>>> images_;
    mutable std::unordered_map<const xmlNode*, std::vector<CellSlot>> row_slots_;
    std::uint64_t max_table_cells_;
    mutable std::uint64_t table_cells_ = 0;
    std::map<std::string, std::string> image_names_;  // part name -> image name
};

}  // namespace qavo_vodoziv::loader::docx
