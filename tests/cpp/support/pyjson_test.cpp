// The JSON writer and reader against CPython's json module.
#include <gtest/gtest.h>

#include "support/errors.hpp"
#include "support/pyjson.hpp"
#include "test_support.hpp"

namespace pyjson = qavo::support::pyjson;
using qavo::support::Value;

// Each value reaches Python as a %a hex float, so its exact bits arrive. The set crosses the
// points where repr switches to exponent form (1e15 against 1e16, 0.0001 against 0.00001) and
// includes -0.0 and the smallest subnormal.
TEST(PyJson, FloatReprMatchesPython) {
    std::vector<double> values = {0.1, 1.0, -2.5, 1e16, 1e15, 123456789012345678.0, 0.0001, 0.00001,
                                  1.5e-10, 3.141592653589793, 2.0 / 3.0, 1e300, -0.0, 5e-324, 100.0, 1e22};
    std::string code = "import sys\nfor line in sys.stdin: print(repr(float.fromhex(line.strip())))\n";
    std::string input;
    for (double d : values) {
        char buf[64];
        std::snprintf(buf, sizeof buf, "%a\n", d);
        input += buf;
    }
    std::string expected = qavo::testing::run_python(code, input);
    std::string got;
    for (double d : values) got += pyjson::float_repr(d) + "\n";
    EXPECT_EQ(got, expected);
}

TEST(PyJson, DumpsIndent4MatchesPython) {
    // The source carries a surrogate pair, escaped control characters, 1e-07, an integer beyond
    // the signed 64-bit range and -0.0. Both the indented and the compact output must match Python
    // byte for byte.
    std::string src = R"({"text": "caf\u00e9 \ud83d\ude00 \"q\" \\ \n\t\u0001\u007f", "structure": "title",
        "metadata": {"z": 1, "a": [1.0, 2, true, null, [], {}], "f": 1e-07, "big": 12345678901234567890,
        "nested": {"k": [{"x": -0.0}]}}})";
    Value v = pyjson::loads(src);
    std::string code = "import json,sys\nsys.stdout.write(json.dumps(json.loads(sys.stdin.read()), indent=4))";
    EXPECT_EQ(pyjson::dumps_indent4(v), qavo::testing::run_python(code, src));
    std::string code2 = "import json,sys\nsys.stdout.write(json.dumps(json.loads(sys.stdin.read())))";
    EXPECT_EQ(pyjson::dumps(v), qavo::testing::run_python(code2, src));
}

TEST(PyJson, ReaderKeepsOrderTypesAndPythonConstants) {
    // Keys keep their written order, 1 and 1.0 keep their integer and float types, and the bare
    // NaN and Infinity constants are read while the string "NaN" stays a string.
    Value v = pyjson::loads(R"({"b": 1, "a": 1.0, "c": [NaN, Infinity, -Infinity, "NaN"]})");
    EXPECT_EQ(v.begin().key(), "b");
    EXPECT_TRUE(v["b"].is_number_integer());
    EXPECT_TRUE(v["a"].is_number_float());
    EXPECT_TRUE(std::isnan(v["c"][0].get<double>()));
    EXPECT_EQ(v["c"][3], "NaN");
    EXPECT_EQ(pyjson::dumps(v["c"]), R"([NaN, Infinity, -Infinity, "NaN"])");
}

TEST(PyJson, ReaderRejectsByteOrderMark) {
    // A leading byte order mark is refused, just as truncated input is.
    EXPECT_THROW(pyjson::loads("\xEF\xBB\xBF[]"), qavo::support::JSONDecodeError);
    EXPECT_THROW(pyjson::loads("[1,"), qavo::support::JSONDecodeError);
}
