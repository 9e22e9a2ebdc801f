// Delimited-text loader: separators, sniffing (CPython's csv.Sniffer as oracle), reading
// (pandas as oracle), failures.
#include <gtest/gtest.h>

#include <chrono>
#include <filesystem>
#include <fstream>
#include <map>

#include "platform/qavo_core/logger.hpp"
#include "qavo_vodoziv/loader/csv/csv_dialect.hpp"
#include "qavo_vodoziv/loader/csv/pandas_loader.hpp"
#include "qavo_vodoziv/loader/exception/loader_exceptions.hpp"
#include "support/codec/codec.hpp"
#include "support/json/pyjson.hpp"
#include "test_support.hpp"

using qavo::platform::qavo_core::CapturingSink;
using qavo::support::Value;
using qavo_vodoziv::loader::csv::PandasLoader;

namespace {
using qavo::testing::write_file;

using Files = std::vector<std::pair<std::string, std::string>>;

/// Writes each (name, bytes) of `files` into `dir`; their paths.
Value write_all(const qavo::testing::TempDir& dir, const Files& files) {
    // Collects the paths that write_file returns, in order, so paths[i] matches files[i].
    Value paths = Value::array();
    for (const auto& [name, bytes] : files) paths.push_back(write_file(dir.file(name), bytes));
    return paths;
}

/// The rows pandas' `read_csv` reads from each of `paths` (no header, every cell a string,
/// short rows completed with ""), given the separator the loader takes: fixed by the
/// extension, else sniffed as the loader sniffs it. `keywords` adds to the call.
Value pandas_tables(const Value& paths, const std::string& keywords) {
    // Passes the paths to Python on stdin as JSON and parses its JSON output. keywords is pasted
    // into the read_csv call, so it must start with a comma. The separator comes from the
    // extension for tsv, psv and ssv. Otherwise it is sniffed from the first 4096 characters among
    // tab, pipe, comma and semicolon, with comma as the fallback.
    return Value::parse(qavo::testing::run_python(
        "import json,sys,csv,pandas as pd\n"
        "out=[]\n"
        "for p in json.load(sys.stdin):\n"
        "    sep={'tsv':'\\t','psv':'|','ssv':' '}.get(p.rsplit('.',1)[1])\n"
        "    if sep is None:\n"
        "        with open(p, encoding='utf-8') as f: sample=f.read(4096)\n"
        "        try: sep=csv.Sniffer().sniff(sample, delimiters='\\t|,;').delimiter\n"
        "        except Exception: sep=','\n"
        "    df=pd.read_csv(p, sep=sep, encoding='utf-8', header=None, na_filter=False, dtype=str" + keywords + ")\n"
        "    out.append([['' if c is None else c for c in r] for r in df.to_numpy().tolist()])\n"
        "print(json.dumps(out))\n",
        paths.dump()));
}
}  // namespace

TEST(CsvSniffer, AgreesWithCPython) {
    // The samples include mixes of comma and semicolon, quoted fields, a single column and
    // space-separated text. Where CPython cannot sniff, it answers null.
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
            // sniff_delimiter takes the candidates as a string of characters, the same as Python's
            // delimiters argument.
            got = qavo_vodoziv::loader::csv::sniff_delimiter(samples[i], "\t|,;");
        } catch (const qavo_vodoziv::loader::csv::SniffError&) {
            // SniffError maps to null, the same as Python's csv.Error.
            got = nullptr;
        }
        EXPECT_EQ(got, want[i]) << samples[i];
    }
}

TEST(PandasLoader, ReadsCellsAsPandasDoes) {
    qavo::testing::TempDir dir;
    // Covers NA-like strings, an empty line, a quoted comma, CRLF endings, embedded newlines,
    // doubled quotes, each fixed-separator extension and a leading mark.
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
    for (const auto& [name, bytes] : files) paths.push_back(write_file(dir.file(name), bytes));
    // header=None keeps the first line as a data row. na_filter=False with dtype=str keeps "NA",
    // "null" and "007" exactly as written.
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
        // Each file loads into a single element whose raw_table holds every row.
        ASSERT_EQ(got.size(), 1u);
        EXPECT_EQ(got[0]["metadata"]["raw_table"], want[i]) << files[i].first;
        EXPECT_EQ(got[0]["structure"], "table");
        EXPECT_EQ(got[0]["metadata"]["source_type"], "csv");
    }
}

