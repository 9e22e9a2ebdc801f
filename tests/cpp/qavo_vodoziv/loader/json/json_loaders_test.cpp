// The JSON element and service-result loaders (CPython as oracle for value texts and ISO times).
#include <gtest/gtest.h>

#include "platform/qavo_core/logger.hpp"
#include "qavo_vodoziv/loader/exception/loader_exceptions.hpp"
#include "qavo_vodoziv/loader/json/brasko_json_loader.hpp"
#include "qavo_vodoziv/loader/json/brasko_scrape_json_loader.hpp"
#include "qavo_vodoziv/loader/json/detail/service_records.hpp"
#include "qavo_vodoziv/loader/json/json_elements_loader.hpp"
#include "qavo_vodoziv/loader/json/keldo_json_loader.hpp"
#include "support/core/errors.hpp"
#include "support/json/pyjson.hpp"
#include "test_support.hpp"

using qavo::platform::qavo_core::CapturingSink;
using qavo::support::Kwargs;
using qavo::support::Value;
namespace json = qavo_vodoziv::loader::json;
using qavo_vodoziv::loader::exception::UnsupportedFileExtensionError;

namespace {
using qavo::testing::write_file;
// Runs fn and returns the qavo error's kind name and message as "Kind: message", or "no error" if
// nothing was thrown. Exceptions of any other type propagate to the test.
std::string error_of(const std::function<void()>& fn) {
    try {
        fn();
    } catch (const qavo::support::Error& e) {
        return std::string(e.kind_name()) + ": " + e.what();
    }
    return "no error";
}
}  // namespace

// Python's json module supplies the expected text of each value. Null becomes empty, strings stay
// as they are, lists and maps are dumped without ASCII escaping, and other values go through
// str(). normalize_value must match each one.
TEST(JsonValueText, AgreesWithPython) {
    const std::string values =
        R"([null, "a\nb", true, false, 0, -12, 18446744073709551615, 2.0, 1e2, 0.0001, 0.00001, 1e16, 1.5e300, -0.0,
            [true, null, 1.0, "é\u0001\"\\"], {"k": {"x": [1, 2.50]}, "ü": false}, []])";
    Value parsed = qavo::support::pyjson::loads(values);
    Value want = Value::parse(qavo::testing::run_python(
        "import json,sys\n"
        "def n(v):\n"
        "    if v is None: return ''\n"
        "    if isinstance(v,str): return v\n"
        "    if isinstance(v,(list,dict)): return json.dumps(v, ensure_ascii=False)\n"
        "    return str(v)\n"
        "print(json.dumps([n(v) for v in json.loads(sys.stdin.read())]))\n",
        values));
    // Indexes line up because both sides keep the input's order. The streamed index names the
    // value that differs.
    for (size_t i = 0; i < parsed.size(); ++i) EXPECT_EQ(json::detail::normalize_value(parsed[i]), want[i].get<std::string>()) << i;
}

// Each text goes through datetime.fromisoformat and then prints as "YYYY-MM-DD HH:MM:SS". Texts
// Python rejects must throw ValueError here too.
TEST(JsonValueText, IsoTimesAgreeWithPython) {
    const std::vector<std::string> texts = {
        "2024-05-06T07:08:09", "2024-05-06", "2024-05-06 07:08", "2024-05-06T07:08:09.123456+07:00", "2024-05-06T07:08:09Z",
        "2024-05-06T07", "20240506", "20240506T070809", "2024-05-06T07:08:09,5", "2024-02-30", "2024-13-01", "",
        "yesterday", "2024-05-06T25:00", "2024-05-06T07:08:09+0530", "2024-05-06x07:08", "2024-05-06T07:08:09.1234567",
        "2024-05-06T07:8"};
    Value want = Value::parse(qavo::testing::run_python(
        "import json,sys\nfrom datetime import datetime\nout=[]\n"
        "for t in json.load(sys.stdin):\n"
        "    try: out.append(datetime.fromisoformat(t).strftime('%Y-%m-%d %H:%M:%S'))\n"
        "    except ValueError as e: out.append('ValueError')\n"
        "print(json.dumps(out))\n",
        Value(texts).dump()));
    for (size_t i = 0; i < texts.size(); ++i) {
        std::string got;
        try {
            // Any ValueError counts as a match for Python's "ValueError", whatever its message.
            got = json::detail::iso_to_local_text(texts[i]);
        } catch (const qavo::support::ValueError&) {
            got = "ValueError";
        }
        EXPECT_EQ(got, want[i].get<std::string>()) << texts[i];
    }
}

