// DOCX loaders: sections, headers and footers, styles, tables, pictures, notes, links, and
// the table-replacing pass.
#include <gtest/gtest.h>

#include <fstream>
#include <map>

#include "office_fixtures.hpp"
#include "qavo_vodoziv/loader/docx/docx2python_loader.hpp"
#include "qavo_vodoziv/loader/docx/python_docx_loader.hpp"
#include "qavo_vodoziv/loader/docx/python_docx_table_loader.hpp"
#include "qavo_vodoziv/loader/exception/loader_exceptions.hpp"
#include "test_support.hpp"

using qavo::support::Value;
using namespace qavo_vodoziv::loader::docx;
namespace fx = qavo::testing::office;

namespace {

// Builds a paragraph with an optional pStyle. An empty text writes no run at all, so p("") is an
// empty paragraph. xml:space="preserve" keeps the spaces in texts such as "  P1  ".
std::string p(const std::string& text, const std::string& style = "") {
    std::string ppr = style.empty() ? "" : "<w:pPr><w:pStyle w:val=\"" + style + "\"/></w:pPr>";
    return "<w:p>" + ppr + (text.empty() ? "" : "<w:r><w:t xml:space=\"preserve\">" + text + "</w:t></w:r>") + "</w:p>";
}
// Builds a cell with optional tcPr content (gridSpan, vMerge) holding one paragraph built by p.
std::string tc(const std::string& text, const std::string& props = "") {
    return "<w:tc>" + (props.empty() ? "" : "<w:tcPr>" + props + "</w:tcPr>") + p(text) + "</w:tc>";
}
// Takes rows of already-built cell strings. It writes no tblGrid; the tests that need one add it
// themselves.
std::string tbl(const std::vector<std::vector<std::string>>& rows) {
    std::string out = "<w:tbl>";
    for (const auto& r : rows) {
        out += "<w:tr>";
        for (const auto& c : r) out += c;
        out += "</w:tr>";
    }
    return out + "</w:tbl>";
}
const char* kRelNs = "http://schemas.openxmlformats.org/officeDocument/2006/relationships/";
// Builds one relationship entry of the given type. Setting external marks TargetMode="External",
// which the hyperlink fixture uses for its URL target.
std::string rel(const std::string& id, const std::string& type, const std::string& target, bool external = false) {
    return "<Relationship Id=\"" + id + "\" Type=\"" + kRelNs + type + "\" Target=\"" + target + "\"" +
           (external ? " TargetMode=\"External\"" : "") + "/>";
}
// Wraps content in a w:-prefixed part root (hdr, ftr, footnotes) that carries the namespace
// declaration fx::kW.
std::string part(const char* root, const std::string& inner) {
    return std::string("<w:") + root + " " + fx::kW + ">" + inner + "</w:" + root + ">";
}
// Collects one string field from each element in order; each element must hold that key as a
// string.
std::vector<std::string> column(const Value& v, const char* key) {
    std::vector<std::string> out;
    for (const auto& e : v) out.push_back(e[key].get<std::string>());
    return out;
}

/// Two sections, each with its own header and footer.
void write_two_sections(const std::string& path) {
    // sect1 sits inside a paragraph's pPr and ends the first section. sect2 is the body's closing
    // sectPr and ends the second section.
    std::string sect1 = "<w:sectPr><w:headerReference w:type=\"default\" r:id=\"rH1\"/><w:footerReference w:type=\"default\" r:id=\"rF1\"/></w:sectPr>";
    std::string sect2 = "<w:sectPr><w:headerReference w:type=\"default\" r:id=\"rH2\"/><w:footerReference w:type=\"default\" r:id=\"rF2\"/></w:sectPr>";
    // The body order is: heading T1, an empty paragraph, P1 with spaces around it, a 2×3 table,
    // the section-ending paragraph, then heading T2.
    std::string body = p("T1", "Heading1") + p("") + p("  P1  ", "Normal") +
                       tbl({{tc("A"), tc("B"), tc("C")}, {tc("D"), tc("E"), tc("F")}}) +
                       "<w:p><w:pPr><w:pStyle w:val=\"Normal\"/>" + sect1 + "</w:pPr></w:p>" + p("T2", "Heading1") + sect2;
    // header2 ends with an empty paragraph. The section test expects that paragraph as its own
    // header element with empty text.
    fx::write_docx(path, body,
                   {{"word/header1.xml", part("hdr", p("H1", "Header"))}, {"word/footer1.xml", part("ftr", p("F1", "Footer"))},
                    {"word/header2.xml", part("hdr", p("H2", "Header") + p(""))}, {"word/footer2.xml", part("ftr", p("F2", "Footer"))}},
                   rel("rH1", "header", "header1.xml") + rel("rF1", "footer", "footer1.xml") + rel("rH2", "header", "header2.xml") +
                       rel("rF2", "footer", "footer2.xml"));
}

// Text boxes: DrawingML (wps) and legacy VML forms, and the compatibility wrapper that holds both.
std::string drawing_box(const std::string& inner) {
    // Wraps content in a DrawingML anchored shape; the wps namespace is declared on the shape
    // itself.
    return "<w:drawing><wp:anchor><a:graphic><a:graphicData><wps:wsp "
           "xmlns:wps=\"http://schemas.microsoft.com/office/word/2010/wordprocessingShape\"><wps:txbx><w:txbxContent>" +
           inner + "</w:txbxContent></wps:txbx></wps:wsp></a:graphicData></a:graphic></wp:anchor></w:drawing>";
}
std::string vml_box(const std::string& inner) {
    return "<w:pict><v:shape xmlns:v=\"urn:schemas-microsoft-com:vml\"><v:textbox><w:txbxContent>" + inner +
           "</w:txbxContent></v:textbox></v:shape></w:pict>";
}
// The Choice carries the Requires prefix (by default "wps") and the Fallback holds the other form,
// so one box appears twice in the XML.
std::string alternate(const std::string& choice, const std::string& fallback, const std::string& required = "wps") {
    return "<mc:AlternateContent xmlns:mc=\"http://schemas.openxmlformats.org/markup-compatibility/2006\"><mc:Choice Requires=\"" +
           required + "\">" + choice + "</mc:Choice><mc:Fallback>" + fallback + "</mc:Fallback></mc:AlternateContent>";
}
/// A paragraph of `text` followed by a run holding `object` (a text box or picture).
std::string anchor(const std::string& text, const std::string& object, const std::string& style = "") {
    // Same paragraph shape as p, followed by one extra run holding the object.
    std::string ppr = style.empty() ? "" : "<w:pPr><w:pStyle w:val=\"" + style + "\"/></w:pPr>";
    return "<w:p>" + ppr + (text.empty() ? "" : "<w:r><w:t xml:space=\"preserve\">" + text + "</w:t></w:r>") + "<w:r>" +
           object + "</w:r></w:p>";
}
/// Content types that python-docx needs to open a fixture.
const std::pair<std::string, std::string> kContentTypes = {
    "[Content_Types].xml",
    "<Types xmlns=\"http://schemas.openxmlformats.org/package/2006/content-types\">"
    "<Default Extension=\"rels\" ContentType=\"application/vnd.openxmlformats-package.relationships+xml\"/>"
    "<Default Extension=\"xml\" ContentType=\"application/xml\"/><Default Extension=\"png\" ContentType=\"image/png\"/>"
    "<Override PartName=\"/word/document.xml\" "
    "ContentType=\"application/vnd.openxmlformats-officedocument.wordprocessingml.document.main+xml\"/>"
    "<Override PartName=\"/word/styles.xml\" "
    "ContentType=\"application/vnd.openxmlformats-officedocument.wordprocessingml.styles+xml\"/></Types>"};
/// What python-docx 0.8.11 reads: non-empty body paragraphs with their styles, and table grids.
Value python_docx_reading(const std::string& path) {
    // The path goes to the Python script on stdin. Paragraphs whose text is blank after rstrip are
    // dropped; cell texts are stripped.
    return Value::parse(qavo::testing::run_python(
        "import sys,json,docx\n"
        "d=docx.Document(sys.stdin.read().strip())\n"
        "print(json.dumps({'paragraphs':[[p.text.rstrip(), p.style.name] for p in d.paragraphs if p.text.rstrip()],\n"
        "                  'tables':[[[c.text.strip() for c in r.cells] for r in t.rows] for t in d.tables]}))\n",
        path));
}
// Reshapes loader output into the same layout as python_docx_reading so the two can be compared
// directly. Only uncategorized paragraphs and tables are kept; header and footer elements are left
// out.
Value python_docx_loader_reading(const Value& elements) {
    Value out = {{"paragraphs", Value::array()}, {"tables", Value::array()}};
    for (const auto& e : elements) {
        if (e["structure"] == "uncategorized") out["paragraphs"].push_back(Value::array({e["text"], e["metadata"]["style_name"]}));
        if (e["structure"] == "table") out["tables"].push_back(e["metadata"]["raw_table"]);
    }
    return out;
}

}  // namespace