TEST(PandasLoader, HeaderRowAndShortRows) {
    qavo::testing::TempDir dir;
    // The header "a,b,a," has a repeated name and an empty one. With header 0 they are renamed
    // "a.1" and "Unnamed: 3", and the short row "5" is padded with "".
    auto path = write_file(dir.file("h.csv"), "a,b,a,\n1,2,3,4\n5\n");
    qavo::support::Kwargs kw;
    kw.set("header", 0);
    Value got = PandasLoader().load(path, Value(), kw);
    Value raw = got[0]["metadata"]["raw_table"];
    EXPECT_EQ(raw, Value::parse(R"([["a","b","a.1","Unnamed: 3"],["1","2","3","4"],["5","","",""]])"));
    // The element's text begins with a pipe character.
    EXPECT_EQ(got[0]["text"].get<std::string>().substr(0, 1), "|");
}

TEST(PandasLoader, SeparatorChoiceAndLogLines) {
    qavo::testing::TempDir dir;
    CapturingSink sink;
    PandasLoader loader;
    // The extension is matched without regard to case and is used before any file is opened, so a
    // missing .Tsv still gives a tab.
    EXPECT_EQ(loader._detect_separator(dir.file("missing.Tsv")), "\t");
    EXPECT_TRUE(sink.contains("Detected TSV file extension, using tab separator."));
    EXPECT_EQ(loader._detect_separator(write_file(dir.file("s.CSV"), "a;b\n1;2\n")), ";");
    EXPECT_TRUE(sink.contains("separator: ;"));
    // A single column gives no delimiter to sniff, so the error is logged and comma is used.
    EXPECT_EQ(loader._detect_separator(write_file(dir.file("one.csv"), "alpha\nbeta\n")), ",");
    EXPECT_TRUE(sink.contains("Could not detect separator automatically: Could not determine delimiter. Using default comma separator."));
    // The caller's separator wins over the extension.
    qavo::support::Kwargs kw;
    kw.set("sep", ",");
    // The .tsv extension would give a tab, but sep "," splits this file on commas.
    Value got = loader.load(write_file(dir.file("c.tsv"), "a,b\n1,2\n"), Value(), kw);
    EXPECT_EQ(got[0]["metadata"]["raw_table"], Value::parse(R"([["a","b"],["1","2"]])"));
}

TEST(PandasLoader, FailuresAreLoggedAndRaised) {
    qavo::testing::TempDir dir;
    PandasLoader loader;
    // A .txt file, a compressed csv and a name with no extension are all refused, and the error
    // names the loader.
    for (const char* bad : {"x.txt", "x.csv.gz", "csv"}) {
        try {
            loader.load(dir.file(bad));
            ADD_FAILURE() << bad;
        } catch (const qavo_vodoziv::loader::exception::UnsupportedFileExtensionError& e) {
            EXPECT_NE(std::string(e.what()).find("'Pandas Loader'"), std::string::npos);
        }
    }
    CapturingSink sink;
    // A byte that is invalid as UTF-8, read with the default encoding. The resulting decode error
    // must name the file.
    auto latin = write_file(dir.file("l.csv"), "caf\xE9,b\n1,2\n");
    try {
        loader.load(latin);
        ADD_FAILURE();
    } catch (const qavo::support::UnicodeDecodeError& e) {
        EXPECT_NE(std::string(e.what()).find(latin), std::string::npos);  // the error names the file
    }
    auto msgs = sink.messages("PandasLoader", qavo::platform::qavo_core::LogLevel::Warning);
    // Two warnings are logged, and the second one is the load error carrying Python's decode
    // message.
    ASSERT_EQ(msgs.size(), 2u);
    EXPECT_EQ(msgs[1].rfind("Error loading delimited text file: 'utf-8' codec can't decode byte 0xe9", 0), 0u);
    qavo::support::Kwargs kw;
    kw.set("encoding", "latin-1");
    // With latin-1 given, the same byte decodes, and the cell is stored as UTF-8 bytes.
    EXPECT_EQ(loader.load(latin, Value(), kw)[0]["metadata"]["raw_table"][0][0], "caf\xC3\xA9");
    // An empty file, and a row wider than the header, both raise ParserError.
    EXPECT_THROW(loader.load(write_file(dir.file("empty.csv"), "")), qavo_vodoziv::loader::csv::ParserError);
    EXPECT_THROW(loader.load(write_file(dir.file("wide.csv"), "a,b\n1,2,3\n")), qavo_vodoziv::loader::csv::ParserError);
    // A .tsv name fixes the separator without sniffing, so the read itself raises
    // FileNotFoundError.
    EXPECT_THROW(loader.load(dir.file("missing.tsv")), qavo::support::FileNotFoundError);
}

