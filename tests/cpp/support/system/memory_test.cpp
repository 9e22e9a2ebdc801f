// Freeing JSON values from the innermost container out; memory in huge pages.
#include <gtest/gtest.h>

#include <cstdint>
#include <cstring>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include "support/system/memory.hpp"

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

namespace {

/// The "THPeligible" of the mapping of this process that holds `p` (Linux's /proc/self/smaps),
/// or -1 where it cannot be read.
int huge_pages_eligible(const void* p) {
    std::ifstream smaps("/proc/self/smaps");
    const auto at = reinterpret_cast<std::uintptr_t>(p);
    bool inside = false;
    for (std::string line; std::getline(smaps, line);) {
        std::uintptr_t begin = 0, end = 0;
        char dash = 0;
        std::istringstream range(line);
        if (range >> std::hex >> begin >> dash >> end && dash == '-' && line.find(':') > line.find(' ')) {
            inside = begin <= at && at < end;
            continue;
        }
        if (inside && line.rfind("THPeligible:", 0) == 0) return std::stoi(line.substr(12));
    }
    return -1;
}

}  // namespace

// A buffer in huge pages starts on a huge page, takes its bytes (a few, none, or many), and, where
// the system hands out huge pages on request, is marked for them.
TEST(AllocateInHugePages, AlignsAndAdvisesTheBuffer) {
    for (std::size_t bytes : {std::size_t{0}, std::size_t{1}, (std::size_t{5} << 20) + 3}) {
        SCOPED_TRACE(std::to_string(bytes) + " bytes");
        qavo::support::HugePagesBuffer b = qavo::support::allocate_in_huge_pages(bytes);
        ASSERT_NE(b.get(), nullptr);
        EXPECT_EQ(reinterpret_cast<std::uintptr_t>(b.get()) % (std::size_t{2} << 20), 0u);
        if (bytes) std::memset(b.get(), 7, bytes);
    }
    std::ifstream mode("/sys/kernel/mm/transparent_hugepage/enabled");
    std::string modes;
    std::getline(mode, modes);
    if (modes.find("[madvise]") == std::string::npos && modes.find("[always]") == std::string::npos)
        GTEST_SKIP() << "the system hands out no huge pages: " << (modes.empty() ? "no such setting" : modes);
    qavo::support::HugePagesBuffer b = qavo::support::allocate_in_huge_pages(std::size_t{8} << 20);
    EXPECT_EQ(huge_pages_eligible(b.get()), 1);
}
