// Azure AI Document Intelligence loaders: the analyze protocol against a loopback service
// (throttling, long-running polling, failures, broken answers), the raw-answer cache, and
// the structured conversion of recorded answers.
#include <gtest/gtest.h>

#include "cloud_test_support.hpp"
#include "platform/qavo_core/logger.hpp"
#include "file_server.hpp"
#include "qavo_vodoziv/loader/exception/loader_exceptions.hpp"
#include "qavo_vodoziv/loader/pdf/azure_ai_document_intelligence_loader.hpp"
#include "pdf_fixture.hpp"
#include "support/ids/ids.hpp"
#include "support/json/pyjson.hpp"
#include "support/system/fs.hpp"
#include "test_support.hpp"

namespace pdf = qavo_vodoziv::loader::pdf;
using pdf::AzureAIDocumentIntelligenceLoader;
using pdf::AzureAIDocumentIntelligenceRawLoader;
using qavo::platform::qavo_core::CapturingSink;
using qavo::platform::qavo_core::LogLevel;
using qavo::support::Kwargs;
using qavo::support::Value;
using qavo::testing::answer;
using qavo::testing::Exchange;
using qavo::testing::FileServer;
using qavo::testing::RawReply;

namespace {

// With cut_after set, the loopback server is given a byte count at which to cut the reply; the
// truncation test passes the full length minus 40.
RawReply reply(std::string bytes, std::optional<size_t> cut_after = std::nullopt) {
    RawReply r;
    r.bytes = std::move(bytes);
    r.cut_after = cut_after;
    return r;
}

// Offsets index into `content`: "Judul" 0–5, "Isi" 6–9, "satu" 10–14, "A" 15, "B" 17 and "lone"
// 19–23. "satu" has no confidence, the third line has no polygon, and the second paragraph starts
// inside "Isi". Table cells cover the A and B paragraphs, the second table covers no text, and of
// the three figures only the first is placeable: the second has no regions and the third is on
// page 9 of a one-page file.
Value recorded_analysis() {
    return qavo::support::pyjson::loads(R"({
  "content": "Judul Isi satu A B lone",
  "pages": [{"pageNumber": 1,
    "words": [{"content": "Judul", "span": {"offset": 0, "length": 5}, "confidence": 0.9},
              {"content": "Isi", "span": {"offset": 6, "length": 3}, "confidence": 0.8},
              {"content": "satu", "span": {"offset": 10, "length": 4}},
              {"content": "A", "span": {"offset": 15, "length": 1}, "confidence": 0.5},
              {"content": "B", "span": {"offset": 17, "length": 1}, "confidence": 0.7},
              {"content": "lone", "span": {"offset": 19, "length": 4}, "confidence": 0.1}],
    "lines": [{"content": "Judul", "polygon": [1, 1, 3, 1, 3, 1.5, 1, 1.5], "spans": [{"offset": 0, "length": 5}]},
              {"content": "Isi satu", "polygon": [1, 2, 3, 2, 3, 2.5, 1, 2.5], "spans": [{"offset": 6, "length": 8}]},
              {"content": "A B", "spans": [{"offset": 15, "length": 3}]}]}],
  "paragraphs": [
    {"content": "Judul", "role": "title", "spans": [{"offset": 0, "length": 5}],
     "boundingRegions": [{"pageNumber": 1, "polygon": [1, 1, 3, 1, 3, 1.5, 1, 1.5]}]},
    {"content": "Isi satu", "spans": [{"offset": 7, "length": 7}],
     "boundingRegions": [{"pageNumber": 1, "polygon": [1, 2, 3, 2, 3, 2.5, 1, 2.5]}]},
    {"content": "A", "spans": [{"offset": 15, "length": 1}],
     "boundingRegions": [{"pageNumber": 1, "polygon": [1, 4, 2, 4, 2, 4.5, 1, 4.5]}]},
    {"content": "B", "spans": [{"offset": 17, "length": 1}],
     "boundingRegions": [{"pageNumber": 1, "polygon": [2, 4, 3, 4, 3, 4.5, 2, 4.5]}]}],
  "tables": [
    {"rowCount": 2, "columnCount": 2,
     "cells": [{"rowIndex": 0, "columnIndex": 0, "columnSpan": 2, "content": "A", "spans": [{"offset": 15, "length": 1}]},
               {"rowIndex": 1, "columnIndex": 0, "content": "B", "spans": [{"offset": 17, "length": 1}]}],
     "boundingRegions": [{"pageNumber": 1, "polygon": [0.9, 3.9, 3.1, 3.9, 3.1, 4.6, 0.9, 4.6]}],
     "caption": {"content": "Tabel 1"}},
    {"rowCount": 1, "columnCount": 1, "cells": [{"rowIndex": 0, "columnIndex": 0, "content": "lone"}],
     "boundingRegions": [{"pageNumber": 1, "polygon": [1, 6, 2, 6, 2, 7, 1, 7]}]}],
  "figures": [
    {"boundingRegions": [{"pageNumber": 1, "polygon": [1, 1, 2, 1, 2, 2, 1, 2]}],
     "elements": ["/paragraphs/0"], "caption": {"content": "Gambar"}},
    {"elements": ["/paragraphs/1"]},
    {"boundingRegions": [{"pageNumber": 9, "polygon": [1, 1, 2, 1, 2, 2, 1, 2]}]}]
})");
}

