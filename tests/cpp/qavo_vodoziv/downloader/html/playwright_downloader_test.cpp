// The browser page downloader with a real headless Chromium on a loopback site: rendered
// pages, address checks, error statuses, retries and their pauses, and hopeless errors.

#include "qavo_vodoziv/downloader/html/playwright_downloader.hpp"

#include <gtest/gtest.h>

#include <filesystem>

#include "platform/qavo_core/logger.hpp"
#include "qavo_vodoziv/downloader/html/utils/address_guard.hpp"
#include "qavo_vodoziv/downloader/retryable_downloader.hpp"
#include "qavo_vodoziv/utils/file_utils.hpp"
#include "support/net/page_server.hpp"
#include "test_support.hpp"

namespace qavo_vodoziv::downloader::html {
namespace {

using qavo::platform::qavo_core::CapturingSink;
using qavo::testing::html_reply;
using qavo::testing::PageServer;
using qavo::testing::TempDir;

class PlaywrightDownloaderTest : public ::testing::Test {
protected:
    void SetUp() override {
        // Runs before each test, so a machine without a Chromium executable reports an unmet
        // prerequisite instead of a browser failure in every test body.
        QAVO_REQUIRE_PREREQUISITE(!qavo::support::find_browser_executable().empty(), "Chromium is not installed");
    }
    // max_retries counts retries after the first navigation, so the default of 2 gives three
    // attempts, as the "attempt 1/3" warning below shows.
    PlaywrightDownloader make(int max_retries = 2, long timeout = 5000) {
        PlaywrightDownloader::Options o;
        o.max_retries = max_retries;
        o.timeout = timeout;
        // The page server listens on loopback, so the private-address guard must be off, while
        // browser_loopback_only keeps the browser on loopback.
        o.allow_private_addresses = true;
        o.browser_loopback_only = true;
        // The sleeper records each pause instead of waiting, so back-off sequences are asserted
        // exactly and at once; it captures this, so a downloader from make() must not outlive the
        // fixture.
        o.sleeper = [this](double s) { pauses.push_back(s); };
        return PlaywrightDownloader(o);
    }
    // Counts the entries directly inside the temp dir, which is how the tests prove a failed
    // download left nothing saved.
    size_t files() const {
        return static_cast<size_t>(std::distance(std::filesystem::directory_iterator(dir.path()),
                                                 std::filesystem::directory_iterator()));
    }
    PageServer site;
    TempDir dir;
    std::vector<double> pauses;
};

// The script fills #root only after a 200 ms timer, so finding the paragraph in the saved content
// shows the downloader waited for the wait_for_selector match rather than saving the first HTML it
// got.
TEST_F(PlaywrightDownloaderTest, SavesTheRenderedPage) {
    site.page("/app",
              "<html><body><div id='root'></div><script>setTimeout(() => {"
              " document.getElementById('root').innerHTML = '<p class=\"ready\">Rendered \\u00e9</p>'; }, 200);"
              "</script></body></html>");
    // Built by hand rather than through make() so a user agent can be set; nothing here is
    // expected to fail, so the sleeper is not needed.
    PlaywrightDownloader::Options o;
    o.allow_private_addresses = true;
    o.browser_loopback_only = true;
    o.user_agent = "qavo-test/1";
    PlaywrightDownloader downloader(o);
    Kwargs kwargs;
    kwargs.set("wait_for_selector", ".ready");
    auto paths = downloader.download(site.url("/app"), dir.file("pages"), kwargs);
    ASSERT_EQ(paths.size(), 1u);
    Value record = qavo_vodoziv::utils::read_json_file(paths[0]);
    EXPECT_NE(record["content"].get<std::string>().find("<p class=\"ready\">Rendered \xC3\xA9</p>"), std::string::npos);
    EXPECT_EQ(record["element_metadata"]["source"], site.url("/app"));
    // The record must hold exactly its two keys, content and element_metadata; any extra field
    // fails this.
    EXPECT_EQ(record.size(), 2u);
    // The configured user agent must be the one the browser sent on its first request to the
    // server.
    EXPECT_EQ(site.requests().front().header("user-agent"), "qavo-test/1");
}

TEST_F(PlaywrightDownloaderTest, RefusesBadAddressesBeforeStartingABrowser) {
    const std::vector<std::pair<std::string, std::string>> cases = {
        {"", "Source URL cannot be empty"},
        {"   ", "Source URL cannot be empty"},
        {"example.org/page", "Source URL must have a scheme (e.g., http:// or https://): example.org/page"},
        {"localhost:8080", "Source URL must have a valid domain: localhost:8080"},
        {"file:///etc/hosts", "Source URL must have a valid domain: file:///etc/hosts"},
        {"ftp://files.example.org/a", "Source URL must use http or https: ftp://files.example.org/a"},
        {"chrome://settings/x", "Source URL must use http or https: chrome://settings/x"},
    };
    auto downloader = make();
    for (const auto& [source, message] : cases) {
        try {
            downloader.download(source, dir.path(), Kwargs());
            // Reached only when no exception was thrown; the source names the case that slipped
            // through.
            ADD_FAILURE() << source;
        } catch (const qavo::support::ValueError& e) {
            EXPECT_EQ(std::string(e.what()), message);
        }
    }
    // With default options, loopback is refused; the empty request log proves the guard ran before
    // any navigation.
    PlaywrightDownloader guarded;  // loopback refused by default
    EXPECT_THROW(guarded.download(site.url("/"), dir.path(), Kwargs()), utils::PrivateAddressError);
    EXPECT_EQ(site.requests().size(), 0u);
}

// /gone has no route and its 404 must be raised after one attempt with no pause, while /broken's
// 500 is retried: max_retries 2 gives three requests and pauses of 1.0 then 2.0, doubling from one
// second.
TEST_F(PlaywrightDownloaderTest, ErrorStatusesRaiseAndServerErrorsAreRetried) {
    site.route("/broken", [](const auto&) { return html_reply("<html><body>error</body></html>", 500); });
    auto downloader = make(2);
    // The sink sees only records logged while it exists, so it is created before the first
    // download.
    CapturingSink logs;
    try {
        downloader.download(site.url("/gone"), dir.path(), Kwargs());
        FAIL() << "no error";
    } catch (const HTTPError& e) {
        EXPECT_EQ(e.status_code(), 404);
    }
    EXPECT_TRUE(pauses.empty());
    EXPECT_THROW(downloader.download(site.url("/broken"), dir.path(), Kwargs()), HTTPError);
    EXPECT_EQ(site.count("/broken"), 3);
    EXPECT_EQ(pauses, (std::vector<double>{1.0, 2.0}));
    EXPECT_EQ(files(), 0u);
    std::vector<std::string> lines;
    for (const auto& r : logs.records())
        if (r.logger == "qavo_vodoziv.downloader.html.playwright_downloader" &&
            r.level >= qavo::platform::qavo_core::LogLevel::Warning)
            lines.push_back(r.message);
    // Four warnings: one per failed attempt (three) plus the final summary; rfind(prefix, 0) == 0
    // tests that the first line starts with the prefix.
    ASSERT_EQ(lines.size(), 4u);
    EXPECT_EQ(lines[0].rfind("Navigation attempt 1/3 failed for " + site.url("/broken") + ": 500 Server Error", 0), 0u);
    EXPECT_EQ(lines[3], "Failed to navigate to " + site.url("/broken") + " after 3 attempts");
}

TEST_F(PlaywrightDownloaderTest, HopelessErrorsEndTheAttemptsAndTimeOutsAreRetried) {
    int closed_port;
    {
        // The server is destroyed when this block ends, so its port is left with no listener and
        // refuses connections.
        PageServer gone;
        closed_port = gone.port();
    }
    // A refusal answers at once: under a time-out it cannot reach, however slowly the browser
    // starts, it is the refusal that ends the attempts.
    auto downloader = make(2, 120000);
    std::string refused = "http://127.0.0.1:" + std::to_string(closed_port) + "/";
    try {
        downloader.download(refused, dir.path(), Kwargs());
        FAIL() << "no error";
    } catch (const qavo::support::BrowserError& e) {
        // The browser's network error name must reach the message, and the empty pause log shows a
        // refused connection is not retried.
        EXPECT_NE(std::string(e.what()).find("net::ERR_CONNECTION_REFUSED"), std::string::npos);
    }
    EXPECT_TRUE(pauses.empty());

    // A page that never answers times out however quickly the machine runs.
    site.route("/silent", [](const auto&) {
        auto r = html_reply("<html><body>never sent</body></html>");
        r.delay = qavo::testing::kNoAnswer;
        return r;
    });
    // One retry and a short time-out: the time-out, unlike the refusal, is retried, so there are
    // two navigations and exactly one 1.0 pause between them.
    auto once = make(1, 400);
    EXPECT_THROW(once.download(site.url("/silent"), dir.path(), Kwargs()), qavo::support::BrowserTimeoutError);
    EXPECT_EQ(pauses, (std::vector<double>{1.0}));
    EXPECT_EQ(files(), 0u);
}

}  // namespace
}  // namespace qavo_vodoziv::downloader::html