TEST(PandasLoader, EncodingOptionThroughSniffingAndReading) {
    qavo::testing::TempDir dir;
    PandasLoader loader;
    qavo::support::Kwargs utf16;
    utf16.set("encoding", "UTF16");
    // The length 20 is passed explicitly because the literal holds NUL bytes, which would end a
    // string built from a plain char pointer.
    const std::string le("\xFF\xFE" "a\0;\0\xE9\0\r\0\n\0" "1\0;\0" "2\0\n\0", 20);
    // The encoding option applies to both sniffing and reading, so the semicolon is found and the
    // cells decode.
    Value got = loader.load(write_file(dir.file("w.csv"), le), Value(), utf16);
    EXPECT_EQ(got[0]["metadata"]["raw_table"], Value::parse(R"([["a","é"],["1","2"]])"));

    CapturingSink sink;
    qavo::support::Kwargs unknown;
    unknown.set("encoding", "no-such-codec");
    auto path = write_file(dir.file("u.csv"), "a,b\n");
    // The sniff first logs the unknown codec and falls back to comma, then the read raises it as
    // LookupError.
    EXPECT_THROW(loader.load(path, Value(), unknown), qavo::support::LookupError);
    EXPECT_TRUE(sink.contains("Could not detect separator automatically: unknown encoding: no-such-codec. Using default comma separator."));
    EXPECT_TRUE(sink.contains("Error loading delimited text file: unknown encoding: no-such-codec"));

    // The sample is the first 4096 characters, but Python decodes its whole first read of 8192
    // bytes: a bad byte there spoils sniffing even past the sample.
    std::string late;
    // 1250 lines of 4 bytes put the bad byte at offset 5000. That is inside the first 8192-byte
    // read but past the 4096-character sample.
    for (int i = 0; i < 1250; ++i) late += "a;b\n";
    late += "\xE9;x\n";
    EXPECT_EQ(loader._detect_separator(write_file(dir.file("late.csv"), late)), ",");
    EXPECT_TRUE(sink.contains("Could not detect separator automatically: 'utf-8' codec can't decode byte 0xe9 in "
                              "position 5000: invalid continuation byte. Using default comma separator."));
    qavo::support::Kwargs latin;
    latin.set("encoding", "L1");
    // Given L1 as the encoding, the byte decodes and the sniff finds ";".
    EXPECT_EQ(loader._detect_separator(dir.file("late.csv"), "L1"), ";");
}

