// Tiny office packages zipped from inline XML for the loader tests.
#include "office_fixtures.hpp"

#include <zip.h>

#include <cstdlib>
#include <cstring>
#include <memory>
#include <stdexcept>

namespace qavo::testing::office {

// Declares the w, r, a, wp and pic prefixes on the root of the document and styles parts, so body
// fragments and replacement parts can use them without declaring them.
const char* const kW =
    "xmlns:w=\"http://schemas.openxmlformats.org/wordprocessingml/2006/main\" "
    "xmlns:r=\"http://schemas.openxmlformats.org/officeDocument/2006/relationships\" "
    "xmlns:a=\"http://schemas.openxmlformats.org/drawingml/2006/main\" "
    "xmlns:wp=\"http://schemas.openxmlformats.org/drawingml/2006/wordprocessingDrawing\" "
    "xmlns:pic=\"http://schemas.openxmlformats.org/drawingml/2006/picture\"";

namespace {
// Prefix of every relationship Type. Callers append the last segment, such as "officeDocument",
// "styles", "worksheet", "slide" or "sharedStrings".
const char* kRel = "http://schemas.openxmlformats.org/officeDocument/2006/relationships/";
}

// ZIP_TRUNCATE replaces any archive already at `path`. libzip writes the parts only at zip_close,
// so a failure may surface there rather than while adding.
void write_zip(const std::string& path, const Parts& parts) {
    int err = 0;
    zip_t* z = zip_open(path.c_str(), ZIP_CREATE | ZIP_TRUNCATE, &err);
    if (z == nullptr) throw std::runtime_error("cannot create zip");
    for (const auto& [name, data] : parts) {
        // With freep = 1, libzip takes over the malloc'd copy and frees it itself, so the buffer
        // must stay alive until zip_close. The +1 keeps the size passed to malloc non-zero for an
        // empty part.
        void* copy = std::malloc(data.size() + 1);
        std::memcpy(copy, data.data(), data.size());
        zip_source_t* src = zip_source_buffer(z, copy, data.size(), 1);
        // ZIP_FL_OVERWRITE lets a repeated name replace the earlier entry instead of failing.
        if (zip_file_add(z, name.c_str(), src, ZIP_FL_OVERWRITE) < 0) throw std::runtime_error("cannot add part");
    }
    // This is where the entries are compressed and the file is actually written.
    if (zip_close(z) != 0) throw std::runtime_error("cannot write zip");
}

// Each extra part replaces every base part of the same name in place, keeping its position, and is
// appended only if no name matched. For example, package_test swaps the generated
// word/document.xml for its entity bomb this way.
static Parts merge(Parts base, const Parts& extra) {
    for (const auto& [n, d] : extra) {
        bool replaced = false;
        for (auto& [bn, bd] : base)
            if (bn == n) {
                bd = d;
                replaced = true;
            }
        if (!replaced) base.emplace_back(n, d);
    }
    return base;
}

// Builds a minimal Word package: an empty [Content_Types].xml, root relationships pointing at
// word/document.xml, the body wrapped in w:document, document relationships with styles plus
// `doc_rels`, and five paragraph styles. `extra` is merged last, so it can replace any of these
// parts.
void write_docx(const std::string& path, const std::string& body, const Parts& extra, const std::string& doc_rels) {
    Parts parts = {
        {"[Content_Types].xml", "<Types xmlns=\"http://schemas.openxmlformats.org/package/2006/content-types\"/>"},
        {"_rels/.rels", std::string("<Relationships xmlns=\"http://schemas.openxmlformats.org/package/2006/relationships\">"
                                    "<Relationship Id=\"rId1\" Type=\"") + kRel + "officeDocument\" Target=\"word/document.xml\"/></Relationships>"},
        {"word/document.xml", std::string("<w:document ") + kW + "><w:body>" + body + "</w:body></w:document>"},
        {"word/_rels/document.xml.rels",
         std::string("<Relationships xmlns=\"http://schemas.openxmlformats.org/package/2006/relationships\">"
                     "<Relationship Id=\"rIdS\" Type=\"") + kRel + "styles\" Target=\"styles.xml\"/>" + doc_rels + "</Relationships>"},
        {"word/styles.xml",
         std::string("<w:styles ") + kW + ">"
         "<w:style w:type=\"paragraph\" w:default=\"1\" w:styleId=\"Normal\"><w:name w:val=\"Normal\"/></w:style>"
         "<w:style w:type=\"paragraph\" w:styleId=\"Heading1\"><w:name w:val=\"heading 1\"/></w:style>"
         "<w:style w:type=\"paragraph\" w:styleId=\"Title\"><w:name w:val=\"Title\"/></w:style>"
         "<w:style w:type=\"paragraph\" w:styleId=\"Header\"><w:name w:val=\"header\"/></w:style>"
         "<w:style w:type=\"paragraph\" w:styleId=\"Footer\"><w:name w:val=\"footer\"/></w:style>"
         "</w:styles>"},
    };
    write_zip(path, merge(parts, extra));
}

// Sheet i gets the number i + 1, used as its sheetId, as its r:id "rId" + number, and in its part
// name worksheets/sheetN.xml, resolved against xl/. Sheet names are inserted unescaped.
void write_xlsx(const std::string& path, const std::vector<Sheet>& sheets, const std::string& shared_strings,
                const std::string& styles) {
    const std::string s_ns = "xmlns=\"http://schemas.openxmlformats.org/spreadsheetml/2006/main\" "
                             "xmlns:r=\"http://schemas.openxmlformats.org/officeDocument/2006/relationships\"";
    std::string wb = "<workbook " + s_ns + "><sheets>";
    std::string rels = "<Relationships xmlns=\"http://schemas.openxmlformats.org/package/2006/relationships\">";
    Parts parts = {
        {"[Content_Types].xml", "<Types xmlns=\"http://schemas.openxmlformats.org/package/2006/content-types\"/>"},
        {"_rels/.rels", std::string("<Relationships xmlns=\"http://schemas.openxmlformats.org/package/2006/relationships\">"
                                    "<Relationship Id=\"rId1\" Type=\"") + kRel + "officeDocument\" Target=\"xl/workbook.xml\"/></Relationships>"},
    };
    for (size_t i = 0; i < sheets.size(); ++i) {
        std::string id = std::to_string(i + 1);
        wb += "<sheet name=\"" + sheets[i].name + "\" sheetId=\"" + id + "\" r:id=\"rId" + id + "\"/>";
        rels += "<Relationship Id=\"rId" + id + "\" Type=\"" + kRel + "worksheet\" Target=\"worksheets/sheet" + id + ".xml\"/>";
        parts.emplace_back("xl/worksheets/sheet" + id + ".xml",
                           "<worksheet " + s_ns + "><sheetData>" + sheets[i].data + "</sheetData>" + sheets[i].after + "</worksheet>");
    }
    // Shared strings and styles get a part and a relationship only when their text is non-empty.
    // Otherwise the workbook has neither.
    if (!shared_strings.empty()) {
        rels += std::string("<Relationship Id=\"rIdSS\" Type=\"") + kRel + "sharedStrings\" Target=\"sharedStrings.xml\"/>";
        parts.emplace_back("xl/sharedStrings.xml", "<sst " + s_ns + ">" + shared_strings + "</sst>");
    }
    if (!styles.empty()) {
        rels += std::string("<Relationship Id=\"rIdST\" Type=\"") + kRel + "styles\" Target=\"styles.xml\"/>";
        parts.emplace_back("xl/styles.xml", "<styleSheet " + s_ns + ">" + styles + "</styleSheet>");
    }
    // The workbook and its relationships are appended only after the loop, because `wb` and `rels`
    // gather one entry per sheet there.
    parts.emplace_back("xl/workbook.xml", wb + "</sheets></workbook>");
    parts.emplace_back("xl/_rels/workbook.xml.rels", rels + "</Relationships>");
    write_zip(path, parts);
}

// Builds a minimal presentation. Slide i gets sldId 256 + i, relationship "rId" + (i + 1), and the
// part ppt/slides/slideN.xml.
void write_pptx(const std::string& path, const std::vector<Slide>& slides, const Parts& extra) {
    const std::string p_ns = "xmlns:p=\"http://schemas.openxmlformats.org/presentationml/2006/main\" "
                             "xmlns:a=\"http://schemas.openxmlformats.org/drawingml/2006/main\" "
                             "xmlns:r=\"http://schemas.openxmlformats.org/officeDocument/2006/relationships\" "
                             "xmlns:c=\"http://schemas.openxmlformats.org/drawingml/2006/chart\"";
    std::string pres = "<p:presentation " + p_ns + "><p:sldIdLst>";
    std::string rels = "<Relationships xmlns=\"http://schemas.openxmlformats.org/package/2006/relationships\">";
    Parts parts = {
        {"[Content_Types].xml", "<Types xmlns=\"http://schemas.openxmlformats.org/package/2006/content-types\"/>"},
        {"_rels/.rels", std::string("<Relationships xmlns=\"http://schemas.openxmlformats.org/package/2006/relationships\">"
                                    "<Relationship Id=\"rId1\" Type=\"") + kRel + "officeDocument\" Target=\"ppt/presentation.xml\"/></Relationships>"},
    };
    for (size_t i = 0; i < slides.size(); ++i) {
        std::string id = std::to_string(i + 1);
        pres += "<p:sldId id=\"" + std::to_string(256 + i) + "\" r:id=\"rId" + id + "\"/>";
        rels += "<Relationship Id=\"rId" + id + "\" Type=\"" + kRel + "slide\" Target=\"slides/slide" + id + ".xml\"/>";
        // The show attribute is written only when a value is given. An empty `show` leaves it out
        // entirely.
        std::string show = slides[i].show.empty() ? "" : " show=\"" + slides[i].show + "\"";
        parts.emplace_back("ppt/slides/slide" + id + ".xml",
                           "<p:sld " + p_ns + show + "><p:cSld><p:spTree>" + slides[i].shapes + "</p:spTree></p:cSld></p:sld>");
        // Every slide gets its own relationships part, which is an empty Relationships element
        // when `rels` is "".
        parts.emplace_back("ppt/slides/_rels/slide" + id + ".xml.rels",
                           "<Relationships xmlns=\"http://schemas.openxmlformats.org/package/2006/relationships\">" +
                               slides[i].rels + "</Relationships>");
    }
    parts.emplace_back("ppt/presentation.xml", pres + "</p:sldIdLst></p:presentation>");
    parts.emplace_back("ppt/_rels/presentation.xml.rels", rels + "</Relationships>");
    // Extra parts, such as media files referenced by slide relationships, are merged last so they
    // can also replace generated parts.
    write_zip(path, merge(parts, extra));
}

}  // namespace qavo::testing::office
