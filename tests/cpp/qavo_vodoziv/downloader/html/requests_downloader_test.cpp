// The requests page downloader against a loopback site: saved records, charsets, the retry
// policy, error statuses, non-page answers, time-outs and the private-address guard.

#include "qavo_vodoziv/downloader/html/requests_downloader.hpp"

#include <gtest/gtest.h>

#include <fcntl.h>
#include <sys/socket.h>
#include <unistd.h>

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
using qavo::testing::PageReply;
using qavo::testing::PageServer;
using qavo::testing::TempDir;

// Returns 0 for a folder that does not exist, since a failed download may never create its output
// folder.
size_t files_in(const std::string& dir) {
    if (!std::filesystem::exists(dir)) return 0;
    return static_cast<size_t>(
        std::distance(std::filesystem::directory_iterator(dir), std::filesystem::directory_iterator()));
}

// Each test owns its own server, temp dir and pause log; make() captures this in the sleeper, so a
// Fixture must not be moved or copied once it has made a downloader.
struct Fixture {
    PageServer site;
    TempDir dir;
    std::vector<double> pauses;
    // The default of three retries means up to four requests per download.
    RequestsDownloader make(int max_retries = 3) {
        RequestsDownloader::Options o;
        o.max_retries = max_retries;
        o.allow_private_addresses = true;
        o.sleeper = [this](double s) { pauses.push_back(s); };
        return RequestsDownloader(o);
    }
};

// The body is windows-1252 bytes, and the record must hold their UTF-8 form, so the charset in the
// Content-Type, not a UTF-8 guess, drives the decoding.
TEST(RequestsDownloader, SavesTheDecodedPageUnderTheCallersAddress) {
    Fixture f;
    f.site.route("/legacy", [](const auto&) {
        PageReply r = html_reply("<html><body>caf\xE9 \x80</body></html>");
        r.content_type = "text/html; charset=windows-1252";
        return r;
    });
    CapturingSink logs;
    auto downloader = f.make();
    // out/sub does not exist yet under the temp dir; the download must create it and still return
    // one path.
    auto paths = downloader.download(f.site.url("/legacy"), f.dir.file("out/sub"), Kwargs());
    ASSERT_EQ(paths.size(), 1u);
    Value record = qavo_vodoziv::utils::read_json_file(paths[0]);
    EXPECT_EQ(record["content"], "<html><body>caf\xC3\xA9 \xE2\x82\xAC</body></html>");
    EXPECT_EQ(record["element_metadata"]["source"], f.site.url("/legacy"));
    std::vector<std::string> messages;
    for (const auto& r : logs.records())
        if (r.logger == "qavo_vodoziv.downloader.html.requests_downloader") messages.push_back(r.message);
    // Exactly these two messages in order: a start and a success line, with nothing else logged by
    // this downloader.
    EXPECT_EQ(messages, (std::vector<std::string>{"Downloading HTML content from: " + f.site.url("/legacy"),
                                                  "Successfully downloaded HTML content from: " + f.site.url("/legacy")}));
}

// /flaky fails twice with 503, so with three retries allowed the third call succeeds; the back-off
// gives no pause before retry 1, then 2.0 before retry 2 (and 4.0 before a third, as the
// closed-port case shows).
TEST(RequestsDownloader, RetriesTransientStatusesWithBackOffAndRetryAfter) {
    Fixture f;
    int calls = 0;
    f.site.route("/flaky", [&](const auto&) {
        if (++calls <= 2) return html_reply("busy", 503);
        return html_reply("<html><body>ok</body></html>");
    });
    auto downloader = f.make(3);
    EXPECT_EQ(downloader.download(f.site.url("/flaky"), f.dir.path(), Kwargs()).size(), 1u);
    EXPECT_EQ(calls, 3);
    EXPECT_EQ(f.pauses, (std::vector<double>{2.0}));  // no pause before the first retry, then 2 s

    f.pauses.clear();
    int limited = 0;
    f.site.route("/limited", [&](const auto&) {
        if (++limited == 1) {
            PageReply r = html_reply("slow down", 429);
            // Retry-After overrides the back-off: the one pause is 1.0 s, though a first retry
            // otherwise has no pause at all.
            r.headers.emplace_back("Retry-After", "1");
            return r;
        }
        return html_reply("<html><body>ok</body></html>");
    });
    downloader.download(f.site.url("/limited"), f.dir.path(), Kwargs());
    EXPECT_EQ(f.pauses, (std::vector<double>{1.0}));

    // Still failing when the retries run out: the error status is raised, nothing is saved.
    f.site.route("/down", [](const auto&) { return html_reply("down", 500); });
    TempDir empty;
    EXPECT_THROW(downloader.download(f.site.url("/down"), empty.path(), Kwargs()), HTTPError);
    // One request plus three retries makes four hits on /down.
    EXPECT_EQ(f.site.count("/down"), 4);
    EXPECT_EQ(files_in(empty.path()), 0u);
}