// A one-page PDF with a 72-by-72-point rectangle filled in blue. The recorded answers are not
// derived from it; it gives the loaders a real PDF file to open.
std::string write_fixture_pdf(const qavo::testing::TempDir& dir, const std::string& name = "doc.pdf") {
    pdf::testing::FixturePage page;
    page.content = "0 0 1 rg 72 648 72 72 re f";
    const std::string path = dir.file(name);
    qavo::testing::write_file(path, pdf::testing::build_pdf({page}));
    return path;
}

// Renders each element as "structure:text", so one comparison checks both kind and order.
std::vector<std::string> texts(const Value& elements) {
    std::vector<std::string> out;
    for (const auto& e : elements) out.push_back(e["structure"].get<std::string>() + ":" + e["text"].get<std::string>());
    return out;
}

// A loopback Document Intelligence service: `script` answers each request by its index.
struct AzureService {
    std::function<RawReply(const Exchange&, int)> script;
    FileServer server{[this](const Exchange& ex, int i) { return script(ex, i); }};
    // Uses the same host and port as the endpoint, so status polls come back to this server and
    // pass the loader's host check.
    std::string op_url() const { return server.url("/operations/1"); }
    std::string endpoint() const { return server.url("/"); }
};

// `status` is written after `extra` is copied, so it overrides any status key already there.
std::string status_body(const std::string& status, const Value& extra = Value::object()) {
    Value v = extra;
    v["status"] = status;
    return qavo::support::pyjson::dumps_compact(v);
}

}  // namespace

