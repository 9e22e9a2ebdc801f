// The table chunker: renderings against pandas and PyYAML, captions, splitting with the
// repeated header, and the table's relation metadata.
#include "qavo_vodoziv/chunker/table/table_chunker.hpp"

#include <gtest/gtest.h>

#include "support/core/errors.hpp"
#include "support/ids/ids.hpp"
#include "support/json/markdown_table.hpp"
#include "test_support.hpp"

namespace tc = qavo_vodoziv::chunker::table;
using qavo::support::Kwargs;
using qavo::support::Value;

namespace {

// Builds a one-element array holding a table element with fixed metadata; raw_table is left out
// when null, and an empty caption string means no caption key at all.
Value table_element(const Value& raw_table, const std::string& upper = "", const std::string& lower = "") {
    Value metadata = {{"source", "s.pdf"}, {"source_type", "pdf"}, {"loaded_datetime", "2026-01-01"},
                      {"page_number", 3}};
    if (!raw_table.is_null()) metadata["raw_table"] = raw_table;
    if (!upper.empty()) metadata["upper_table_caption"] = upper;
    if (!lower.empty()) metadata["lower_table_caption"] = lower;
    return Value::array({Value{{"text", "t"}, {"structure", "table"}, {"metadata", metadata}}});
}

Kwargs index_kwargs(bool index) {
    Kwargs k;
    k.set("is_table_need_index", index);
    return k;
}

/// The renderings pandas and PyYAML give for each (grid, format, index, headed) case.
std::vector<std::string> python_renderings(const Value& cases) {
    // For headed cases the first row becomes the DataFrame columns. For YAML with more than one
    // row, records come from zipping the first row with each later row, so cells past the shorter
    // of the two are dropped. With index, **r comes after the counter, so a column named "index"
    // overrides it.
    std::string code = R"(
import sys, json, pandas as pd, yaml
outs = []
for grid, fmt, index, headed in json.load(sys.stdin):
    df = pd.DataFrame(grid[1:], columns=grid[0]) if headed else pd.DataFrame(grid)
    if fmt == "csv": out = df.to_csv(index=index).strip()
    elif fmt == "html": out = df.to_html(index=index).strip()
    else:
        if len(grid) > 1:
            recs = []
            for row in grid[1:]:
                r = {}
                for k, v in zip(grid[0], row): r[k] = v
                recs.append(r)
        else:
            recs = df.to_dict(orient="records")
        if index:
            recs = [{"index": i, **r} for i, r in enumerate(recs)]
        out = yaml.dump(recs, default_flow_style=False, allow_unicode=True, sort_keys=False).strip()
    outs.append(out)
sys.stdout.write(json.dumps(outs))
)";
    // The cases go to the script as JSON on stdin, and it answers with one rendering per case, in
    // the same order.
    return Value::parse(qavo::testing::run_python(code, cases.dump())).get<std::vector<std::string>>();
}

}  // namespace

TEST(TableChunkerRendering, MatchesPandasAndPyYaml) {
    // The grids cover no rows, a header alone, a ragged one-cell row, commas, quotes, newlines and
    // HTML characters, a column named index, duplicate labels, tabs and carriage returns, and
    // non-ASCII text beside a long cell.
    std::vector<Value> grids = {
        Value::array(),
        Value::parse(R"([["Name", "Age"]])"),
        Value::parse(R"([["Name", "Age"], ["Bob", "30"]])"),
        Value::parse(R"([["a", "b", "c"], ["1"], ["x,y", "q\"z\nw", "<b>&"], ["", "yes", "2020-01-01"]])"),
        Value::parse(R"([["index", "b"], ["7", " lead"], ["tab\there", "it's a: b"]])"),
        Value::parse(R"([["a", "a"], ["1", "2"]])"),
        Value::parse(R"([["\t lab\tel\n", "b"], ["\r x", "y\r"], ["p", "\rq"]])"),
        Value::parse(R"([["k", "v"], ["ünï", "word word word word word word word word word word word word word word word word word word"]])"),
    };
    Value cases = Value::array();
    std::vector<std::string> ours;
    for (const Value& grid : grids) {
        for (const std::string& format : {tc::CSV, tc::HTML, tc::YAML}) {
            for (bool index : {true, false}) {
                for (bool headed : {false, true}) {
                    // Headed renderings are compared only for CSV and HTML grids that have at
                    // least one row below the header.
                    if (headed && (format == tc::YAML || grid.size() < 2)) continue;
                    // The size of a million keeps splitting out of the way; only the rendering is
                    // exercised, and it rewrites element.text in place.
                    tc::TableChunker chunker(1000000, 0, format);
                    auto element = qavo_vodoziv::model::Element::from_dict(table_element(grid)[0]);
                    chunker._convert_table_to_expected_format(element, headed, index);
                    ours.push_back(element.text);
                    // ours and cases grow together, so index i pairs our rendering with the i-th
                    // Python output.
                    cases.push_back(Value::array({grid, format, index, headed}));
                }
            }
        }
    }
    std::vector<std::string> expected = python_renderings(cases);
    ASSERT_EQ(expected.size(), ours.size());
    for (size_t i = 0; i < ours.size(); ++i) EXPECT_EQ(ours[i], expected[i]) << cases[i].dump();
}

