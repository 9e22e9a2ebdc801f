// Keyword arguments: order, absent versus null, handles, and typed reads.
#include <gtest/gtest.h>

#include <functional>
#include <optional>
#include <string>
#include <vector>

#include "support/kwargs/kwargs.hpp"

using qavo::support::Kwargs;
using qavo::support::Value;

// Names keep the place of their first set, whether they came from the constructor's object, a
// handle or a later set, and a name holding null still counts as present.
TEST(Kwargs, KeepsFirstSetOrderAcrossValuesAndHandles) {
    Kwargs kw(Value{{"b", 1}, {"a", nullptr}});
    kw.set_handle("cache", std::make_shared<int>(7), "<cache>");
    // Setting an existing name replaces its value but keeps its slot, so b stays first instead of
    // moving after cache.
    kw.set("b", 2);
    kw.set("z", true);
    // b and a come from the constructor, cache from the handle, and z is the only name the later
    // sets add.
    EXPECT_EQ(kw.names(), (std::vector<std::string>{"b", "a", "cache", "z"}));
    EXPECT_TRUE(kw.contains("a"));
    EXPECT_EQ(kw.get_or("a", 5), 5);  // null reads as absent
    EXPECT_EQ(kw.get_or("b", 0), 2);
    EXPECT_EQ(*kw.handle<int>("cache"), 7);
    // Asking for the handle as a type other than the one stored gives nullptr instead of throwing.
    EXPECT_EQ(kw.handle<double>("cache"), nullptr);
    // Overwriting a handle with a plain value drops the handle but keeps the name in its slot, so
    // the count stays at four.
    kw.set("cache", "now a value");
    EXPECT_FALSE(kw.has_handle("cache"));
    EXPECT_EQ(kw.names().size(), 4u);
    // Unlike get_or, at has no fallback: an absent name throws KeyError.
    EXPECT_THROW(kw.at("missing"), qavo::support::KeyError);
}

TEST(Kwargs, WrongTypesRaiseTypeError) {
    Kwargs kw(Value{{"flag", "yes"}, {"size", "big"}});
    // The default's type sets the expected type, so a string under a bool or int default is
    // refused instead of being converted.
    EXPECT_THROW(kw.get_or("flag", true), qavo::support::TypeError);
    EXPECT_THROW(kw.get_or("size", 10), qavo::support::TypeError);
    // Only an object can seed the arguments; an array is refused at construction.
    EXPECT_THROW(Kwargs(Value::array()), qavo::support::TypeError);
}

TEST(Kwargs, TypedReadsNameTheKeywordAndBothTypesAsPythonDoes) {
    Kwargs kw(Value{{"encoding", 42}, {"ratio", 2.5}, {"whole", 3.0}, {"flag", true}, {"count", -2},
                    {"name", "x"}, {"none", nullptr}, {"list", Value::array()}});
    // Each case pairs one read with the exact message its TypeError must carry.
    struct Case {
        std::function<void()> read;
        std::string message;
    };
    const std::vector<Case> refused = {
        {[&] { kw.get_str("encoding"); }, "keyword argument 'encoding' must be str, not int"},
        {[&] { kw.get_or<std::string>("flag", ""); }, "keyword argument 'flag' must be str, not bool"},
        {[&] { kw.get_or<long long>("ratio", 0); }, "keyword argument 'ratio' must be int, not float"},
        {[&] { kw.get_or<bool>("count", false); }, "keyword argument 'count' must be bool, not int"},
        {[&] { kw.get_or<double>("name", 0); }, "keyword argument 'name' must be int or float, not str"},
        {[&] { kw.find_typed("list", {"str", "dict"}); }, "keyword argument 'list' must be str or dict, not list"},
    };
    // A read that returns instead of throwing adds a failure, and the loop goes on to the next
    // case.
    for (const auto& c : refused) {
        try {
            c.read();
            ADD_FAILURE() << "no error for: " << c.message;
        } catch (const qavo::support::TypeError& e) {
            EXPECT_EQ(std::string(e.what()), c.message);
        }
    }
    // What Python itself takes: a flag as a number, a whole float as a whole number, None as absent.
    EXPECT_EQ(kw.get_or<int>("flag", 0), 1);
    // A float with no fractional part, 3.0, reads as the whole number 3.
    EXPECT_EQ(kw.get_or<long long>("whole", 0), 3);
    // An int widens to double when a double is asked for.
    EXPECT_EQ(kw.get_or<double>("count", 0), -2.0);
    // get_str gives nullopt both for a null value and for an absent name.
    EXPECT_EQ(kw.get_str("none"), std::nullopt);
    EXPECT_EQ(kw.get_str("absent"), std::nullopt);
    EXPECT_EQ(*kw.get_str("name"), "x");
    // find_typed tells the two apart: a pointer to the null value for a null entry, nullptr for a
    // name never set.
    EXPECT_EQ(kw.find_typed("none", {"str"})->is_null(), true);
    EXPECT_EQ(kw.find_typed("absent", {"str"}), nullptr);
    // -2 has the right type but does not fit size_t, so this is a ValueError, not a TypeError.
    EXPECT_THROW(kw.get_or<size_t>("count", 0), qavo::support::ValueError);
}
