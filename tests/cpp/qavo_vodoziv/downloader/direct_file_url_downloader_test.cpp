// The direct file URL downloader against a loopback file server: every download is byte-identical
// or fails clearly, and nothing partial is left in the output folder.
#include <gtest/gtest.h>

#include <filesystem>
#include <optional>

#include "file_server.hpp"
#include "platform/qavo_core/logger.hpp"
#include "qavo_vodoziv/downloader/direct_file_url_downloader.hpp"
#include "support/system/fs.hpp"
#include "support/system/interrupt.hpp"

namespace dl = qavo_vodoziv::downloader;
namespace fs = qavo::support::fs;
using qavo::support::Kwargs;
using qavo::support::Value;
using qavo::testing::answer;
using qavo::testing::Exchange;
using qavo::testing::FileOptions;
using qavo::testing::FileServer;
using qavo::testing::RawReply;
using qavo::testing::serve_file;

namespace {

// Each test gets a fresh temporary folder that is removed afterwards, so `files()` lists only what
// that test's downloads left behind.
class DirectDownloadTest : public ::testing::Test {
protected:
    void SetUp() override { dir = fs::make_temp_dir("direct-dl"); }
    void TearDown() override { fs::remove_all(dir); }

    // Builds a downloader with the given retry settings and optional size bound. It is allowed to
    // reach loopback and uses a fixed clock so that file names are predictable.
    std::shared_ptr<dl::DirectFileURLDownloader> make(Value retry = nullptr, std::optional<unsigned long long> bound = {}) {
        dl::DirectFileURLDownloader::Options o;
        o.retry_config = dl::RetrySettings::from_value(retry);
        if (bound) o.max_file_size = bound;
        o.allow_private_addresses = true;  // the file server is on loopback
        // Only the whole seconds of this clock value show in the file name, as the
        // download_1700000000_ prefix check expects.
        o.clock = [] { return 1700000000.75; };
        auto d = std::make_shared<dl::DirectFileURLDownloader>(o);
        // The first hook records each retry pause in `pauses`, which the tests count; the second
        // hook returns 0.0.
        d->set_retry_hooks({[this](double s) { pauses.push_back(s); }, [] { return 0.0; }});
        return d;
    }
    std::vector<std::string> files() const {
        std::vector<std::string> out;
        for (const auto& e : std::filesystem::directory_iterator(dir)) out.push_back(e.path().filename().string());
        return out;
    }
    Kwargs kw(Value v = Value::object()) { return Kwargs(v); }

