// VYREX Vision OCR loaders: the asynchronous job protocol against a loopback service
// (synchronous answers, back-off, throttling, failed and never-finishing jobs, broken
// answers), the raw-answer cache, and the OCR and layout conversions of recorded answers.
#include <gtest/gtest.h>

#include "cloud_test_support.hpp"
#include "platform/qavo_core/logger.hpp"
#include "file_server.hpp"
#include "qavo_vodoziv/loader/exception/loader_exceptions.hpp"
#include "pdf_fixture.hpp"
#include "qavo_vodoziv/loader/pdf/vyrex_vision_ocr_loader.hpp"
#include "support/ids/ids.hpp"
#include "support/json/pyjson.hpp"
#include "test_support.hpp"

namespace pdf = qavo_vodoziv::loader::pdf;
using pdf::VYREXVisionOCRLayoutLoader;
using pdf::VYREXVisionOCRLoader;
using pdf::VYREXVisionOCRRawLoader;
using qavo::platform::qavo_core::CapturingSink;
using qavo::platform::qavo_core::LogLevel;
using qavo::support::Kwargs;
using qavo::support::Value;
using qavo::testing::answer;
using qavo::testing::Exchange;
using qavo::testing::FileServer;
using qavo::testing::RawReply;
using qavo::support::pyjson::loads;

namespace {

// Builds a scripted reply from raw HTTP bytes. When `cut_after` is set, the server is told where
// to cut the reply; the back-off test passes `finished.size() - 10`, so that answer is cut ten
// bytes before its end.
RawReply reply(std::string bytes, std::optional<size_t> cut_after = std::nullopt) {
    RawReply r;
    r.bytes = std::move(bytes);
    r.cut_after = cut_after;
    return r;
}

// Wraps `body` in an HTTP answer of the given status (200 by default) without any cut, so the
// loader receives the whole body.
RawReply json_reply(const std::string& body, int status = 200) { return reply(answer(status, body)); }

// Writes a one-page PDF holding a blue filled square into `dir` and returns its path. The loaders
// only need a readable `.pdf`, and the file name is what the OCR test later expects as the element
// source.
std::string write_pdf(const qavo::testing::TempDir& dir, const std::string& name = "doc.pdf") {
    pdf::testing::FixturePage page;
    page.content = "0 0 1 rg 72 648 72 72 re f";
    qavo::testing::write_file(dir.file(name), pdf::testing::build_pdf({page}));
    return dir.file(name);
}

// A loopback OCR service: submissions go to the script with index 0, polls with 1, 2, ...
struct OcrService {
    // A script per exchange, indexed by the exchange number the server passes. Any exchange past
    // the end reuses the last script, so a one-entry list answers every request alike, and a
    // two-entry list gives every poll the same answer.
    std::vector<std::function<RawReply(const Exchange&)>> replies;
    // Members are built in declaration order, so `replies` already exists when the server is
    // built. The lambda keeps `this`, so the struct must stay where it was built, and `replies`
    // must be filled before the loader sends its first request.
    FileServer server{[this](const Exchange& ex, int i) {
        if (static_cast<size_t>(i) < replies.size()) return replies[i](ex);
        return replies.back()(ex);
    }};
    // The submission URL; polls go to this URL followed by "/" and the submission's request id, as
    // the back-off test checks.
    std::string endpoint() const { return server.url("/ocr/v1/general-document"); }
};

// Builds a raw loader with fixed credentials and the given timeout, then swaps its pacing for the
// fake clock's, so back-off pauses land in `time.pauses`. A zero, negative or string timeout
// throws here, in the constructor, before the pacing is set.
std::shared_ptr<VYREXVisionOCRRawLoader> raw_loader(const std::string& endpoint, pdf::testing::FakeTime& time,
                                                     Value timeout = Value(900)) {
    auto raw = std::make_shared<VYREXVisionOCRRawLoader>(std::string("user"), std::string("pass"), std::string("key"),
                                                         endpoint, timeout);
    raw->pacing = time.pacing();
    return raw;
}

// A job whose outer status is FAILED but whose `data` status is SUCCESS. The back-off test expects
// `load` to return the `data` object, so a finished job is judged by its inner status here.
const char* kFinished = R"({"status":"FAILED","error":"callback not delivered","data":{"status":"SUCCESS","read":{"all_texts":[]}}})";

}  // namespace