TEST(AzureRawLoader, ThrottledSubmissionTriedAgainOnlyWhenAskedThenPollingHonoursRetryAfter) {
    qavo::testing::TempDir dir;
    const std::string path = write_fixture_pdf(dir);
    const Value result = recorded_analysis();
    AzureService svc;
    // Request 0 is throttled with Retry-After 7, request 1 is accepted with a 2-second hint,
    // request 2 is still running with 5, and every later request succeeds. The pauses are
    // therefore 7 before the resubmission, 2 before the first poll and 5 before the second.
    svc.script = [&](const Exchange&, int i) -> RawReply {
        if (i == 0) return reply(answer(429, "{}", {{"Retry-After", "7"}}));
        if (i == 1) return reply(answer(202, "", {{"Operation-Location", svc.op_url()}, {"Retry-After", "2"}}));
        if (i == 2) return reply(answer(200, status_body("running"), {{"Retry-After", "5"}}));
        Value done = Value::object();
        done["analyzeResult"] = result;
        return reply(answer(200, status_body("succeeded", done)));
    };
    pdf::testing::FakeTime time;
    AzureAIDocumentIntelligenceRawLoader raw(svc.endpoint(), "secret");
    raw.pacing = time.pacing();
    // Throttling is retried here only because max_retries is set; in the failure cases below,
    // where it is left unset, a 429 fails at once.
    raw.max_retries = 3;
    Kwargs kw;
    kw.set("features", Value::array({"styleFont", "ocrHighResolution"}));
    EXPECT_EQ(raw.load(path, Value(), kw), result);
    // The FakeTime pacing records each wait instead of sleeping, so the sequence of waits can be
    // checked exactly.
    EXPECT_EQ(time.pauses, (std::vector<double>{7, 2, 5}));
    const auto reqs = svc.server.requests();
    ASSERT_EQ(reqs.size(), 4u);
    EXPECT_EQ(reqs[1].method, "POST");
    // reqs[1] is the resubmitted POST. The features are joined with a comma, which is sent
    // URL-encoded as %2C.
    EXPECT_EQ(reqs[1].target, "/documentintelligence/documentModels/prebuilt-layout:analyze?api-version=" +
                                  AzureAIDocumentIntelligenceRawLoader::API_VERSION + "&features=styleFont%2CocrHighResolution");
    EXPECT_EQ(reqs[1].header("ocp-apim-subscription-key"), "secret");
    const Value body = qavo::support::pyjson::loads(reqs[1].body);
    // The body carries the whole file base64-encoded under base64Source.
    EXPECT_EQ(qavo::support::ids::base64_decode(body["base64Source"].get<std::string>()),
              qavo::support::fs::read_file(path));
    EXPECT_EQ(reqs[3].method, "GET");
    EXPECT_EQ(reqs[3].header("ocp-apim-subscription-key"), "secret");
}