TEST(JSONElementsLoader, ReadsBackAndRekeys) {
    qavo::testing::TempDir dir;
    // The upper-case .JSON suffix is accepted, so the extension check ignores case.
    const std::string path = write_file(dir.file("DATA.JSON"), R"([
        {"text":"a","metadata":{"source":"s","source_type":"t","loaded_datetime":"d","file_id":"A",
          "chunk_id":"A-1","next_chunk":"A-2","previous_chunk":null,"parent_chunk":"","children_chunk":"Z-1"}},
        {"text":"b","structure":"table","metadata":{"source":"s","source_type":"t","loaded_datetime":"d","chunk_id":"A-3"}}])");
    json::JSONElementsLoader loader;
    Value plain = loader.load(path);
    // An element stored without a structure reads back as "uncategorized".
    EXPECT_EQ(plain[0]["structure"], "uncategorized");
    EXPECT_EQ(plain[0]["metadata"]["chunk_id"], "A-1");
    Kwargs kwargs;
    kwargs.set("file_id", "B");
    // With a file_id keyword, the file id becomes "B", and each link field starting with the old
    // id "A" has that prefix replaced: "A-1" becomes "B-1".
    Value out = loader.load(path, Value::array({Value::object()}), kwargs);
    ASSERT_EQ(out.size(), 2u);
    const Value& md = out[0]["metadata"];
    EXPECT_EQ(md["file_id"], "B");
    EXPECT_EQ(md["chunk_id"], "B-1");
    EXPECT_EQ(md["next_chunk"], "B-2");
    // Null and empty link fields are left as they are.
    EXPECT_TRUE(md["previous_chunk"].is_null());
    EXPECT_EQ(md["parent_chunk"], "");
    EXPECT_EQ(md["children_chunk"], "Z-1");  // does not start with the old id: unchanged
    EXPECT_EQ(out[1]["metadata"]["file_id"], "B");
    EXPECT_EQ(out[1]["metadata"]["chunk_id"], "A-3");  // had no old id: links unchanged

    // An empty list gives an empty result rather than an error.
    EXPECT_EQ(loader.load(write_file(dir.file("empty.json"), "[]")), Value::array());
    Kwargs numeric;
    numeric.set("file_id", 5);
    // The error names the Python type of the offending value, so an integer reads "int".
    EXPECT_EQ(error_of([&] { loader.load(path, Value(), numeric); }), "TypeError: file_id must be a string, not int");
    // The suffix must be exactly .json. A trailing ".txt" fails even though ".json" appears
    // earlier in the name.
    EXPECT_THROW(loader.load(dir.file("data.json.txt")), UnsupportedFileExtensionError);
    EXPECT_EQ(error_of([&] { loader.load(write_file(dir.file("obj.json"), "{}")); }),
              "TypeError: The JSON elements file '" + dir.file("obj.json") + "' must hold a list of element maps, not dict");
    EXPECT_EQ(error_of([&] { loader.load(write_file(dir.file("notext.json"), R"([{"metadata":{}}])")); }), "KeyError: text");
    // A UTF-8 byte-order mark is not skipped and fails to parse, just as an empty file does.
    EXPECT_THROW(loader.load(write_file(dir.file("bom.json"), "\xEF\xBB\xBF[]")), qavo::support::JSONDecodeError);
    EXPECT_THROW(loader.load(write_file(dir.file("zero.json"), "")), qavo::support::JSONDecodeError);
    // The test pins only the base error type for a nonexistent file named ".json".
    EXPECT_THROW(loader.load(dir.path() + "/.json"), qavo::support::Error);
}