    std::string dir;
    std::vector<double> pauses;
    // 200000 pattern bytes, enough for several mid-body cuts.
    const std::string content = qavo::testing::pattern_bytes(200000);
};

TEST_F(DirectDownloadTest, BrokenTransfersResumeIntoOneByteIdenticalFile) {
    FileServer server([&](const Exchange& ex, int i) {
        RawReply r{serve_file(ex, content)};
        // The first reply is cut after 40300 bytes and the second after 80300. The third runs to
        // the end, so two retries complete the file.
        if (i < 2) r.cut_after = 300 + 40000 * (i + 1);  // two drops mid-body
        return r;
    });
    auto paths = make()->download(server.url(), dir, kw());
    ASSERT_EQ(paths.size(), 1u);
    EXPECT_EQ(fs::read_file(paths[0]), content);
    std::string name = fs::base_name(paths[0]);
    EXPECT_EQ(name.rfind("download_1700000000_", 0), 0u);
    EXPECT_EQ(name.substr(name.size() - 4), ".bin");  // octet-stream: the content decides
    // Only the finished file remains; no partial file is left beside it.
    EXPECT_EQ(files().size(), 1u);
    auto reqs = server.requests();
    ASSERT_EQ(reqs.size(), 3u);
    // The first request asks for the whole file, and the next one resumes with a bytes= range.
    EXPECT_FALSE(reqs[0].has_header("range"));
    EXPECT_EQ(reqs[1].header("range").rfind("bytes=", 0), 0u);
    EXPECT_EQ(pauses.size(), 2u);
}

TEST_F(DirectDownloadTest, FailuresLeaveNothingBehind) {
    struct Case {
        const char* name;
        std::function<RawReply(const Exchange&, int)> reply;
        int attempts;
    };
    // Expected request counts: a 404 is final at once, while 503s and repeated drops are tried
    // four times in all under the default retry settings. A 416 naming another size ends the
    // download after two requests.
    std::vector<Case> cases = {
        {"404 at once", [](const Exchange&, int) { return RawReply{answer(404, "no")}; }, 1},
        {"503 every time", [](const Exchange&, int) { return RawReply{answer(503, "busy")}; }, 4},
        {"drops every time", [&](const Exchange& ex, int) { return RawReply{serve_file(ex, content), 5000}; }, 4},
        {"416 for another size",
         [&](const Exchange& ex, int i) {
             // The first reply breaks after 5000 bytes. The resume then gets 416 with a total of
             // 99, which does not match the 200000 bytes first offered, so the download fails.
             if (i == 0) return RawReply{serve_file(ex, content), 5000};
             return RawReply{answer(416, "", {{"Content-Range", "bytes */99"}})};
         },
         2},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        FileServer server(c.reply);
        EXPECT_ANY_THROW(make()->download(server.url(), dir, kw()));
        EXPECT_EQ(static_cast<int>(server.requests().size()), c.attempts);
        // Every failure removes its partial file, so the folder is empty after each case.
        EXPECT_TRUE(files().empty());
    }
    FileServer busy([](const Exchange&, int) { return RawReply{answer(503, "busy")}; });
    try {
        make()->download(busy.url(), dir, kw());
    } catch (const dl::HTTPError& e) {
        // Once retries run out, the error keeps the last status code.
        EXPECT_EQ(e.status_code(), 503);
    }
}

TEST_F(DirectDownloadTest, CompleteFileAnswered416IsKept) {
    // The connection drops after the last byte arrived: the server then refuses the range.
    FileServer server([&](const Exchange& ex, int i) {
        RawReply r{serve_file(ex, content)};
        if (i == 0) {
            // A chunked head whose single chunk holds the whole body; for 200000 bytes the hex
            // size line is 30d40.
            r.bytes = "HTTP/1.1 200 OK\r\nContent-Type: application/pdf\r\nETag: \"v1\"\r\nTransfer-Encoding: chunked\r\n\r\n";
            char size[32];
            std::snprintf(size, sizeof size, "%zx\r\n", content.size());
            r.bytes += size + content + "\r\n";  // the closing chunk never comes
        }
        return r;
    });
    auto paths = make()->download(server.url(), dir, kw());
    EXPECT_EQ(fs::read_file(paths[0]), content);
    // The extension comes from the response that delivered the bytes, not from the later 416
    // reply.
    EXPECT_EQ(paths[0].substr(paths[0].size() - 4), ".pdf");  // named by the head that brought the bytes
    EXPECT_EQ(server.requests().size(), 2u);
}

TEST_F(DirectDownloadTest, RetryableStatusesGzipAndRedirects) {
    FileOptions gz;
    gz.gzip = true;
    gz.content_type = "text/plain; charset=utf-8";
    FileServer server([&](const Exchange& ex, int i) {
        // The first request gets 429 and is retried. The retry is redirected from /file to /real,
        // which serves the gzipped body.
        if (i == 0) return RawReply{answer(429, "slow down")};
        if (ex.target == "/file") return RawReply{answer(301, "", {{"Location", "/real"}})};
        return RawReply{serve_file(ex, content, gz)};
    });
    auto paths = make()->download(server.url(), dir, kw());
    // The stored file holds the decoded content and is named .txt from text/plain.
    EXPECT_EQ(fs::read_file(paths[0]), content);
    EXPECT_EQ(paths[0].substr(paths[0].size() - 4), ".txt");
}

TEST_F(DirectDownloadTest, ExtensionComesFromKeywordDispositionTypeOrContent) {
    struct Case {
        Value kwargs;
        std::vector<std::pair<std::string, std::string>> headers;
        std::string body;
        std::string ext;
    };
    const std::string pdf = "%PDF-1.4\n1 0 obj\n<<>>\nendobj\ntrailer\n<<>>\n%%EOF\n";
    // The cases show an order of precedence. An explicit extension keyword comes first, keeping
    // its case. Then the filename in an attachment or inline Content-Disposition, lowercased. Then
    // Content-Type, with parameters stripped and matched without regard to case. Last comes the
    // content itself. An empty keyword counts as none, and form-data dispositions are ignored.
    std::vector<Case> cases = {
        {{{"extension", "pdf"}}, {{"Content-Type", "text/html"}}, "x", ".pdf"},
        {{{"extension", "PDF"}}, {}, "x", ".PDF"},
        {{{"extension", ""}}, {{"Content-Type", "text/html; charset=utf-8"}}, "x", ".html"},
        {Value::object(), {{"Content-Disposition", "attachment; filename=\"Report.PDF\""}}, "x", ".pdf"},
        {Value::object(), {{"Content-Disposition", "inline; filename*=UTF-8''r%C3%A9sum%C3%A9.tar.gz"}}, "x", ".gz"},
        {Value::object(), {{"Content-Disposition", "form-data; filename=\"a.doc\""}, {"Content-Type", "image/png"}}, "x", ".png"},
        {Value::object(),
         {{"Content-Type", "APPLICATION/vnd.openxmlformats-officedocument.wordprocessingml.document"}}, "x", ".docx"},
        {Value::object(), {{"Content-Type", "application/octet-stream"}}, pdf, ".pdf"},
        {Value::object(), {{"Content-Disposition", "attachment; filename=\"...\""}}, "", ".x-empty"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.ext + " " + c.kwargs.dump());
        FileServer server([&](const Exchange&, int) {
            auto h = c.headers;
            return RawReply{answer(200, c.body, h)};
        });
        auto paths = make()->download(server.url(), dir, kw(c.kwargs));
        std::string name = fs::base_name(paths[0]);
        EXPECT_EQ(name.substr(name.rfind('.')), c.ext);
        EXPECT_EQ(fs::read_file(paths[0]), c.body);
        // The folder is shared across cases, so each case deletes its own file.
        fs::remove_all(paths[0]);
    }
}

TEST_F(DirectDownloadTest, ExtensionWithPathSeparatorAndOversizedFilesAreRefused) {
    FileServer server([&](const Exchange& ex, int) { return RawReply{serve_file(ex, content)}; });
    // Extensions that would leave the folder or name nothing are refused before any request is
    // made and before the output folder is created.
    for (const char* bad : {"../../evil", "a/b", "..\\x", "."}) {
        SCOPED_TRACE(bad);
        EXPECT_THROW(make()->download(server.url(), dir + "/out", kw({{"extension", bad}})), qavo::support::ValueError);
    }
    EXPECT_FALSE(fs::exists(dir + "/out"));
    EXPECT_TRUE(server.requests().empty());
    // With a 1000-byte bound the 200000-byte file is refused after one request, without retry, and
    // leaves no file.
    EXPECT_THROW(make(nullptr, 1000)->download(server.url(), dir, kw()), qavo::support::http::ResponseTooLarge);
    EXPECT_TRUE(files().empty());
    EXPECT_EQ(server.requests().size(), 1u);  // not retried
}

}  // namespace