TEST(PandasLoader, ReadsTrickyFilesAsPandasDoes) {
    qavo::testing::TempDir dir;
    const Files files = {
        {"q1.csv", "a,\"b \"\"x\"\" c\",d\n\"multi\nline\",2,3\n\n\n,z,\n"},
        {"q2.csv", "\xEF\xBB\xBF\"h1\",h2\r\nv1,v2\r\n\r\n,\r\n"},  // the mark and the quotes go
        {"q2b.csv", "\xEF\xBB\xBF\"h\"x,h2\nv1,v2\n"},
        {"q3.csv", "a;b;c\n1;2\n \t\n3;4;5\n;;\n\"\";x\n"},
        {"q4.csv", "one\n \x1c\n\xE2\x80\x83\n\xC2\xA0x\n\"  \"\ntwo\n"},  // blank: Python's white space only
        {"q5.csv", "a\tb\n1\t2\r3\t4\r"},
        {"q6.psv", "a|b|c\n1||3\n\"p|q\"|r|\n"},
        {"q7.csv", "name,city\nZo\xC3\xAB,Krak\xC3\xB3w\n\xE6\x97\xA5,\xE6\x9D\xB1\n"},
    };
    const Value paths = write_all(dir, files);
    // pandas' python reader, which the loader follows
    const Value want = pandas_tables(paths, ", engine='python'");
    PandasLoader loader;
    for (size_t i = 0; i < files.size(); ++i)
        EXPECT_EQ(loader.load(paths[i].get<std::string>())[0]["metadata"]["raw_table"], want[i]) << files[i].first;
}

namespace {

/// `lines` lines of a note, joined by line feeds.
std::string note_lines(int lines) {
    // Produces "note 0" through "note n-1" joined by line feeds, with no trailing one.
    std::string text = "note 0";
    for (int i = 1; i < lines; ++i) text += "\nnote " + std::to_string(i);
    return text;
}

/// A quoted field of `lines` lines, closed and followed by `after` before the separator.
std::string quoted_lines(int lines, const std::string& after) { return "\"" + note_lines(lines) + "\"" + after; }

}  // namespace

// Text after a closing quote (also where the quote opened 68 lines before) and a quoted field
// the file ends in: pandas' python reader, which the loader follows, refuses each (its default
// reader would keep the text after the quote).
TEST(PandasLoader, RefusesBrokenQuotingAsPandasDoes) {
    qavo::testing::TempDir dir;
    std::string rows;
    // Twelve rows of three semicolon-separated fields, so long.csv is sniffed as
    // semicolon-separated ahead of its broken field.
    for (int i = 0; i < 12; ++i) rows += std::to_string(i) + ";item " + std::to_string(i) + ";" + std::to_string(i * 7) + "\n";
    // b1 and b2 have text after a closing quote, b3 and b4 end inside an open quote, and long has
    // a 68-line quoted field followed by " (continued)".
    const Files files = {
        {"b1.csv", "a,b\n\"x\"y,z\n"},
        {"b2.tsv", "a\tb\n1\t2\n\"x\" \t3\n"},
        {"b3.csv", "a,b\n1,2\n\"open,3\n4,5\n"},
        {"b4.tsv", "a\tb\n\"x\"\t1\n\"open\t3\n"},
        {"long.csv", "id;name;note\n" + rows + "12;" + quoted_lines(68, " (continued)") + ";x\n13;last;y\n"},
    };
    const Value paths = write_all(dir, files);
    // Here Python answers the exception type and text, or "loaded". read_csv runs with its default
    // header, and only the .tsv files get a fixed separator.
    Value want = Value::parse(qavo::testing::run_python(
        "import csv,json,sys,pandas as pd\n"
        "out=[]\n"
        "for p in json.load(sys.stdin):\n"
        "    sep='\\t' if p.endswith('.tsv') else None\n"
        "    if sep is None:\n"
        "        with open(p, encoding='utf-8') as f: sample=f.read(4096)\n"
        "        try: sep=csv.Sniffer().sniff(sample, delimiters='\\t|,;').delimiter\n"
        "        except Exception: sep=','\n"
        "    try:\n"
        "        pd.read_csv(p, sep=sep, engine='python', na_filter=False, dtype=str)\n"
        "        out.append('loaded')\n"
        "    except Exception as e: out.append(type(e).__name__ + ': ' + str(e))\n"
        "print(json.dumps(out))\n",
        paths.dump()));
    PandasLoader loader;
    for (size_t i = 0; i < files.size(); ++i) {
        // A fresh sink in each iteration makes the error count below apply to one file only.
        CapturingSink sink;
        try {
            loader.load(paths[i].get<std::string>());
            ADD_FAILURE() << files[i].first;
        } catch (const qavo_vodoziv::loader::csv::ParserError& e) {
            // pandas' text, and the file named after it
            EXPECT_EQ("ParserError: " + std::string(e.what()),
                      want[i].get<std::string>() + " (in '" + paths[i].get<std::string>() + "')")
                << files[i].first;
            // Exactly one error-level record is logged, holding the same message after a fixed
            // prefix.
            auto errors = sink.messages("PandasLoader", qavo::platform::qavo_core::LogLevel::Error);
            ASSERT_EQ(errors.size(), 1u);
            EXPECT_EQ(errors[0], "Error loading delimited text file: " + std::string(e.what()));
        }
    }
}