// The expected chunk id spells out the default size 4000, overlap 0 and markdown format.
TEST(TableChunker, SingleChunkKeepsTableMetadataAndAddsRelationKeys) {
    Value grid = Value::parse(R"([["Name", "Age"], ["Bob", "30"]])");
    tc::TableChunker chunker;
    Value out = chunker.chunk(table_element(grid, "Upper", "Lower"));
    ASSERT_EQ(out.size(), 1u);
    std::string rendering = qavo::support::markdown::to_markdown(grid);
    // A single chunk is the upper caption, a blank line, the markdown rendering, a blank line and
    // the lower caption.
    EXPECT_EQ(out[0]["text"], "Upper\n\n" + rendering + "\n\nLower");
    EXPECT_EQ(out[0]["structure"], "table");
    const Value& m = out[0]["metadata"];
    // file_id is the SHA-256 hex of exactly that captioned markdown text.
    std::string digest = qavo::support::ids::sha256_hex("Upper\n\n" + rendering + "\n\nLower");
    EXPECT_EQ(m["raw_table"], grid);
    EXPECT_EQ(m["page_number"], 3);
    EXPECT_EQ(m["file_id"], digest);
    EXPECT_EQ(m["chunk_id"], digest + "-TableChunker-4000-0-markdown-1");
    EXPECT_TRUE(m["previous_chunk"].is_null());
    EXPECT_TRUE(m["next_chunk"].is_null());
    // order is a float (1.0), not an integer.
    EXPECT_TRUE(m["order"].is_number_float());
    EXPECT_EQ(m["order"].get<double>(), 1.0);

    // The digest depends on grid and captions only.
    Value as_csv = tc::TableChunker(4000, 0, tc::CSV).chunk(table_element(grid, "Upper", "Lower"));
    // The CSV chunk keeps the digest of the markdown text, and only the format field of its chunk
    // id changes.
    EXPECT_EQ(as_csv[0]["metadata"]["file_id"], digest);
    EXPECT_EQ(as_csv[0]["metadata"]["chunk_id"], digest + "-TableChunker-4000-0-csv-1");
}

TEST(TableChunker, RejectsAnythingButOneTable) {
    tc::TableChunker chunker;
    Value paragraph = table_element(Value::array());
    paragraph[0]["structure"] = "paragraph";
    Value two = table_element(Value::array());
    two.push_back(two[0]);
    // An empty array, a single paragraph and two tables are all rejected with the same message.
    for (const Value& input : {Value::array(), paragraph, two}) {
        try {
            chunker.chunk(input);
            ADD_FAILURE() << input.dump();
        } catch (const qavo::support::ValueError& e) {
            EXPECT_EQ(e.message(), "Table Chunker only accepts a single table element as input.");
        }
    }
    // "Markdown" with a capital letter is rejected too, so format names must match exactly.
    for (const char* format : {"xml", "Markdown"}) {
        try {
            tc::TableChunker bad(4000, 0, format);
            ADD_FAILURE();
        } catch (const qavo::support::ValueError& e) {
            EXPECT_EQ(e.message(), std::string("Unsupported table format: ") + format);
        }
    }
}

