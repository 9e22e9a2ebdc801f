// The JSON writer and reader against CPython's json module.
#include <gtest/gtest.h>

#include <cmath>
#include <filesystem>
#include <functional>
#include <optional>

#include <pthread.h>

#include "support/core/errors.hpp"
#include "support/json/pyjson.hpp"
#include "support/system/fs.hpp"
#include "test_support.hpp"

namespace pyjson = qavo::support::pyjson;
using qavo::support::Value;

TEST(PyJson, FloatReprMatchesPython) {
    std::vector<double> values = {0.1, 1.0, -2.5, 1e16, 1e15, 123456789012345678.0, 0.0001, 0.00001,
                                  1.5e-10, 3.141592653589793, 2.0 / 3.0, 1e300, -0.0, 5e-324, 100.0, 1e22};
    std::string code = "import sys\nfor line in sys.stdin: print(repr(float.fromhex(line.strip())))\n";
    std::string input;
    for (double d : values) {
        char buf[64];
        // %a writes the exact bits in hex, so Python's float.fromhex gets the same double with no
        // decimal rounding on the way.
        std::snprintf(buf, sizeof buf, "%a\n", d);
        input += buf;
    }
    std::string expected = qavo::testing::run_python(code, input);
    std::string got;
    for (double d : values) got += pyjson::float_repr(d) + "\n";
    EXPECT_EQ(got, expected);
}

TEST(PyJson, DumpsIndent4MatchesPython) {
    std::string src = R"({"text": "caf\u00e9 \ud83d\ude00 \"q\" \\ \n\t\u0001\u007f", "structure": "title",
        "metadata": {"z": 1, "a": [1.0, 2, true, null, [], {}], "f": 1e-07, "big": 12345678901234567890,
        "nested": {"k": [{"x": -0.0}]}}})";
    Value v = pyjson::loads(src);
    std::string code = "import json,sys\nsys.stdout.write(json.dumps(json.loads(sys.stdin.read()), indent=4))";
    // The document mixes escapes, an astral character, 1e-07, an integer past 64 bits and -0.0,
    // and the output must be Python's text byte for byte with indent 4 and with the defaults.
    EXPECT_EQ(pyjson::dumps_indent4(v), qavo::testing::run_python(code, src));
    std::string code2 = "import json,sys\nsys.stdout.write(json.dumps(json.loads(sys.stdin.read())))";
    EXPECT_EQ(pyjson::dumps(v), qavo::testing::run_python(code2, src));
}

TEST(PyJson, ReaderKeepsOrderTypesAndPythonConstants) {
    // Keys keep document order ("b" first), 1 stays an integer, 1.0 stays a float, the bare NaN is
    // a number and the quoted "NaN" stays a string.
    Value v = pyjson::loads(R"({"b": 1, "a": 1.0, "c": [NaN, Infinity, -Infinity, "NaN"]})");
    EXPECT_EQ(v.begin().key(), "b");
    EXPECT_TRUE(v["b"].is_number_integer());
    EXPECT_TRUE(v["a"].is_number_float());
    EXPECT_TRUE(std::isnan(v["c"][0].get<double>()));
    EXPECT_EQ(v["c"][3], "NaN");
    EXPECT_EQ(pyjson::dumps(v["c"]), R"([NaN, Infinity, -Infinity, "NaN"])");
}

TEST(PyJson, ReaderRejectsByteOrderMark) {
    // A leading UTF-8 byte-order mark and a document cut short must both raise JSONDecodeError.
    EXPECT_THROW(pyjson::loads("\xEF\xBB\xBF[]"), qavo::support::JSONDecodeError);
    EXPECT_THROW(pyjson::loads("[1,"), qavo::support::JSONDecodeError);
}