TEST_F(DirectDownloadTest, RefusedBombedAndInterruptedDownloadsLeaveNothing) {
    // 80u << 20 is 83886080 zero bytes, compressed into a small gzip body.
    const std::string bomb = qavo::testing::gzip(std::string(80u << 20, '\0'));
    std::optional<qavo::testing::CtrlC> ctrl_c;
    FileServer server([&](const Exchange& ex, int) {
        if (ex.target == "/bomb")
            return RawReply{answer(200, bomb, {{"Content-Type", "text/csv"}, {"Content-Encoding", "gzip"}})};
        RawReply r{serve_file(ex, content)};
        // Half the file, then half a minute of silence (well within the read time-out), then the
        // rest: a download that missed the Ctrl-C pressed as the silence begins would end whole.
        r.pause_after = 1000 + content.size() / 2;
        r.pause = 30.0;
        // Ctrl-C is pressed only while `ctrl_c` holds a value, which happens just for the last
        // download in this test.
        r.at_pause = [&] {
            if (ctrl_c) ctrl_c->press();
        };
        return r;
    });
    // A loopback address is refused before any connection unless the caller allows it.
    dl::DirectFileURLDownloader::Options guarded;
    // `guarded` leaves `allow_private_addresses` at its default, so the loopback URL is refused
    // before any request is made.
    guarded.retry_config = dl::RetrySettings::from_value(Value::object({{"base_delay", 0}, {"jitter", false}}));
    EXPECT_THROW(dl::DirectFileURLDownloader(guarded).download(server.url(), dir, kw()),
                 qavo::support::http::PrivateAddressError);
    EXPECT_TRUE(server.requests().empty());

    // 80 MiB of zeros in 80 KB of gzip stops at the inflation bound.
    try {
        make()->download(server.url("/bomb"), dir, kw());
        ADD_FAILURE() << "the bomb was written out";
    } catch (const qavo::support::http::ResponseTooLarge& e) {
        // The error names `max_inflation_ratio`, the bound that stopped the inflation.
        EXPECT_NE(std::string(e.what()).find("max_inflation_ratio"), std::string::npos) << e.what();
    }
    EXPECT_TRUE(files().empty());

    // A Ctrl-C mid-body ends the download at once: no retry, and the partial file is removed.
    ctrl_c.emplace();
    EXPECT_THROW(make()->download(server.url(), dir, kw()), qavo::support::Interrupted);
    ctrl_c.reset();
    EXPECT_TRUE(files().empty());
    // Two requests in all, the bomb and the interrupted download: the guarded call made none, and
    // the interrupt was not retried.
    EXPECT_EQ(server.requests().size(), 2u);
}