TEST(TableChunker, SplitsMarkdownRepeatingCaptionsAndHeader) {
    Value grid = Value::array({Value::array({"h1", "h2", "h3"})});
    for (int r = 0; r < 30; ++r) grid.push_back(Value::array({"row" + std::to_string(r), "v", "w"}));
    // Row index 2 is the second data row; it is cut to one cell.
    grid[2] = Value::array({"short"});  // completed to three cells before the headed rendering
    tc::TableChunker chunker(200, 0);
    Value out = chunker.chunk(table_element(grid, "UP", "LOW"));
    ASSERT_GE(out.size(), 3u);

    Value filled = grid;
    filled[2] = Value::array({"short", "", ""});
    // The header is the first two lines of the headed rendering, the label row and the alignment
    // row, cut at the second newline.
    std::string headed = qavo::support::markdown::to_markdown(
        Value(std::vector<Value>(filled.begin() + 1, filled.end())),
        {true, std::vector<std::string>{"h1", "h2", "h3"}, 0});
    std::string header = headed.substr(0, headed.find('\n', headed.find('\n') + 1));
    // The digest comes from the unsplit rendering of the completed grid with both captions, and
    // every chunk must carry it.
    std::string digest = qavo::support::ids::sha256_hex("UP\n\n" + qavo::support::markdown::to_markdown(filled) + "\n\nLOW");

    std::string reassembled;
    for (size_t i = 0; i < out.size(); ++i) {
        const std::string t = out[i]["text"];
        const Value& m = out[i]["metadata"];
        EXPECT_EQ(out[i]["structure"], "table");
        EXPECT_FALSE(m.contains("raw_table"));
        EXPECT_EQ(m["file_id"], digest);
        EXPECT_EQ(m["chunk_id"], digest + "-TableChunker-200-0-markdown-" + std::to_string(i + 1));
        EXPECT_EQ(m["order"].get<double>(), static_cast<double>(i + 1));
        // Every chunk, including the first, begins with the upper caption, a blank line and the
        // repeated header.
        if (i == 0) {
            EXPECT_EQ(t.rfind("UP\n\n" + header + "\n", 0), 0u);
        } else {
            EXPECT_EQ(t.rfind("UP\n\n" + header + "\n", 0), 0u) << t;
        }
        // Every chunk ends with the lower caption; the last one ends right after a table row's
        // closing bar.
        if (i + 1 < out.size())
            EXPECT_TRUE(t.ends_with("\n\nLOW")) << t;
        else
            EXPECT_TRUE(t.ends_with("|\n\nLOW")) << t;
        // Strip what was added to recover the body lines.
        std::string body = t;
        if (i > 0) body = body.substr(("UP\n\n" + header + "\n").size());
        if (i + 1 < out.size()) body = body.substr(0, body.size() - std::string("\n\nLOW").size());
        if (i == 0) body = body.substr(("UP\n\n" + header + "\n").size());
        if (i + 1 == out.size()) body = body.substr(0, body.size() - std::string("\n\nLOW").size());
        reassembled += (i ? "\n" : "") + body;
    }
    // Joining the bodies back under one header must give the headed rendering, which shows that no
    // row was lost, repeated or reordered.
    EXPECT_EQ(header + "\n" + reassembled, headed);
    // Neighbouring chunks link to each other by chunk id.
    EXPECT_EQ(out[0]["metadata"]["next_chunk"], digest + "-TableChunker-200-0-markdown-2");
    EXPECT_EQ(out[1]["metadata"]["previous_chunk"], digest + "-TableChunker-200-0-markdown-1");
}