// A SUCCESS answer to the submission is returned as it stands. The test then checks the multipart
// request itself: Basic auth built from "user:pass", the API key header, a generated request id,
// the file, `table=true` and the dummy callback URL.
TEST(VYREXRawLoader, SynchronousAnswerAndTheSubmissionItSends) {
    qavo::testing::TempDir dir;
    const std::string path = write_pdf(dir);
    OcrService svc;
    // A `read` of null still counts as an answer. A SUCCESS with no `read` key at all is a failure
    // case further down, so it is the key that matters here, not its value.
    svc.replies = {[](const Exchange&) { return json_reply(R"({"status":"SUCCESS","read":null})"); }};
    pdf::testing::FakeTime time;
    const Value out = raw_loader(svc.endpoint(), time)->load(path);
    EXPECT_EQ(out, loads(R"({"status":"SUCCESS","read":null})"));
    const auto req = svc.server.requests().at(0);
    EXPECT_EQ(req.method, "POST");
    EXPECT_EQ(req.target, "/ocr/v1/general-document");
    EXPECT_EQ(req.header("authorization"), "Basic " + qavo::support::ids::base64_encode("user:pass"));
    EXPECT_EQ(req.header("x-api-key"), "key");
    // The id is generated for each call, so only its length is pinned.
    EXPECT_EQ(req.header("x-request-id").size(), 36u);
    EXPECT_NE(req.body.find("name=\"image\"; filename=\"doc.pdf\"\r\n\r\n%PDF"), std::string::npos);
    EXPECT_NE(req.body.find("name=\"table\"\r\n\r\ntrue\r\n"), std::string::npos);
    EXPECT_NE(req.body.find("name=\"callback_url\"\r\n\r\n" + pdf::VYREX_DUMMY_CALLBACK_URL), std::string::npos);
    // No poll follows a synchronous answer, so nothing waits.
    EXPECT_TRUE(time.pauses.empty());
}

// After the QUEUED submission, five polls meet a 503, a PENDING, a cut body, a 429 and finally the
// finished job. The first poll follows the submission at once, and each later one waits twice as
// long as the one before, giving 2, 4, 8 and 16 seconds. That is 30 seconds in all, well inside
// the 900-second default timeout.
TEST(VYREXRawLoader, PollsWithBackOffThroughThrottlingAndBrokenAnswers) {
    qavo::testing::TempDir dir;
    const std::string path = write_pdf(dir);
    const std::string finished = answer(200, kFinished);
    OcrService svc;
    svc.replies = {[](const Exchange&) { return json_reply(R"({"status":"QUEUED"})"); },
                   [](const Exchange&) { return json_reply("{}", 503); },
                   [](const Exchange&) { return json_reply(R"({"status":"PENDING"})"); },
                   [&](const Exchange&) { return reply(finished, finished.size() - 10); },
                   [](const Exchange&) { return json_reply("{}", 429); },
                   [&](const Exchange&) { return reply(finished); }};
    pdf::testing::FakeTime time;
    CapturingSink sink(LogLevel::Warning);
    const Value out = raw_loader(svc.endpoint(), time)->load(path);
    EXPECT_EQ(out, loads(kFinished)["data"]);
    EXPECT_EQ(time.pauses, (std::vector<double>{2, 4, 8, 16}));
    const auto reqs = svc.server.requests();
    const std::string rid = reqs[0].header("x-request-id");
    // Each poll reuses the submission's request id, both in the path and in the header.
    EXPECT_EQ(reqs[1].target, "/ocr/v1/general-document/" + rid);
    EXPECT_EQ(reqs[1].header("x-request-id"), rid);
    const auto warnings = sink.messages();
    // The sink keeps warnings only. Three of the answers are faulty, and only the first warning's
    // text, the one for the 503, is pinned.
    ASSERT_EQ(warnings.size(), 3u);
    EXPECT_EQ(warnings[0], "VYREX Vision OCR poll for request '" + rid + "' hit a retryable error: HTTP 503");
}

