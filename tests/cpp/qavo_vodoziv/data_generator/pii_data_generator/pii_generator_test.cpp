// The PII anonymisation generator: settings, restoring an earlier run, bounded and ordered
// concurrency, failures, round trips over the corpus, and that no masked value reaches what
// an indexer writes.
#include <gtest/gtest.h>

#include <atomic>
#include <filesystem>
#include <thread>

#include "../../indexer/fakes.hpp"
#include "platform/qavo_core/logger.hpp"
#include "platform/qavo_privacy/text_anonymizer.hpp"
#include "qavo_vodoziv/data_generator/pii_data_generator/pii_text_anonymization_data_generator.hpp"
#include "qavo_vodoziv/indexer/fulltext/fulltext_db_indexer.hpp"
#include "support/core/errors.hpp"
#include "support/json/pyjson.hpp"
#include "support/system/fs.hpp"
#include "support/text/text.hpp"
#include "test_support.hpp"

namespace pv = qavo::platform::qavo_privacy;
namespace core = qavo::platform::qavo_core;
using qavo::support::Kwargs;
using qavo::support::Value;
using qavo_vodoziv::data_generator::pii_data_generator::PIITextAnonymizationDataGenerator;
using qavo_vodoziv::data_generator::pii_data_generator::TextAnalyzerFactory;

namespace {

// The names the pattern analyzer recognises in test texts.
const std::vector<std::string> kNames = {"Budi Santoso", "Siti Rahayu", "Agus"};

// Element with the mandatory source fields; any `extra` entries are added to its metadata,
// replacing entries with the same name.
Value element(const std::string& text, Value extra = Value::object()) {
    Value meta = {{"source", "doc.txt"}, {"source_type", "txt"}, {"loaded_datetime", "2026-01-01 00:00:00"}};
    for (auto& [k, v] : extra.items()) meta[k] = v;
    return {{"text", text}, {"structure", "paragraph"}, {"metadata", meta}};
}

// Records each (url, key, timeout) the generator passes when it asks for an analyzer, and always
// hands back the same analyzer. The number of calls shows how often generate builds an analyzer.
struct Factory {
    std::vector<std::tuple<std::string, std::string, double>> calls;
    pv::BaseTextAnalyzerPtr analyzer = std::make_shared<pv::PatternTextAnalyzer>(kNames);
    TextAnalyzerFactory fn() {
        return [this](const std::string& u, const std::string& k, double t) {
            calls.emplace_back(u, k, t);
            return analyzer;
        };
    }
};

// The smallest settings that enable NER, a URL and a key, plus any `extra` entries.
Kwargs ner(Value extra = Value::object()) {
    Value v = {{"ner_api_url", "http://ner.local"}, {"ner_api_key", "k"}};
    for (auto& [k, x] : extra.items()) v[k] = x;
    return Kwargs(v);
}

/// Records how many analyses run at once and fails on a marked text.
struct ProbeAnalyzer : pv::BaseTextAnalyzer, qavo::testing::ConcurrencyProbe {
    pv::PatternTextAnalyzer inner{kNames};
    std::vector<pv::RecognizerResult> analyze(const std::string& text, const std::string& language,
                                              const std::optional<std::vector<std::string>>& entities) const override {
        {
            auto running = enter();
            // Earlier elements take longer, so later ones finish first.
            std::this_thread::sleep_for(std::chrono::milliseconds(text.size() % 7));
        }
        if (text.find("FAIL") != std::string::npos) throw std::runtime_error("NER service unavailable");
        return inner.analyze(text, language, entities);
    }
};

}  // namespace

TEST(PIIGenerator, DisabledAndSettings) {
    Factory f;
    PIITextAnonymizationDataGenerator gen(f.fn());
    Value malformed = Value::array({Value{{"text", 1}}});
    // When disabled, even malformed input comes back untouched.
    EXPECT_EQ(gen.generate(malformed, Kwargs(Value{{"pii_enabled", false}})), malformed);
    // A URL without a key is rejected before any analyzer is requested.
    EXPECT_THROW(gen.generate(Value::array(), Kwargs(Value{{"ner_api_url", "u"}})), qavo::support::ValueError);
    EXPECT_TRUE(f.calls.empty());
    EXPECT_EQ(gen.generate(Value::array(), ner()), Value::array());
    EXPECT_EQ(gen.generate(Value::array(), ner({{"ner_api_timeout_seconds", 30}})), Value::array());
    EXPECT_EQ(gen.generate(Value::array(), ner({{"ner_api_timeout_seconds", 0}})), Value::array());
    // Empty input still requests an analyzer, once per call. The timeout defaults to 60, and a
    // timeout of 0 falls back to 60.
    ASSERT_EQ(f.calls.size(), 3u);
    EXPECT_EQ(std::get<2>(f.calls[0]), 60.0);
    EXPECT_EQ(std::get<2>(f.calls[1]), 30.0);
    EXPECT_EQ(std::get<2>(f.calls[2]), 60.0);
    // A negative limit given to the constructor becomes 5, while a negative limit passed to
    // generate raises ValueError.
    EXPECT_EQ(PIITextAnonymizationDataGenerator(f.fn(), std::nullopt, "id", std::nullopt, -2).element_processing_limit, 5);
    EXPECT_THROW(gen.generate(Value::array(), ner({{"element_processing_limit", -1}})), qavo::support::ValueError);
}