// Each map in the "data" list becomes one table element and non-map items are skipped. The default
// columns are title, year, source_url and tags, and a missing key prints as empty.
TEST(BraskoJSONLoader, RecordsBecomeTableElements) {
    qavo::testing::TempDir dir;
    CapturingSink sink;
    const std::string path = write_file(dir.file("b.json"), R"({"data":[{"title":"T","year":2020,"source_url":7},"skip",
        {"year":2.0,"tags":["x",true]}],"metadata":{"page":1}})");
    json::BraskoJSONLoader loader;
    Value out = loader.load(path);
    ASSERT_EQ(out.size(), 2u);
    EXPECT_EQ(out[0]["text"], "title: T\nyear: 2020\nsource_url: 7\ntags: ");
    // 2.0 keeps its ".0", and a list prints as compact JSON with lower-case true.
    EXPECT_EQ(out[1]["text"], "title: \nyear: 2.0\nsource_url: \ntags: [\"x\", true]");
    EXPECT_EQ(out[1]["metadata"]["raw_table"],
              Value::parse(R"([["title","year","source_url","tags"],["","2.0","","[\"x\", true]"]])"));
    // source_url is also copied into metadata as its raw value, or null when the record lacks it.
    EXPECT_EQ(out[0]["metadata"]["source_url"], 7);
    EXPECT_TRUE(out[1]["metadata"]["source_url"].is_null());
    std::vector<std::string> keys;
    for (const auto& [k, v] : out[0]["metadata"].items()) keys.push_back(k);
    // Metadata keys come in this fixed order, with raw_table last.
    EXPECT_EQ(keys, (std::vector<std::string>{"source", "source_type", "loaded_datetime", "source_url", "raw_table"}));
    EXPECT_EQ(out[0]["metadata"]["source"], "b.json");
    EXPECT_EQ(out[0]["metadata"]["source_type"], "brasko");

    Kwargs kwargs;
    kwargs.set("schema", Value::array({"year", "year", "none"}));
    kwargs.set("original_source", "http://brasko/x");
    out = loader.load(path, Value(), kwargs);
    // A custom schema is followed literally: a repeated key repeats its line, and an absent key
    // prints empty.
    EXPECT_EQ(out[0]["text"], "year: 2020\nyear: 2020\nnone: ");
    EXPECT_EQ(out[0]["metadata"]["source"], "http://brasko/x");
    for (const auto& [schema, message] : std::vector<std::pair<Value, std::string>>{
             {Value::array(), "ValueError: Invalid schema: must be a non-empty list of strings"},
             {Value("year"), "ValueError: Invalid schema: must be a non-empty list of strings"},
             {Value::array({"a", ""}), "ValueError: Invalid schema: all keys must be non-empty strings"}}) {
        Kwargs bad;
        bad.set("schema", schema);
        EXPECT_EQ(error_of([&] { loader.load(path, Value(), bad); }), message);
    }
    Kwargs bad;
    bad.set("schema", Value::array());
    // With no record maps in "data", nothing is built, so even the empty schema raises no error.
    EXPECT_EQ(loader.load(write_file(dir.file("none.json"), R"({"data":["x"]})"), Value(), bad), Value::array());
    EXPECT_EQ(loader.load(write_file(dir.file("str.json"), R"({"data":"abc"})")), Value::array());
    // A numeric "data" value or a top-level list is a TypeError, while a string "data" value gives
    // no elements.
    EXPECT_THROW(loader.load(write_file(dir.file("num.json"), R"({"data":1})")), qavo::support::TypeError);
    EXPECT_THROW(loader.load(write_file(dir.file("list.json"), R"([1])")), qavo::support::TypeError);
    // The first log line names the source path being loaded.
    EXPECT_EQ(sink.records().front().message, "Loading Brasko JSON from source: " + path);
}