// Each case gives a submission answer and one poll answer, which every later poll also gets. The
// first three cases fail at the submission, so their poll script is never used.
TEST(VYREXRawLoader, FailuresEndTheCallWithTheirMessages) {
    qavo::testing::TempDir dir;
    const std::string path = write_pdf(dir);
    struct Case {
        std::string submit;
        int submit_status;
        std::string poll;
        int poll_status;
        std::string message;  // "{rid}" and "{src}" are filled in
    };
    const std::vector<Case> cases = {
        {R"({"status":"PENDING"})", 200, "", 200,
         "VYREX Vision OCR async submit failed for file '{src}' with status: PENDING and reason: None"},
        {R"({"status":"SUCCESS"})", 200, "", 200,
         "VYREX Vision OCR async submit for file '{src}' returned SUCCESS without a read payload."},
        {"{}", 500, "", 200, "500 Error for url: "},
        {R"({"status":"QUEUED"})", 200, "{}", 404,
         "VYREX Vision OCR poll for request '{rid}' and file '{src}' returned HTTP 404."},
        {R"({"status":"QUEUED"})", 200, " \n", 200,
         "VYREX Vision OCR poll for request '{rid}' and file '{src}' returned an empty body (HTTP 200)."},
        {R"({"status":"QUEUED"})", 200, "[1]", 200,
         "VYREX Vision OCR poll for request '{rid}' and file '{src}' returned a body that is not a JSON object (HTTP 200, type: list)."},
        {R"({"status":"QUEUED"})", 200, "{\"status\":", 200,
         "VYREX Vision OCR poll for request '{rid}' and file '{src}' returned a body that is not valid JSON (HTTP 200, body: {\"status\":)."},
        {R"({"status":"QUEUED"})", 200, R"({"status":"DONE"})", 200,
         "VYREX Vision OCR poll for request '{rid}' and file '{src}' returned unexpected status: DONE"},
        {R"({"status":"QUEUED"})", 200, R"({"status":"FINISHED","data":{"status":"FAILED","error":"","reason":"blurred"}})", 200,
         "VYREX Vision OCR async request '{rid}' for file '{src}' failed with data status: FAILED and error: blurred. Job status: FINISHED, job error: None"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.message);
        OcrService svc;
        svc.replies = {[&](const Exchange&) { return json_reply(c.submit, c.submit_status); },
                       [&](const Exchange&) { return json_reply(c.poll, c.poll_status); }};
        pdf::testing::FakeTime time;
        try {
            raw_loader(svc.endpoint(), time)->load(path);
            ADD_FAILURE() << "no error";
        } catch (const std::exception& e) {
            std::string expected = c.message;
            const std::string rid = svc.server.requests().at(0).header("x-request-id");
            // The request id exists only once the submission has been sent, so the expected text
            // is filled in after the call.
            for (auto [from, to] : {std::pair<std::string, std::string>{"{rid}", rid}, {"{src}", path}}) {
                for (size_t at; (at = expected.find(from)) != std::string::npos;) expected.replace(at, from.size(), to);
            }
            // Only a prefix is compared, because the 500 case's message goes on past "url: " with
            // the server address.
            EXPECT_EQ(std::string(e.what()).substr(0, expected.size()), expected);
        }
        // A failing poll is always the first one, which follows the submission without a wait, so
        // no case pauses.
        EXPECT_TRUE(time.pauses.empty());
    }
}

