// The headless browser against a loopback site: navigation states, script-built content,
// selector waits, error pages, failures, PDF printing and clean shutdown.

#include "support/net/browser.hpp"

#include <gtest/gtest.h>
#include <signal.h>

#include <cstdlib>
#include <filesystem>

#include "support/net/page_server.hpp"
#include "test_support.hpp"

namespace qavo::support {
namespace {

using qavo::testing::html_reply;
using qavo::testing::PageServer;
using qavo::testing::redirect_reply;

// One Browser is shared by every test in the suite, while each test gets its own fresh PageServer.
class BrowserTest : public ::testing::Test {
protected:
    static void SetUpTestSuite() {
        // Without an executable browser_ stays null, so SetUp skips each test through the
        // prerequisite check instead of the constructor failing.
        if (find_browser_executable().empty()) return;
        browser_ = new Browser();
    }
    // Runs after the last test; resetting to nullptr keeps a later suite setup from seeing a freed
    // pointer.
    static void TearDownTestSuite() {
        delete browser_;
        browser_ = nullptr;
    }
    void SetUp() override {
        QAVO_REQUIRE_PREREQUISITE(browser_ != nullptr, "Chromium is not installed");
    }
    static Browser* browser_;
    PageServer site_;
};
Browser* BrowserTest::browser_ = nullptr;

// The timer adds the paragraph 300 ms after the script runs, so it is missing from the first DOM
// and only a selector wait makes content() reliably contain it.
const char* kScripted =
    "<html><head><title>t</title></head><body><div id='out'></div><script>"
    "setTimeout(() => { const p = document.createElement('p'); p.id = 'late'; p.textContent = 'built later';"
    " document.getElementById('out').appendChild(p); }, 300);</script></body></html>";

TEST_F(BrowserTest, ReadsScriptBuiltContentAfterSelectorWait) {
    site_.page("/app", kScripted);
    BrowserPage page = browser_->new_page();
    auto response = page.navigate(site_.url("/app"), "domcontentloaded", 10000);
    ASSERT_TRUE(response.has_value());
    EXPECT_EQ(response->status, 200);
    // The header is looked up by its lower-case name.
    EXPECT_EQ(response->header("content-type"), "text/html; charset=utf-8");
    page.wait_for_selector("#late", 5000);
    std::string html = page.content();
    EXPECT_NE(html.find("<p id=\"late\">built later</p>"), std::string::npos) << html;
    // content() serializes the live DOM; with no doctype in the page the text starts at <html>,
    // while the next test shows a doctype is kept.
    EXPECT_EQ(html.rfind("<html>", 0), 0u);
}

TEST_F(BrowserTest, EveryWaitStateFinishes) {
    site_.page("/plain", "<!DOCTYPE html><html><body><p>x</p></body></html>");
    BrowserPage page = browser_->new_page();
    // The same page is navigated once under each of the four accepted wait states.
    for (const char* state : {"commit", "domcontentloaded", "load", "networkidle"}) {
        auto response = page.navigate(site_.url("/plain"), state, 10000);
        ASSERT_TRUE(response.has_value()) << state;
        EXPECT_EQ(response->status, 200) << state;
    }
    EXPECT_EQ(page.content().rfind("<!DOCTYPE html>", 0), 0u);
    // A wait state outside those four is a ValueError, raised before any browser error.
    EXPECT_THROW(page.navigate(site_.url("/plain"), "idle", 1000), ValueError);
}

TEST_F(BrowserTest, ReportsErrorStatusAndFinalAddressAfterRedirect) {
    site_.route("/gone", [](const auto&) { return html_reply("<html><body>missing</body></html>", 404); });
    // The route captures site_ by reference to build the absolute address of /new.
    site_.route("/old", [&](const auto&) { return redirect_reply(site_.url("/new")); });
    site_.page("/new", "<html><body>new</body></html>");
    BrowserPage page = browser_->new_page();
    auto gone = page.navigate(site_.url("/gone"), "load", 10000);
    ASSERT_TRUE(gone.has_value());
    EXPECT_EQ(gone->status, 404);
    auto moved = page.navigate(site_.url("/old"), "load", 10000);
    ASSERT_TRUE(moved.has_value());
    EXPECT_EQ(moved->status, 200);
    // The response reports the final address after the redirect, not the one asked for.
    EXPECT_EQ(moved->url, site_.url("/new"));
    EXPECT_EQ(page.url(), site_.url("/new"));
}

TEST_F(BrowserTest, FailuresCarryTheBrowserErrorCodeOrTimeOut) {
    site_.route("/slow", [](const auto&) {
        auto r = html_reply("<html><body>slow</body></html>");
        r.delay = 3;
        return r;
    });
    BrowserPage page = browser_->new_page();
    // A port nobody listens on (taken from a closed server) refuses the connection.
    int closed_port;
    {
        // The server is destroyed at the end of this block, so its port is left with no listener.
        PageServer gone;
        closed_port = gone.port();
    }
    try {
        page.navigate("http://127.0.0.1:" + std::to_string(closed_port) + "/", "load", 10000);
        FAIL() << "no error";
    } catch (const BrowserError& e) {
        // The error text carries the browser's own net error code.
        EXPECT_NE(std::string(e.what()).find("net::ERR_CONNECTION_REFUSED"), std::string::npos) << e.what();
    }
    site_.route("/silent", [](const auto&) {
        auto r = html_reply("<html><body>never sent</body></html>");
        r.delay = qavo::testing::kNoAnswer;
        return r;
    });
    // The server never answers, so the 500 ms bound ends the wait with the time-out error type,
    // not the general one.
    EXPECT_THROW(page.navigate(site_.url("/silent"), "load", 500), BrowserTimeoutError);
    page.navigate(site_.url("/slow"), "commit", 10000);
    site_.page("/static", "<html><body>static</body></html>");
    page.navigate(site_.url("/static"), "load", 10000);
    // A selector that never matches times out, while a malformed one fails at once as a plain
    // BrowserError.
    EXPECT_THROW(page.wait_for_selector("#never", 300), BrowserTimeoutError);
    EXPECT_THROW(page.wait_for_selector("##bad", 300), BrowserError);
}

// Navigation to a public host name is refused as a BrowserError.
TEST_F(BrowserTest, StaysOnLoopback) {
    BrowserPage page = browser_->new_page();
    // A public name is neither resolved nor reached: the navigation fails at once.
    EXPECT_THROW(page.navigate("http://example.com/", "commit", 10000), BrowserError);
}

TEST_F(BrowserTest, RequestFilterRefusesRedirectsAndResources) {
    site_.page("/shown", "<html><body><img src='/secret.png'><p>page</p></body></html>");
    site_.route("/hop", [&](const auto&) { return redirect_reply(site_.url("/secret")); });
    BrowserPage page = browser_->new_page();
    // The filter returns true to allow a request: any address containing /secret is refused,
    // whether an image or a redirect target.
    page.set_request_filter([](const std::string& url) { return url.find("/secret") == std::string::npos; });
    auto shown = page.navigate(site_.url("/shown"), "load", 10000);
    ASSERT_TRUE(shown.has_value());
    EXPECT_EQ(shown->status, 200);
    try {
        page.navigate(site_.url("/hop"), "load", 10000);
        FAIL() << "no error";
    } catch (const BrowserError& e) {
        EXPECT_NE(std::string(e.what()).find("net::ERR_BLOCKED_BY_CLIENT"), std::string::npos) << e.what();
    }
    // The redirecting /hop was served once, but neither the blocked image nor the redirect target
    // ever reached the server.
    EXPECT_EQ(site_.count("/hop"), 1);
    EXPECT_EQ(site_.count("/secret.png") + site_.count("/secret"), 0);
    // A null filter removes the filtering.
    page.set_request_filter(nullptr);
    EXPECT_EQ(page.navigate(site_.url("/shown"), "load", 10000)->status, 200);
}

TEST_F(BrowserTest, PrintsPdfAndClosesPages) {
    site_.page("/doc", "<html><body><h1>Printed</h1></body></html>");
    BrowserPage page = browser_->new_page();
    page.navigate(site_.url("/doc"), "load", 10000);
    // Print options are passed as a value object, and the returned bytes start with the PDF
    // signature.
    std::string pdf = page.pdf({{"printBackground", true}});
    EXPECT_EQ(pdf.rfind("%PDF-", 0), 0u);
    page.close();
    EXPECT_TRUE(page.is_closed());
    // A second close does nothing, but reading from a closed page throws.
    page.close();
    EXPECT_THROW(page.content(), BrowserError);
    {
        BrowserPage scoped = browser_->new_page();  // closed by its destructor
    }
    EXPECT_FALSE(browser_->version().empty());
}

TEST_F(BrowserTest, ABrowserThatDiesFailsItsPagesAtOnce) {
    // A browser of its own is killed here, so the suite's shared browser is left running for the
    // other tests.
    Browser own;
    BrowserPage page = own.new_page();
    site_.page("/x", "<html><body>x</body></html>");
    ::kill(static_cast<pid_t>(own.pid()), SIGKILL);
    // With a bound of 0 nothing would end a wait on a dead browser, so the failure has to come
    // from noticing that the process is gone.
    EXPECT_THROW(page.navigate(site_.url("/x"), "load", 0), BrowserError);  // no time-out, yet no hang
    EXPECT_THROW(own.new_page(), BrowserError);
    EXPECT_FALSE(own.is_running());
}

TEST_F(BrowserTest, ClosingTheBrowserFailsItsPagesAndReapsTheChild) {
    Browser own;
    BrowserPage page = own.new_page();
    // Closing the browser ends its process and makes its open pages and any new page fail.
    own.close();
    EXPECT_FALSE(own.is_running());
    EXPECT_THROW(page.navigate(site_.url("/"), "load", 1000), BrowserError);
    EXPECT_THROW(own.new_page(), BrowserError);
}

TEST_F(BrowserTest, AClosedBrowserLeavesNothingInTheTemporaryFolder) {
    // Its profile, and the folder Chromium keeps beside it for the socket that makes it a
    // single instance, which a browser that is killed never removes itself.
    qavo::testing::TempDir tmp;
    // TMPDIR is saved so it can be put back, and it is changed before the Browser is built so the
    // profile lands in tmp.
    const char* held = std::getenv("TMPDIR");
    const std::string before = held ? held : "";
    ::setenv("TMPDIR", tmp.path().c_str(), 1);
    Browser own;
    site_.page("/x", "<html><body>x</body></html>");
    BrowserPage page = own.new_page();
    page.navigate(site_.url("/x"), "load", 10000);
    // TMPDIR is restored once the browser has made its files, so later code sees the old value.
    if (held) ::setenv("TMPDIR", before.c_str(), 1);
    else ::unsetenv("TMPDIR");
    // This proves the browser really wrote into tmp, which gives meaning to the empty check after
    // close.
    EXPECT_FALSE(std::filesystem::is_empty(tmp.path()));
    own.close();
    std::string left;
    // Every leftover path is gathered so that a failure lists what close left behind.
    for (const auto& entry : std::filesystem::recursive_directory_iterator(tmp.path()))
        left += " " + entry.path().string();
    EXPECT_EQ(left, "");
}

}  // namespace
}  // namespace qavo::support