TEST(BraskoScrapeJSONLoader, ValidatesTheLayout) {
    qavo::testing::TempDir dir;
    CapturingSink sink;
    json::BraskoScrapeJSONLoader loader;
    const std::string md = R"("element_metadata":{"source":"http://p/","source_type":"html","loaded_datetime":"d","lang":"id"})";
    // element_metadata is copied into every element's metadata, and each content item, even an
    // empty map, becomes an element.
    Value out = loader.load(write_file(dir.file("ok.json"), "{" + md + R"(,"brasko_scrape_result":{"content":[{"a":1},{"b":[true]},{}]}})"));
    ASSERT_EQ(out.size(), 3u);
    // The second item's text also lists "a", a key only the first item has, as empty.
    EXPECT_EQ(out[1]["text"], "a: \nb: [true]");
    std::vector<std::string> keys;
    for (const auto& [k, v] : out[0]["metadata"].items()) keys.push_back(k);
    EXPECT_EQ(keys, (std::vector<std::string>{"source", "source_type", "loaded_datetime", "lang", "raw_table"}));
    // Each malformed layout fails with this detail after a shared "Invalid Brasko Scrape JSON: "
    // prefix.
    const std::vector<std::pair<std::string, std::string>> faults = {
        {R"({"brasko_scrape_result":{"content":[{}]}})", "element_metadata must be a dict"},
        {"{" + md + R"(,"brasko_scrape_result":[]})", "brasko_scrape_result must be a dict"},
        {"{" + md + R"(,"brasko_scrape_result":{"content":[]}})", "content must be a non-empty list"},
        {"{" + md + R"(,"brasko_scrape_result":{"content":{"a":1}}})", "content must be a non-empty list"},
        {"{" + md + R"(,"brasko_scrape_result":{"content":[{},"x"]}})", "every content item must be a dict"},
    };
    for (const auto& [text, message] : faults)
        EXPECT_EQ(error_of([&] { loader.load(write_file(dir.file("bad.json"), text)); }), "ValueError: Invalid Brasko Scrape JSON: " + message);
    Kwargs kwargs;
    // Unlike the Brasko loader, an empty schema is accepted here. It yields empty text and a
    // raw_table of one empty header row and one empty data row.
    kwargs.set("schema", Value::array());
    out = loader.load(dir.file("ok.json"), Value(), kwargs);
    EXPECT_EQ(out[0]["text"], "");
    EXPECT_EQ(out[0]["metadata"]["raw_table"], Value::parse("[[],[]]"));
    // element_metadata lacking source_type and loaded_datetime fails validation instead of layout
    // checking.
    EXPECT_THROW(loader.load(write_file(dir.file("nots.json"), R"({"element_metadata":{"source":"s"},"brasko_scrape_result":{"content":[{}]}})")),
                 qavo::support::ValidationError);
}

// The "json" map becomes a table element and the "markdown" text becomes a second element, both
// stamped with the page's source.
TEST(KeldoJSONLoader, TableAndMarkdownElements) {
    qavo::testing::TempDir dir;
    CapturingSink sink;
    const std::string path = write_file(dir.file("k.json"), R"({"source":"https://page/","markdown":"# Title","html":"<p>x</p>",
        "json":{"name":"X","price":10.0,"ok":true,"list":["é",false],"none":null},"fetched_at":"2024-05-06T07:08:09.5+02:00"})");
    json::KeldoJSONLoader loader;
    Value out = loader.load(path);
    ASSERT_EQ(out.size(), 2u);
    // A top-level bool prints Python-style as "True", while inside a list it prints as JSON
    // "false". The non-ASCII é is kept, and null prints empty.
    EXPECT_EQ(out[0]["text"], "name: X\nprice: 10.0\nok: True\nlist: [\"é\", false]\nnone: ");
    EXPECT_EQ(out[0]["structure"], "table");
    EXPECT_EQ(out[1]["text"], "# Title");
    for (const auto& e : out) {
        EXPECT_EQ(e["metadata"]["source"], "https://page/");
        EXPECT_EQ(e["metadata"]["source_type"], "keldo");
        // fetched_at becomes the time of day written in the text, with the fraction dropped and
        // the +02:00 offset not applied.
        EXPECT_EQ(e["metadata"]["loaded_datetime"], "2024-05-06 07:08:09");
    }
    EXPECT_EQ(sink.records().back().message, "Loaded 2 element(s) from source: " + path);
    // Constructed with both flags false, the loader builds neither element.
    json::KeldoJSONLoader none(false, false);
    EXPECT_EQ(none.load(path), Value::array());
    // An empty map and empty markdown produce no elements.
    Value bare = loader.load(write_file(dir.file("bare.json"), R"({"json":{},"markdown":""})"));
    EXPECT_EQ(bare, Value::array());
    // An empty fetched_at fails as an ISO time, so the whole load throws.
    EXPECT_THROW(loader.load(write_file(dir.file("t.json"), R"({"fetched_at":""})")), qavo::support::ValueError);
    EXPECT_THROW(loader.load(dir.file("k")), UnsupportedFileExtensionError);
    Value named = loader.load(write_file(dir.file("named.json"), R"({"markdown":"m"})"));
    // Without a "source" key, source falls back to the file's base name.
    EXPECT_EQ(named[0]["metadata"]["source"], "named.json");
}