TEST(CsvRecords, SplitAsPythonCsvReaderDoes) {
    // Text after a closing quote, an unclosed quote and blanks around quotes: the csv module's
    // lenient rules, the reader's default (the loader asks for the strict ones).
    const std::vector<std::string> texts = {
        "\"x\"y,z,\n\"a\"\"b\"c\"d\",e\n",
        "a,b\n\"open,3\n4,5\n",
        "a,b\r\n\"1\"  ,2\r\n\" 3\",4 \r\n\r\n",
        "a,\"\"\n,\n\"\n\"\r\"\r\n\"",
    };
    Value arr = Value::array();
    for (const auto& t : texts) arr.push_back(t);
    // newline='' hands the reader the raw \r and \r\n, so line endings inside and between fields
    // are compared unchanged.
    Value want = Value::parse(qavo::testing::run_python(
        "import csv,io,json,sys\n"
        "print(json.dumps([list(csv.reader(io.StringIO(t, newline=''))) for t in json.load(sys.stdin)]))\n",
        arr.dump()));
    for (size_t i = 0; i < texts.size(); ++i) {
        Value got = Value::array();
        // read_records yields each row as a list of strings, wrapped as a Value to compare with
        // Python's lists.
        for (const auto& row : qavo_vodoziv::loader::csv::read_records(texts[i], ",")) got.push_back(Value(row));
        EXPECT_EQ(got, want[i]) << texts[i];
    }
}

TEST(PandasLoader, ReadsStatefulAndEscapedEncodingsAsPandasDoes) {
    qavo::testing::TempDir dir;
    // Stateful and escape-based codecs, whose bytes depend on earlier shifts or escapes.
    const std::vector<std::string> codecs = {"iso2022_jp", "iso2022_jp_2004", "iso2022_kr", "utf_7", "euc_jis_2004",
                                             "shift_jisx0213", "big5hkscs", "unicode_escape", "raw_unicode_escape"};
    const std::map<std::string, std::string> texts = {
        {"iso2022_jp", "名前,都市\n山田,東京\n¥,x\n"},       {"iso2022_jp_2004", "か゚,𠀋\n丂,b\n"},
        {"iso2022_kr", "이름,도시\n서울,b\n"},                {"utf_7", "a+b,é\n€,😀\n"},
        {"euc_jis_2004", "か゚,𠀋\nà,b\n"},                      {"shift_jisx0213", "か゚,𠀋\n～,b\n"},
        {"big5hkscs", "Ê̄,𠄌\n香港,b\n"},                     {"unicode_escape", "a\\b,é\n1,\"x\ny\"\n"},
        {"raw_unicode_escape", "a\\b,é\n1,2\n"}};
    Value cases = Value::array();
    for (const auto& c : codecs) cases.push_back(Value::array({dir.file(c + ".csv"), c, texts.at(c)}));
    Value want = Value::parse(qavo::testing::run_python(
        "import json,sys,pandas as pd\n"
        "out=[]\n"
        "for p,e,t in json.load(sys.stdin):\n"
        "    data=t.encode(e, 'replace')  # what a codec cannot encode becomes '?'\n"
        "    open(p,'wb').write(data)\n"
        "    df=pd.read_csv(p, sep=',', encoding=e, header=None, engine='python', na_filter=False, dtype=str)\n"
        "    out.append(df.to_numpy().tolist())\n"
        "print(json.dumps(out))\n",
        cases.dump()));
    PandasLoader loader;
    for (size_t i = 0; i < codecs.size(); ++i) {
        qavo::support::Kwargs options;
        options.set("encoding", codecs[i]);
        // Python wrote each file above, so the loader reads the same bytes pandas read, with the
        // same encoding.
        EXPECT_EQ(loader.load(dir.file(codecs[i] + ".csv"), Value(), options)[0]["metadata"]["raw_table"], want[i]) << codecs[i];
    }
}

