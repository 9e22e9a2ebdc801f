// The processor's features as the library reads them, against what the system says of them.
#include "support/core/cpu_features.hpp"

#include <gtest/gtest.h>

#include <fstream>
#include <set>
#include <sstream>
#include <string>

namespace qavo::support::cpus {
namespace {

// The flags Linux lists for the first processor in /proc/cpuinfo (empty elsewhere).
std::set<std::string> system_flags() {
    std::ifstream in("/proc/cpuinfo");
    std::set<std::string> flags;
    for (std::string line; std::getline(in, line);) {
        if (line.rfind("flags", 0) != 0) continue;
        std::istringstream words(line.substr(line.find(':') + 1));
        for (std::string w; words >> w;) flags.insert(w);
        break;
    }
    return flags;
}

TEST(CpuFeatures, AgreeWithTheSystemsFlags) {
#if !(defined(__linux__) && defined(__x86_64__))
    GTEST_SKIP() << "the system lists no x86 flags here";
#endif
    const std::set<std::string> flags = system_flags();
    ASSERT_FALSE(flags.empty());
    const CpuFeatures& f = cpu_features();
    const std::pair<const char*, bool> expected[] = {
        {"sse2", f.sse2},           {"avx2", f.avx2},           {"fma", f.fma},
        {"avx512f", f.avx512f},     {"avx512bw", f.avx512bw},   {"avx512vl", f.avx512vl},
        {"avx512_vnni", f.avx512vnni}, {"avx512vbmi", f.avx512vbmi},
    };
    for (const auto& [flag, has] : expected) EXPECT_EQ(flags.count(flag) == 1, has) << flag;
    EXPECT_EQ(&cpu_features(), &f);  // asked once
}

}  // namespace
}  // namespace qavo::support::cpus