// With no retries, the 404 is raised after a single request; the last log record must repeat the
// status text and the address.
TEST(RequestsDownloader, ErrorPagesAndNonPagesRaiseAndSaveNothing) {
    Fixture f;
    f.site.route("/pdf", [](const auto&) {
        PageReply r;
        r.body = "%PDF-1.7\n...";
        r.content_type = "application/pdf";
        return r;
    });
    auto downloader = f.make(0);
    CapturingSink logs;
    try {
        downloader.download(f.site.url("/missing"), f.dir.path(), Kwargs());
        FAIL() << "no error";
    } catch (const HTTPError& e) {
        EXPECT_EQ(e.status_code(), 404);
    }
    EXPECT_EQ(logs.records().back().message,
              "Failed to download HTML content from " + f.site.url("/missing") + ": 404 Client Error for url: " +
                  f.site.url("/missing"));
    // A 200 answer typed application/pdf is refused as not HTML instead of being saved.
    EXPECT_THROW(downloader.download(f.site.url("/pdf"), f.dir.path(), Kwargs()), NotHTMLContentError);
    EXPECT_EQ(files_in(f.dir.path()), 0u);
}

// Settings passed with a call override the options: here no retries and a 0.3 s time-out against a
// page that never answers.
TEST(RequestsDownloader, CallSettingsTimeOutsAndPrivateAddresses) {
    Fixture f;
    f.site.route("/slow", [](const auto&) {
        PageReply r = html_reply("<html><body>late</body></html>");
        r.delay = qavo::testing::kNoAnswer;
        return r;
    });
    auto downloader = f.make(3);
    auto session = downloader.session();
    Kwargs call;
    call.set("max_retries", 0);
    call.set("timeout", 0.3);
    EXPECT_THROW(downloader.download(f.site.url("/slow"), f.dir.path(), call), qavo::support::TimeoutError);
    // A single request shows the call's max_retries of 0 applied to this very call.
    EXPECT_EQ(f.site.count("/slow"), 1);
    EXPECT_EQ(downloader.max_retries(), 0);  // kept for later calls, with a new session
    // Changing the settings replaced the session, so the handle taken earlier no longer matches.
    EXPECT_NE(downloader.session(), session);

    RequestsDownloader guarded;  // private addresses refused by default
    EXPECT_THROW(guarded.download(f.site.url("/slow"), f.dir.path(), Kwargs()), utils::PrivateAddressError);
    // Still one request: the default guard refused the loopback address before sending anything.
    EXPECT_EQ(f.site.count("/slow"), 1);

    // Time-outs that would never end a wait, and schemes other than http(s), are refused
    // before anything is sent.
    for (const Value& never : {Value(0), Value(-1)}) {
        // A time-out of 0 or below would never end a wait; it is rejected both per call and when
        // given to the constructor.
        Kwargs bad;
        bad.set("timeout", never);
        EXPECT_THROW(downloader.download(f.site.url("/slow"), f.dir.path(), bad), qavo::support::ValueError);
        EXPECT_THROW(RequestsDownloader{bad}, qavo::support::ValueError);
    }
    for (const char* address : {"gopher://127.0.0.1:70/_x", "dict://127.0.0.1:2628/x", "ftp://127.0.0.1/x"})
        EXPECT_THROW(downloader.download(address, f.dir.path(), Kwargs()), qavo::support::http::UnsupportedScheme);
    // The count is unchanged, so none of the refused time-outs reached the site.
    EXPECT_EQ(f.site.count("/slow"), 1);
}

