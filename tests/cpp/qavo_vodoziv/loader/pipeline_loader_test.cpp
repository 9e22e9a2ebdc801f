// Pipeline loader: chaining, the cache key prefix, cache hits, misses and failures, and the
// keywords a pipeline and its loaders read.
#include "qavo_vodoziv/loader/pipeline_loader.hpp"

#include <gtest/gtest.h>

#include <set>
#include <string>
#include <utility>
#include <vector>

#include "qavo_vodoziv/loader/loader_identifier.hpp"
#include "support/core/errors.hpp"

namespace qavo_vodoziv::loader {
namespace {

namespace ds = qavo::platform::qavo_datastore;
using qavo::platform::qavo_core::CapturingSink;
using qavo::platform::qavo_core::LogLevel;

/// Appends one element naming itself and counts its runs.
class TagLoader : public BaseLoader {
public:
    // attrs defaults to an empty object, which the cache key prefix renders as TagLoader:{}.
    // Passing settings here is how the tests make two loaders of one class give different keys.
    explicit TagLoader(std::string tag, Value attrs = Value::object()) : tag_(std::move(tag)), attrs_(std::move(attrs)) {}
    // Appends {"text": tag:source} to the array handed over by earlier loaders and returns the
    // grown array, so the output order records the order in which the loaders ran.
    Value load(const std::string& source, Value loaded, const Kwargs& kwargs) override {
        ++runs;
        // Overwritten on each run, so after several runs it holds only the keywords of the latest
        // call.
        last_kwargs = kwargs.values();
        Value e = {{"text", tag_ + ":" + source}};
        loaded.push_back(e);
        return loaded;
    }
    std::string class_name() const override { return "TagLoader"; }
    Value attributes() const override { return attrs_; }
    // Counts calls to load on this instance, so a loader added twice to one pipeline counts both
    // runs.
    int runs = 0;
    Value last_kwargs;

private:
    std::string tag_;
    Value attrs_;
};

/// A loader whose settings have no stable text.
class UnstableLoader : public TagLoader {
public:
    UnstableLoader() : TagLoader("u") {}
    // With no identifier, the test below expects the pipeline to ignore the cache for this load:
    // the fresh result wins over the cache's stale answer, and nothing is stored.
    std::optional<std::string> cache_identifier() const override { return std::nullopt; }
};

// Throws on both reads and writes, so a test can check that either failure is logged and the load
// still completes.
class FailingCache : public ds::BaseHybridCache {
public:
    Value retrieve(const std::string&) override { throw qavo::support::RuntimeError("cache down"); }
    void store(const std::string&, const Value&, std::optional<std::int64_t>) override {
        throw qavo::support::RuntimeError("disk full");
    }
};

/// Remembers what was stored and answers a fixed value.
class FixedCache : public ds::BaseHybridCache {
public:
    // Answers the same value for every key, so a test can force a hit or a miss, and records each
    // key and time to live it is asked to store.
    explicit FixedCache(Value answer) : answer_(std::move(answer)) {}
    Value retrieve(const std::string&) override { return answer_; }
    void store(const std::string& key, const Value&, std::optional<std::int64_t> ttl) override {
        stored_keys.push_back(key);
        ttls.push_back(ttl);
    }
    std::vector<std::string> stored_keys;
    std::vector<std::optional<std::int64_t>> ttls;

private:
    Value answer_;
};

// An empty pipeline returns an empty array. With loaders, each one receives the array built so far
// and the same keywords.
TEST(PipelineLoader, ChainsLoadersThroughLoadedElements) {
    PipelineLoader p;
    EXPECT_EQ(p.load("src"), Value::array());
    auto a = std::make_shared<TagLoader>("a");
    p.add_loader(a);
    p.add_loader(std::make_shared<TagLoader>("b"));
    // The same instance is added a second time, so it runs twice and its element appears twice.
    p.add_loader(a);
    Kwargs kw;
    kw.set("ttl", 5);
    Value out = p.load("src", kw);
    // Three elements in add order: a, then b, then a again.
    EXPECT_EQ(out.dump(), R"([{"text":"a:src"},{"text":"b:src"},{"text":"a:src"}])");
    EXPECT_EQ(a->runs, 2);
    // The ttl keyword reaches the loaders unchanged rather than being consumed by the pipeline.
    EXPECT_EQ(a->last_kwargs.dump(), R"({"ttl":5})");
}

// The prefix joins one Class:settings part per loader with underscores and then appends the
// keywords as a dict, which is why an empty pipeline with no keywords still yields _{}.
TEST(PipelineLoader, PrefixDescribesLoadersAndSortedKeywords) {
    PipelineLoader p(std::make_shared<ds::InMemoryCache>());
    EXPECT_EQ(*p._get_pipeline_loader_cache_key_prefix({}), "_{}");
    p.add_loader(std::make_shared<TagLoader>("a"));
    EXPECT_EQ(*p._get_pipeline_loader_cache_key_prefix({}), "TagLoader:{}_{}");
    // This loader's settings include logger, which the expected prefix leaves out, and they hold
    // nested values in unsorted key order.
    p.add_loader(std::make_shared<TagLoader>(
        "b", Value::parse(R"({"z": [1, "x", null, true], "m": {"b": 1.5, "a": "it's"}, "logger": "skip"})")));
    Kwargs kw;
    kw.set("ttl", 60);
    kw.set("mode", "fast");
    kw.set("opts", Value::parse(R"({"k": [1, 2.0]})"));
    // Settings keys come sorted (m before z), and each nested value is flattened by
    // stable_value_identifier and quoted; the m value contains an apostrophe, so it gets double
    // quotes. Keywords are sorted too (mode, opts, ttl) and keep their nesting, with 2.0 still a
    // float.
    EXPECT_EQ(*p._get_pipeline_loader_cache_key_prefix(kw),
              "TagLoader:{}_TagLoader:{'m': \"{a:it's,b:1.5}\", 'z': '[1,x,None,True]'}"
              "_{'mode': 'fast', 'opts': {'k': [1, 2.0]}, 'ttl': 60}");
}

// String quotes are dropped, so 1 and "1" give the same text. null renders as None and false as
// False, 1.0 keeps its decimal, and objects are sorted by key at every depth while arrays keep
// their order.
TEST(PipelineLoader, StableValueIdentifiers) {
    struct Case {
        const char* json;
        const char* expected;
    };
    const Case cases[] = {
        {"1", "1"},   {R"("1")", "1"},       {"null", "None"},     {R"("None")", "None"},
        {"1.0", "1.0"}, {"false", "False"}, {R"([1, [2, "a"]])", "[1,[2,a]]"},
        {R"({"b": {"d": 1, "c": 2}, "a": []})", "{a:[],b:{c:2,d:1}}"},
    };
    for (const auto& c : cases) EXPECT_EQ(stable_value_identifier(Value::parse(c.json)), c.expected) << c.json;
}

// A hex literal needs a hex digit after 0x (0xa counts, 0xZ does not), and a text opening an angle
// bracket without closing it does not count.
TEST(PipelineLoader, MemoryAddressDetection) {
    struct Case {
        const char* text;
        bool address;
    };
    const Case cases[] = {
        {"<Foo object at 0x7f3a>", true},   {"0xZ", false},       {"id 0xa", true},
        {"<a plain format>", true},         {"<nothing here>", false}, {"PosixPath('/tmp/x')", false},
        {"re.compile('a')", false},         {"<open", false},
    };
    for (const auto& c : cases) EXPECT_EQ(shows_memory_address(c.text), c.address) << c.text;
    // Boundary of the bracket rule: with 101 characters between < and object> the text is not
    // treated as an address, but with 100 it is.
    std::string far = "<" + std::string(101, 'x') + "object>";
    EXPECT_FALSE(shows_memory_address(far));
    EXPECT_TRUE(shows_memory_address("<" + std::string(100, 'x') + "object>"));
}

// The second load, with the same source, pipeline and keywords, is answered from the cache: the
// results are equal and the loader ran only once.
TEST(PipelineLoader, CachedResultIsAnsweredWithoutRunningLoaders) {
    auto cache = std::make_shared<ds::InMemoryCache>();
    auto loader = std::make_shared<TagLoader>("a");
    PipelineLoader p(cache);
    p.add_loader(loader);
    // The sink is made before both loads, so it captures the log lines of each.
    CapturingSink sink;
    Value first = p.load("src");
    Value second = p.load("src");
    EXPECT_EQ(first, second);
    EXPECT_EQ(loader->runs, 1);
    auto messages = sink.messages("PipelineLoader");
    // Across both loads there are exactly four PipelineLoader messages: key generation and then
    // storing on the first load, and the cache hit last.
    ASSERT_EQ(messages.size(), 4u);
    EXPECT_EQ(messages[0], "Generating cache key from pipeline loader configuration");
    // rfind with position 0 can only match at the start, so this is a starts-with check; the key
    // text follows the fixed words.
    EXPECT_EQ(messages[1].rfind("Storing cache for src with cache key: ", 0), 0u);
    EXPECT_EQ(messages[3].rfind("Cache found for src with cache key: ", 0), 0u);
}

// A cached null and a cached empty array both count as no result: the loader runs and the fresh
// result is stored.
TEST(PipelineLoader, EmptyOrNullCachedAnswerIsAMiss) {
    for (const Value& answer : {Value(), Value::array()}) {
        auto cache = std::make_shared<FixedCache>(answer);
        auto loader = std::make_shared<TagLoader>("a");
        PipelineLoader p(cache);
        p.add_loader(loader);
        p.load("src");
        EXPECT_EQ(loader->runs, 1);
        EXPECT_EQ(cache->stored_keys.size(), 1u);
    }
}

// FixedCache answers null, so every load misses and stores, exposing the key and ttl it used.
TEST(PipelineLoader, TtlIsPartOfTheKeyAndTheEntryLifetime) {
    auto cache = std::make_shared<FixedCache>(Value());
    PipelineLoader p(cache);
    p.add_loader(std::make_shared<TagLoader>("a"));
    Kwargs k60, k120;
    k60.set("ttl", 60);
    k120.set("ttl", 120);
    p.load("src", k60);
    p.load("src", k120);
    p.load("src");
    ASSERT_EQ(cache->stored_keys.size(), 3u);
    // Only ttl differs between the first two loads, yet their keys differ; the third load, with no
    // ttl, is stored with no time to live.
    EXPECT_NE(cache->stored_keys[0], cache->stored_keys[1]);
    EXPECT_EQ(cache->ttls[0], 60);
    EXPECT_EQ(cache->ttls[1], 120);
    EXPECT_EQ(cache->ttls[2], std::nullopt);
}

// Two pipelines share one cache, and their loaders differ only in a dpi setting, which alone
// changes the stored key.
TEST(PipelineLoader, DifferentSettingsGiveDifferentKeys) {
    auto cache = std::make_shared<FixedCache>(Value());
    for (const char* attrs : {R"({"dpi": 150})", R"({"dpi": 300})"}) {
        PipelineLoader p(cache);
        p.add_loader(std::make_shared<TagLoader>("a", Value::parse(attrs)));
        p.load("src");
    }
    EXPECT_NE(cache->stored_keys[0], cache->stored_keys[1]);
}

// Both cache errors are caught: the load still returns the loader's one element, and each failure
// is logged, read here with the Info level filter, with its error text after due to.
TEST(PipelineLoader, CacheFailuresAreLoggedAndTheLoadGoesOn) {
    PipelineLoader p(std::make_shared<FailingCache>());
    p.add_loader(std::make_shared<TagLoader>("a"));
    CapturingSink sink;
    EXPECT_EQ(p.load("src").size(), 1u);
    auto messages = sink.messages("PipelineLoader", LogLevel::Info);
    ASSERT_EQ(messages.size(), 3u);
    EXPECT_NE(messages[0].find("Failed to retrieve cache for src with cache key: "), std::string::npos);
    EXPECT_NE(messages[0].find(" due to cache down"), std::string::npos);
    EXPECT_NE(messages[2].find(" due to disk full"), std::string::npos);
}

// The cache holds an answer, but the unstable loader setting makes the pipeline load afresh and
// store nothing, and its first message gives the reason.
TEST(PipelineLoader, UnstableSettingsAreNotCached) {
    auto cache = std::make_shared<FixedCache>(Value::parse(R"([{"text": "stale"}])"));
    PipelineLoader p(cache);
    p.add_loader(std::make_shared<UnstableLoader>());
    CapturingSink sink;
    Value out = p.load("src");
    EXPECT_EQ(out.dump(), R"([{"text":"u:src"}])");  // never the other configuration's answer
    EXPECT_TRUE(cache->stored_keys.empty());
    EXPECT_EQ(sink.messages("PipelineLoader").at(0),
              "Not caching src: a loader setting has no stable identifier for the cache key");
}

// Passing loaded_elements as a caller keyword makes load throw TypeError instead of running the
// loader.
TEST(PipelineLoader, LoadedElementsKeywordCollides) {
    PipelineLoader p;
    p.add_loader(std::make_shared<TagLoader>("a"));
    Kwargs kw;
    kw.set("loaded_elements", Value::array());
    EXPECT_THROW(p.load("src", kw), qavo::support::TypeError);
}

/// A loader that reads the keywords it names, and no other.
class NamedKeywordsLoader : public TagLoader {
public:
    // Declares each given name as an int keyword with default 0, whatever operation is asked
    // about.
    NamedKeywordsLoader(std::string tag, std::vector<std::string> names) : TagLoader(std::move(tag)), names_(std::move(names)) {}
    keywords::KeywordSpec keywords(std::string_view) const override {
        keywords::KeywordSpec spec;
        for (const auto& n : names_) spec.add({n, "int", "0"});
        return spec;
    }

private:
    std::vector<std::string> names_;
};

// Keywords are not filtered per loader, so each loader gets all four. The pipeline's spec covers
// its loaders' names plus ttl, since only max_page is reported unread.
TEST(PipelineLoader, HandsEveryKeywordToEachLoaderAndReadsTheUnionOfTheirs) {
    PipelineLoader p;
    auto text = std::make_shared<NamedKeywordsLoader>("t", std::vector<std::string>{"max_pages"});
    auto tables = std::make_shared<NamedKeywordsLoader>("b", std::vector<std::string>{"threshold"});
    p.add_loader(text);
    p.add_loader(tables);
    // A keyword no loader reads reaches them too: telling the caller is the caller's side's job.
    const Value given{{"max_pages", 1}, {"threshold", 2}, {"ttl", 3}, {"max_page", 4}};
    p.load("src", Kwargs(given));
    EXPECT_EQ(text->last_kwargs, given);
    EXPECT_EQ(tables->last_kwargs, given);
    qavo::support::KeywordSpec spec = p.keywords();
    EXPECT_EQ(qavo::support::unread_keywords(Kwargs(given), spec), std::vector<std::string>{"max_page"});
    // With every loader declaring its names, the combined spec is closed.
    EXPECT_FALSE(spec.open());
    // A loader that reads any name (one the table does not know) opens the pipeline's set.
    p.add_loader(std::make_shared<TagLoader>("any"));
    EXPECT_TRUE(p.keywords().open());
}

}  // namespace
}  // namespace qavo_vodoziv::loader

namespace qavo_vodoziv::keywords {
namespace {

// The table gives the load operation of PyMuPDFLoader a closed spec with max_pages defaulting to
// 100000. An operation or class without an entry gets an open spec.
TEST(StageKeywords, TheTableDeclaresWhatAStageReadsAndLeavesOtherClassesOpen) {
    const KeywordSpec pdf = declared_keywords("PyMuPDFLoader", "load");
    EXPECT_FALSE(pdf.open());
    ASSERT_NE(pdf.find("max_pages"), nullptr);
    EXPECT_EQ(pdf.find("max_pages")->default_value, "100000");
    EXPECT_TRUE(declared_keywords("PyMuPDFLoader", "parse").open());
    EXPECT_TRUE(declared_keywords("AHostsOwnLoader", "load").open());
    // Each class and operation is declared once.
    std::set<std::pair<std::string, std::string>> seen;
    // set::insert returns false as its second member for a repeat, which flags a class and
    // operation pair listed twice.
    for (const auto& entry : keyword_table())
        EXPECT_TRUE(seen.insert({entry.class_name, entry.operation}).second) << entry.class_name << "." << entry.operation;
}

}  // namespace
}  // namespace qavo_vodoziv::keywords