// Each section yields its header, its body elements and then its footer. "  P1  " loses only its
// trailing spaces, and the empty body paragraph is dropped. The table's text is not pinned: got[3]
// is compared with itself.
TEST(PythonDOCXLoader, SectionsInOrderWithStylesAndTables) {
    qavo::testing::TempDir dir;
    write_two_sections(dir.file("two.docx"));
    Value got = PythonDOCXLoader().load(dir.file("two.docx"));
    EXPECT_EQ(column(got, "text"),
              (std::vector<std::string>{"H1", "T1", "  P1", got[3]["text"], "F1", "H2", "", "T2", "F2"}));
    EXPECT_EQ(column(got, "structure"),
              (std::vector<std::string>{"header", "uncategorized", "uncategorized", "table", "footer", "header", "header",
                                        "uncategorized", "footer"}));
    // The style id Heading1 is expected under its name "Heading 1"; Header keeps its id as name.
    EXPECT_EQ(got[0]["metadata"]["style_name"], "Header");
    EXPECT_EQ(got[1]["metadata"]["style_name"], "Heading 1");
    EXPECT_EQ(got[3]["metadata"]["raw_table"], Value::parse(R"([["A","B","C"],["D","E","F"]])"));
    EXPECT_FALSE(got[3]["metadata"].contains("style_name"));
    // The empty paragraph closing header2 is kept, with style Normal.
    EXPECT_EQ(got[6]["metadata"]["style_name"], "Normal");
    // source holds the file name, not the temp directory path.
    EXPECT_EQ(got[0]["metadata"]["source"], "two.docx");
    EXPECT_EQ(got[0]["metadata"]["source_type"], "docx");
}