// The first poll is immediate, then the loader waits 2 and 4 seconds. The third wait is cut to
// what remains of the 12.5 seconds: 12.5 − 2 − 4 = 6.5. The deadline then ends the call without a
// fourth poll, so there are 4 requests: the submission plus three polls. In the throttled run, the
// last retryable error is appended to the message.
TEST(VYREXRawLoader, NeverFinishingJobTimesOutOnTheClock) {
    qavo::testing::TempDir dir;
    const std::string path = write_pdf(dir);
    for (const bool throttled : {false, true}) {
        OcrService svc;
        svc.replies = {[](const Exchange&) { return json_reply(R"({"status":"QUEUED"})"); },
                       [&](const Exchange&) { return throttled ? json_reply("{}", 503) : json_reply(R"({"status":"QUEUED"})"); }};
        pdf::testing::FakeTime time;
        try {
            raw_loader(svc.endpoint(), time, Value(12.5))->load(path);
            ADD_FAILURE();
        } catch (const qavo::support::ValueError& e) {
            const std::string rid = svc.server.requests().at(0).header("x-request-id");
            EXPECT_EQ(std::string(e.what()), "VYREX Vision OCR async request '" + rid + "' for file '" + path +
                                                 "' timed out after 12.5 seconds." +
                                                 (throttled ? " Last error: HTTP 503." : ""));
        }
        EXPECT_EQ(time.pauses, (std::vector<double>{2, 4, 6.5}));
        EXPECT_EQ(svc.server.requests().size(), 4u);
    }
}

// A zero or negative timeout is refused both at construction and per call through the `timeout`
// keyword, and a string timeout is a type error. Each refusal happens before any request is sent.
TEST(VYREXRawLoader, ATimeOutThatWouldNeverEndAWaitIsRefused) {
    qavo::testing::TempDir dir;
    const std::string path = write_pdf(dir);
    OcrService svc;
    svc.replies = {[](const Exchange&) { return json_reply(R"({"status":"QUEUED"})"); }};
    pdf::testing::FakeTime time;
    for (const Value& never : {Value(0), Value(-3.5)}) {
        EXPECT_THROW(raw_loader(svc.endpoint(), time, never), qavo::support::ValueError);
        Kwargs call;
        call.set("timeout", never);
        EXPECT_THROW(raw_loader(svc.endpoint(), time)->load(path, Value::array(), call), qavo::support::ValueError);
    }
    EXPECT_THROW(raw_loader(svc.endpoint(), time, Value("soon")), qavo::support::TypeError);
    EXPECT_TRUE(svc.server.requests().empty());
}

