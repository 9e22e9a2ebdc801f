// File helpers, checked against CPython's json and csv writers.
#include "qavo_vodoziv/utils/file_utils.hpp"

#include <gtest/gtest.h>

#include "support/core/errors.hpp"
#include "support/system/fs.hpp"
#include "test_support.hpp"

namespace qavo_vodoziv::utils {
namespace {

namespace fs = qavo::support::fs;

// create_full_path joins folder, name and extension: a trailing slash on the folder is not
// doubled, an empty folder gives the bare file name, and an empty extension still keeps the dot,
// as in "out/page.".
TEST(FileUtils, CreateFullPath) {
    EXPECT_EQ(create_full_path("out", "page", "json"), "out/page.json");
    EXPECT_EQ(create_full_path("out/", "page", "json"), "out/page.json");
    EXPECT_EQ(create_full_path("", "page", "json"), "page.json");
    EXPECT_EQ(create_full_path("out", "page", ""), "out/page.");
}

// save_to_json must create the missing folders "a/b", return the path create_full_path builds, and
// write exactly the bytes Python's json.dumps with indent=4 writes; read_json_file must then give
// back an equal Value.
TEST(FileUtils, SaveToJsonWritesPythonsBytesAndReadsBack) {
    qavo::testing::TempDir dir;
    const std::string json = R"([{"text": "caf\u00e9 \ud83d\ude00", "n": [1, 1.0, true, null], "m": {"z": {}, "a": []}}])";
    Value v = Value::parse(json);
    std::string folder = dir.file("a/b");
    std::string path = save_to_json(v, folder, "page");
    EXPECT_EQ(path, create_full_path(folder, "page", "json"));
    // run_python feeds the JSON text on stdin and returns what the script prints, so the expected
    // bytes come from CPython rather than a hand-written string.
    std::string expected = qavo::testing::run_python(
        "import json,sys\nsys.stdout.write(json.dumps(json.load(sys.stdin), indent=4))", json);
    EXPECT_EQ(fs::read_file(path), expected);
    EXPECT_NE(fs::read_file(path).find("caf\\u00e9"), std::string::npos);
    EXPECT_EQ(read_json_file(path), v);

    save_to_json(Value::array(), folder, "page");  // replaced whole, no temporary left behind
    // An empty array stays "[]" on one line even with indenting.
    EXPECT_EQ(fs::read_file(path), "[]");
    // Only page.json is left in the folder after the second save.
    EXPECT_EQ(std::distance(std::filesystem::directory_iterator(folder), std::filesystem::directory_iterator()), 1);
    save_to_json(Value::object({{"k", 1}}), folder, "one");
    // A one-key object shows the four-space indent and that no newline follows the closing brace.
    EXPECT_EQ(fs::read_file(create_full_path(folder, "one", "json")), "{\n    \"k\": 1\n}");
}

// The rows have differing keys: columns follow first appearance across rows, and a missing cell is
// empty. The Python frame holds 'n' as a float, so row two's 2 is printed "2.0". Nested metadata
// is printed in Python's str form, and quotes, newlines and backslashes go through the writer's
// backslash escapechar.
TEST(FileUtils, SaveToCsvMatchesPythonsCsvWriter) {
    qavo::testing::TempDir dir;
    Value rows = Value::parse(R"([
        {"text": "a, b", "structure": "title", "metadata": {"source": "s", "page_number": 1, "f": 1.5, "ok": true}},
        {"text": "line\nbreak \"q\" back\\slash", "structure": "paragraph", "metadata": {"list": [1, "x", null]}, "n": 2},
        {"text": "", "structure": "x", "metadata": {}}
    ])");
    save_to_csv(rows, dir.path(), "out");
    // Python's csv module is what writes the frame; the printed forms are what the cells hold.
    std::string expected = qavo::testing::run_python(
        "import csv,io,json,sys\n"
        "rows=json.load(sys.stdin)\n"
        "cols=[]\n"
        "for r in rows:\n"
        "    for k in r:\n"
        "        if k not in cols: cols.append(k)\n"
        "out=io.StringIO()\n"
        "w=csv.writer(out, delimiter=',', escapechar='\\\\', lineterminator='\\n')\n"
        "w.writerow(cols)\n"
        "def cell(r,c):\n"
        "    if c not in r: return ''\n"
        "    v=r[c]\n"
        "    return str(float(v)) if c=='n' else str(v)\n"
        "for r in rows: w.writerow([cell(r,c) for c in cols])\n"
        "sys.stdout.write(out.getvalue())",
        rows.dump());
    EXPECT_EQ(fs::read_file(dir.file("out.csv")), expected);
}

TEST(FileUtils, FoldersAndTextFiles) {
    qavo::testing::TempDir dir;
    fs::atomic_write(dir.file("taken"), "x");
    // create_folder leaves the existing file alone. Saving JSON "into" that file then fails with
    // OSError, because a file cannot hold children.
    EXPECT_NO_THROW(create_folder(dir.file("taken")));  // something exists: nothing done
    EXPECT_THROW(save_to_json(Value::array(), dir.file("taken"), "x"), qavo::support::OSError);
    // save_file does not create parent folders, so a missing folder raises FileNotFoundError.
    EXPECT_THROW(save_file("x", dir.file("missing/f.txt")), qavo::support::FileNotFoundError);
    save_file("a\nb", dir.file("f.txt"));
    EXPECT_EQ(fs::read_file(dir.file("f.txt")), "a\nb");
    fs::atomic_write(dir.file("bad.json"), "\xff\xfe");
    // Bytes that are not UTF-8 fail as UnicodeDecodeError before any JSON parsing.
    EXPECT_THROW(read_json_file(dir.file("bad.json")), qavo::support::UnicodeDecodeError);
    fs::atomic_write(dir.file("bom.json"), "\xEF\xBB\xBF[]");
    // A UTF-8 byte order mark is not skipped: it reaches the parser and fails as JSONDecodeError.
    EXPECT_THROW(read_json_file(dir.file("bom.json")), qavo::support::JSONDecodeError);
    EXPECT_THROW(read_json_file(dir.file("nothing.json")), qavo::support::FileNotFoundError);
}

}  // namespace
}  // namespace qavo_vodoziv::utils
