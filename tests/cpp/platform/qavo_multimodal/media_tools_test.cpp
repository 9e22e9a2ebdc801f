// Media tools: media fetched from an address.
#include <gtest/gtest.h>

#include "loopback_http_server.hpp"
#include "platform/qavo_multimodal/media_tools.hpp"

namespace mm = qavo::platform::qavo_multimodal;

// Every request gets the same GIF reply. The substr(4) drops the server's own "http", so each
// spelling of the scheme can be put in front of the rest of the address. Each fetch must return
// the reply's bytes and MIME type, and all three must reach the server.
TEST(MediaTools, FetchesMediaFromAnAddressInAnyCase) {
    qavo::testing::LoopbackHttpServer server(
        [](const qavo::testing::HttpExchange&) { return qavo::testing::HttpReply(200, "GIF89a", "image/gif"); });
    for (const std::string scheme : {"http", "HTTP", "Http"}) {
        auto [bytes, mime] = mm::get_media_binary(scheme + server.url().substr(4) + "/p.gif", true);
        EXPECT_EQ(bytes, "GIF89a") << scheme;
        EXPECT_EQ(mime, "image/gif") << scheme;
    }
    EXPECT_EQ(server.requests().size(), 3u);
}