TEST(PIIGenerator, WritesMappingAndRestoresAnEditedEarlierRun) {
    Factory f;
    PIITextAnonymizationDataGenerator gen(f.fn());
    const std::string text = "Budi Santoso menulis kepada Siti Rahayu di siti@contoh.id tentang izin usaha.";
    Value in = Value::array({element(text), element("Tidak ada data pribadi di sini sama sekali.")});
    const Value before = in;
    Value out = gen.generate(in, ner());
    EXPECT_EQ(in, before);
    const Value& m = out[0]["metadata"];
    EXPECT_EQ(m["unmasked_text"], text);
    // Two names and one email address give three entities; the second element has none, so it gets
    // an empty mapping and an empty entity list.
    EXPECT_EQ(m["entities"].size(), 3u);
    EXPECT_EQ(pv::restore_placeholders(out[0]["text"].get<std::string>(), m["pii_mapping"]), text);
    EXPECT_EQ(out[1]["metadata"]["pii_mapping"], Value::object());
    EXPECT_EQ(out[1]["metadata"]["entities"], Value::array());

    // An editor drops one placeholder and adds a new name; the next run restores, then masks afresh.
    Value edited = out;
    std::string t = edited[0]["text"].get<std::string>();
    std::string email_ph;
    // Finds the placeholder that stands for the email address, so the edit can remove exactly that
    // one.
    for (auto& [ph, v] : m["pii_mapping"].items())
        if (v == "siti@contoh.id") email_ph = ph;
    t.replace(t.find(email_ph), email_ph.size(), "kantor");
    edited[0]["text"] = t + " Agus setuju.";
    core::CapturingSink sink;
    // The run first restores the two placeholders still present, then masks the restored text
    // again, with the added "Agus" as the third value.
    Value again = gen.generate(edited, ner());
    const Value& m2 = again[0]["metadata"];
    EXPECT_EQ(m2["unmasked_text"],
              "Budi Santoso menulis kepada Siti Rahayu di kantor tentang izin usaha. Agus setuju.");
    EXPECT_EQ(m2["pii_mapping"].size(), 3u);
    EXPECT_TRUE(sink.contains("[element=0] Restored 2 of 3 PII value(s) from a previous run."));

    // A malformed earlier mapping is ignored with a warning.
    Value bad = Value::array({element("Agus <X>", {{"pii_mapping", {{"<X>", 1}}}})});
    Value r = gen.generate(bad, ner());
    EXPECT_TRUE(sink.contains("[element=0] Ignoring malformed pii_mapping."));
    EXPECT_EQ(r[0]["metadata"]["unmasked_text"], "Agus <X>");
}

TEST(PIIGenerator, LanguageFallsBackToTheDefault) {
    Factory f;
    // "id" is both the default and the only supported language.
    PIITextAnonymizationDataGenerator gen(f.fn(), std::nullopt, "id", std::vector<std::string>{"id"});
    core::CapturingSink sink;
    // Headings and numbers are too short to detect: the default language, at debug level only.
    gen.generate(Value::array({element("12345"), element("Pasal 1"), element("BAB II KETENTUAN"),
                               element("The minister shall issue the regulation and operators must comply.")}),
                 ner());
    EXPECT_TRUE(sink.contains("[element=0] Detected language: id."));
    EXPECT_TRUE(sink.contains("[element=2] Detected language: id."));
    // "Pasal 1" has five letters, too few to detect. The English sentence is detected as en, which
    // is unsupported, so it also falls back to the default; none of this is logged as a warning.
    EXPECT_TRUE(sink.contains("Text too short to detect its language (5 letters); using the default language id."));
    EXPECT_TRUE(sink.contains("Detected language en is not supported."));
    EXPECT_TRUE(sink.messages("PIITextAnonymizationDataGenerator", core::LogLevel::Warning).empty());
}

TEST(PIIGenerator, BoundedOrderedConcurrencyAndFailures) {
    auto probe = std::make_shared<ProbeAnalyzer>();
    PIITextAnonymizationDataGenerator gen([probe](const std::string&, const std::string&, double) { return probe; });
    Value in = Value::array();
    // Texts get shorter as i grows ("Agus nomor i" plus 12 - i dots), so their sleep times, text
    // length mod 7 in milliseconds, differ between elements.
    for (int i = 0; i < 12; ++i) in.push_back(element("Agus nomor " + std::to_string(i) + std::string(12 - i, '.')));
    Value out = gen.generate(in, ner({{"element_processing_limit", 2}}));
    // With a limit of 2, at most two analyses overlap, and outputs still follow input order.
    EXPECT_LE(probe->peak.load(), 2);
    for (int i = 0; i < 12; ++i)
        EXPECT_EQ(out[i]["metadata"]["unmasked_text"], in[i]["text"]);

    Value failing = in;
    failing[5]["text"] = "FAIL here";
    const Value before = failing;
    // A single failing element makes the whole call throw, and the input is left as it was.
    EXPECT_THROW(gen.generate(failing, ner()), std::runtime_error);
    EXPECT_EQ(failing, before);
}

