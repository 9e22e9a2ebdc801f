// Tiny office packages zipped from inline XML for the loader tests.
#pragma once

#include <map>
#include <string>
#include <vector>

namespace qavo::testing::office {

using Parts = std::vector<std::pair<std::string, std::string>>;

/// Writes a zip holding `parts` (name, bytes) at `path`.
void write_zip(const std::string& path, const Parts& parts);

/// A DOCX package: `body` is the inner XML of w:body; `extra` adds or replaces parts;
/// `doc_rels` adds relationships to word/_rels/document.xml.rels.
void write_docx(const std::string& path, const std::string& body, const Parts& extra = {}, const std::string& doc_rels = "");

/// A workbook: sheets (name, sheetData inner XML, trailing XML such as mergeCells).
struct Sheet {
    std::string name;
    std::string data;
    std::string after;
};
void write_xlsx(const std::string& path, const std::vector<Sheet>& sheets, const std::string& shared_strings = "",
                const std::string& styles = "");

/// A presentation: slides (spTree inner XML, "show" attribute or "", extra slide rels).
struct Slide {
    std::string shapes;
    std::string show;
    std::string rels;
};
void write_pptx(const std::string& path, const std::vector<Slide>& slides, const Parts& extra = {});

extern const char* const kW;  // xmlns declarations for WordprocessingML fragments
}  // namespace qavo::testing::office
