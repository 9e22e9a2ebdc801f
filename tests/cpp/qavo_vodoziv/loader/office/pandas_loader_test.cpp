// Delimited-text loader: separators, sniffing (CPython's csv.Sniffer as oracle), reading
// (pandas as oracle), failures.
#include <gtest/gtest.h>

#include <fstream>

#include "platform/qavo_core/logger.hpp"
#include "qavo_vodoziv/loader/csv/csv_dialect.hpp"
#include "qavo_vodoziv/loader/csv/pandas_loader.hpp"
#include "qavo_vodoziv/loader/exception/loader_exceptions.hpp"
#include "support/pyjson.hpp"
#include "test_support.hpp"

using qavo::platform::qavo_core::CapturingSink;
using qavo::support::Value;
using qavo_vodoziv::loader::csv::PandasLoader;

namespace {
// Checks the delimited-text loader against CPython's csv.Sniffer and pandas.read_csv, run as
// oracles in Python. write stores each sample as raw bytes in binary mode, so CRLF endings and a
// BOM reach the loader unchanged. The Python side receives texts or paths as JSON on stdin, and
// each element's raw_table must equal the pandas grid read with every cell as a string and no NA
// conversion. Further tests cover header rows, the choice of separator by extension or sniffing
// with its log lines, and failing inputs.
std::string write(const qavo::testing::TempDir& dir, const std::string& name, const std::string& bytes) {
    std::ofstream(dir.file(name), std::ios::binary) << bytes;
    return dir.file(name);
}
}  // namespace

// Both sides use the delimiter set "\t|,;". A sample CPython cannot sniff yields null, which is
// matched to SniffError.
TEST(CsvSniffer, AgreesWithCPython) {
    const std::vector<std::string> samples = {
        "a;b;c\n1;2;3\n4;5;6\n",
        "a,b\n1,2\n",
        "x|y|z\n1|2|3\n",
        "a\tb\n1\t2\n",
        "\"a\",\"b\"\n\"1\",\"2\"\n",
        "'a';'b'\n'1';'2'\n",
        "a,b;c\n1,2;3\n4,5;6\n",
        "one column\nsecond\n",
        "a b c\n1 2 3\n",
        "a,b,c\n1,2\n3,4,5,6\n7;8\n",
        "h1|h2,h3\n1|2,3\n4|5,6\n",
    };
    Value arr = Value::array();
    for (const auto& s : samples) arr.push_back(s);
    std::string expected = qavo::testing::run_python(
        "import csv,json,sys\n"
        "out=[]\n"
        "for s in json.load(sys.stdin):\n"
        "    try: out.append(csv.Sniffer().sniff(s, delimiters='\\t|,;').delimiter)\n"
        "    except csv.Error: out.append(None)\n"
        "print(json.dumps(out))\n",
        arr.dump());
    Value want = Value::parse(expected);
    for (size_t i = 0; i < samples.size(); ++i) {
        Value got;
        try {
            got = qavo_vodoziv::loader::csv::sniff_delimiter(samples[i], "\t|,;");
        } catch (const qavo_vodoziv::loader::csv::SniffError&) {
            // nullptr makes a JSON null, equal to the None that Python printed.
            got = nullptr;
        }
        EXPECT_EQ(got, want[i]) << samples[i];
    }
}

TEST(PandasLoader, ReadsCellsAsPandasDoes) {
    qavo::testing::TempDir dir;
    // Cases: "007" keeps its zeros; "NA" and "null" stay text because na_filter is off; a blank
    // line, a quoted comma, CRLF, a quoted newline and a doubled quote; .tsv, .psv and .ssv chosen
    // by extension; a UTF-8 BOM.
    const std::vector<std::pair<std::string, std::string>> files = {
        {"a.csv", "id,name,score\n007,Ann,1.50\n8,,NA\n\n9,\"Bo, Jr\",null\n"},
        {"b.csv", "x;y\r\n1;2\r\n3;4\r\n"},
        {"c.csv", "\"multi\nline\",\"q\"\"uote\"\nz,w\n"},
        {"d.tsv", "a\tb\n1\t2\n"},
        {"e.psv", "a|b\n|2\n"},
        {"f.ssv", "a b\n1 2\n"},
        {"g.csv", "\xEF\xBB\xBFh1,h2\nv1,v2\n"},
    };
    Value paths = Value::array();
    for (const auto& [name, bytes] : files) paths.push_back(write(dir, name, bytes));
    std::string expected = qavo::testing::run_python(
        "import json,sys,csv,pandas as pd\n"
        "out=[]\n"
        "for p in json.load(sys.stdin):\n"
        "    ext=p.rsplit('.',1)[1]\n"
        "    sep={'tsv':'\\t','psv':'|','ssv':' '}.get(ext)\n"
        "    if sep is None:\n"
        "        with open(p, encoding='utf-8') as f: sample=f.read(4096)\n"
        "        try: sep=csv.Sniffer().sniff(sample, delimiters='\\t|,;').delimiter\n"
        "        except Exception: sep=','\n"
        "    df=pd.read_csv(p, sep=sep, encoding='utf-8', header=None, engine='python', na_filter=False, dtype=str)\n"
        "    out.append(df.to_numpy().tolist())\n"
        "print(json.dumps(out))\n",
        paths.dump());
    Value want = Value::parse(expected);
    PandasLoader loader;
    for (size_t i = 0; i < files.size(); ++i) {
        Value got = loader.load(paths[i].get<std::string>());
        ASSERT_EQ(got.size(), 1u);
        EXPECT_EQ(got[0]["metadata"]["raw_table"], want[i]) << files[i].first;
        EXPECT_EQ(got[0]["structure"], "table");
        EXPECT_EQ(got[0]["metadata"]["source_type"], "csv");
    }
}