// Both loaders must hand out one shared metadata object per style. try_emplace stores the first
// pointer seen for a style, and every later paragraph of that style must point to the same object.
TEST(DOCXLoaders, ParagraphsOfOneStyleShareOneMetadataRecord) {
    qavo::testing::TempDir dir;
    write_two_sections(dir.file("two.docx"));
    for (const auto& elements : {PythonDOCXLoader().load_elements(dir.file("two.docx"), {}),
                                 DOCX2PythonLoader().load_elements(dir.file("two.docx"), {})}) {
        std::map<std::string, const qavo_vodoziv::model::ElementMetadata*> by_style;
        for (const auto& e : elements) {
            if (e.structure == "table" || e.structure == "header" || e.structure == "footer") continue;
            const std::string style = e.metadata->get("style_name").get<std::string>();
            auto [it, added] = by_style.try_emplace(style, e.metadata.get());
            EXPECT_EQ(it->second, e.metadata.get()) << style;
        }
        // Distinct styles keep distinct records (T1/T2 share "Heading 1"; P1 is "Normal").
        ASSERT_EQ(by_style.size(), 2u);
        EXPECT_NE(by_style["Heading 1"], by_style["Normal"]);
    }
}

// Traced grid: gridSpan 2 repeats X over two columns, and the vMerge restart/continue pair repeats
// Y down into row 2. Row 3 is blank in every cell and is dropped; row 4 keeps "c" padded to width
// 3. The second table is all blank and yields no element. The sectPr names no header or footer.
TEST(PythonDOCXLoader, MergedCellsTrimmingAndMissingHeaders) {
    qavo::testing::TempDir dir;
    std::string body = tbl({{tc("X", "<w:gridSpan w:val=\"2\"/>"), tc("Y", "<w:vMerge w:val=\"restart\"/>")},
                            {tc("a"), tc("b"), tc("", "<w:vMerge/>")},
                            {tc(" "), tc(""), tc("")},
                            {tc("c"), tc(""), tc("")}}) +
                       tbl({{tc(" "), tc("")}}) + "<w:sectPr/>";
    fx::write_docx(dir.file("m.docx"), body);
    Value got = PythonDOCXLoader().load(dir.file("m.docx"));
    // No header or footer anywhere: one empty paragraph each, as presented for the section.
    ASSERT_EQ(got.size(), 3u);
    EXPECT_EQ(got[0]["structure"], "header");
    EXPECT_EQ(got[0]["text"], "");
    EXPECT_EQ(got[0]["metadata"]["style_name"], "Header");
    EXPECT_EQ(got[1]["metadata"]["raw_table"], Value::parse(R"([["X","X","Y"],["a","b","Y"],["c","",""]])"));
    EXPECT_EQ(got[2]["structure"], "footer");
}

