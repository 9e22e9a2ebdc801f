// PPTX loader: hidden slides, text shapes, links, placeholders, pictures, tables, charts.
#include <gtest/gtest.h>

#include "office_fixtures.hpp"
#include "platform/qavo_core/logger.hpp"
#include "qavo_vodoziv/loader/pptx/python_pptx_loader.hpp"
#include "test_support.hpp"

using qavo::platform::qavo_core::CapturingSink;
using qavo::support::Value;
using qavo_vodoziv::loader::pptx::PythonPPTXLoader;
namespace fx = qavo::testing::office;

namespace {

// Prefix of the relationship Type URIs. rel appends the type name, and external=true marks targets
// outside the package, as for web hyperlinks.
const char* kRel = "http://schemas.openxmlformats.org/officeDocument/2006/relationships/";
std::string rel(const std::string& id, const std::string& type, const std::string& target, bool external = false) {
    return "<Relationship Id=\"" + id + "\" Type=\"" + kRel + type + "\" Target=\"" + target + "\"" +
           (external ? " TargetMode=\"External\"" : "") + "/>";
}
// Builds a text shape whose txBody holds the given paragraphs. ph goes inside nvPr, so passing a
// p:ph element makes the shape a placeholder.
std::string sp(const std::string& paragraphs, const std::string& ph = "") {
    return "<p:sp><p:nvSpPr><p:cNvPr id=\"2\" name=\"s\"/><p:cNvSpPr/><p:nvPr>" + ph + "</p:nvPr></p:nvSpPr><p:spPr/><p:txBody>" +
           paragraphs + "</p:txBody></p:sp>";
}
std::string para(const std::string& runs) { return "<a:p>" + runs + "</a:p>"; }
// With a link_rid the run gets an hlinkClick pointing at that relationship id, which the tests
// expect to come out as [text](url).
std::string run(const std::string& t, const std::string& link_rid = "") {
    std::string rpr = link_rid.empty() ? "" : "<a:rPr><a:hlinkClick r:id=\"" + link_rid + "\"/></a:rPr>";
    return "<a:r>" + rpr + "<a:t>" + t + "</a:t></a:r>";
}
// attrs carries merge attributes such as gridSpan, hMerge, vMerge or rowSpan. An empty t gives a
// paragraph with no run.
std::string tcell(const std::string& t, const std::string& attrs = "") {
    return "<a:tc" + attrs + "><a:txBody><a:p>" + (t.empty() ? "" : run(t)) + "</a:p></a:txBody></a:tc>";
}
// The graphicData uri decides what the frame holds: kTableUri for a table, kChartUri for a chart
// reference.
std::string frame(const std::string& uri, const std::string& inner) {
    return "<p:graphicFrame><p:nvGraphicFramePr><p:cNvPr id=\"5\" name=\"g\"/><p:cNvGraphicFramePr/><p:nvPr/></p:nvGraphicFramePr>"
           "<p:xfrm/><a:graphic><a:graphicData uri=\"" + uri + "\">" + inner + "</a:graphicData></a:graphic></p:graphicFrame>";
}
// embed_attr is the whole blip attribute, either r:embed or r:link. click is placed inside cNvPr
// to give the picture a click hyperlink.
std::string pic(const std::string& embed_attr, const std::string& click = "") {
    return "<p:pic><p:nvPicPr><p:cNvPr id=\"4\" name=\"p\">" + click + "</p:cNvPr><p:cNvPicPr/><p:nvPr/></p:nvPicPr>"
           "<p:blipFill><a:blip " + embed_attr + "/></p:blipFill><p:spPr/></p:pic>";
}
const std::string kTableUri = "http://schemas.openxmlformats.org/drawingml/2006/table";
const std::string kChartUri = "http://schemas.openxmlformats.org/drawingml/2006/chart";

// title may be empty, which leaves the chart without a c:title element.
std::string chart_xml(const std::string& title, const std::string& plot) {
    return "<c:chartSpace xmlns:c=\"http://schemas.openxmlformats.org/drawingml/2006/chart\" "
           "xmlns:a=\"http://schemas.openxmlformats.org/drawingml/2006/main\"><c:chart>" + title + "<c:plotArea>" + plot +
           "</c:plotArea></c:chart></c:chartSpace>";
}
// idx fills both c:idx and c:order. An empty name omits c:tx, and the chart test then expects the
// column to be named Series followed by idx, e.g. Series 2.
std::string series(int idx, const std::string& name, const std::string& cats, const std::string& vals) {
    std::string tx = name.empty() ? "" : "<c:tx><c:strRef><c:strCache><c:ptCount val=\"1\"/><c:pt idx=\"0\"><c:v>" + name +
                                             "</c:v></c:pt></c:strCache></c:strRef></c:tx>";
    return "<c:ser><c:idx val=\"" + std::to_string(idx) + "\"/><c:order val=\"" + std::to_string(idx) + "\"/>" + tx + cats + vals + "</c:ser>";
}
std::string cats(const std::vector<std::string>& labels) {
    std::string out = "<c:cat><c:strRef><c:strCache><c:ptCount val=\"" + std::to_string(labels.size()) + "\"/>";
    for (size_t i = 0; i < labels.size(); ++i) out += "<c:pt idx=\"" + std::to_string(i) + "\"><c:v>" + labels[i] + "</c:v></c:pt>";
    return out + "</c:strCache></c:strRef></c:cat>";
}
// count sets ptCount apart from the points given, so a series can leave indexes out: vals(2, {{1,
// "1e-05"}}) declares two points but fills only index 1.
std::string vals(int count, const std::vector<std::pair<int, std::string>>& pts) {
    std::string out = "<c:val><c:numRef><c:numCache><c:ptCount val=\"" + std::to_string(count) + "\"/>";
    for (const auto& [i, v] : pts) out += "<c:pt idx=\"" + std::to_string(i) + "\"><c:v>" + v + "</c:v></c:pt>";
    return out + "</c:numCache></c:numRef></c:val>";
}

}  // namespace

