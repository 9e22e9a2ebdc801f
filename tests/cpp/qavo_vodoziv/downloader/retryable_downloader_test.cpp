// The retry executor: attempts, pauses, warnings and settings, with a recording sleeper.
#include <gtest/gtest.h>

#include "platform/qavo_core/logger.hpp"
#include "qavo_vodoziv/downloader/retryable_downloader.hpp"
#include "support/net/http.hpp"
#include "support/system/fs.hpp"

namespace dl = qavo_vodoziv::downloader;
namespace http = qavo::support::http;
using qavo::platform::qavo_core::CapturingSink;
using qavo::platform::qavo_core::LogLevel;
using qavo::support::Value;

namespace {

// A downloader whose own download does nothing, so that only the inherited retry logic is
// exercised. Its hooks record each pause instead of sleeping and make the jitter a fixed 0.5.
class Flaky : public dl::RetryableDownloader {
public:
    // The kinds list names the exception kinds that are retried.
    explicit Flaky(const dl::RetrySettings& s, std::vector<std::string> kinds = {"ConnectionError"})
        : RetryableDownloader("qavo_vodoziv.downloader.flaky", s, std::move(kinds)) {
        set_retry_hooks({[this](double s) { pauses.push_back(s); }, [] { return 0.5; }});
    }
    std::vector<std::string> download(const std::string&, const std::string&, const dl::Kwargs&) override { return {}; }
    std::string class_name() const override { return "Flaky"; }
    std::vector<double> pauses;
};

dl::RetrySettings map(Value v) { return dl::RetrySettings::from_value(v); }

// Empty settings give three retries. The pause is 2^(attempt-1) plus the 0.5 jitter: 1.5, 2.5 and
// 4.5. The fourth failure is rethrown unchanged, and no warning is logged for it.
TEST(RetryableDownloader, DefaultsMakeFourAttemptsWithThreeWarnings) {
    CapturingSink sink(LogLevel::Warning);
    Flaky d({});
    int calls = 0;
    EXPECT_THROW(d._retry_executor([&] {
        ++calls;
        throw http::ConnectError("refused");
    }),
                 http::ConnectError);
    EXPECT_EQ(calls, 4);
    auto warnings = sink.messages("qavo_vodoziv.downloader.flaky");
    ASSERT_EQ(warnings.size(), 3u);
    EXPECT_EQ(warnings[0], "Request failed on attempt 1/4. Retrying in 1.50s. Error: refused");
    EXPECT_EQ(warnings[2], "Request failed on attempt 3/4. Retrying in 4.50s. Error: refused");
    EXPECT_EQ(d.pauses, (std::vector<double>{1.5, 2.5, 4.5}));
}

// Doubling from 1 gives 1, 2, 4, 8, 16, and the fifth pause is capped at max_delay 10. Five
// retries means six calls.
TEST(RetryableDownloader, BackOffWithoutJitterIsCappedAtMaxDelay) {
    Flaky d(map({{"jitter", false}, {"base_delay", 1.0}, {"max_delay", 10.0}, {"max_retries", 5}}));
    int calls = 0;
    EXPECT_THROW(d._retry_executor([&] {
        ++calls;
        throw http::ConnectError("x");
    }),
                 http::ConnectError);
    EXPECT_EQ(calls, 6);
    EXPECT_EQ(d.pauses, (std::vector<double>{1, 2, 4, 8, 10}));
}

// A retry_on_exceptions given in the settings map is replaced by the kinds the class passes.
// Fields the map leaves out take the record's defaults.
TEST(RetryableDownloader, SettingsResolveWithTheClassKinds) {
    Flaky only_retries(map({{"max_retries", 5}, {"retry_on_exceptions", {"ValueError"}}}));
    EXPECT_EQ(only_retries.retry_config().max_retries, 5);
    EXPECT_EQ(only_retries.retry_config().base_delay, 1.0);  // the record's own default
    EXPECT_EQ(only_retries.retry_config().retry_on_exceptions, std::vector<std::string>{"ConnectionError"});
    qavo::platform::qavo_core::RetryConfig record;
    record.max_retries = 0;
    record.retry_on_exceptions = {"Anything"};
    dl::RetrySettings from_record;
    from_record.record = record;
    // With max_retries 0 the first failure is rethrown at once, without any pause.
    Flaky once(from_record);
    int calls = 0;
    EXPECT_THROW(once._retry_executor([&] {
        ++calls;
        throw http::ConnectError("x");
    }),
                 http::ConnectError);
    EXPECT_EQ(calls, 1);
    EXPECT_TRUE(once.pauses.empty());
    // A non-numeric max_retries fails when the settings are built, before any download.
    EXPECT_THROW(Flaky(map({{"max_retries", "many"}})), qavo::support::ValidationError);
}

// A kind outside the class list is rethrown after one call.
TEST(RetryableDownloader, OnlyTheClassKindsAreRetriedAndResultsReturn) {
    Flaky d({});
    int calls = 0;
    EXPECT_THROW(d._retry_executor([&] {
        ++calls;
        throw qavo::support::ValueError("bad");
    }),
                 qavo::support::ValueError);
    EXPECT_EQ(calls, 1);
    calls = 0;
    // A derived kind (a connect time-out is a connection error) is retried, then succeeds.
    int value = d._retry_executor([&] {
        if (++calls < 3) throw http::ConnectTimeout("slow");
        return 42;
    });
    EXPECT_EQ(value, 42);
    // An empty kinds list turns retrying off, even for a connection error.
    Flaky never({}, {});
    calls = 0;
    EXPECT_THROW(never._retry_executor([&] {
        ++calls;
        throw http::ConnectError("x");
    }),
                 http::ConnectError);
    EXPECT_EQ(calls, 1);
}

// A missing file is skipped silently, with no message even at Debug level. A removal that fails is
// logged as a warning and not thrown.
TEST(RetryableDownloader, CleanupRemovesQuietlyOrWarns) {
    CapturingSink sink(LogLevel::Debug);
    Flaky d({});
    std::string dir = qavo::support::fs::make_temp_dir("cleanup");
    d._cleanup_file_on_error(dir + "/absent");
    EXPECT_TRUE(sink.messages("qavo_vodoziv.downloader.flaky").empty());
    std::string file = dir + "/f";
    qavo::support::fs::atomic_write(file, "x");
    d._cleanup_file_on_error(file);
    EXPECT_FALSE(qavo::support::fs::exists(file));
    // A folder that is not empty cannot be removed as a file: one warning, no error.
    std::string sub = dir + "/sub";
    qavo::support::fs::create_folder(sub);
    qavo::support::fs::atomic_write(sub + "/x", "x");
    d._cleanup_file_on_error(sub);
    auto warnings = sink.messages("qavo_vodoziv.downloader.flaky", LogLevel::Warning);
    ASSERT_EQ(warnings.size(), 1u);
    // rfind at position 0 checks that the message starts with this prefix; the error text that
    // follows depends on the platform.
    EXPECT_EQ(warnings[0].rfind("Failed to clean up file " + sub + ": ", 0), 0u);
    qavo::support::fs::remove_all(dir);
}

}  // namespace