TEST(DOCX2PythonLoader, PicturesNotesAndLinks) {
    qavo::testing::TempDir dir;
    // A run holding an inline picture whose blip points at relationship rImg. It is placed both in
    // the header and in the body.
    std::string pic = "<w:r><w:drawing><wp:inline><a:graphic><a:graphicData><pic:pic><pic:blipFill><a:blip r:embed=\"rImg\"/>"
                      "</pic:blipFill></pic:pic></a:graphicData></a:graphic></wp:inline></w:drawing></w:r>";
    // The body paragraph cites footnotes 1, 2 and 9; no footnote with id 9 is written.
    std::string body = p("T", "Title") +
                       "<w:p><w:r><w:t>P</w:t></w:r><w:r><w:footnoteReference w:id=\"1\"/></w:r><w:r><w:t xml:space=\"preserve\"> and </w:t></w:r>"
                       "<w:r><w:footnoteReference w:id=\"2\"/></w:r><w:r><w:footnoteReference w:id=\"9\"/></w:r></w:p>" +
                       tbl({{tc("a"), tc("b")}, {tc("c"), tc("d")}}) + "<w:p>" + pic + "</w:p>" +
                       "<w:p><w:hyperlink r:id=\"rL\"><w:r><w:t>site</w:t></w:r></w:hyperlink><w:r><w:tab/><w:t>x</w:t></w:r></w:p>" +
                       "<w:sectPr><w:headerReference w:type=\"default\" r:id=\"rH\"/></w:sectPr>";
    // Footnote 1 has two paragraphs; footnote 2 follows it and must keep its own text.
    std::string notes = part("footnotes", "<w:footnote w:type=\"separator\" w:id=\"-1\"><w:p/></w:footnote>"
                                          "<w:footnote w:id=\"1\">" + p("N1a") + p("") + p("N1b") + "</w:footnote>"
                                          "<w:footnote w:id=\"2\">" + p("N2") + "</w:footnote>");
    // The header part gets its own relationships file, so rImg resolves from the header as well as
    // from the body.
    fx::write_docx(dir.file("d.docx"), body,
                   {{"word/header1.xml", part("hdr", "<w:p>" + pic + "</w:p>")}, {"word/footnotes.xml", notes},
                    {"word/media/image1.png", "PNGDATA"},
                    {"word/_rels/header1.xml.rels", "<Relationships xmlns=\"http://schemas.openxmlformats.org/package/2006/relationships\">" +
                                                        rel("rImg", "image", "media/image1.png") + "</Relationships>"}},
                   rel("rH", "header", "header1.xml") + rel("rFN", "footnotes", "footnotes.xml") +
                       rel("rImg", "image", "media/image1.png") + rel("rL", "hyperlink", "https://x.org/a", true));
    Value got = DOCX2PythonLoader().load(dir.file("d.docx"));
    // Eight elements: the header's picture paragraph and its image, the title, the notes
    // paragraph, the table, the body's picture paragraph and its image, and the link paragraph.
    ASSERT_EQ(got.size(), 8u);
    std::string media_id = got[1]["metadata"]["media"][0]["media_id"];
    std::string ref = "[" + media_id + "]";
    EXPECT_EQ(column(got, "structure"),
              (std::vector<std::string>{"header", "image", "uncategorized", "uncategorized", "table", "uncategorized", "image",
                                        "uncategorized"}));
    EXPECT_EQ(got[0]["text"], ref);
    EXPECT_EQ(got[1]["text"], ref);
    EXPECT_EQ(got[1]["metadata"]["media"][0]["media_content"], "UE5HREFUQQ==");
    EXPECT_EQ(got[2]["metadata"]["style_name"], "Title");
    // Footnote 1's paragraphs are joined with "\n" and its empty paragraph is skipped. The
    // separator with id -1 never appears, and the missing id 9 becomes the "----footnote9----"
    // marker.
    EXPECT_EQ(got[3]["text"], "P[N1a\nN1b] and [N2]----footnote9----");
    EXPECT_EQ(got[4]["metadata"]["raw_table"], Value::parse(R"([["a","b"],["c","d"]])"));
    EXPECT_EQ(got[5]["text"], ref);
    // The body picture gets the same media id as the header picture.
    EXPECT_EQ(got[6]["metadata"]["media"][0]["media_id"], media_id);
    // The external hyperlink is rendered as [text](target), and the tab run is kept as "\t".
    EXPECT_EQ(got[7]["text"], "[site](https://x.org/a)\tx");
    // The picture's id comes from its part and bytes: the same document gives the same texts.
    Value again = DOCX2PythonLoader().load(dir.file("d.docx"));
    EXPECT_EQ(column(again, "text"), column(got, "text"));
}

// Expected behaviour of _convert_hyperlinks: only a lowercase <a> with a double-quoted href around
// plain text is rewritten, and other attributes around href are allowed. Nested markup, single
// quotes and uppercase tags stay unchanged. Adjacent links are each converted.
TEST(DOCX2PythonLoader, HyperlinkPatternCases) {
    struct Case {
        const char* in;
        const char* out;
    } cases[] = {
        {R"(<a href="U">T</a>)", "[T](U)"},
        {R"(go <a class="k" href="U" id="z">T</a>!)", "go [T](U)!"},
        {R"(<a href="U"><b>T</b></a>)", R"(<a href="U"><b>T</b></a>)"},
        {R"(<a href='U'>T</a>)", R"(<a href='U'>T</a>)"},
        {R"(<A HREF="U">T</A>)", R"(<A HREF="U">T</A>)"},
        {R"(<a href="1">x</a><a href="2">y</a>)", "[x](1)[y](2)"},
    };
    for (const auto& c : cases) EXPECT_EQ(DOCX2PythonLoader::_convert_hyperlinks(c.in), c.out) << c.in;
}

// The document holds a 2×3 table with a repeated column and a 2×1 table; loaded alone it yields
// one element. In earlier, only the first matching table is replaced by that element's text and
// metadata. A second identical table stays as it was, as do the non-table element and the
// non-matching table.
TEST(PythonDOCXTableLoader, ReplacesMatchingTablesOnce) {
    qavo::testing::TempDir dir;
    std::string body = tbl({{tc("A"), tc("B"), tc("B")}, {tc("C"), tc("D"), tc("D")}}) + tbl({{tc("A")}, {tc("B")}}) + "<w:sectPr/>";
    fx::write_docx(dir.file("t.docx"), body);
    PythonDOCXTableLoader loader;
    Value alone = loader.load(dir.file("t.docx"));
    ASSERT_EQ(alone.size(), 1u);
    // Each earlier table carries its own extra key, so the test can see whether its metadata was
    // replaced or kept.
    auto table = [](const char* raw, const char* extra_key) {
        Value md = Value::parse(R"({"source":"x","source_type":"docx","loaded_datetime":"t"})");
        md["raw_table"] = Value::parse(raw);
        md[extra_key] = 1;
        return Value{{"text", "old"}, {"structure", "table"}, {"metadata", md}};
    };
    Value earlier = Value::array();
    earlier.push_back(table(R"([[" A\n", "B"], ["C", "D", ""]])", "k1"));
    earlier.push_back(Value{{"text", "para"}, {"structure", "uncategorized"},
                            {"metadata", Value::parse(R"({"source":"x","source_type":"docx","loaded_datetime":"t"})")}});
    earlier.push_back(table(R"([["A","B"],["C","D"]])", "k2"));  // the only candidate is used already
    earlier.push_back(table(R"([["A","B","B","B"],["C","D"]])", "k3"));
    Value got = loader.load(dir.file("t.docx"), earlier, {});
    ASSERT_EQ(got.size(), 4u);
    EXPECT_EQ(got[0]["text"], alone[0]["text"]);
    EXPECT_EQ(got[0]["metadata"], alone[0]["metadata"]);
    EXPECT_FALSE(got[0]["metadata"].contains("k1"));
    EXPECT_EQ(got[1], earlier[1]);
    EXPECT_EQ(got[2], earlier[2]);
    EXPECT_EQ(got[3], earlier[3]);
    // The .doc path is never written; the error comes from the extension alone.
    EXPECT_THROW(loader.load(dir.file("t.doc"), earlier, {}), qavo_vodoziv::loader::exception::UnsupportedFileExtensionError);
}

