// repr, str and %-formatting against CPython.
#include <gtest/gtest.h>

#include <cmath>

#include "support/core/errors.hpp"
#include "support/json/pyfmt.hpp"
#include "support/json/pyjson.hpp"
#include "test_support.hpp"

namespace pyfmt = qavo::support::pyfmt;
namespace pyjson = qavo::support::pyjson;
using qavo::support::Value;

// Values from loads carry strings, including control bytes, a soft hyphen, an emoji from a
// surrogate pair and a lone surrogate. They also carry integers up to 2**64-1, floats including
// -0.0, NaN and the infinities, the three constants, and nested containers.
TEST(PyFmt, ReprAndStrMatchPython) {
    Value values = pyjson::loads(R"([
        "plain", "it's", "say \"hi\"", "both ' and \"", "back\\slash", "tab\tnl\ncr\r", "\u0000\u001f\u007f\u0080\u00a0\u00ad",
        "caf\u00e9 \u65e5\u672c \ud83d\ude00", "\u2028\u200b\ue000\ufffe", "\udcff",
        0, -7, 18446744073709551615, 1.0, -0.0, 0.1, 1e16, 1.5e-7, 123456789.125, NaN, Infinity, -Infinity,
        true, false, null, [], {}, [1, "a", [null, 2.5]], {"k": "v", "n": {"x": [true]}}
    ])");
    std::string code = R"(
import json, sys
print(json.dumps([[repr(v), str(v)] for v in json.loads(sys.stdin.read())]))
)";
    // expected[i] is [repr(v), str(v)], built from the same values that Python decoded from the
    // C++ dump.
    Value expected = pyjson::loads(qavo::testing::run_python(code, pyjson::dumps(values)));
    for (size_t i = 0; i < values.size(); ++i) {
        EXPECT_EQ(pyfmt::repr(values[i]), expected[i][0].get<std::string>()) << pyjson::dumps(values[i]);
        EXPECT_EQ(pyfmt::str(values[i]), expected[i][1].get<std::string>()) << pyjson::dumps(values[i]);
    }
}

// Each case is a format and its arguments, which cross to Python as one JSON object and become a
// tuple there. That script catches nothing, so every case here must format in Python.
TEST(PyFmt, PercentFormattingMatchesPython) {
    struct Case {
        std::string fmt;
        Value args;
    };
    std::vector<Case> cases = {
        {"%s|%r|%d", {"x", "x", 3}},
        {"%5s|%-5s|%.2s|%5.1s", {"ab", "ab", "abc", "abc"}},
        {"%d %i %d %d", {-3, true, 3.99, -3.99}},
        {"%05d|%-5d|%+d|% d|%+05d|%.3d|%6.3d", {42, 42, 42, 42, -42, 5, -5}},
        {"%f|%.2f|%10.3f|%-10.1f|%010.2f|%+.1f", {3.14159, 2.675, -1.5, 1.25, -3.5, 0.05}},
        {"%e|%.3e|%g|%g|%g|%.3g", {12345.678, 0.00012, 1e-5, 123456789.0, 0.0001, 2.0 / 3.0}},
        {"%f|%f|%e", {std::nan(""), HUGE_VAL, -HUGE_VAL}},
        {"%s %s %s %s", {nullptr, true, 1.0, Value::array({1, "a"})}},
        {"%r", {Value::object({{"a", 1}})}},
        {"100%% of %s", {"x"}},
        {"%x %X %o %c", {255, 255, 8, 65}},
    };
    Value input = Value::array();
    for (const auto& c : cases) input.push_back({{"fmt", c.fmt}, {"args", c.args}});
    std::string code = R"(
import json, sys
out = []
for c in json.loads(sys.stdin.read()):
    out.append(c["fmt"] % tuple(c["args"]))
print(json.dumps(out))
)";
    Value expected = pyjson::loads(qavo::testing::run_python(code, pyjson::dumps(input)));
    for (size_t i = 0; i < cases.size(); ++i) {
        std::vector<Value> args(cases[i].args.begin(), cases[i].args.end());
        std::string got;
        // Any exception from the C++ side becomes text, so the mismatch is shown in the failure
        // message instead of ending the test.
        try {
            got = pyfmt::format(cases[i].fmt, args);
        } catch (const std::exception& e) {
            got = std::string("error: ") + e.what();
        }
        EXPECT_EQ(got, expected[i].get<std::string>()) << cases[i].fmt;
    }
}

TEST(PyFmt, FormattingErrorsAreRaisedAsInPython) {
    // Too few or too many arguments and %d of a string raise TypeError; a lone % and an unknown
    // conversion raise ValueError.
    EXPECT_THROW(pyfmt::format("%s %s", {"a"}), qavo::support::TypeError);
    EXPECT_THROW(pyfmt::format("%s", {"a", "b"}), qavo::support::TypeError);
    EXPECT_THROW(pyfmt::format("%d", {"a"}), qavo::support::TypeError);
    EXPECT_THROW(pyfmt::format("%", {}), qavo::support::ValueError);
    EXPECT_THROW(pyfmt::format("%y", {1}), qavo::support::ValueError);
    EXPECT_THROW(pyfmt::round_half_even(std::nan("")), qavo::support::ValueError);
    EXPECT_THROW(pyfmt::round_half_even(HUGE_VAL), qavo::support::OverflowError);
    // 1e19 exceeds the signed 64-bit maximum of about 9.22e18, and round_half_even must refuse it
    // with OverflowError.
    EXPECT_THROW(pyfmt::round_half_even(1e19), qavo::support::OverflowError);
}

TEST(PyFmt, RoundingMatchesPython) {
    // The values include halves (0.5 gives 0, 1.5 and 2.5 give 2) and doubles just off a half such
    // as 2.675 and 1.005. They also include tens and hundreds that land on a half at negative
    // digits: 25.0 to -1 places gives 20.0, and 250.0 to -2 places gives 200.0.
    std::vector<double> values = {0.5,  1.5,   2.5,     -0.5,   -1.5,  2.675,  0.125,    0.375,      1.005,
                                  123.4565, -2.5e-3, 1e15 + 0.5, 25.0, 35.0, 150.0, 250.0, -250.0, 250.5,
                                  949.9, 999.0, 5.0,  -45.0, 1234567.0};
    std::string code = R"(
import json, sys
vals = json.loads(sys.stdin.read())
print(json.dumps([[round(v), round(v, 2), round(v, 3), round(v, 0), round(v, -1), round(v, -2)] for v in vals]))
)";
    Value expected = pyjson::loads(qavo::testing::run_python(code, pyjson::dumps(Value(values))));
    for (size_t i = 0; i < values.size(); ++i) {
        Value got = {pyfmt::round_half_even(values[i]), pyfmt::round_to(values[i], 2), pyfmt::round_to(values[i], 3),
                     pyfmt::round_to(values[i], 0), pyfmt::round_to(values[i], -1), pyfmt::round_to(values[i], -2)};
        // Comparing the dumped text also checks the type. round(v) is an integer ("2"), while
        // round(v, 0) stays a float ("2.0").
        EXPECT_EQ(pyjson::dumps(got), pyjson::dumps(expected[i])) << values[i];
    }
}