TEST(VYREXRawLoader, CredentialsPrefixAndValidatedCache) {
    // Partial credentials at construction are refused. A loader with none at all can still be
    // built, but loading with it throws, as the checks below show.
    EXPECT_THROW(VYREXVisionOCRRawLoader(std::string("u")), qavo::support::ValueError);
    VYREXVisionOCRRawLoader bare;
    EXPECT_EQ(VYREXVisionOCRRawLoader::_build_cache_key_prefix(pdf::VYREX_DEFAULT_ENDPOINT), R"({"api":"general-document"})");
    // The cache prefix takes the last non-empty path segment of the endpoint, even with trailing
    // slashes, and falls back to the whole URL when there is no path.
    EXPECT_EQ(VYREXVisionOCRRawLoader::_build_cache_key_prefix("http://h:1/v2/ocr/general-document-layout-gpu//"),
              R"({"api":"general-document-layout-gpu"})");
    EXPECT_EQ(VYREXVisionOCRRawLoader::_build_cache_key_prefix("http://h:1"), R"({"api":"http://h:1"})");

    qavo::testing::TempDir dir;
    const std::string path = write_pdf(dir);
    Kwargs partial;
    partial.set("username", "u");
    try {
        bare.load(path, Value(), partial);
        ADD_FAILURE();
    } catch (const qavo::support::ValueError& e) {
        EXPECT_EQ(std::string(e.what()), "username, password, and api_key must all be provided or all be omitted.");
    }
    EXPECT_THROW(bare.load(path), qavo::support::ValueError);
    // "x.pdf.txt" is rejected, because only the final extension counts.
    EXPECT_THROW(bare.load(dir.file("x.pdf.txt")), qavo_vodoziv::loader::exception::UnsupportedFileExtensionError);

    OcrService svc;
    svc.replies = {[](const Exchange&) { return json_reply(R"({"status":"SUCCESS","read":{"all_texts":[]}})"); }};
    pdf::testing::FakeTime time;
    auto raw = raw_loader(svc.endpoint(), time);
    auto cache = std::make_shared<pdf::testing::CountingCache>();
    raw->cache = cache;
    const std::string key = qavo::platform::qavo_datastore::generate_cache_key(
        path, VYREXVisionOCRRawLoader::_build_cache_key_prefix(svc.endpoint()));
    cache->inner.store(key, Value::object(), std::nullopt);  // an empty entry is no answer
    CapturingSink sink;
    // The empty stored entry is passed over, so the service is called and its answer replaces the
    // entry. The second load is then served from the cache: a single request in all, and a "Cache
    // hit" log line.
    const Value fresh = raw->load(path);
    EXPECT_EQ(fresh["status"], "SUCCESS");
    EXPECT_EQ(cache->inner.retrieve(key), fresh);
    EXPECT_EQ(raw->load(path), fresh);
    EXPECT_EQ(svc.server.requests().size(), 1u);
    EXPECT_TRUE(sink.contains("Cache hit for source: " + path));
}

TEST(VYREXOCRLoader, TextsAndTablesFromARecordedAnswer) {
    qavo::testing::TempDir dir;
    const std::string path = write_pdf(dir);
    const Value raw = loads(R"({"read": {
      "all_texts": [
        {"value": "Judul", "page_index": 0, "polygon": [[10, 10], [100, 10], [100, 20], [10, 20]]},
        {"value": "a", "page_index": 0, "polygon": [[10, 50], [20, 50], [20, 60], [10, 60]]},
        {"value": "b", "page_index": 0, "polygon": [[30, 50], [40, 50], [40, 60], [30, 60]]},
        {"value": "a", "page_index": 1, "polygon": [[10.5, 20.5], [30.5, 20.5], [30.5, 41.5], [10.5, 41.5]]}],
      "tables": [
        {"page_index": 0, "polygon": [[5, 45], [45, 45], [45, 65], [5, 65]], "row_count": 2, "column_count": 2,
         "cells": [{"row_index": 0, "column_index": 1, "row_span": 2, "column_span": 1, "value": "b"},
                   {"row_index": 0, "column_index": 0, "row_span": 1, "column_span": 1, "value": "a"}]},
        {"page_index": 0, "polygon": [[5, 200], [45, 200], [45, 220], [5, 220]], "row_count": 1, "column_count": 1,
         "cells": [{"row_index": 0, "column_index": 0, "row_span": 1, "column_span": 1, "value": "sendiri"}]}]}})");
    // This raw loader has no credentials, and loading with one throws, so the call can only
    // succeed because `raw_output` is supplied and the raw loader is never used, as the missing
    // raw-loader log line also shows.
    VYREXVisionOCRLoader loader(std::make_shared<VYREXVisionOCRRawLoader>());
    Kwargs kw;
    kw.set("raw_output", raw);
    kw.set("original_source", "");
    CapturingSink sink;
    const Value out = loader.load(path, Value::array({Value::object()}), kw);
    // Four texts and two tables yield four elements. The texts "a" and "b" lie inside the first
    // table's polygon and do not appear as elements of their own.
    ASSERT_EQ(out.size(), 4u);
    EXPECT_EQ(out[0]["text"], "Judul");
    EXPECT_EQ(out[0]["metadata"]["source"], "doc.pdf");
    EXPECT_EQ(out[1]["structure"], "table");
    // The cells arrive out of order. "b" at (0,1) spans two rows and fills [0][1] and [1][1], "a"
    // fills [0][0], and [1][0] stays empty.
    EXPECT_EQ(out[1]["metadata"]["raw_table"], loads(R"([["a","b"],["","b"]])"));
    // The expectations give left, right, bottom, top. For the polygon spanning x 5..45 and y
    // 45..65, that is [5,45,65,45].
    EXPECT_EQ(out[1]["metadata"]["coordinates"], loads("[5,45,65,45]"));
    // The table over no text stays in the document, in its page's run by position.
    EXPECT_EQ(out[2]["metadata"]["raw_table"], loads(R"([["sendiri"]])"));
    // `text_index` counts all texts, including the two absorbed ones, so the page-1 text is number
    // 3.
    EXPECT_EQ(out[3]["metadata"]["text_index"], 3);
    // The values match rounding half to even: 10.5 becomes 10, 30.5 becomes 30, 41.5 becomes 42
    // and 20.5 becomes 20.
    EXPECT_EQ(out[3]["metadata"]["coordinates"], loads("[10,30,42,20]"));
    EXPECT_FALSE(sink.contains("Loading document using VYREX Vision OCR Raw Loader."));
    EXPECT_TRUE(sink.contains("Combined elements from paragraphs and tables: 4 elements."));
    // The extension is checked even when a raw answer is given.
    EXPECT_THROW(loader.load(dir.file("x.txt"), Value(), kw), qavo_vodoziv::loader::exception::UnsupportedFileExtensionError);
}