TEST(RequestsDownloader, AnAnswerThatDoesNotComeIsAskedForOnceAndAMissingServerAgain) {
    // A server that takes the connection and never answers, a page whose answer never comes,
    // and a port where nothing listens, each with three retries allowed. The refusal comes at
    // once, so it runs under a time-out it cannot reach however slow the machine.
    int silent_port = 0;
    // The socket listens but is never accepted from, so a connection completes in the backlog and
    // no answer ever comes.
    const int silent = qavo::testing::listen_on_loopback(silent_port);
    int closed_port = 0;
    ::close(qavo::testing::listen_on_loopback(closed_port));
    Fixture f;
    f.site.route("/late", [](const auto&) {
        PageReply r = html_reply("<html><body>late</body></html>");
        r.delay = qavo::testing::kNoAnswer;
        return r;
    });
    // Expected pauses per case: the two time-outs get none because they are not retried, while the
    // refusal is retried three times with pauses of none, 2.0 and 4.0.
    const struct {
        std::string url;
        double timeout;
        std::vector<double> pauses;
    } cases[] = {
        {"http://127.0.0.1:" + std::to_string(silent_port) + "/", 0.3, {}},
        {f.site.url("/late"), 0.3, {}},
        {"http://127.0.0.1:" + std::to_string(closed_port) + "/", 120, {2.0, 4.0}},
    };
    auto downloader = f.make(3);
    for (const auto& c : cases) {
        f.pauses.clear();
        Kwargs call;
        call.set("timeout", c.timeout);
        try {
            downloader.download(c.url, f.dir.path(), call);
            ADD_FAILURE() << c.url;
        } catch (const qavo::support::Error& e) {
            // Either error type is accepted; which one each case raises is not pinned here.
            EXPECT_TRUE(dynamic_cast<const qavo::support::TimeoutError*>(&e) ||
                        dynamic_cast<const qavo::support::http::ConnectError*>(&e))
                << c.url << ": " << e.what();
        }
        EXPECT_EQ(f.pauses, c.pauses) << c.url;
    }
    EXPECT_EQ(f.site.count("/late"), 1);
    // The silent server was connected to once.
    ::fcntl(silent, F_SETFL, O_NONBLOCK);
    int connections = 0;
    for (int fd; (fd = ::accept(silent, nullptr, nullptr)) >= 0; ++connections) ::close(fd);
    ::close(silent);
    // Exactly one queued connection shows the silent server's time-out was not followed by a
    // retry.
    EXPECT_EQ(connections, 1);
    EXPECT_EQ(files_in(f.dir.path()), 0u);
}

// The body is over 5000 bytes against a 4096-byte bound; the error must name the bound and its
// option, and the page must not be fetched again.
TEST(RequestsDownloader, APageLargerThanTheBoundIsRefusedNamingIt) {
    Fixture f;
    f.site.page("/huge", "<html><body>" + std::string(5000, 'x') + "</body></html>");
    RequestsDownloader::Options o;
    o.max_retries = 3;
    o.allow_private_addresses = true;
    o.max_page_bytes = 4096;
    RequestsDownloader downloader(o);
    try {
        downloader.download(f.site.url("/huge"), f.dir.path(), Kwargs());
        ADD_FAILURE() << "the page was saved";
    } catch (const qavo::support::http::ResponseTooLarge& e) {
        EXPECT_NE(std::string(e.what()).find("the bound of 4096 bytes (max_page_bytes)"), std::string::npos) << e.what();
    }
    EXPECT_EQ(f.site.count("/huge"), 1);  // not tried again
    EXPECT_EQ(files_in(f.dir.path()), 0u);
}

// Loopback, private ranges, link-local, shared space, unspecified, IPv6 local forms, IPv4-mapped
// private addresses and multicast all count as private, and so does text that is not an address,
// so it is refused too.
TEST(AddressGuard, TellsPrivateFromPublicAddresses) {
    for (const char* a : {"127.0.0.1", "10.1.2.3", "172.16.0.1", "192.168.1.1", "169.254.169.254", "100.64.0.1",
                          "0.0.0.0", "::1", "::", "fe80::1", "fd00::1", "::ffff:127.0.0.1", "::ffff:10.0.0.1",
                          "224.0.0.1", "not an address"})
        EXPECT_TRUE(utils::is_private_address(a)) << a;
    for (const char* a : {"93.184.216.34", "8.8.8.8", "2606:4700::1111", "::ffff:8.8.8.8", "172.32.0.1"})
        EXPECT_FALSE(utils::is_private_address(a)) << a;
    // A host name is refused as well as a literal address: localhost counts as private.
    EXPECT_THROW(utils::check_public_url("http://localhost:1/"), utils::PrivateAddressError);
}

}  // namespace
}  // namespace qavo_vodoziv::downloader::html