TEST(PIIGenerator, CorpusRoundTripAndNothingMaskedReachesTheIndex) {
    QAVO_REQUIRE_CORPUS();
    namespace fs = std::filesystem;
    const fs::path corpus = qavo::testing::corpus_dir();
    std::vector<fs::path> files;
    for (const char* dir : {"regulation_ref", "csv_txt"})
        for (const auto& entry : fs::directory_iterator(corpus / dir)) {
            auto name = entry.path().filename().string();
            if (name.ends_with(".clean.md") || name.ends_with(".txt") || name.ends_with("utf8.csv"))
                files.push_back(entry.path());
        }
    // Sorting makes the element order, and so which pieces get injected values, the same on every
    // run.
    std::sort(files.begin(), files.end());
    ASSERT_FALSE(files.empty());

    const std::vector<std::string> injected = {"Budi Santoso", "siti.rahayu@contoh.go.id", "0812-9876-5432",
                                               "3174019876543210"};
    Value elements = Value::array();
    int n = 0;
    for (const auto& path : files) {
        std::string text = qavo::support::fs::read_file(path.string());
        if (!qavo::support::text::is_valid_utf8(text)) continue;
        // Paragraph-sized elements, every third one carrying injected PII.
        for (size_t pos = 0; pos < text.size();) {
            // Pieces are up to 4000 bytes. The end moves past UTF-8 continuation bytes (10xxxxxx)
            // so no character is split between pieces.
            size_t end = std::min(text.size(), pos + 4000);
            while (end < text.size() && (static_cast<unsigned char>(text[end]) & 0xC0) == 0x80) ++end;
            std::string piece = text.substr(pos, end - pos);
            // Every third piece gets two injected values, cycling through all four. n=0 adds
            // injected[0] and [1]; n=3 adds [3] and [0].
            if (n % 3 == 0) piece += "\nKontak: " + injected[n % 4] + " dan " + injected[(n + 1) % 4] + ".";
            Value meta = {{"file_id", "corpus"}, {"chunk_id", "corpus-" + std::to_string(n)}, {"order", double(n + 1)}};
            elements.push_back(element(piece, meta));
            pos = end;
            ++n;
        }
    }
    Factory f;
    PIITextAnonymizationDataGenerator gen(f.fn());
    Value out = gen.generate(elements, ner());
    ASSERT_EQ(out.size(), elements.size());
    for (size_t i = 0; i < out.size(); ++i) {
        const Value& m = out[i]["metadata"];
        ASSERT_EQ(m["unmasked_text"], elements[i]["text"]) << i;
        ASSERT_EQ(pv::restore_placeholders(out[i]["text"].get<std::string>(), m["pii_mapping"]),
                  elements[i]["text"].get<std::string>())
            << i;
        // No injected value may survive in the masked text.
        for (const auto& s : injected) ASSERT_EQ(out[i]["text"].get<std::string>().find(s), std::string::npos);
    }

    // The fake store collects records and metadata patches from three indexing paths. Every
    // written string is then searched for injected values and for the quoted keys that hold
    // unmasked data.
    auto state = std::make_shared<qavo::testing::FakeStoreState>();
    qavo_vodoziv::indexer::fulltext::FulltextDBIndexer indexer(
        qavo_vodoziv::indexer::DataStoreMap{{"fake", qavo::testing::fake_store_class(state)}});
    Kwargs kw;
    kw.set("db_engine", "fake");
    kw.set("db_config", Value{{"name", "i"}});
    Value answer = indexer.index_file_chunks(out, "corpus", kw);
    ASSERT_TRUE(answer["success"].get<bool>()) << answer.dump();
    kw.set("db_engine", "fake");
    indexer.index_chunk(out[0], kw);
    indexer.update_chunk_metadata("corpus-0", "corpus", out[3]["metadata"], kw);
    std::string written;
    for (const auto& [id, chunk] : state->records) written += chunk.content + chunk.metadata.dump();
    for (const auto& patch : state->update_patches) written += patch.dump();
    // Indexing the file writes one record per element; the later index_chunk and update calls add
    // no record.
    ASSERT_EQ(state->records.size(), out.size());
    for (const auto& s : injected) EXPECT_EQ(written.find(s), std::string::npos) << s;
    for (const char* key : {"unmasked_text", "pii_mapping", "entities"})
        EXPECT_EQ(written.find(std::string("\"") + key + "\""), std::string::npos) << key;
}