TEST(VYREXLayoutLoader, RegionsFromTheServiceWithBrokenEntriesSkipped) {
    qavo::testing::TempDir dir;
    const std::string path = write_pdf(dir);
    const std::string image = qavo::support::ids::base64_encode("\x89PNG\r\n\x1a\nfake");
    const Value read_elements = loads(R"([
      {"class_name": "doc_title", "page_index": 0, "polygon": [[10, 10], [100, 30]], "confidence": 0.9,
       "value": "Judul", "words": [{"confidence": 0.8}, {"confidence": 0.7}]},
      {"class_name": "paragraph_title", "page_index": 0, "polygon": [[1, 1]], "confidence": 0.5, "value": ""},
      {"class_name": "Table", "page_index": 0, "polygon": [[1, 1]], "confidence": 0.5, "value": "not a table"},
      {"class_name": "figure", "page_index": 0, "polygon": [[10.5, 20.5], [30.5, 40.5]], "confidence": 0.6,
       "confidence_text": 0.4, "value": "IMAGE"},
      {"class_name": "seal", "page_index": 1, "polygon": [[1, 1]], "confidence": 0.6, "value": "%%%not base64"},
      {"class_name": "table", "page_index": 1, "polygon": [[0, 0], [50, 50]], "confidence": 0.7, "tables": [
        {"status": "FAILED", "reason": "too small"},
        {"status": "SUCCESS", "read": {"table": {"row_count": 2, "column_count": 3, "cells": [
          {"row_index": 0, "column_index": 0, "row_span": 2, "column_span": 2, "value": "a", "confidence_text": 0.9},
          {"row_index": 0, "column_index": 2, "row_span": 1, "column_span": 1, "value": "b", "confidence_text": 0.8}]}}}]}])");
    Value fixture = Value::object();
    fixture["read"] = Value::object();
    fixture["read"]["elements"] = read_elements;
    // The figure's "IMAGE" value is overwritten with base64 of bytes that begin with a PNG
    // signature, so it decodes, unlike the seal's text.
    fixture["read"]["elements"][3]["value"] = image;

    // Through the loopback service, so the raw road of the layout loader is exercised too.
    OcrService svc;
    // The submission is queued. The first poll then finishes the job, and its `data` is the
    // fixture with status SUCCESS.
    svc.replies = {[](const Exchange&) { return json_reply(R"({"status":"QUEUED"})"); },
                   [&](const Exchange&) {
                       Value data = fixture;
                       data["status"] = "SUCCESS";
                       Value envelope = Value::object();
                       envelope["status"] = "FINISHED";
                       envelope["data"] = data;
                       return json_reply(qavo::support::pyjson::dumps_compact(envelope));
                   }};
    pdf::testing::FakeTime time;
    auto raw = std::make_shared<VYREXVisionOCRRawLoader>();
    raw->pacing = time.pacing();
    auto built = std::make_shared<int>(0);
    auto cache_class = std::make_shared<pdf::RawCacheClass>(pdf::RawCacheClass{
        "CountingCache", [built](const Value&) { ++*built; return std::make_shared<pdf::testing::CountingCache>(); }, nullptr});
    VYREXVisionOCRLayoutLoader loader(raw, cache_class);
    Kwargs kw;
    // All three credentials are given together, since partial sets are refused.
    for (const char* k : {"username", "password", "api_key"}) kw.set(k, "x");
    kw.set("endpoint", svc.server.url("/ocr/v1/general-document-layout"));
    kw.set("cache", "ignored");
    CapturingSink sink;
    const Value out = loader.load(path, Value(), kw);
    EXPECT_EQ(*built, 1);
    // Of six elements, the empty paragraph_title, the unreadable seal and the FAILED table entry
    // are dropped. The "Table" element carrying plain text comes out as text.
    ASSERT_EQ(out.size(), 4u);
    EXPECT_EQ(out[0]["metadata"]["word_confidences"], loads("[0.8,0.7]"));
    EXPECT_EQ(out[0]["metadata"]["class_name"], "doc_title");
    EXPECT_TRUE(out[0]["metadata"]["confidence_text"].is_null());
    EXPECT_EQ(out[1]["text"], "not a table");
    EXPECT_EQ(out[2]["structure"], "image");
    EXPECT_EQ(out[2]["metadata"]["coordinates"], loads("[10,30,40,20]"));
    EXPECT_EQ(out[2]["metadata"]["media"][0]["media_content"], image);
    // The 2×2 cell "a" at (0,0) fills the first two columns of both rows. "b" fills [0][2], and
    // [1][2] has no cell, hence an empty string and a null confidence.
    EXPECT_EQ(out[3]["metadata"]["raw_table"], loads(R"([["a","a","b"],["a","a",""]])"));
    EXPECT_EQ(out[3]["metadata"]["cell_confidence"], loads("[[0.9,0.9,0.8],[0.9,0.9,null]]"));
    // Page numbers are one-based, so page_index 1 is page 2, as the log lines also show.
    EXPECT_EQ(out[3]["metadata"]["page_number"], 2);
    EXPECT_TRUE(sink.contains("Skipping unparsed table on page 2 with reason: too small"));
    EXPECT_TRUE(sink.contains("Skipping empty 'paragraph_title' element on page 1."));
    bool skipped_seal = false;
    // The message goes on past this prefix, so a prefix match is used.
    for (const auto& m : sink.messages()) skipped_seal |= m.rfind("Skipping unreadable 'seal' element on page 2", 0) == 0;
    EXPECT_TRUE(skipped_seal);

    Kwargs no_elements;
    no_elements.set("raw_output", loads(R"({"read":{"tables":[],"all_texts":[]}})"));
    try {
        loader.load(path, Value(), no_elements);
        ADD_FAILURE();
    } catch (const qavo::support::ValueError& e) {
        EXPECT_EQ(std::string(e.what()),
                  "Response for '" + path + "' has no 'read.elements'; got keys ['all_texts', 'tables'].");
    }
}