TEST(PandasLoader, RefusesLoneSurrogatesThatUtf8CannotHold) {
    // Python keeps "\ud800" as a lone surrogate; UTF-8 text cannot hold one, so the file is refused.
    qavo::testing::TempDir dir;
    PandasLoader loader;
    // Each input decodes to a lone surrogate in its codec. The loader must raise an error that
    // mentions "lone surrogate" instead of returning text.
    for (const auto& [codec, bytes] : std::vector<std::pair<std::string, std::string>>{
             {"unicode_escape", "a,b\n\\ud800,c\n"}, {"raw_unicode_escape", "a,\\udfff\n"}, {"utf_7", "a,+2D0-\n"}}) {
        CapturingSink sink;
        qavo::support::Kwargs options;
        options.set("encoding", codec);
        try {
            loader.load(write_file(dir.file(codec + ".csv"), bytes), Value(), options);
            ADD_FAILURE() << codec << " decoded a lone surrogate";
        } catch (const qavo::support::Error& e) {
            EXPECT_NE(std::string(e.what()).find("lone surrogate"), std::string::npos) << codec << ": " << e.what();
        }
    }
}

// The separator is sniffed from the file's start and its rows read after: a file rewritten in
// between (here by the sniff itself) is refused, not read with the separator of another file.
TEST(PandasLoader, AFileRewrittenBetweenItsSniffAndItsReadIsRefused) {
    // A subclass whose sniff overwrites the file right after detecting the separator, so the later
    // read sees different content.
    struct RewritingSniff : PandasLoader {
        std::string rewrite;
        // The expected error shows that load goes through this two-argument overload, which is
        // what lets the rewrite happen.
        std::string _detect_separator(const std::string& source, const std::string& encoding) const override {
            std::string sep = PandasLoader::_detect_separator(source, encoding);
            std::ofstream(source, std::ios::binary | std::ios::trunc) << rewrite;
            return sep;
        }
    };
    qavo::testing::TempDir dir;
    // The first rewrite is the same 12 bytes long as the original, and the second is longer. The
    // change must be caught even when the size is unchanged.
    for (const std::string rewrite : {"a;b;c\n1;2;3\n", "a;b;c\n1;2;3\n4;5;6\n"}) {
        const std::string path = write_file(dir.file("t.csv"), "a,b,c\n1,2,3\n");
        // Last changed an hour ago, so that the rewrite's time tells it apart.
        std::filesystem::last_write_time(path, std::filesystem::file_time_type::clock::now() - std::chrono::hours(1));
        RewritingSniff loader;
        loader.rewrite = rewrite;
        // error_of returns the thrown message, which must name the path.
        EXPECT_EQ(qavo::testing::error_of([&] { loader.load(path, Value::array(), {}); }),
                  "File " + path + " changed while it was read")
            << rewrite;
    }
    // Left as it is, the file is read with the separator sniffed.
    const std::string path = write_file(dir.file("t.csv"), "a;b;c\n1;2;3\n");
    // When the file is left unchanged, it is read with the semicolon the sniff found.
    EXPECT_EQ(PandasLoader().load(path, Value::array(), {})[0]["metadata"]["raw_table"],
              Value::parse(R"([["a","b","c"],["1","2","3"]])"));
}