TEST(PandasLoader, HeaderRowAndShortRows) {
    qavo::testing::TempDir dir;
    // With header=0 the duplicate "a" becomes "a.1" and the empty name becomes "Unnamed: 3". The
    // header stays as the first raw_table row, and the short row "5" is padded with "".
    auto path = write(dir, "h.csv", "a,b,a,\n1,2,3,4\n5\n");
    qavo::support::Kwargs kw;
    kw.set("header", 0);
    Value got = PandasLoader().load(path, Value(), kw);
    Value raw = got[0]["metadata"]["raw_table"];
    EXPECT_EQ(raw, Value::parse(R"([["a","b","a.1","Unnamed: 3"],["1","2","3","4"],["5","","",""]])"));
    // The text field starts as a markdown table.
    EXPECT_EQ(got[0]["text"].get<std::string>().substr(0, 1), "|");
}

TEST(PandasLoader, SeparatorChoiceAndLogLines) {
    qavo::testing::TempDir dir;
    CapturingSink sink;
    PandasLoader loader;
    // The extension alone decides here, ignoring case, so the file need not exist.
    EXPECT_EQ(loader._detect_separator(dir.file("missing.Tsv")), "\t");
    EXPECT_TRUE(sink.contains("Detected TSV file extension, using tab separator."));
    EXPECT_EQ(loader._detect_separator(write(dir, "s.CSV", "a;b\n1;2\n")), ";");
    EXPECT_TRUE(sink.contains("separator: ;"));
    // A one-column sample cannot be sniffed, so a comma is used and the sniff error is logged.
    EXPECT_EQ(loader._detect_separator(write(dir, "one.csv", "alpha\nbeta\n")), ",");
    EXPECT_TRUE(sink.contains("Could not detect separator automatically: Could not determine delimiter. Using default comma separator."));
    // The caller's separator wins over the extension.
    qavo::support::Kwargs kw;
    kw.set("sep", ",");
    // With sep="," a .tsv file splits on commas.
    Value got = loader.load(write(dir, "c.tsv", "a,b\n1,2\n"), Value(), kw);
    EXPECT_EQ(got[0]["metadata"]["raw_table"], Value::parse(R"([["a","b"],["1","2"]])"));
}

TEST(PandasLoader, FailuresAreLoggedAndRaised) {
    qavo::testing::TempDir dir;
    PandasLoader loader;
    // "x.csv.gz" is judged by its last extension, gz, and "csv" has no dot, so the whole name
    // counts as the extension. The message names the loader as 'Pandas Loader'.
    for (const char* bad : {"x.txt", "x.csv.gz", "csv"}) {
        try {
            loader.load(dir.file(bad));
            ADD_FAILURE() << bad;
        } catch (const qavo_vodoziv::loader::exception::UnsupportedFileExtensionError& e) {
            EXPECT_NE(std::string(e.what()).find("'Pandas Loader'"), std::string::npos);
        }
    }
    CapturingSink sink;
    // Byte 0xE9 cannot be decoded as UTF-8 here. With latin-1 it comes back as the two-byte UTF-8
    // form expected below.
    auto latin = write(dir, "l.csv", "caf\xE9,b\n1,2\n");
    try {
        loader.load(latin);
        ADD_FAILURE();
    } catch (const qavo::support::UnicodeDecodeError& e) {
        EXPECT_NE(std::string(e.what()).find(latin), std::string::npos);  // the error names the file
    }
    auto msgs = sink.messages("PandasLoader", qavo::platform::qavo_core::LogLevel::Warning);
    // Exactly two warnings are logged under PandasLoader; the second begins with the decode error.
    ASSERT_EQ(msgs.size(), 2u);
    EXPECT_EQ(msgs[1].rfind("Error loading delimited text file: 'utf-8' codec can't decode byte 0xe9", 0), 0u);
    qavo::support::Kwargs kw;
    kw.set("encoding", "latin-1");
    EXPECT_EQ(loader.load(latin, Value(), kw)[0]["metadata"]["raw_table"][0][0], "caf\xC3\xA9");
    // An empty file, or a data row wider than the first row, gives ParserError.
    EXPECT_THROW(loader.load(write(dir, "empty.csv", "")), qavo_vodoziv::loader::csv::ParserError);
    EXPECT_THROW(loader.load(write(dir, "wide.csv", "a,b\n1,2,3\n")), qavo_vodoziv::loader::csv::ParserError);
    // A valid extension on a missing file gives FileNotFoundError.
    EXPECT_THROW(loader.load(dir.file("missing.tsv")), qavo::support::FileNotFoundError);
}
