// List-numbering prefixes of the DOCX2Python loader: counters per list and level, restarts,
// formats, unknown lists, table cells and headers.
#include <gtest/gtest.h>

#include "office_fixtures.hpp"
#include "qavo_vodoziv/loader/docx/docx2python_loader.hpp"
#include "qavo_vodoziv/loader/docx/list_numbering.hpp"
#include "test_support.hpp"

using qavo::support::Value;
using qavo_vodoziv::loader::docx::DOCX2PythonLoader;
using qavo_vodoziv::loader::docx::ListNumbering;
namespace fx = qavo::testing::office;

namespace {

// Builds one numbered paragraph whose numPr names the level (ilvl) and the list (numId) and whose
// single run holds the text, so each call is one list item at the given depth.
std::string item(const std::string& text, const std::string& num_id, int level) {
    return "<w:p><w:pPr><w:numPr><w:ilvl w:val=\"" + std::to_string(level) + "\"/><w:numId w:val=\"" + num_id +
           "\"/></w:numPr></w:pPr><w:r><w:t>" + text + "</w:t></w:r></w:p>";
}

// Abstract definition 0 gives decimal, lowerLetter and bullet for levels 0 to 2, and abstract 1
// gives upperRoman at level 0. numIds 1 and 2 both point at abstract 0, so they share formats but
// are separate lists; numId 3 points at abstract 1.
const char* const kNumbering =
    "<w:numbering xmlns:w=\"http://schemas.openxmlformats.org/wordprocessingml/2006/main\">"
    "<w:abstractNum w:abstractNumId=\"0\"><w:lvl w:ilvl=\"0\"><w:start w:val=\"5\"/><w:numFmt w:val=\"decimal\"/></w:lvl>"
    "<w:lvl w:ilvl=\"1\"><w:numFmt w:val=\"lowerLetter\"/></w:lvl><w:lvl w:ilvl=\"2\"><w:numFmt w:val=\"bullet\"/></w:lvl>"
    "</w:abstractNum>"
    "<w:abstractNum w:abstractNumId=\"1\"><w:lvl w:ilvl=\"0\"><w:numFmt w:val=\"upperRoman\"/></w:lvl></w:abstractNum>"
    "<w:num w:numId=\"1\"><w:abstractNumId w:val=\"0\"/></w:num><w:num w:numId=\"2\"><w:abstractNumId w:val=\"0\"/></w:num>"
    "<w:num w:numId=\"3\"><w:abstractNumId w:val=\"1\"/></w:num></w:numbering>";

// Relationship rN links the numbering part and rH links the header part; the body's sectPr refers
// to rH.
const char* const kRel =
    "<Relationship Id=\"rN\" Type=\"http://schemas.openxmlformats.org/officeDocument/2006/relationships/numbering\" "
    "Target=\"numbering.xml\"/>"
    "<Relationship Id=\"rH\" Type=\"http://schemas.openxmlformats.org/officeDocument/2006/relationships/header\" "
    "Target=\"header1.xml\"/>";

}  // namespace

// Expected prefixes traced through list 1: "one" is 1), "sub" and "sub2" are a) and b), "deeper"
// at level 2 is a bullet "--" behind two tabs (one tab per level), and "two" is 2). Level 4 has no
// definition, so it gets four tabs and "--". numId 7 is not in the numbering part and numId 1
// without ilvl has no level, so both stay unprefixed.
TEST(DOCX2PythonListNumbering, PrefixesFollowListsLevelsAndParts) {
    qavo::testing::TempDir dir;
    std::string body = item("one", "1", 0) + item("sub", "1", 1) + item("sub2", "1", 1) + item("deeper", "1", 2) +
                       item("two", "1", 0) + item("sub again", "1", 1) + item("other list", "2", 0) +
                       item("beyond the levels", "1", 4) + item("roman", "3", 0) + item("roman", "3", 0) +
                       item("unknown list", "7", 0) +
                       "<w:tbl><w:tr><w:tc>" + item("cell", "1", 0) + "</w:tc><w:tc>" + item("cell", "1", 0) +
                       "</w:tc></w:tr></w:tbl>" +
                       "<w:p><w:pPr><w:numPr><w:numId w:val=\"1\"/></w:numPr></w:pPr><w:r><w:t>no level</w:t></w:r></w:p>" +
                       "<w:sectPr><w:headerReference w:type=\"default\" r:id=\"rH\"/></w:sectPr>";
    std::string header = std::string("<w:hdr ") + fx::kW + ">" + item("header item", "1", 0) + "</w:hdr>";
    fx::write_docx(dir.file("l.docx"), body, {{"word/numbering.xml", kNumbering}, {"word/header1.xml", header}}, kRel);

    Value out = DOCX2PythonLoader().load(dir.file("l.docx"));
    std::vector<std::string> texts;
    // Table elements are left out here; their cell texts are checked through raw_table below.
    for (const auto& e : out)
        if (e["structure"] != "table") texts.push_back(e["text"]);
    EXPECT_EQ(texts, (std::vector<std::string>{
                         "1)\theader item",  // each part counts on its own
                         "1)\tone", "\ta)\tsub", "\tb)\tsub2", "\t\t--\tdeeper", "2)\ttwo",
                         "\ta)\tsub again",  // a deeper level restarts after its parent advances
                         "1)\tother list",   // another list over the same formats counts apart
                         "\t\t\t\t--\tbeyond the levels", "I)\troman", "II)\troman", "unknown list", "no level"}));
    const Value* table = nullptr;
    for (const auto& e : out)
        if (e["structure"] == "table") table = &e;
    ASSERT_NE(table, nullptr);
    // The cells continue list 1's level-0 counter in the body: after "two" (2) the cells become 3)
    // and 4). The level-4 item did not advance level 0.
    EXPECT_EQ((*table)["metadata"]["raw_table"], Value::parse(R"([["3)\tcell", "4)\tcell"]])"));

    // Without a numbering part nothing is prefixed.
    fx::write_docx(dir.file("plain.docx"), item("one", "1", 0));
    EXPECT_EQ(DOCX2PythonLoader().load(dir.file("plain.docx"))[0]["text"], "one");
}

// Letters count in base 26 with no zero digit: 27 is 1×26+1, giving "aa", and 52 is 1×26+26,
// giving "AZ". Roman 1994 is M+CM+XC+IV. Both "bullet" and the unhandled "ordinal" give "--".
TEST(DOCX2PythonListNumbering, FormatsNumbers) {
    struct Case {
        const char* format;
        long n;
        const char* text;
    } cases[] = {
        {"decimal", 12, "12"},     {"lowerLetter", 1, "a"},      {"lowerLetter", 27, "aa"}, {"upperLetter", 52, "AZ"},
        {"lowerRoman", 4, "iv"},   {"upperRoman", 1994, "MCMXCIV"}, {"bullet", 3, "--"},   {"ordinal", 2, "--"},
    };
    // The format and the number are streamed so that a failure names its case.
    for (const auto& c : cases) EXPECT_EQ(ListNumbering::format_number(c.format, c.n), c.text) << c.format << " " << c.n;
}