// Decoding and its error texts, against json.loads on a table of documents.
TEST(PyJson, ReaderMatchesPythonOnValidAndInvalidDocuments) {
    std::vector<std::string> docs = {
        "", " ", "nul", "[1,]", "[1 2]", "{\"a\" 1}", "{\"a\":1,}", "{1:2}", "{\"a\":1", "[", "\"abc", "\"a\\qb\"",
        "\"a\\u12G4\"", "\"\\u12\"", "\"a\tb\"", "1 2", "01", "-", "-x", "1.", "1.5e", "1e5", "1E+2", "-0", "-0.0",
        "1e400", "-1e400", "1e-400", "18446744073709551615", "-9223372036854775808", "9223372036854775808",
        "18446744073709551616", "-9223372036854775809", "{\"n\": 1180591620717411303424, \"m\": [-99999999999999999999999]}",
        "[\"\\u07FF\", \"\\u0800\", \"\\u07ff\\u0800\"]",
        "\"\\ud83d\\ude00\"", "\"\\ud800x\"", "\"\\udc00\\ud800\"", "[NaN, Infinity, -Infinity]", "nan", "-Inf",
        "{\"a\": 1, \"b\": 2, \"a\": 3}", " \n [\n1,\n  2 x", "[\"é\", \"日本\"] x", " {\"k\" : [ true , false , null ] } ",
        "\"\\/\\b\\f\\n\\r\\t\\\"\\\\\"",
    };
    Value in = docs;
    // Python writes the re-encoded value or "error: " plus its message, so both decoded values and
    // error texts, including positions, must match exactly.
    std::string code = R"(
import json, sys
out = []
for d in json.loads(sys.stdin.read()):
    try: out.append(json.dumps(json.loads(d)))
    except json.JSONDecodeError as e: out.append("error: " + str(e))
print(json.dumps(out))
)";
    Value expected = pyjson::loads(qavo::testing::run_python(code, pyjson::dumps(in)));
    for (size_t i = 0; i < docs.size(); ++i) {
        std::string got;
        try {
            got = pyjson::dumps(pyjson::loads(docs[i]));
        } catch (const qavo::support::JSONDecodeError& e) {
            got = std::string("error: ") + e.what();
        }
        EXPECT_EQ(got, expected[i].get<std::string>()) << "document " << pyjson::dumps(docs[i]);
    }
}

TEST(PyJson, LargeObjectsKeepTheFirstPlaceOfARepeatedKey) {
    std::string doc = "{";
    for (int k = 0; k < 40; ++k) doc += "\"k" + std::to_string(k) + "\": " + std::to_string(k) + ", ";
    doc += "\"k3\": \"again\", \"last\": 1}";
    Value v = pyjson::loads(doc);
    // 40 keys plus "last" make 41. The repeated "k3" adds no member, keeps index 3 and takes the
    // later value "again".
    EXPECT_EQ(v.size(), 41u);
    EXPECT_EQ(std::next(v.begin(), 3).key(), "k3");
    EXPECT_EQ(v["k3"], "again");
}

TEST(PyJson, FileReaderRejectsTextThatIsNotUtf8) {
    qavo::testing::TempDir dir;
    std::string path = dir.file("bad.json");
    {
        std::FILE* f = std::fopen(path.c_str(), "wb");
        // 0xff is the fourth byte, after '[', '"' and 'a', which is why the message says position
        // 3.
        std::fputs("[\"a\xff\"]", f);
        std::fclose(f);
    }
    try {
        pyjson::load_file(path);
        FAIL() << "no error";
    } catch (const qavo::support::UnicodeDecodeError& e) {
        EXPECT_STREQ(e.what(), "'utf-8' codec can't decode byte 0xff in position 3: invalid start byte");
    }
}

TEST(PyJson, WriterOptionsMatchPython) {
    Value v = pyjson::loads(R"({"b": [1, {"é": null}], "a": {}, "c": "x", "A": [[]]})");
    struct Case {
        std::optional<int> indent;
        std::optional<std::string> item, key;
        bool ensure_ascii, sort_keys;
        const char* python;
    };
    std::vector<Case> cases = {
        {0, {}, {}, true, false, "indent=0"},
        {-2, {}, {}, true, false, "indent=-2"},
        {2, {}, {}, false, true, "indent=2, ensure_ascii=False, sort_keys=True"},
        {{}, ",", ":", true, true, "separators=(',', ':'), sort_keys=True"},
        {1, " ;", " = ", true, false, "indent=1, separators=(' ;', ' = ')"},
    };
    std::string code = "import json, sys\nv = json.loads(sys.stdin.read())\n";
    // The output of each dumps is encoded once more, so indented text with newlines still arrives
    // as one line per case.
    for (const auto& c : cases) code += std::string("print(json.dumps(json.dumps(v, ") + c.python + ")))\n";
    std::string out = qavo::testing::run_python(code, pyjson::dumps(v));
    size_t start = 0;
    for (const auto& c : cases) {
        size_t nl = out.find('\n', start);
        std::string expected = pyjson::loads(out.substr(start, nl - start)).get<std::string>();
        start = nl + 1;
        pyjson::DumpOptions o;
        o.indent = c.indent;
        o.item_separator = c.item;
        o.key_separator = c.key;
        o.ensure_ascii = c.ensure_ascii;
        o.sort_keys = c.sort_keys;
        EXPECT_EQ(pyjson::dumps(v, o), expected) << c.python;
    }
    pyjson::DumpOptions strict;
    strict.allow_nan = false;
    // With allow_nan off, a NaN anywhere in the value must raise ValueError instead of writing
    // NaN.
    EXPECT_THROW(pyjson::dumps(Value::array({1.0, std::nan("")}), strict), qavo::support::ValueError);
}