// _update_upper_lower_caption returns the head and tail repeated around each piece: the upper
// caption with the format's opening (CSV label line, markdown label and alignment rows, HTML
// through <tbody>, nothing for YAML), and the lower caption with the format's closing.
TEST(TableChunker, PieceHeadsAndTailsPerFormat) {
    Value grid = Value::parse(R"([["a", "b"], ["1", "2"]])");
    qavo_vodoziv::model::Element element = qavo_vodoziv::model::Element::from_dict(table_element(grid, "U", "L")[0]);
    struct Case {
        std::string format;
        bool index;
        std::string head, tail;
    };
    const std::string html_head =
        "U\n\n<table border=\"1\" class=\"dataframe\">\n  <thead>\n    <tr style=\"text-align: right;\">\n"
        "      <th></th>\n      <th>a</th>\n      <th>b</th>\n    </tr>\n  </thead>\n  <tbody>";
    const std::string html_head_no_index =
        "U\n\n<table border=\"1\" class=\"dataframe\">\n  <thead>\n    <tr style=\"text-align: right;\">\n"
        "      <th>a</th>\n      <th>b</th>\n    </tr>\n  </thead>\n  <tbody>";
    // With index, the CSV label line and the markdown header gain an empty leading column; YAML
    // has no header, and its tail is the bare caption.
    for (const Case& c : {Case{tc::CSV, true, "U\n\n,a,b", "\nL"}, Case{tc::CSV, false, "U\n\na,b", "\nL"},
                          Case{tc::YAML, true, "U\n\n", "L"},
                          Case{tc::HTML, true, html_head, "</tbody>\n</table>\n\nL"},
                          Case{tc::HTML, false, html_head_no_index, "</tbody>\n</table>\n\nL"},
                          Case{tc::MARKDOWN, true, "U\n\n|    |   a |   b |\n|---:|----:|----:|", "\nL"},
                          Case{tc::MARKDOWN, false, "U\n\n|   a |   b |\n|----:|----:|", "\nL"}}) {
        tc::TableChunker chunker(4000, 0, c.format);
        auto [head, tail] = chunker._update_upper_lower_caption(element, c.index);
        EXPECT_EQ(head, c.head) << c.format << " " << c.index;
        EXPECT_EQ(tail, c.tail) << c.format;
    }
}

TEST(TableChunker, PiecesWithoutIndexRepeatAHeaderWithoutIndex) {
    Value grid = Value::array({Value::array({"col", "other"})});
    for (int r = 0; r < 40; ++r) grid.push_back(Value::array({"value" + std::to_string(r), "x"}));
    for (const std::string& format : {tc::MARKDOWN, tc::CSV, tc::HTML}) {
        tc::TableChunker chunker(150, 0, format);
        // is_table_need_index false must also drop the index column from the header that is
        // repeated in every piece.
        Value out = chunker.chunk(table_element(grid), index_kwargs(false));
        ASSERT_GE(out.size(), 3u) << format;
        const std::string middle = out[1]["text"];
        if (format == tc::MARKDOWN) {
            // With no upper caption the piece still starts with the blank line, followed directly
            // by the label row.
            EXPECT_EQ(middle.rfind("\n\n| col ", 0), 0u) << middle;
        }
        if (format == tc::CSV) {
            EXPECT_EQ(middle.rfind("\n\ncol,other\nvalue", 0), 0u) << middle;
        }
        if (format == tc::HTML) {
            // The HTML piece has no empty index header cell and closes its table, followed by the
            // blank line that would precede a lower caption.
            EXPECT_EQ(middle.find("<th></th>"), std::string::npos) << middle;
            EXPECT_TRUE(middle.ends_with("</tbody>\n</table>\n\n")) << middle;
        }
    }
}

TEST(TableChunker, OneRowLongerThanAChunkIsCutAndCaptionsAloneAreNot) {
    // A one-row grid longer than the chunk size: cut at its cells, then its words, never more
    // than a chunk each; captions alone longer than it stay whole.
    std::string words;
    // Sixty five-byte words give a middle cell of about 300 bytes, six times the chunk size.
    for (int i = 0; i < 60; ++i) words += "w" + std::to_string(i % 10) + "xy ";
    Value one_row = Value::array({Value::array({"first", words, "last"})});
    Value out = tc::TableChunker(50, 0).chunk(table_element(one_row));
    ASSERT_GT(out.size(), 4u);
    std::string joined;
    for (const auto& chunk : out) {
        EXPECT_LE(chunk["text"].get<std::string>().size(), 50u) << chunk["text"];
        EXPECT_FALSE(chunk["metadata"].contains("raw_table"));
        // Split chunks drop page_number as well as raw_table, unlike the single chunk, which keeps
        // both.
        EXPECT_FALSE(chunk["metadata"].contains("page_number"));
        joined += chunk["text"].get<std::string>() + " ";
    }
    for (const char* part : {"first", "w9xy", "last"}) EXPECT_NE(joined.find(part), std::string::npos) << part;

    // A null raw_table renders in YAML as "[]"; the 20-byte caption is twice the size of 10, yet
    // it yields one chunk.
    Value none = tc::TableChunker(10, 0, tc::YAML).chunk(table_element(Value(nullptr), std::string(20, 'c')));
    ASSERT_EQ(none.size(), 1u);
    EXPECT_EQ(none[0]["text"], std::string(20, 'c') + "\n\n[]");
}

