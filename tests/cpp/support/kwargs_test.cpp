// Keyword arguments: order, absent versus null, handles, and typed reads.
#include <gtest/gtest.h>

#include "support/kwargs.hpp"

using qavo::support::Kwargs;
using qavo::support::Value;

// The constructor's b, a order seeds names(), and later sets append only names not yet seen.
TEST(Kwargs, KeepsFirstSetOrderAcrossValuesAndHandles) {
    Kwargs kw(Value{{"b", 1}, {"a", nullptr}});
    kw.set_handle("cache", std::make_shared<int>(7), "<cache>");
    kw.set("b", 2);
    kw.set("z", true);
    EXPECT_EQ(kw.names(), (std::vector<std::string>{"b", "a", "cache", "z"}));
    EXPECT_TRUE(kw.contains("a"));
    EXPECT_EQ(kw.get_or("a", 5), 5);  // null reads as absent
    EXPECT_EQ(kw.get_or("b", 0), 2);
    EXPECT_EQ(*kw.handle<int>("cache"), 7);
    EXPECT_EQ(kw.handle<double>("cache"), nullptr);
    // Replacing the handle with a value clears has_handle without moving the name or adding one.
    kw.set("cache", "now a value");
    EXPECT_FALSE(kw.has_handle("cache"));
    EXPECT_EQ(kw.names().size(), 4u);
    EXPECT_THROW(kw.at("missing"), qavo::support::KeyError);
}

TEST(Kwargs, WrongTypesRaiseTypeError) {
    Kwargs kw(Value{{"flag", "yes"}, {"size", "big"}});
    // A string under a bool or int default throws instead of being coerced.
    EXPECT_THROW(kw.get_or("flag", true), qavo::support::TypeError);
    EXPECT_THROW(kw.get_or("size", 10), qavo::support::TypeError);
    // An array cannot seed the arguments.
    EXPECT_THROW(Kwargs(Value::array()), qavo::support::TypeError);
}