TEST(PyJson, FileWriterStreamsTheSameTextAndLeavesNoTemporaries) {
    qavo::testing::TempDir dir;
    Value big = Value::array();
    for (int i = 0; i < 30000; ++i) big.push_back({{"text", "élément " + std::to_string(i)}, {"n", i * 0.5}});
    pyjson::DumpOptions o;
    o.indent = 4;
    std::string path = dir.file("elements.json");
    pyjson::dump_file(path, big, o);
    EXPECT_EQ(qavo::support::fs::read_file(path), pyjson::dumps(big, o));  // larger than one piece
    // A missing parent directory gives FileNotFoundError, and a path that is a directory gives
    // OSError.
    EXPECT_THROW(pyjson::dump_file(dir.file("missing/x.json"), big, o), qavo::support::FileNotFoundError);
    std::filesystem::create_directory(dir.file("folder"));
    EXPECT_THROW(pyjson::dump_file(dir.file("folder"), big, o), qavo::support::OSError);
    pyjson::DumpOptions strict;
    strict.allow_nan = false;
    EXPECT_THROW(pyjson::dump_file(path, Value::array({std::nan("")}), strict), qavo::support::ValueError);
    // The strict write fails partway on NaN, and it must leave the earlier file at path exactly as
    // it was.
    EXPECT_EQ(qavo::support::fs::read_file(path), pyjson::dumps(big, o));  // the old file stays whole
    size_t entries = 0;
    // A leftover entry whose name holds ".tmp-" counts as 100, so only elements.json and folder
    // together make exactly 2.
    for (const auto& e : std::filesystem::directory_iterator(dir.path())) entries += e.path().string().find(".tmp-") == std::string::npos ? 1 : 100;
    EXPECT_EQ(entries, 2u);
}

namespace {

/// Runs `fn` on a thread of `stack_bytes` of stack and answers the type of the error it threw
/// ("" for none).
std::string on_small_stack(size_t stack_bytes, std::function<void()> fn) {
    struct Job {
        std::function<void()> fn;
        std::string error;
    } job{std::move(fn), {}};
    // A lambda with no captures converts to the plain function pointer that pthread_create needs;
    // the Job reaches it through the void* argument.
    auto run = [](void* p) -> void* {
        auto* j = static_cast<Job*>(p);
        try {
            j->fn();
        } catch (const qavo::support::Error& e) {
            j->error = e.kind_name();
        }
        return nullptr;
    };
    pthread_attr_t attr;
    pthread_attr_init(&attr);
    pthread_attr_setstacksize(&attr, stack_bytes);
    pthread_t thread;
    EXPECT_EQ(pthread_create(&thread, &attr, run, &job), 0);
    // The join comes before job is read and returned, so the thread is done with job before it
    // goes out of scope.
    pthread_join(thread, nullptr);
    pthread_attr_destroy(&attr);
    return job.error;
}

}  // namespace

TEST(PyJson, NestingBeyondTheThreadsStackIsARecursionErrorNotACrash) {
    // Far below the depth bound, but deeper than a small host thread's stack holds.
    const size_t depth = 9000;
    const std::string doc = std::string(depth, '[') + std::string(depth, ']');
    // 9000 nested arrays parse on the main thread but would overflow a 256 KiB stack, so the
    // reader must report RecursionError on that thread instead of crashing.
    EXPECT_EQ(on_small_stack(256 * 1024, [&] { pyjson::loads(doc); }), "RecursionError");
    // On the main thread's stack the same text reads, and writes back the same.
    EXPECT_EQ(pyjson::dumps_compact(pyjson::loads(doc)), doc);

    Value deep = Value::array();
    Value* innermost = &deep;
    // emplace_back returns the new element, so the loop builds the nesting iteratively. The outer
    // array plus 8999 inner arrays gives 9000 levels, the same as doc.
    for (size_t i = 1; i < depth; ++i) innermost = &innermost->emplace_back(Value::array());
    EXPECT_EQ(on_small_stack(256 * 1024, [&] { pyjson::dumps(deep); }), "RecursionError");
    // Shallow documents read and write on that thread as anywhere.
    EXPECT_EQ(on_small_stack(256 * 1024, [] { pyjson::dumps(pyjson::loads(R"([[1, {"a": [2]}]])")); }), "");
}