// Corpus files that cannot be found come back as empty paths and are skipped.
TEST(PythonDOCXLoader, MatchesPythonDocxOnRealFiles) {
    QAVO_REQUIRE_CORPUS();
    // python-docx 0.8.11 is on the machine: compare body paragraph texts and style names in
    // documents whose body has no tables (where its older reading and ours agree).
    for (const char* name : {"office/mammoth_footnotes.docx", "office/docling_docx_lists.docx"}) {
        std::string path = qavo::testing::corpus_file(name);
        if (path.empty()) continue;
        Value want = Value::parse(qavo::testing::run_python(
            "import sys,json,docx\n"
            "d=docx.Document(sys.stdin.read().strip())\n"
            "print(json.dumps([[p.text.rstrip(), p.style.name] for p in d.paragraphs if p.text.rstrip()]))\n",
            path));
        Value got = PythonDOCXLoader().load(path);
        Value body = Value::array();
        for (const auto& e : got)
            if (e["structure"] == "uncategorized") body.push_back(Value::array({e["text"], e["metadata"]["style_name"]}));
        EXPECT_EQ(body, want) << name;
    }
}

// The table pass must return as many elements as it received. No "----footnote" marker may remain,
// so every footnote reference in these files must resolve.
TEST(DOCXLoaders, LoadRealDocumentsEndToEnd) {
    QAVO_REQUIRE_CORPUS();
    for (const char* name : {"office/poi_stress011.docx", "office/poi_form_footnotes.docx", "office/docling_word_tables.docx",
                             "office/python-docx_tbl-cell-access.docx", "office/docling_unit_test_formatting.docx",
                             "office/docling_docx_rich_cells.docx", "office/docling_equations.docx"}) {
        std::string path = qavo::testing::corpus_file(name);
        if (path.empty()) continue;
        Value a = DOCX2PythonLoader().load(path);
        Value b = PythonDOCXLoader().load(path);
        Value c = PythonDOCXTableLoader().load(path, a, {});
        EXPECT_FALSE(a.empty()) << name;
        EXPECT_FALSE(b.empty()) << name;
        EXPECT_EQ(c.size(), a.size()) << name;
        for (const auto& e : a) EXPECT_EQ(e["text"].get<std::string>().find("----footnote"), std::string::npos) << name;
    }
}

TEST(PythonDOCXLoader, TablesMatchPythonDocxOnRealFiles) {
    QAVO_REQUIRE_CORPUS();
    // python-docx 0.8.11 lists merged cells the way the loader does, except that it ignores
    // grid columns skipped before a row's first cell (the loader keeps them as empty cells).
    for (const char* name : {"office/python-docx_tbl-cell-access.docx", "office/poi_form_footnotes.docx",
                             "office/docling_docx_rich_cells.docx", "office/ojk_SEOJK_5_SEOJK.05_2019_Ringkasan.docx"}) {
        std::string path = qavo::testing::corpus_file(name);
        if (path.empty()) continue;
        // trim mirrors the loader's table cleanup: trailing blank cells are cut, blank rows are
        // dropped, rows are padded to the widest row, and tables left empty are dropped.
        Value want = Value::parse(qavo::testing::run_python(
            "import sys,json,docx\n"
            "def trim(t):\n"
            "    rows=[]\n"
            "    for r in t:\n"
            "        k=len(r)\n"
            "        while k>0 and not r[k-1].strip(): k-=1\n"
            "        if k: rows.append(r[:k])\n"
            "    w=max([len(r) for r in rows] or [0])\n"
            "    return [r+['']*(w-len(r)) for r in rows]\n"
            "d=docx.Document(sys.stdin.read().strip())\n"
            "print(json.dumps([g for g in (trim([[c.text.strip() for c in r.cells] for r in t.rows]) for t in d.tables) if g]))\n",
            path));
        Value got = Value::array();
        for (const auto& e : PythonDOCXLoader().load(path))
            if (e["structure"] == "table") got.push_back(e["metadata"]["raw_table"]);
        EXPECT_EQ(got, want) << name;
    }
}

