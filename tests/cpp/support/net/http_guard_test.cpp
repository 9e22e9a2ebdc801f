// The guard of what a request may reach: the non-public IPv4 ranges to their edges, also inside
// the IPv6 forms that carry an IPv4 address.
#include <gtest/gtest.h>

#include <cstdint>
#include <cstdio>
#include <string>

#include "support/net/http_guard.hpp"

namespace http = qavo::support::http;

namespace {

std::string dotted(std::uint32_t a) {
    return std::to_string(a >> 24) + "." + std::to_string((a >> 16) & 255) + "." + std::to_string((a >> 8) & 255) +
           "." + std::to_string(a & 255);
}

/// The 6to4 address (2002:AABB:CCDD::1) that carries `a`.
std::string six_to_four(std::uint32_t a) {
    char text[40];
    std::snprintf(text, sizeof text, "2002:%x:%x::1", a >> 16, a & 0xFFFF);
    return text;
}

std::uint32_t last_of(const http::Ipv4Range& range) { return range.network | (0xFFFFFFFFu >> range.prefix); }

bool in_some_range(std::uint32_t a) {
    for (const auto& range : http::kNonPublicIpv4Ranges)
        if (a >= range.network && a <= last_of(range)) return true;
    return false;
}

}  // namespace

TEST(HttpGuard, RefusesEachNonPublicIpv4RangeToItsEdgesAndNoFurther) {
    for (const auto& range : http::kNonPublicIpv4Ranges) {
        const std::uint32_t first = range.network, last = last_of(range);
        for (std::uint32_t a : {first, last}) {
            EXPECT_TRUE(http::is_private_address(dotted(a))) << range.what << ": " << dotted(a);
            EXPECT_TRUE(http::is_private_address("::ffff:" + dotted(a))) << range.what << ": mapped " << dotted(a);
            EXPECT_TRUE(http::is_private_address(six_to_four(a))) << range.what << ": " << six_to_four(a);
        }
        // The neighbours outside, where no other range holds them.
        if (first > 0 && !in_some_range(first - 1)) {
            EXPECT_FALSE(http::is_private_address(dotted(first - 1))) << range.what;
            EXPECT_FALSE(http::is_private_address(six_to_four(first - 1))) << range.what;
        }
        if (last < 0xFFFFFFFFu && !in_some_range(last + 1)) {
            EXPECT_FALSE(http::is_private_address(dotted(last + 1))) << range.what;
            EXPECT_FALSE(http::is_private_address("::ffff:" + dotted(last + 1))) << range.what;
        }
    }
}
