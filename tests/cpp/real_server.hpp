// Where the real server of a server test answers: the ctest fixture that starts it writes its
// address (or why it could not start it) into <QAVO_SERVER_STATE_DIR>/<server>.
#pragma once

#include <gtest/gtest.h>

#include <cstdlib>
#include <fstream>
#include <sstream>
#include <string>

#include "support/ids/ids.hpp"
#include "test_support.hpp"

namespace qavo::testing {

/// The running server's base URL, or an empty string with `why_not` saying what is missing.
inline std::string real_server_url(const std::string& server, std::string& why_not) {
    const char* dir = std::getenv("QAVO_SERVER_STATE_DIR");
    if (!dir || !*dir) {
        why_not = "QAVO_SERVER_STATE_DIR is not set: run this test through ctest, whose fixture starts " + server;
        return {};
    }
    const std::string state = std::string(dir) + "/" + server;
    auto read = [](const std::string& path) {
        std::ifstream in(path);
        std::stringstream s;
        s << in.rdbuf();
        std::string text = s.str();
        while (!text.empty() && (text.back() == '\n' || text.back() == '\r')) text.pop_back();
        return text;
    };
    std::string url = read(state + "/url");
    if (!url.empty()) return url;
    why_not = read(state + "/skip");
    if (why_not.empty()) why_not = "the " + server + " fixture did not run (no address in " + state + ")";
    return {};
}

/// A name no other test of the run uses, for indexes and collections.
inline std::string unique_store_name(const std::string& prefix) {
    std::string id = support::ids::uuid4();
    return prefix + "-" + id.substr(0, 8);
}

}  // namespace qavo::testing

/// Binds `url` to the server's address, or fails the test saying what is missing (skips it
/// where QAVO_TESTS_ALLOW_MISSING=1).
#define QAVO_REAL_SERVER(url, server)                                  \
    std::string url;                                                   \
    {                                                                  \
        std::string why_not_;                                          \
        url = ::qavo::testing::real_server_url(server, why_not_);      \
        QAVO_REQUIRE_PREREQUISITE(!url.empty(), why_not_);             \
    }
