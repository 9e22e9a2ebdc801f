// Tabula loader: mapping of tabula-java's JSON, and a real run when Java and the jar exist.

#include <gtest/gtest.h>

#include <cstdlib>

#include "layout_pdf_fixture.hpp"
#include "qavo_vodoziv/loader/exception/loader_exceptions.hpp"
#include "qavo_vodoziv/loader/pdf/tabula_loader.hpp"
#include "support/system/process.hpp"
#include "support/text/text.hpp"
#include "test_support.hpp"

namespace qavo_vodoziv::loader::pdf {
namespace {

using qavo::testing::TempDir;

const model::ElementMetadata kBase("t.pdf", "pdf", "2024-01-01 00:00:00");

// Every cell shares one fixed box and differs only in its text, so the tests below check only how
// texts and placeholders are mapped.
Value cell(const std::string& text) {
    Value c = Value::parse(R"({"top": 1.5, "left": 2.0, "width": 3.0, "height": 4.0})");
    c["text"] = text;
    return c;
}
// A zero box with empty text: set between "A" and "C" below, it stays as an empty column ("") and
// is not dropped, so "C" keeps its index 2.
Value placeholder() { return Value::parse(R"({"top": 0.0, "left": 0.0, "width": 0.0, "height": 0.0, "text": ""})"); }

// The table box is top 20.5, left 100.5, width 1, height 81, so normalising gives right 100.5 + 1
// = 101.5 and bottom 20.5 + 81 = 101.5.
Value record(const std::string& method, Value data) {
    Value r = Value::parse(R"({"extraction_method": "", "top": 20.5, "left": 100.5, "width": 1.0, "height": 81.0})");
    r["extraction_method"] = method;
    r["data"] = std::move(data);
    return TabulaLoader::normalise_table_record(r);
}

TEST(TabulaLoader, MapsRecordsAndKeepsPlaceholderColumnsInPlace) {
    Value tables = Value::array();
    // stream ("basic" in tabula-java): a row with a placeholder between two cells
    tables.push_back(record("basic", Value::array({Value::array({cell("A"), placeholder(), cell("C")}),
                                                   Value::array({cell("x"), cell("y"), cell("z")})})));
    // lattice ("spreadsheet"): an empty cell at the end of a row is trimmed, then padded
    tables.push_back(record("spreadsheet", Value::array({Value::array({cell("1"), cell("")}), Value::array({cell("2"), cell("3")})})));
    // blank and empty tables give nothing
    tables.push_back(record("basic", Value::array({Value::array({cell(" "), placeholder()})})));
    // This record has no rows, and the one above holds only a blank and a placeholder; together
    // with it, it yields no element, which leaves two.
    tables.push_back(record("spreadsheet", Value::array()));
    // The page number 3 passed here is copied into every element's metadata as page_number.
    model::ElementList got = TabulaLoader()._extract_table_elements(tables, kBase, 3);
    ASSERT_EQ(got.size(), 2u);
    EXPECT_EQ(got[0].metadata->get("raw_table"), Value::parse(R"([["A", "", "C"], ["x", "y", "z"]])"));
    EXPECT_EQ(got[1].metadata->get("raw_table"), Value::parse(R"([["1", ""], ["2", "3"]])"));
    // Each value rounds half to even: 100.5 gives 100, 101.5 gives 102, and 20.5 gives 20.
    EXPECT_EQ(got[0].metadata->get("coordinates"), Value::parse("[100, 102, 102, 20]"));  // 100.5, 101.5, 101.5, 20.5
    EXPECT_EQ(got[0].metadata->get("page_number"), 3);
    EXPECT_EQ(got[0].structure, model::TABLE);
    std::vector<std::string> keys;
    const Value dumped = got[0].metadata->dump();
    for (auto& [k, v] : dumped.items()) keys.push_back(k);
    // The order of the keys is checked as well: the three from kBase come first, then coordinates,
    // page_number and raw_table.
    EXPECT_EQ(keys, (std::vector<std::string>{"source", "source_type", "loaded_datetime", "coordinates", "page_number", "raw_table"}));
    // The text is a Markdown table with a row-index column aligned right (---:), column headers 0
    // to 2, and cells aligned left.
    EXPECT_EQ(got[0].text,
              "|    | 0   | 1   | 2   |\n|---:|:----|:----|:----|\n|  0 | A   |     | C   |\n|  1 | x   | y   | z   |");
}

TEST(TabulaLoader, NormalisesMethodNamesAndBoxes) {
    Value r = record("spreadsheet", Value::array());
    EXPECT_EQ(r["extraction_method"], "lattice");
    EXPECT_DOUBLE_EQ(r["right"].get<double>(), 101.5);
    EXPECT_DOUBLE_EQ(r["bottom"].get<double>(), 101.5);
    EXPECT_EQ(record("basic", Value::array())["extraction_method"], "stream");
    // A record without its box keys cannot be normalised and raises KeyError rather than
    // defaulting.
    EXPECT_THROW(TabulaLoader::normalise_table_record(Value::parse(R"({"top": 1})")), qavo::support::KeyError);
    // A cell lacking its "text" key raises KeyError in the same way.
    EXPECT_THROW(TabulaLoader()._dict_to_table(Value::parse(R"({"data": [[{"top": 1}]]})")), qavo::support::KeyError);
}

TEST(TabulaLoader, MissingJarIsAClearError) {
    TempDir dir;
    std::string path = dir.file("t.pdf");
    testing::write_file(path, testing::make_pdf({testing::text_op(72, 700, "x")}));
    // The variable is saved here and restored below, so later tests that look for the jar see the
    // value they would have had.
    const char* old = std::getenv("QAVO_TABULA_JAR");
    std::string saved = old ? old : "";
    setenv("QAVO_TABULA_JAR", dir.file("missing.jar").c_str(), 1);
    try {
        TabulaLoader().load(path);
        ADD_FAILURE() << "no error";
    } catch (const qavo::support::ImportError& e) {
        EXPECT_NE(std::string(e.what()).find("tabula-java jar"), std::string::npos) << e.what();
    }
    if (old) setenv("QAVO_TABULA_JAR", saved.c_str(), 1); else unsetenv("QAVO_TABULA_JAR");
    try {
        // The extension is checked by name: "x.docx" need not exist, and the message quoted below
        // is compared exactly.
        TabulaLoader().load("x.docx");
        ADD_FAILURE();
    } catch (const exception::UnsupportedFileExtensionError& e) {
        EXPECT_STREQ(e.what(), "File extension 'docx' is not supported for 'Tabula Loader'");
    }
}

TEST(TabulaLoader, FindsARuledTableWithTabulaJava) {
    // The test is skipped, not failed, when either the jar or a java executable cannot be found.
    QAVO_REQUIRE_PREREQUISITE(!find_tabula_jar().empty() && !qavo::support::process::find_executable("java").empty(),
                              "Java or the tabula-java jar is not installed");
    TempDir dir;
    std::string path = dir.file("g.pdf");
    // A 2 x 2 grid spans x 100 to 300 and PDF y 700 to 660, with one text placed inside each cell.
    testing::write_file(path, testing::make_pdf({testing::grid_op(100, 700, 2, 2, 100, 20) +
                                                 testing::text_op(105, 686, "Name", 10) +
                                                 testing::text_op(205, 686, "Qty", 10) +
                                                 testing::text_op(105, 666, "Apple", 10) + testing::text_op(205, 666, "3", 10)}));
    Value got = TabulaLoader().load(path);
    ASSERT_EQ(got.size(), 1u) << got.dump();
    // Cell texts as tabula gives them (it may keep a trailing blank).
    const Value& raw = got[0]["metadata"]["raw_table"];
    ASSERT_EQ(raw.size(), 2u);
    // Only the stripped text is compared, because tabula-java may keep a trailing blank.
    EXPECT_EQ(qavo::support::text::strip(raw[0][0].get<std::string>()), "Name");
    EXPECT_EQ(qavo::support::text::strip(raw[1][1].get<std::string>()), "3");
    EXPECT_EQ(got[0]["metadata"]["page_number"], 1);
    EXPECT_EQ(got[0]["metadata"]["coordinates"].size(), 4u);
}

}  // namespace
}  // namespace qavo_vodoziv::loader::pdf
