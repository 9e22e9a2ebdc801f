// The HTTP layer's file transfers and failure kinds against a loopback server.
#include <gtest/gtest.h>

#include <filesystem>

#include "file_server.hpp"
#include "support/net/http.hpp"
#include "support/system/fs.hpp"

namespace http = qavo::support::http;
namespace fs = qavo::support::fs;
using qavo::testing::answer;
using qavo::testing::Exchange;
using qavo::testing::FileOptions;
using qavo::testing::FileServer;
using qavo::testing::RawReply;
using qavo::testing::serve_file;

namespace {

// Each test gets a fresh temporary folder, removed in TearDown, and shares one session and a
// 300000-byte payload.
class FileTransferTest : public ::testing::Test {
protected:
    void SetUp() override { dir = fs::make_temp_dir("http-transfer"); }
    void TearDown() override { fs::remove_all(dir); }
    std::string dir;
    http::Session session;
    const std::string content = qavo::testing::pattern_bytes(300000);
};

TEST_F(FileTransferTest, BrokenBodyIsResumedWithRangeAndIfRangeAndEndsByteIdentical) {
    FileServer server([&](const Exchange& ex, int i) {
        RawReply r{serve_file(ex, content)};
        // Only the first exchange is cut, so the retry meets a server that answers in full.
        if (i == 0) r.cut_after = 1000 + 120000;  // head and part of the body, then the connection drops
        return r;
    });
    http::FileTransfer t;
    t.path = fs::join(dir, "f.tmp");
    http::Request req;
    req.url = server.url();
    try {
        http::fetch_to_file(session, req, t);
        FAIL() << "the cut answer must fail";
    } catch (const http::BodyError& e) {
        EXPECT_EQ(http::failure_kind(e), http::FailureKind::Body);
    }
    // The bytes received before the cut stay on disk for the resume, fewer than the whole payload
    // but more than none.
    auto partial = std::filesystem::file_size(t.path);
    ASSERT_GT(partial, 0u);
    ASSERT_LT(partial, content.size());

    auto result = http::fetch_to_file(session, req, t);
    EXPECT_EQ(result.head.status, 206);
    EXPECT_TRUE(result.resumed);
    EXPECT_EQ(fs::read_file(t.path), content);
    auto reqs = server.requests();
    ASSERT_EQ(reqs.size(), 2u);
    // The first request carries no Range and asks for identity encoding, so the bytes on disk are
    // the payload itself and can be appended to.
    EXPECT_FALSE(reqs[0].has_header("range"));
    EXPECT_EQ(reqs[0].header("accept-encoding"), "identity");
    // The resume starts at exactly the size on disk, and If-Range carries the first answer's ETag,
    // "v1".
    EXPECT_EQ(reqs[1].header("range"), "bytes=" + std::to_string(partial) + "-");
    EXPECT_EQ(reqs[1].header("if-range"), "\"v1\"");
}

TEST_F(FileTransferTest, AnswersThatCannotBeAppendedStartOver) {
    struct Case {
        const char* name;
        FileOptions second;
    };
    // Each option makes the second answer unusable for appending: no range support, a range
    // starting at the wrong byte, or changed content.
    FileOptions ignores_ranges;
    ignores_ranges.ranges = false;
    FileOptions wrong_start;
    wrong_start.wrong_range_start = 10;
    FileOptions changed;  // If-Range no longer matches: a full 200 comes back
    changed.etag = "\"v2\"";
    for (const Case& c : {Case{"server without ranges", ignores_ranges}, Case{"range from elsewhere", wrong_start},
                          Case{"content changed", changed}}) {
        SCOPED_TRACE(c.name);
        FileServer server([&](const Exchange& ex, int i) {
            // The first answer is cut after 50000 bytes so that a partial file exists.
            if (i == 0) return RawReply{serve_file(ex, content), 50000};
            FileOptions o = c.second;
            // From the third exchange on the range start is correct again, so only the second
            // answer has the wrong start.
            if (i >= 2) o.wrong_range_start.reset();
            return RawReply{serve_file(ex, content, o)};
        });
        http::FileTransfer t;
        t.path = fs::join(dir, std::string(c.name) + ".tmp");
        http::Request req;
        req.url = server.url();
        EXPECT_THROW(http::fetch_to_file(session, req, t), http::BodyError);
        // The second call must rebuild the file from its start instead of appending.
        auto result = http::fetch_to_file(session, req, t);
        EXPECT_FALSE(result.resumed);
        EXPECT_EQ(fs::read_file(t.path), content);
    }
}

TEST_F(FileTransferTest, RangeNotSatisfiableForTheSizeOnDiskMeansComplete) {
    FileServer server([&](const Exchange& ex, int i) {
        if (i == 0) return RawReply{serve_file(ex, content)};
        // A 416 answer names the total size: the real 300000 on the second exchange and 5 on later
        // ones.
        return RawReply{answer(416, "", {{"Content-Range", "bytes */" + std::to_string(i == 1 ? content.size() : 5)}})};
    });
    http::FileTransfer t;
    t.path = fs::join(dir, "f.tmp");
    http::Request req;
    req.url = server.url();
    http::fetch_to_file(session, req, t);
    auto done = http::fetch_to_file(session, req, t);  // every byte is there already
    // A total equal to the 300000 bytes on disk means the file is already complete.
    EXPECT_TRUE(done.complete_already);
    EXPECT_EQ(done.head.status, 200);  // the head that brought the bytes
    auto other = http::fetch_to_file(session, req, t);  // "bytes */5": not this file
    // A total of 5 does not match the size on disk, so the 416 head comes back and the file is
    // left as it was.
    EXPECT_FALSE(other.complete_already);
    EXPECT_EQ(other.head.status, 416);
    EXPECT_EQ(fs::read_file(t.path), content);
}

TEST_F(FileTransferTest, GzipContentIsDecodedAndNeverResumed) {
    FileOptions o;
    o.gzip = true;
    FileServer server([&](const Exchange& ex, int i) {
        RawReply r{serve_file(ex, content, o)};
        if (i == 0) r.cut_after = 5000;
        return r;
    });
    http::FileTransfer t;
    t.path = fs::join(dir, "g.tmp");
    http::Request req;
    req.url = server.url();
    EXPECT_THROW(http::fetch_to_file(session, req, t), http::TransferError);
    http::fetch_to_file(session, req, t);
    EXPECT_EQ(fs::read_file(t.path), content);
    // The coded stream's offsets do not match the decoded bytes on disk, so the retry asks for the
    // whole body with no Range.
    EXPECT_FALSE(server.requests()[1].has_header("range"));
}

TEST_F(FileTransferTest, SizeBoundRefusesAnnouncedAndStreamedBodies) {
    FileServer announced([&](const Exchange& ex, int) { return RawReply{serve_file(ex, content)}; });
    FileServer chunked([&](const Exchange&, int) {
        std::string out = "HTTP/1.1 200 OK\r\nTransfer-Encoding: chunked\r\nConnection: close\r\n\r\n";
        // Twenty chunks of 0x2710, that is 10000, bytes make 200000 bytes with no Content-Length,
        // so the bound must be enforced while the body streams.
        for (int i = 0; i < 20; ++i) out += "2710\r\n" + std::string(10000, 'x') + "\r\n";
        return RawReply{out + "0\r\n\r\n"};
    });
    for (FileServer* s : {&announced, &chunked}) {
        http::FileTransfer t;
        t.path = fs::join(dir, "big.tmp");
        http::Request req;
        req.url = s->url();
        // 100000 is below both the announced 300000 and the streamed 200000.
        req.max_body_bytes = 100000;
        EXPECT_THROW(http::fetch_to_file(session, req, t), http::ResponseTooLarge);
    }
}

TEST_F(FileTransferTest, RedirectsAreFollowedAndErrorStatusesLeaveTheFileAlone) {
    FileServer server([&](const Exchange& ex, int) {
        // The relative Location is resolved against the request's address.
        if (ex.target == "/old") return RawReply{answer(302, "", {{"Location", "/file"}})};
        if (ex.target == "/missing") return RawReply{answer(404, "not here")};
        return RawReply{serve_file(ex, content)};
    });
    http::FileTransfer t;
    t.path = fs::join(dir, "r.tmp");
    http::Request req;
    req.url = server.url("/old");
    req.follow_redirects = true;
    EXPECT_EQ(http::fetch_to_file(session, req, t).head.status, 200);
    EXPECT_EQ(fs::read_file(t.path), content);
    http::FileTransfer missing;
    missing.path = fs::join(dir, "m.tmp");
    req.url = server.url("/missing");
    EXPECT_EQ(http::fetch_to_file(session, req, missing).head.status, 404);
    // An error status returns its head without creating the file.
    EXPECT_FALSE(fs::exists(missing.path));
}

TEST(HttpFailureKinds, EachFailureHasTheKindRetryRulesName) {
    http::Session session;
    http::Request req;
    // Sets the address and the read time-out, then returns the failure_kind of whatever send
    // throws.
    auto kind_of = [&](const std::string& url, std::optional<double> read_timeout = std::nullopt) {
        req.url = url;
        req.read_timeout = read_timeout;
        try {
            session.send(req);
        } catch (const std::exception& e) {
            return http::failure_kind(e);
        }
        // When nothing was thrown, it sends again only to report the status in the failure.
        ADD_FAILURE() << "no failure for " << url << " status " << session.send(req).status;
        return http::FailureKind::Other;
    };
    // The connection closes without a single byte.
    FileServer closes([](const Exchange&, int) { return RawReply{"", 0}; });
    // The head breaks off in the middle of a header line.
    FileServer half_head([](const Exchange&, int) { return RawReply{"HTTP/1.1 200 OK\r\nContent-Length: 10\r\nContent-Ty"}; });
    FileServer stalls(
        [](const Exchange&, int) { return RawReply{answer(200, "late"), std::nullopt, qavo::testing::kNoAnswer}; });
    // The answer is cut after its first 100 bytes, before the 5000-byte body is done.
    FileServer cut([](const Exchange&, int) { return RawReply{answer(200, std::string(5000, 'a')), 100}; });
    EXPECT_EQ(kind_of(closes.url()), http::FailureKind::Protocol);
    EXPECT_EQ(kind_of(half_head.url()), http::FailureKind::Protocol);
    EXPECT_EQ(kind_of(cut.url()), http::FailureKind::Body);
    EXPECT_EQ(kind_of(stalls.url(), 1.0), http::FailureKind::HeadTimeout);
    // Loopback port 1 is expected to have no listener, so the connect itself fails.
    EXPECT_EQ(kind_of("http://127.0.0.1:1/"), http::FailureKind::Connect);
}

}  // namespace