// gridBefore 2 skips two grid columns, so the continuation cell lands in column 3 under "M". The
// skipped columns come out as empty cells.
TEST(PythonDOCXLoader, SkippedGridColumnsKeepCellsInTheirColumns) {
    qavo::testing::TempDir dir;
    std::string body = "<w:tbl><w:tr>" + tc("a") + tc("b") + tc("M", "<w:vMerge w:val=\"restart\"/>") +
                       "</w:tr><w:tr><w:trPr><w:gridBefore w:val=\"2\"/></w:trPr>" + tc("", "<w:vMerge/>") +
                       "</w:tr></w:tbl><w:sectPr/>";
    fx::write_docx(dir.file("g.docx"), body);
    Value got = PythonDOCXLoader().load(dir.file("g.docx"));
    ASSERT_EQ(got.size(), 3u);
    EXPECT_EQ(got[1]["metadata"]["raw_table"], Value::parse(R"([["a","b","M"],["","","M"]])"));
}

// The paragraph inside sdtContent is read in place between its neighbours. The five elements are
// header, before, inside, after, footer.
TEST(PythonDOCXLoader, ContentControlBlocksAreRead) {
    qavo::testing::TempDir dir;
    fx::write_docx(dir.file("s.docx"), p("before") + "<w:sdt><w:sdtContent>" + p("inside", "Heading1") +
                                           "</w:sdtContent></w:sdt>" + p("after") + "<w:sectPr/>");
    Value got = PythonDOCXLoader().load(dir.file("s.docx"));
    ASSERT_EQ(got.size(), 5u);
    EXPECT_EQ(got[2]["text"], "inside");
    EXPECT_EQ(got[2]["metadata"]["style_name"], "Heading 1");
}

// A one-column table yields no table element. Each cell's paragraph becomes an uncategorized
// element that keeps its style, and "text " loses its trailing space.
TEST(DOCX2PythonLoader, OneColumnTableReadsAsStyledParagraphs) {
    qavo::testing::TempDir dir;
    std::string body = "<w:tbl><w:tr><w:tc>" + p("Intro", "Heading1") + "</w:tc></w:tr><w:tr><w:tc>" + p("text ") +
                       "</w:tc></w:tr></w:tbl><w:sectPr/>";
    fx::write_docx(dir.file("c.docx"), body);
    Value got = DOCX2PythonLoader().load(dir.file("c.docx"));
    ASSERT_EQ(got.size(), 2u);
    EXPECT_EQ(got[0]["text"], "Intro");
    EXPECT_EQ(got[0]["metadata"]["style_name"], "Heading 1");
    EXPECT_EQ(got[1]["text"], "text");
    EXPECT_EQ(got[1]["structure"], "uncategorized");
}

TEST(DOCX2PythonLoader, TextBoxParagraphsFollowTheirAnchorOnce) {
    qavo::testing::TempDir dir;
    std::string pic = "<w:drawing><wp:inline><a:graphic><a:graphicData><pic:pic><pic:blipFill><a:blip r:embed=\"rImg\"/>"
                      "</pic:blipFill></pic:pic></a:graphicData></a:graphic></wp:inline></w:drawing>";
    std::string vml_pic = "<w:pict><v:shape xmlns:v=\"urn:schemas-microsoft-com:vml\"><v:imagedata r:id=\"rImg\"/></v:shape></w:pict>";
    // The same two-paragraph box in both forms; its second paragraph shows a picture.
    std::string box = alternate(drawing_box(p("Box one", "Heading1") + anchor("Box two", pic)),
                                vml_box(p("Box one", "Heading1") + anchor("Box two", vml_pic)));
    // The anchor paragraph's own text excludes the box, so it reads "Anchor tail". The box
    // paragraphs follow it as separate elements.
    std::string body = p("Before") + "<w:p><w:pPr><w:pStyle w:val=\"Title\"/></w:pPr><w:r><w:t xml:space=\"preserve\">Anchor </w:t></w:r><w:r>" +
                       box + "</w:r><w:r><w:t>tail</w:t></w:r></w:p>" + p("After") + anchor("", vml_box(p("Legacy"))) +
                       // A Choice that holds no text box leaves the box to the Fallback.
                       anchor("", alternate("<w:drawing/>", vml_box(p("From fallback")), "wpc")) + "<w:sectPr/>";
    // kContentTypes is needed so that python-docx can open the file for the comparison below.
    fx::write_docx(dir.file("b.docx"), body, {kContentTypes, {"word/media/image1.png", "PNGDATA"}},
                   rel("rImg", "image", "media/image1.png"));

    Value got = DOCX2PythonLoader().load(dir.file("b.docx"));
    ASSERT_EQ(got.size(), 10u);
    std::string ref = "[" + got[4]["metadata"]["media"][0]["media_id"].get<std::string>() + "]";
    // The picture inside the box appends its reference to "Box two" and adds an image element
    // without a style. Anchor paragraphs with no text give "" elements. Box paragraphs without a
    // pStyle get "Normal".
    EXPECT_EQ(column(got, "text"), (std::vector<std::string>{"Before", "Anchor tail", "Box one", "Box two" + ref, ref, "After", "",
                                                             "Legacy", "", "From fallback"}));
    EXPECT_EQ(got[4]["structure"], "image");
    std::vector<std::string> styles;
    for (const auto& e : got)
        styles.push_back(e["metadata"].contains("style_name") ? e["metadata"]["style_name"].get<std::string>() : "-");
    EXPECT_EQ(styles, (std::vector<std::string>{"Normal", "Title", "Heading 1", "Normal", "-", "Normal", "Normal", "Normal",
                                                "Normal", "Normal"}));

    // python-docx does not see text box paragraphs, and neither does its loader.
    Value want = python_docx_reading(dir.file("b.docx"));
    EXPECT_EQ(want["paragraphs"], Value::parse(R"([["Before","Normal"],["Anchor tail","Title"],["After","Normal"]])"));
    EXPECT_EQ(python_docx_loader_reading(PythonDOCXLoader().load(dir.file("b.docx"))), want);
}