// A sparse or wide table is written unpadded for its chunks, and a header wider than half a
// chunk is cut like a row instead of being repeated: no chunk is longer than the chunk size
// plus one row's own text.
TEST(TableChunker, WideTablesNeverPadOrRepeatPastAChunk) {
    // 60 columns of labels about 16 bytes each make a header far wider than half of 400; only
    // every seventh column holds a value, so most cells are empty.
    Value grid = Value::array();
    Value header = Value::array();
    for (int c = 0; c < 60; ++c) header.push_back("column-label-" + std::to_string(c));
    grid.push_back(header);
    for (int r = 0; r < 50; ++r) {
        Value row = Value::array();
        for (int c = 0; c < 60; ++c) row.push_back(c % 7 ? "" : std::to_string(r * c));
        grid.push_back(row);
    }
    for (const std::string& format : {tc::MARKDOWN, tc::CSV, tc::HTML}) {
        Value out = tc::TableChunker(400, 0, format).chunk(table_element(grid, "UP"));
        ASSERT_GT(out.size(), 3u) << format;
        size_t widest_row = 0, total = 0;
        for (const auto& row : grid) {
            size_t own = 0;
            // A row's own text is taken as its cell bytes plus 3 per cell for delimiters and
            // spaces.
            for (const auto& cell : row) own += cell.get<std::string>().size() + 3;
            widest_row = std::max(widest_row, own);
        }
        for (const auto& chunk : out) {
            const size_t size = chunk["text"].get<std::string>().size();
            total += size;
            EXPECT_LE(size, 400 + widest_row) << format << ": " << chunk["text"];
        }
        if (format == tc::MARKDOWN) {
            // After the first markdown chunk, the caption is followed by an empty line and not by
            // a repeated header.
            EXPECT_EQ(out[1]["text"].get<std::string>().rfind("UP\n\n\n", 0), 0u) << out[1]["text"];
            // 3*50*60*4 is 36000 bytes, a bound that padded empty cells repeated in every chunk
            // would exceed.
            EXPECT_LT(total, 3 * 50 * 60 * 4) << "padding multiplied the table";
        }
    }
}

// A column that is itself named "index" takes the place of the added counter, so its values are
// kept.
TEST(TableChunker, YamlRecordsAndPieces) {
    Value grid = Value::parse(R"([["index", "b"], ["7", "x"], ["8", "y"]])");
    qavo_vodoziv::model::Element element = qavo_vodoziv::model::Element::from_dict(table_element(grid)[0]);
    tc::TableChunker yaml(4000, 0, tc::YAML);
    yaml._convert_table_to_expected_format(element, false, true);
    // Values that look numeric are quoted ('7'), so they stay strings.
    EXPECT_EQ(element.text, "- index: '7'\n  b: x\n- index: '8'\n  b: y");

    Value big = Value::array({Value::array({"k", "v"})});
    for (int r = 0; r < 20; ++r) big.push_back(Value::array({"key" + std::to_string(r), "value"}));
    Value out = tc::TableChunker(80, 0, tc::YAML).chunk(table_element(big, "U", "L"));
    ASSERT_GE(out.size(), 3u);
    const std::string middle = out[1]["text"];
    // A YAML piece starts with the caption, a blank line and then a record list whose first key is
    // index.
    EXPECT_EQ(middle.rfind("U\n\n\n- index: ", 0), 0u) << middle;
    // The YAML tail is the lower caption after one newline.
    EXPECT_TRUE(middle.ends_with("\nL")) << middle;
}