// Each slide entry holds shapes, a second field and relationships. The first entry, with 0 in the
// second field, is skipped by default, while the third, with false, is still loaded as slide 3.
TEST(PythonPPTXLoader, SlideShapesInOrder) {
    qavo::testing::TempDir dir;
    std::string table = frame(kTableUri, "<a:tbl><a:tblGrid><a:gridCol/><a:gridCol/></a:tblGrid>"
                                         "<a:tr>" + tcell("X", " gridSpan=\"2\"") + tcell("", " hMerge=\"1\"") + "</a:tr>"
                                         "<a:tr>" + tcell("a") + tcell("b") + "</a:tr></a:tbl>");
    // In shape order, slide 2 holds a title placeholder, a shape with a linked run and a blank
    // paragraph, and three pictures (embedded, embedded with a click link, linked only). After
    // them come a spanned table, a group, a blank shape and an idx-only placeholder.
    std::string slide2 = sp(para(run("T")), "<p:ph type=\"title\"/>") + sp(para(run("R1") + run("R2", "rL")) + para(run("  "))) +
                         pic("r:embed=\"rI\"") + pic("r:embed=\"rI\"", "<a:hlinkClick r:id=\"rL\"/>") + pic("r:link=\"rL\"") + table +
                         "<p:grpSp>" + sp(para(run("inside group"))) + "</p:grpSp>" + sp(para(run(" "))) +
                         sp(para(run("P")) + para(run("Q")), "<p:ph idx=\"1\"/>");
    // The extra part supplies the picture bytes that rI points to relative to the slide, and rL is
    // the external URL shared by the run link and the picture links.
    fx::write_pptx(dir.file("s.pptx"),
                   {{sp(para(run("hidden"))), "0", ""},
                    {slide2, "", rel("rL", "hyperlink", "https://a.example/x", true) + rel("rI", "image", "../media/image1.png")},
                    {sp(para(run("three"))), "false", ""}},
                   {{"ppt/media/image1.png", "IMG"}});
    CapturingSink sink;
    Value got = PythonPPTXLoader().load(dir.file("s.pptx"));
    // The flag in the second log line is printed as False.
    EXPECT_TRUE(sink.contains("Skipping hidden slide 1"));
    EXPECT_TRUE(sink.contains("Loading PPTX from source: " + dir.file("s.pptx") + ", hidden slides included: False"));
    // Eight elements in all. The group's shape and the whitespace-only shape yield none, and the
    // blank second paragraph adds nothing to element 1.
    ASSERT_EQ(got.size(), 8u);
    EXPECT_EQ(got[0]["text"], "T");
    EXPECT_EQ(got[0]["metadata"]["placeholder"], "TITLE");
    EXPECT_EQ(got[0]["metadata"]["slide_number"], 2);
    // Run texts are joined directly; the linked run becomes [R2](url), and its URL is also listed
    // in the links metadata.
    EXPECT_EQ(got[1]["text"], "R1[R2](https://a.example/x)");
    EXPECT_EQ(got[1]["metadata"]["links"], Value::parse(R"(["https://a.example/x"])"));
    EXPECT_FALSE(got[1]["metadata"].contains("placeholder"));
    EXPECT_EQ(got[2]["structure"], "image");
    EXPECT_EQ(got[2]["metadata"]["media"][0]["media_content"], "SU1H");
    // Element 3 is the clickable picture: its text is its bracketed media id, itself used as link
    // text, and the linked-only picture in element 4 is expected to show that same reference.
    std::string ref = "[" + got[3]["metadata"]["media"][0]["media_id"].get<std::string>() + "]";
    EXPECT_EQ(got[3]["structure"], "paragraph");
    EXPECT_EQ(got[3]["text"], "[" + ref + "](https://a.example/x)");
    EXPECT_EQ(got[4]["text"], ref);
    // Two shapes showing one picture have ids of their own, the same on every load.
    EXPECT_NE("[" + got[2]["metadata"]["media"][0]["media_id"].get<std::string>() + "]", ref);
    Value again = PythonPPTXLoader().load(dir.file("s.pptx"));
    for (size_t i = 0; i < got.size(); ++i) EXPECT_EQ(again[i]["text"], got[i]["text"]) << i;
    // gridSpan 2 with an hMerge neighbour repeats X in both cells of the first row.
    EXPECT_EQ(got[5]["metadata"]["raw_table"], Value::parse(R"([["X","X"],["a","b"]])"));
    // Paragraphs of one shape join with a newline, and a placeholder with only an idx reports
    // OBJECT.
    EXPECT_EQ(got[6]["text"], "P\nQ");
    EXPECT_EQ(got[6]["metadata"]["placeholder"], "OBJECT");
    EXPECT_EQ(got[7]["text"], "three");
    EXPECT_EQ(got[7]["metadata"]["slide_number"], 3);

    // Passing true includes hidden slides, so the first slide's text now leads, numbered 1.
    Value all = PythonPPTXLoader(true).load(dir.file("s.pptx"));
    EXPECT_EQ(all[0]["text"], "hidden");
    EXPECT_EQ(all[0]["metadata"]["slide_number"], 1);
}

TEST(PythonPPTXLoader, TablesWithBrokenSpansAndShortRows) {
    qavo::testing::TempDir dir;
    // The grid has three columns, but the first cell claims 5 columns and 9 rows, and row 2 holds
    // a single vMerge cell.
    std::string table = frame(kTableUri, "<a:tbl><a:tblGrid><a:gridCol/><a:gridCol/><a:gridCol/></a:tblGrid>"
                                         "<a:tr>" + tcell("M", " gridSpan=\"5\" rowSpan=\"9\"") + tcell("", " hMerge=\"1\"") + tcell("", " hMerge=\"1\"") + "</a:tr>"
                                         "<a:tr>" + tcell("", " vMerge=\"1\"") + "</a:tr>"
                                         "<a:tr>" + tcell("") + tcell("") + tcell("") + "</a:tr></a:tbl>");
    fx::write_pptx(dir.file("t.pptx"), {{table, "", ""}});
    Value got = PythonPPTXLoader().load(dir.file("t.pptx"));
    ASSERT_EQ(got.size(), 1u);
    // The span is clipped to the table; the blank cells of the last row write over it and
    // that row, left blank, is dropped.
    EXPECT_EQ(got[0]["metadata"]["raw_table"], Value::parse(R"([["M","M","M"],["M","M","M"]])"));
}

// Four chart frames: a bar and line plot, a pie with no data, a 3-D bar plot, and a frame whose
// chart part is never written.
TEST(PythonPPTXLoader, Charts) {
    qavo::testing::TempDir dir;
    // The spaces around the title are trimmed in the output, which gives [Chart: Sales].
    std::string title = "<c:title><c:tx><c:rich><a:p><a:r><a:t> Sales </a:t></a:r></a:p></c:rich></c:tx></c:title>";
    std::string bar = "<c:barChart><c:barDir val=\"col\"/><c:grouping val=\"clustered\"/>" +
                      series(0, "North", cats({"Q1", "Q2"}), vals(2, {{0, "10"}, {1, "12.5"}})) +
                      series(1, "South", cats({"Q1", "Q2"}), vals(1, {{0, "7"}})) + series(2, "", "", vals(2, {{1, "1e-05"}})) +
                      "</c:barChart><c:lineChart>" + series(3, "Other", cats({"Q1"}), vals(1, {{0, "1"}})) + "</c:lineChart>";
    std::string pie_no_cats = "<c:pieChart>" + series(0, "S", "", vals(0, {})) + "</c:pieChart>";
    std::vector<std::pair<std::string, std::string>> charts = {
        {"ppt/charts/chart1.xml", chart_xml(title, bar)},
        {"ppt/charts/chart2.xml", chart_xml("", pie_no_cats)},
        {"ppt/charts/chart3.xml", chart_xml("<c:title><c:tx><c:rich><a:p><a:r><a:t>  </a:t></a:r></a:p></c:rich></c:tx></c:title>",
                                            "<c:bar3DChart>" + series(0, "S", cats({"a"}), vals(1, {{0, "1"}})) + "</c:bar3DChart>")},
    };
    std::string shapes, rels;
    // Relationships point to chart1 to chart4, but only three chart parts are written, so rC4
    // resolves to nothing.
    for (int i = 1; i <= 4; ++i) {
        shapes += frame(kChartUri, "<c:chart r:id=\"rC" + std::to_string(i) + "\"/>");
        rels += rel("rC" + std::to_string(i), "chart", "../charts/chart" + std::to_string(i) + ".xml");
    }
    fx::write_pptx(dir.file("c.pptx"), {{shapes, "", rels}}, charts);
    CapturingSink sink;
    Value got = PythonPPTXLoader().load(dir.file("c.pptx"));
    ASSERT_EQ(got.size(), 4u);
    const Value& c1 = got[0];
    EXPECT_EQ(c1["structure"], "paragraph");
    EXPECT_EQ(c1["metadata"]["chart_type"], "COLUMN_CLUSTERED");
    // Columns come from the bar plot only, so the line series Other is absent. Integers gain .0
    // (10 becomes 10.0), 1e-05 stays as written, a point missing from a series is an empty cell,
    // and the unnamed idx 2 series is Series 2.
    EXPECT_EQ(c1["metadata"]["raw_chart_table"],
              Value::parse(R"([["Category","North","South","Series 2"],["Q1","10.0","7.0",""],["Q2","12.5","","1e-05"]])"));
    std::string t1 = c1["text"];
    // The first 15 characters are the 14 of [Chart: Sales] plus the newline. The last 24 are two
    // newlines and the 22 of Type: COLUMN_CLUSTERED.
    EXPECT_EQ(t1.substr(0, 15), "[Chart: Sales]\n");
    EXPECT_EQ(t1.substr(t1.size() - 24), "\n\nType: COLUMN_CLUSTERED");
    // An empty title gives Untitled Chart, and a pie with no categories or points gives an empty
    // table and the no-data line.
    EXPECT_EQ(got[1]["text"], "[Chart: Untitled Chart]\nType: PIE\n(No data or empty plot)");
    EXPECT_EQ(got[1]["metadata"]["raw_chart_table"], Value::array());
    // A whitespace-only title also falls back to Untitled Chart, and the 3-D bar plot is reported
    // as unsupported with no chart_type.
    EXPECT_EQ(got[2]["text"], "[Unsupported Chart: Untitled Chart]");
    EXPECT_FALSE(got[2]["metadata"].contains("chart_type"));
    EXPECT_EQ(got[3]["text"], "[Unsupported Chart: Untitled Chart]");  // missing chart part
    // Exactly two warnings come from the loader across the four charts.
    EXPECT_EQ(sink.messages("PythonPPTXLoader", qavo::platform::qavo_core::LogLevel::Warning).size(), 2u);
}

// Runs against corpus files, and any file for which the corpus lookup returns an empty path is
// skipped.
TEST(PythonPPTXLoader, LoadsRealPresentations) {
    QAVO_REQUIRE_CORPUS();
    for (const char* name : {"office/poi_60810.pptx", "office/docling_pptx_chart.pptx", "office/poi_aascu_leadershipsummit.pptx",
                             "office/docling_powerpoint_sample.pptx"}) {
        std::string path = qavo::testing::corpus_file(name);
        if (path.empty()) continue;
        Value got = PythonPPTXLoader().load(path);
        EXPECT_FALSE(got.empty()) << name;
        if (std::string(name) == "office/poi_60810.pptx") {
            // Slides 4, 21 and 22 of this deck are expected to produce no elements with default
            // settings.
            for (const auto& e : got)
                for (int hidden : {4, 21, 22}) EXPECT_NE(e["metadata"]["slide_number"], hidden);
        }
        if (std::string(name) == "office/docling_pptx_chart.pptx") {
            // A column chart, and a 3-D bar chart whose plot type has no reader: the untitled fallback.
            int charts = 0, unsupported = 0;
            for (const auto& e : got) {
                // Booleans add as 0 or 1, counting the elements with a chart_type and the elements
                // with the unsupported text.
                charts += e["metadata"].contains("chart_type");
                unsupported += e["text"] == "[Unsupported Chart: Untitled Chart]";
            }
            EXPECT_EQ(charts, 1);
            EXPECT_EQ(unsupported, 1);
        }
    }
}

// A line break between the texts of two runs is a line break of the element's text, so the
// words on either side stay apart; breaks at a paragraph's ends add nothing, and fields stay
// out of the line.
TEST(PythonPPTXLoader, LineBreaksBetweenRunsBreakTheLine) {
    qavo::testing::TempDir dir;
    const std::string br = "<a:br/>";
    const std::string field = "<a:fld id=\"{1}\" type=\"slidenum\"><a:t>7</a:t></a:fld>";
    // In case 2, the leading and trailing breaks and the empty runs vanish, while two breaks
    // between A and B give a blank line. In cases 4 and 5, the slide number field's 7 never
    // appears.
    const struct {
        std::string paragraph;
        const char* text;
    } cases[] = {
        {para(run("Fee Fi") + br + run("Foo Fum")), "Fee Fi\nFoo Fum"},
        {para(br + run("") + br + run("A") + br + br + run("B") + br + run("") + br), "A\n\nB"},
        {para(run("A") + br + run("B", "rL")), "A\n[B](https://a.example/x)"},
        {para(run("A") + br + field), "A"},
        {para(field + br + run("A")), "A"},
    };
    std::string shapes;
    // One shape per case, so element i lines up with case i once the count assertion below holds.
    for (const auto& c : cases) shapes += sp(c.paragraph);
    // rL supplies the URL for the linked run in the third case.
    fx::write_pptx(dir.file("br.pptx"), {{shapes, "", rel("rL", "hyperlink", "https://a.example/x", true)}});
    Value got = PythonPPTXLoader().load(dir.file("br.pptx"));
    ASSERT_EQ(got.size(), std::size(cases));
    for (size_t i = 0; i < got.size(); ++i) EXPECT_EQ(got[i]["text"], cases[i].text) << cases[i].paragraph;
}