TEST(DOCX2PythonLoader, TextBoxInTableCellStaysInThatCell) {
    qavo::testing::TempDir dir;
    auto boxed_cell = [](const std::string& text, const std::string& inner) {
        return "<w:tc>" + anchor(text, alternate(drawing_box(inner), vml_box(inner))) + "</w:tc>";
    };
    // substr(7) drops the leading "<w:tbl>" (seven characters) so that the grid can be inserted
    // right after it.
    auto with_grid = [](const std::string& table, int columns) {  // python-docx needs the column grid
        std::string grid = "<w:tblGrid>";
        for (int i = 0; i < columns; ++i) grid += "<w:gridCol/>";
        return "<w:tbl>" + grid + "</w:tblGrid>" + table.substr(7);
    };
    std::string body = with_grid(tbl({{boxed_cell("Cell", p("In box")), tc("B")}, {tc("C"), tc("D")}}), 2) +
                       with_grid(tbl({{boxed_cell("Solo", p("Boxed", "Heading1") + p("Again"))}, {tc("Z")}}), 1) + "<w:sectPr/>";
    fx::write_docx(dir.file("t.docx"), body, {kContentTypes});

    Value got = DOCX2PythonLoader().load(dir.file("t.docx"));
    ASSERT_EQ(got.size(), 5u);
    // In a two-column table the box text joins its cell's text after a "\n".
    EXPECT_EQ(got[0]["metadata"]["raw_table"], Value::parse(R"([["Cell\nIn box","B"],["C","D"]])"));
    // A one-column table reads as paragraphs: the box's paragraphs follow the cell's own.
    EXPECT_EQ(column(got, "text"), (std::vector<std::string>{got[0]["text"], "Solo", "Boxed", "Again", "Z"}));
    EXPECT_EQ(got[2]["metadata"]["style_name"], "Heading 1");

    Value want = python_docx_reading(dir.file("t.docx"));
    EXPECT_EQ(want["tables"][0], Value::parse(R"([["Cell","B"],["C","D"]])"));
    EXPECT_EQ(python_docx_loader_reading(PythonDOCXLoader().load(dir.file("t.docx"))), want);
}

// Boxes are read in headers, in footnotes and in the body, and a box in the body may itself hold a
// table. The footnote's box paragraph joins the note text inside the brackets with "\n".
TEST(DOCX2PythonLoader, NestedTablesAndBoxesInHeadersAndNotesAreRead) {
    qavo::testing::TempDir dir;
    std::string inner_table = tbl({{"<w:tc>" + anchor("X", vml_box(p("Deep"))) + "</w:tc>", tc("Y")}});
    std::string body = "<w:p><w:r><w:t>Host</w:t></w:r><w:r>" + drawing_box(p("Lead") + inner_table) +
                       "</w:r><w:r><w:footnoteReference w:id=\"1\"/></w:r></w:p>" +
                       "<w:sectPr><w:headerReference w:type=\"default\" r:id=\"rH\"/></w:sectPr>";
    std::string notes = part("footnotes", "<w:footnote w:id=\"1\">" + anchor("Note", drawing_box(p("Note box"))) + "</w:footnote>");
    fx::write_docx(dir.file("n.docx"), body,
                   {{"word/header1.xml", part("hdr", anchor("Head", vml_box(p("Head box"))))}, {"word/footnotes.xml", notes}},
                   rel("rH", "header", "header1.xml") + rel("rFN", "footnotes", "footnotes.xml"));
    Value got = DOCX2PythonLoader().load(dir.file("n.docx"));
    // The one-row table inside the body box comes out as separate uncategorized paragraphs "X",
    // "Deep" and "Y", with the VML box's text after its anchor cell text.
    EXPECT_EQ(column(got, "text"),
              (std::vector<std::string>{"Head", "Head box", "Host[Note\nNote box]", "Lead", "X", "Deep", "Y"}));
    EXPECT_EQ(column(got, "structure"), (std::vector<std::string>{"header", "header", "uncategorized", "uncategorized",
                                                                  "uncategorized", "uncategorized", "uncategorized"}));
}

