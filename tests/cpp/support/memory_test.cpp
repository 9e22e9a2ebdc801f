// Freeing JSON values from the innermost container out.
#include <gtest/gtest.h>

#include <vector>

#include "support/memory.hpp"

using qavo::support::Value;

TEST(ReleaseValue, EmptiesValuesOfEveryShapeAndDepth) {
    // Nesting far past the levels emptied by the walk itself, lists and maps alternating, with
    // texts and numbers at every level; and plain values.
    Value deep = Value::array({"leaf", 1});
    for (int i = 0; i < 5000; ++i) {
        Value map = Value::object();
        map["text"] = std::string(40, 'x');
        map["next"] = std::move(deep);
        deep = Value::array({std::move(map), i, nullptr, Value::object()});
    }
    std::vector<Value> values;
    values.push_back(std::move(deep));
    for (Value v : {Value::array(), Value::object(), Value("text"), Value(2.5), Value()}) values.push_back(v);
    for (Value& v : values) {
        qavo::support::release_value(v);
        EXPECT_TRUE(v.is_null());
    }
}