TEST(AzureRawLoader, FailuresOfTheService) {
    qavo::testing::TempDir dir;
    const std::string path = write_fixture_pdf(dir);
    struct Case {
        std::string name;
        std::function<RawReply(const std::string& op, int)> reply;
        std::string error_part;
    };
    // Each reply function receives the service's own operation URL and the index of the request.
    const std::vector<Case> cases = {
        {"rejected", [](const std::string&, int) -> RawReply {
             return reply(answer(401, R"({"error":{"code":"401","message":"Access denied due to invalid subscription key."}})"));
         }, "(401) Access denied"},
        {"failed operation", [](const std::string& op, int i) -> RawReply {
             if (i == 0) return reply(answer(202, "", {{"Operation-Location", op}}));
             return reply(answer(200, R"({"status":"failed","error":{"code":"InvalidContent","message":"The file is corrupted."}})"));
         }, "failed: (InvalidContent) The file is corrupted."},
        {"unexpected status", [](const std::string& op, int i) -> RawReply {
             if (i == 0) return reply(answer(202, "", {{"Operation-Location", op}}));
             return reply(answer(200, R"({"status":"done"})"));
         }, "unexpected status"},
        {"no operation location", [](const std::string&, int) -> RawReply { return reply(answer(202, "")); },
         "without an Operation-Location"},
        // The key goes with every status request: never to another host than the endpoint's.
        {"operation location elsewhere", [](const std::string&, int) -> RawReply {
             // Names a host other than the endpoint's. The loader must refuse to poll it, so the
             // subscription key is never sent there.
             return reply(answer(202, "", {{"Operation-Location", "http://169.254.169.254/latest/meta-data"}}));
         }, "with an Operation-Location outside the endpoint: http://169.254.169.254/latest/meta-data"},
        {"a server error fails at once", [](const std::string&, int) -> RawReply { return reply(answer(503, "busy")); },
         "HTTP 503"},
        {"throttling fails at once", [](const std::string&, int) -> RawReply {
             return reply(answer(429, "{}", {{"Retry-After", "7"}}));
         }, "HTTP 429"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        AzureService svc;
        // Captures svc by reference, so each case's replies point at its own server.
        svc.script = [&](const Exchange&, int i) { return c.reply(svc.op_url(), i); };
        pdf::testing::FakeTime time;
        AzureAIDocumentIntelligenceRawLoader raw(svc.endpoint(), "k");
        raw.pacing = time.pacing();
        CapturingSink sink(LogLevel::Warning);
        try {
            raw.load(path);
            ADD_FAILURE() << "no error";
        } catch (const std::exception& e) {
            EXPECT_NE(std::string(e.what()).find(c.error_part), std::string::npos) << e.what();
        }
        // The loader adds no retry and no message of its own.
        EXPECT_TRUE(time.pauses.empty() || c.name == "failed operation" || c.name == "unexpected status");
        EXPECT_TRUE(sink.messages().empty());
        // The throttled and 503 cases must each fail after exactly one request.
        if (c.name.find("at once") != std::string::npos) {
            EXPECT_EQ(svc.server.requests().size(), 1u);
        }
    }
}

TEST(AzureRawLoader, UnreachableServiceIsToldAtTheFirstTry) {
    qavo::testing::TempDir dir;
    const std::string path = write_fixture_pdf(dir);
    std::string endpoint;
    {
        // The service is destroyed at the end of this block, so its endpoint names a closed
        // loopback port.
        AzureService closed;  // a port that answered once and is now shut
        endpoint = closed.endpoint();
    }
    pdf::testing::FakeTime time;
    AzureAIDocumentIntelligenceRawLoader raw(endpoint, "k");
    raw.pacing = time.pacing();
    CapturingSink sink(LogLevel::Warning);
    // A refused connection must surface at once, with no pause, no retry and no warning.
    EXPECT_ANY_THROW(raw.load(path));
    EXPECT_TRUE(time.pauses.empty());
    EXPECT_TRUE(sink.messages().empty());
}

TEST(AzureRawLoader, ModelIdIsSentAsGivenAndNoneNamesNoOperation) {
    qavo::testing::TempDir dir;
    const std::string path = write_fixture_pdf(dir);
    AzureService svc;
    // Every request gets a 404, so the test checks only what was sent and the error text.
    svc.script = [&](const Exchange&, int) -> RawReply {
        return reply(answer(404, R"({"error":{"code":"NotFound","message":"Resource not found."}})"));
    };
    pdf::testing::FakeTime time;
    AzureAIDocumentIntelligenceRawLoader raw(svc.endpoint(), "k");
    raw.pacing = time.pacing();
    // An empty model id goes to the service, which answers for it.
    Kwargs empty;
    empty.set("model_id", "");
    try {
        raw.load(path, Value(), empty);
        ADD_FAILURE() << "no error";
    } catch (const std::exception& e) {
        EXPECT_NE(std::string(e.what()).find("(NotFound) Resource not found."), std::string::npos) << e.what();
    }
    ASSERT_EQ(svc.server.requests().size(), 1u);
    // rfind at position 0 tests for a prefix: the empty id leaves nothing between
    // "documentModels/" and ":analyze".
    EXPECT_EQ(svc.server.requests()[0].target.rfind("/documentintelligence/documentModels/:analyze?", 0), 0u);
    // None keys the cache as null and cannot name the operation: nothing is sent.
    EXPECT_EQ(AzureAIDocumentIntelligenceRawLoader::_build_cache_key_prefix(Value(), {}),
              R"({"features":[],"model_id":null})");
    Kwargs none;
    none.set("model_id", Value());
    try {
        raw.load(path, Value(), none);
        ADD_FAILURE() << "no error";
    } catch (const qavo::support::ValueError& e) {
        EXPECT_STREQ(e.what(), "No value for given attribute");
    }
    // Still only the single request from the empty id, because the null id fails with ValueError
    // before anything is sent.
    EXPECT_EQ(svc.server.requests().size(), 1u);
}

TEST(AzureRawLoader, NeverFinishingOperationTimesOutOnTheClock) {
    qavo::testing::TempDir dir;
    const std::string path = write_fixture_pdf(dir);
    AzureService svc;
    // The submission is accepted without a Retry-After, then every poll answers running with a
    // 30-second hint.
    svc.script = [&](const Exchange&, int i) -> RawReply {
        if (i == 0) return reply(answer(202, "", {{"Operation-Location", svc.op_url()}}));
        return reply(answer(200, status_body("running"), {{"Retry-After", "30"}}));
    };
    pdf::testing::FakeTime time;
    AzureAIDocumentIntelligenceRawLoader raw(svc.endpoint(), "k");
    raw.pacing = time.pacing();
    // Allows 100 seconds in all for polling.
    raw.poll_timeout = 100;
    EXPECT_THROW(raw.load(path), qavo::support::TimeoutError);
    // The 202 carries no hint and the first wait is 1. Three hints of 30 bring the total to 91,
    // and the last wait is cut to the 9 seconds left before the 100-second limit, after which
    // TimeoutError is raised.
    EXPECT_EQ(time.pauses, (std::vector<double>{1, 30, 30, 30, 9}));
}

TEST(AzureRawLoader, TruncatedStatusAnswerFailsTheCallUnlessRetriesAreAsked) {
    qavo::testing::TempDir dir;
    const std::string path = write_fixture_pdf(dir);
    const Value result = recorded_analysis();
    Value done = Value::object();
    done["analyzeResult"] = result;
    const std::string full = answer(200, status_body("succeeded", done));
    AzureService svc;
    svc.script = [&](const Exchange&, int i) -> RawReply {
        if (i == 0) return reply(answer(202, "", {{"Operation-Location", svc.op_url()}}));
        // The first poll's reply loses its last 40 bytes, leaving its JSON body incomplete.
        if (i == 1) return reply(full, full.size() - 40);
        return reply(full);
    };
    pdf::testing::FakeTime time;
    AzureAIDocumentIntelligenceRawLoader raw(svc.endpoint(), "k");
    raw.pacing = time.pacing();
    // Without retries, the broken poll ends the call after two requests: the POST and that poll.
    EXPECT_ANY_THROW(raw.load(path));
    EXPECT_EQ(svc.server.requests().size(), 2u);

    AzureService again;
    again.script = [&](const Exchange&, int i) -> RawReply {
        if (i == 0) return reply(answer(202, "", {{"Operation-Location", again.op_url()}}));
        if (i == 1) return reply(full, full.size() - 40);
        return reply(full);
    };
    AzureAIDocumentIntelligenceRawLoader asked(again.endpoint(), "k");
    // Shares the same FakeTime; its pauses are not checked here.
    asked.pacing = time.pacing();
    // One retry is enough: the third request gets the full answer, and the retry logs exactly one
    // warning.
    asked.max_retries = 1;
    CapturingSink sink(LogLevel::Warning);
    EXPECT_EQ(asked.load(path), result);
    EXPECT_EQ(again.server.requests().size(), 3u);
    EXPECT_EQ(sink.messages().size(), 1u);
}

TEST(AzureRawLoader, CacheKeysOnContentAndSettingsAndRefetchesBadEntries) {
    // The prefix is compact JSON with sorted keys, and an empty feature list appears as [].
    EXPECT_EQ(AzureAIDocumentIntelligenceRawLoader::_build_cache_key_prefix(Value("prebuilt-layout"), {}),
              R"({"features":[],"model_id":"prebuilt-layout"})");
    // Features are sorted before keying, so their order does not change the key.
    EXPECT_EQ(AzureAIDocumentIntelligenceRawLoader::_build_cache_key_prefix(Value("m"), {"b", "a"}),
              AzureAIDocumentIntelligenceRawLoader::_build_cache_key_prefix(Value("m"), {"a", "b"}));

    qavo::testing::TempDir dir;
    const std::string a = write_fixture_pdf(dir, "a.pdf");
    // Same bytes as a.pdf, under another name and with an upper-case extension, which is still
    // accepted.
    const std::string b = write_fixture_pdf(dir, "b.PDF");
    const Value result = recorded_analysis();
    AzureService svc;
    svc.script = [&](const Exchange& ex, int) -> RawReply {
        if (ex.method == "POST") return reply(answer(202, "", {{"Operation-Location", svc.op_url()}}));
        Value done = Value::object();
        done["analyzeResult"] = result;
        return reply(answer(200, status_body("succeeded", done)));
    };
    auto cache = std::make_shared<pdf::testing::CountingCache>();
    pdf::testing::FakeTime time;
    AzureAIDocumentIntelligenceRawLoader raw(svc.endpoint(), "k", cache);
    raw.pacing = time.pacing();
    CapturingSink sink;
    Kwargs kw;
    kw.set("features", Value::array({"x", "y"}));
    // The first load misses the cache and fetches. The second, with the same content and the
    // features reordered, must be a cache hit, so only one POST is sent.
    EXPECT_EQ(raw.load(a, Value(), kw), result);
    Kwargs reordered;
    reordered.set("features", Value::array({"y", "x"}));
    EXPECT_EQ(raw.load(b, Value(), reordered), result);
    EXPECT_TRUE(sink.contains("Cache hit for source: " + b));
    int posts = 0;
    for (const auto& r : svc.server.requests()) posts += r.method == "POST";
    EXPECT_EQ(posts, 1);

    // An empty or truncated entry is no answer: it is fetched again and replaced.
    const std::string key = qavo::platform::qavo_datastore::generate_cache_key(
        a, AzureAIDocumentIntelligenceRawLoader::_build_cache_key_prefix(Value("prebuilt-layout"), {}));
    for (const Value& bad : {Value::object(), qavo::support::pyjson::loads(R"({"content":"x"})")}) {
        cache->inner.store(key, bad, std::nullopt);
        // Each bad stored value must be replaced by the freshly fetched result.
        EXPECT_EQ(raw.load(a), result);
        EXPECT_EQ(cache->inner.retrieve(key), result);
    }
    // A cache that fails is logged and bypassed.
    cache->fail_retrieve = true;
    EXPECT_EQ(raw.load(a), result);
    EXPECT_TRUE(sink.contains("Failed to retrieve cache for source: " + a + " due to cache is down"));

    // The extension is taken from the final suffix, so ".pdf.txt" is refused.
    EXPECT_THROW(raw.load(dir.file("a.pdf.txt")), qavo_vodoziv::loader::exception::UnsupportedFileExtensionError);
}

TEST(AzureLoader, ParagraphsTablesAndFiguresFromARecordedAnswer) {
    qavo::testing::TempDir dir;
    const std::string path = write_fixture_pdf(dir);
    // raw_output supplies the recorded answer, so this loader sends no request.
    AzureAIDocumentIntelligenceLoader loader;
    Kwargs kw;
    kw.set("raw_output", recorded_analysis());
    CapturingSink sink(LogLevel::Warning);
    // The order is the title, then the figure (its last paragraph is 0), the body paragraph, then
    // both tables. The A and B paragraphs are absent, as the first table's cells cover their
    // spans.
    const Value out = loader.load(path, Value::array({Value::object()}), kw);
    EXPECT_EQ(texts(out), (std::vector<std::string>{"uncategorized:Judul", "image:" + out[1]["text"].get<std::string>(),
                                                    "uncategorized:Isi satu", "table:" + out[3]["text"].get<std::string>(),
                                                    "table:" + out[4]["text"].get<std::string>()}));
    const Value& title = out[0]["metadata"];
    EXPECT_EQ(title["source"], "doc.pdf");
    EXPECT_EQ(title["role"], "title");
    EXPECT_EQ(title["paragraph_index"], 0);
    // Inches times 72 points: x from 1 to 3 gives 72 and 216, y 1.5 gives 108 and y 1 gives 72.
    EXPECT_EQ(title["coordinates"], Value::array({72, 216, 108, 72}));
    // Only "Judul" falls in span 0–5, with confidence 0.9.
    EXPECT_EQ(title["word_confidences"], Value::array({0.9}));
    const Value& body = out[2]["metadata"];
    EXPECT_TRUE(body["role"].is_null());
    // The span 7–14 touches "Isi" (6–9, 0.8) and "satu" (10–14, no confidence, counted as 1.0), so
    // the average is (0.8 + 1.0) / 2 = 0.9.
    EXPECT_EQ(body["word_confidences"], Value::array({0.8, 1.0}));  // the span starts inside "Isi"
    EXPECT_DOUBLE_EQ(body["avg_word_confidence"].get<double>(), 0.9);

    const Value& table = out[3]["metadata"];
    // The column span of 2 repeats "A" in both columns, and the cell the answer lacks becomes ""
    // with null confidence.
    EXPECT_EQ(table["raw_table"], qavo::support::pyjson::loads(R"([["A","A"],["B",""]])"));
    EXPECT_EQ(table["cell_confidence"], qavo::support::pyjson::loads(R"([[0.5,0.5],[0.7,null]])"));
    EXPECT_EQ(table["word_confidences"], Value::array({0.5, 0.7}));
    // Cells take the confidences of their words, A 0.5 and B 0.7, which average to 0.6.
    EXPECT_DOUBLE_EQ(table["avg_word_confidence"].get<double>(), 0.6);
    EXPECT_EQ(table["caption"], "Tabel 1");
    // A markdown grid with the row index as its first column and the column numbers as headers.
    EXPECT_EQ(out[3]["text"], "|    | 0   | 1   |\n|---:|:----|:----|\n|  0 | A   | A   |\n|  1 | B   |     |");
    // The table that covers no text is kept, not dropped.
    EXPECT_EQ(out[4]["metadata"]["raw_table"], qavo::support::pyjson::loads(R"([["lone"]])"));
    EXPECT_TRUE(out[4]["metadata"]["caption"].is_null());

    const Value& figure = out[1]["metadata"];
    EXPECT_EQ(figure["last_paragraph_index"], 0);
    EXPECT_EQ(figure["caption"], "Gambar");
    const Value& media = figure["media"][0];
    // The figure's text is its media id in brackets.
    EXPECT_EQ(out[1]["text"], "[" + media["media_id"].get<std::string>() + "]");
    const std::string png = qavo::support::ids::base64_decode(media["media_content"].get<std::string>());
    // Bytes 1–3 of the PNG signature spell PNG, and bytes 16–19 hold the big-endian width in the
    // IHDR chunk; more than 24 bytes covers the signature and both header words.
    ASSERT_GT(png.size(), 24u);
    EXPECT_EQ(png.substr(1, 3), "PNG");
    // The figure's polygon runs from x 1 to 2 inches, which is 72 points, so byte 19 is the whole
    // width.
    EXPECT_EQ(static_cast<unsigned char>(png[19]), 72);  // width 72 points at one pixel per point
    // The figure without regions and the one past the last page are skipped with warnings.
    const auto warnings = sink.messages();
    // Figures are counted from 0 here: "Figure 1" is the second figure, which has no regions, and
    // "Figure 2" is the third, on page 9.
    EXPECT_NE(std::find(warnings.begin(), warnings.end(), "No bounding regions found for Figure 1."), warnings.end());
    bool skipped = false;
    for (const auto& w : warnings) skipped |= w.rfind("Skipping Figure 2 of ", 0) == 0;
    EXPECT_TRUE(skipped);
    // Every element shares one load time.
    for (const auto& e : out) EXPECT_EQ(e["metadata"]["loaded_datetime"], title["loaded_datetime"]);
}

TEST(AzureLoader, LinesCredentialsAndLevels) {
    qavo::testing::TempDir dir;
    const std::string path = write_fixture_pdf(dir);
    Value raw = recorded_analysis();
    // With figures and tables removed, only text remains.
    raw.erase("figures");
    raw.erase("tables");
    AzureAIDocumentIntelligenceLoader loader;
    Kwargs kw;
    kw.set("raw_output", raw);
    // Lines instead of paragraphs: each line of the answer becomes one element.
    kw.set("extraction_level", "line");
    // Replaces the file name in the metadata's source.
    kw.set("original_source", "asli.pdf");
    CapturingSink sink;
    const Value out = loader.load(path, Value(), kw);
    EXPECT_EQ(texts(out), (std::vector<std::string>{"uncategorized:Judul", "uncategorized:Isi satu", "uncategorized:A B"}));
    EXPECT_EQ(out[0]["metadata"]["source"], "asli.pdf");
    // Line elements carry no role key at all, unlike paragraphs, where it is null.
    EXPECT_FALSE(out[0]["metadata"].contains("role"));
    EXPECT_FALSE(out[2]["metadata"].contains("page_number"));
    EXPECT_TRUE(sink.contains("No bounding regions found for Line 2 on page 1."));
    EXPECT_TRUE(sink.contains("Extracted 3 lines from the document."));

    kw.set("extraction_level", "LINE");
    // Level names are matched exactly, so upper case is refused.
    EXPECT_THROW(loader.load(path, Value(), kw), qavo::support::ValueError);
    // An endpoint without a key is refused when the loader is built.
    EXPECT_THROW(AzureAIDocumentIntelligenceLoader(std::string("e"), std::nullopt), qavo::support::ValueError);

    // Port 1 on loopback is never reached, because each call below fails on its arguments first.
    AzureAIDocumentIntelligenceLoader configured(std::string("http://127.0.0.1:1"), std::string("k"));
    struct Case { std::optional<std::string> endpoint, key; std::string message; };
    // A key given per call without its endpoint is refused, and empty strings for both count as
    // not provided.
    for (const Case& c : {Case{std::nullopt, "k2", "must come from the same source"},
                          Case{"", "", "must be provided"}}) {
        Kwargs call;
        if (c.endpoint) call.set("endpoint", *c.endpoint);
        if (c.key) call.set("key", *c.key);
        try {
            configured.load(path, Value(), call);
            ADD_FAILURE();
        } catch (const qavo::support::ValueError& e) {
            EXPECT_NE(std::string(e.what()).find(c.message), std::string::npos) << e.what();
        }
    }
    // kw still holds the rejected "LINE" level, yet the extension error is what is thrown, so the
    // extension is checked first.
    EXPECT_THROW(configured.load(dir.file("x.txt"), Value(), kw), qavo_vodoziv::loader::exception::UnsupportedFileExtensionError);
}

TEST(AzureLoader, FigureOrderingRule) {
    // Builds an element whose metadata holds only the given keys.
    auto element = [](const std::string& structure, Value keys) {
        qavo_vodoziv::model::ElementMetadata m("s", "pdf", "t");
        for (auto& [k, v] : keys.items()) m.set(k, v);
        return qavo_vodoziv::model::Element("x", structure, m);
    };
    // The third coordinate, 300, is the figure's lower edge, as 108 was for y 1.5 in the title's
    // coordinates.
    auto fig = element("image", qavo::support::pyjson::loads(R"({"page_number":1,"coordinates":[0,10,300,0],"last_paragraph_index":4})"));
    using L = AzureAIDocumentIntelligenceLoader;
    // A text element on a later page comes after the figure.
    EXPECT_TRUE(L::_is_figure_before_textual_element(fig, element("u", qavo::support::pyjson::loads(R"({"page_number":2})"))));
    // On the same page, paragraph index 5 follows the figure's last paragraph 4, while index 4
    // itself does not.
    EXPECT_TRUE(L::_is_figure_before_textual_element(fig, element("u", qavo::support::pyjson::loads(R"({"page_number":1,"paragraph_index":5})"))));
    EXPECT_FALSE(L::_is_figure_before_textual_element(fig, element("u", qavo::support::pyjson::loads(R"({"page_number":1,"paragraph_index":4})"))));
    // Tables compare by position: a top edge of 301 lies below the figure's lower edge of 300, but
    // an equal 300 does not count, so the comparison is strict.
    EXPECT_TRUE(L::_is_figure_before_textual_element(fig, element("table", qavo::support::pyjson::loads(R"({"page_number":1,"coordinates":[0,1,400,301]})"))));
    EXPECT_FALSE(L::_is_figure_before_textual_element(fig, element("table", qavo::support::pyjson::loads(R"({"page_number":1,"coordinates":[0,1,400,300]})"))));
}