TEST(DOCX2PythonLoader, TextBoxesOfARealDocumentAreKept) {
    QAVO_REQUIRE_CORPUS();
    // Two boxes written in both forms, anchored in paragraphs of a table cell.
    std::string path = qavo::testing::corpus_file("office/ojk_SEOJK_5_SEOJK.05_2019_Ringkasan.docx");
    ASSERT_FALSE(path.empty());
    std::string all;
    for (const auto& e : DOCX2PythonLoader().load(path)) all += e["text"].get<std::string>() + "\n";
    // Each box text must occur exactly once in the joined output.
    for (const char* box : {"dan...", "- 2 -"}) {
        size_t at = all.find(box);
        ASSERT_NE(at, std::string::npos) << box;
        EXPECT_EQ(all.find(box, at + 1), std::string::npos) << box;
    }
    // find returning a position below size means the sequence was found. Inside the table cell,
    // the box texts sit between the list items, joined by "<br>".
    EXPECT_LT(all.find("terdiri dari:<br>dan...<br>a)\tcover laporan berkala;<br>- 2 -<br>b)\tformat profil;"), all.size());
}

TEST(DOCX2PythonLoader, HeaderTablesAndContentControlsAreRead) {
    // A logo-and-title table and a page-number content control in the header, a table in the footer.
    qavo::testing::TempDir dir;
    // The body has one paragraph; the section names both a header and a footer part.
    std::string body = p("Body") + "<w:sectPr><w:headerReference w:type=\"default\" r:id=\"rH\"/>"
                                   "<w:footerReference w:type=\"default\" r:id=\"rF\"/></w:sectPr>";
    std::string header = p("Top") + tbl({{tc("Logo"), tc("Title")}}) + "<w:sdt><w:sdtContent>" + p("Page 1") + "</w:sdtContent></w:sdt>";
    fx::write_docx(dir.file("h.docx"), body,
                   {{"word/header1.xml", part("hdr", header)}, {"word/footer1.xml", part("ftr", tbl({{tc("F1")}, {tc("F2")}}))}},
                   rel("rH", "header", "header1.xml") + rel("rF", "footer", "footer1.xml"));
    Value got = DOCX2PythonLoader().load(dir.file("h.docx"));
    // Header content keeps document order, with the table's cells and the content control
    // flattened into header elements. The one-column footer table gives one footer element per
    // cell.
    EXPECT_EQ(column(got, "text"), (std::vector<std::string>{"Top", "Logo", "Title", "Page 1", "Body", "F1", "F2"}));
    EXPECT_EQ(column(got, "structure"),
              (std::vector<std::string>{"header", "header", "header", "header", "uncategorized", "footer", "footer"}));
}

// A document part with a document type declaration reads as python-docx reads it: no entity
// is expanded and nothing outside the package is opened. Where python-docx also drops the text
// after a reference inside a run's text, that text is kept.
TEST(DOCXLoaders, DocumentTypeDeclarationsExpandNoEntity) {
    // The DOCTYPE declares an internal entity, an external entity pointing at secret.txt, and an
    // external DTD defining fromdtd. The expected texts show none of their values or markers.
    qavo::testing::TempDir dir;
    const std::string outside = "file://" + dir.path();
    std::ofstream(dir.file("secret.txt")) << "SECRET-MARKER";
    std::ofstream(dir.file("outside.dtd")) << "<!ENTITY fromdtd \"DTD-MARKER\">";
    const std::string doctype = "<?xml version=\"1.0\"?><!DOCTYPE w:document SYSTEM \"" + outside + "/outside.dtd\" [" +
                                "<!ENTITY e \"EXPANDED\"><!ENTITY ext SYSTEM \"" + outside + "/secret.txt\">]>";
    const std::string body = p("Hello &e;", "Normal") + p("&ext;&fromdtd;") + p("a &e; b", "Normal") + p("plain", "Normal");
    // An empty body is passed, and a complete word/document.xml carrying the DOCTYPE is given as
    // an extra part.
    fx::write_docx(dir.file("dtd.docx"), "",
                   {kContentTypes, {"word/document.xml", doctype + "<w:document " + fx::kW + "><w:body>" + body + "</w:body></w:document>"}});
    // Each unexpanded reference leaves nothing behind: "Hello &e;" becomes "Hello" once the
    // trailing space is trimmed, and "a &e; b" keeps both spaces. The all-reference paragraph is
    // empty, so PythonDOCXLoader leaves it out while DOCX2PythonLoader keeps it as "".
    const std::vector<std::string> expected = {"Hello", "a  b", "plain"};
    Value python_docx = python_docx_loader_reading(PythonDOCXLoader().load(dir.file("dtd.docx")));
    std::vector<std::string> got;
    for (const auto& para : python_docx["paragraphs"]) got.push_back(para[0]);
    EXPECT_EQ(got, expected);
    EXPECT_EQ(column(DOCX2PythonLoader().load(dir.file("dtd.docx")), "text"),
              (std::vector<std::string>{"Hello", "", "a  b", "plain"}));
    // python-docx reads the same paragraphs in the same styles, its texts cut at a reference.
    Value want = python_docx_reading(dir.file("dtd.docx"))["paragraphs"];
    ASSERT_EQ(want.size(), expected.size());
    for (size_t i = 0; i < expected.size(); ++i) {
        // rfind(x, 0) == 0 holds when x is a prefix of the expected text, so python-docx's text
        // may be cut at the reference but must not differ before it.
        EXPECT_EQ(expected[i].rfind(want[i][0].get<std::string>(), 0), 0u) << want[i][0];
        EXPECT_EQ(python_docx["paragraphs"][i][1], want[i][1]);
    }
}
