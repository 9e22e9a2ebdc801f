// The SQLite store's searches: the full-text ranking and its questions, filters, and exact
// cosine.
#include <gtest/gtest.h>

#include <cmath>
#include <set>

#include "platform/qavo_datastore/sqlite/sqlite_data_store.hpp"
#include "platform/qavo_datastore/sqlite/text_query.hpp"
#include "store_tests.hpp"
#include "store_files.hpp"
#include "test_support.hpp"

namespace ds = qavo::platform::qavo_datastore;
using ds::Chunk;

using namespace store_test;

// Of the four records, three hold "river", and c does not. Record b holds it five times in a short
// text, so BM25 puts b first.
TEST(SQLiteDataStore, FullTextSearchRanksByRelevanceAndHonoursFilters) {
    qavo::testing::TempDir dir;
    auto store = open(dir.file("s.db"));
    store->fulltext()->create(std::vector<Chunk>{
        chunk("a", "f", 1, "The river flows past the mill."),
        chunk("b", "f", 2, "River, river, river: the river report on river levels."),
        chunk("c", "g", 1, "Nothing about water here."),
        chunk("d", "g", 2, "A river in another file."),
    });
    auto hits = store->fulltext()->search("river", 10);
    ASSERT_EQ(hits.size(), 3u);
    EXPECT_EQ(hits[0].chunk.id, "b");
    EXPECT_GE(hits[0].score, hits[1].score);
    EXPECT_EQ(ids({hits[0].chunk}), (std::vector<std::string>{"b"}));
    // The stray quote before mill gives no error. Only a holds mill, and the filter to file g
    // leaves out a, so d is found on river alone; a record need not hold every word of the
    // question.
    auto filtered = store->fulltext()->search("river \"mill", 10, ds::F::eq("metadata.file_id", "g"));
    ASSERT_EQ(filtered.size(), 1u);
    EXPECT_EQ(filtered[0].chunk.id, "d");
    EXPECT_TRUE(store->fulltext()->search("  --  ", 10).empty());  // punctuation only: no query, no error
}

// For the question (2, 0.1, 0) the cosines are about 0.999 for x, 0.742 for xy, 0.050 for y and 0
// for z, so the top two are x and then xy.
TEST(SQLiteDataStore, VectorSearchIsExactCosine) {
    qavo::testing::TempDir dir;
    auto store = open(dir.file("s.db"));
    store->with_vector({});
    store->vector()->create_from_vector({{chunk("x", "f", 1, "x"), {1, 0, 0}},
                                         {chunk("xy", "f", 2, "xy"), {1, 1, 0}},
                                         {chunk("y", "g", 1, "y"), {0, 1, 0}},
                                         {chunk("z", "g", 2, "z"), {0, 0, 1}}});
    auto hits = store->vector()->search_by_vector({2, 0.1f, 0}, 2);
    ASSERT_EQ(hits.size(), 2u);
    EXPECT_EQ(hits[0].chunk.id, "x");
    EXPECT_EQ(hits[1].chunk.id, "xy");
    // Worked: 2.1 / (1.4142 × 2.0025) ≈ 0.7415.
    EXPECT_NEAR(hits[1].score, (2 + 0.1) / (std::sqrt(2.0) * std::sqrt(4.01)), 1e-6);
    // y and z both lie at right angles to (1, 0, 0), so each scores 0, and records of zero score
    // are still returned within the count asked.
    auto in_g = store->vector()->search_by_vector({1, 0, 0}, 5, ds::F::eq("metadata.file_id", "g"));
    ASSERT_EQ(in_g.size(), 2u);
    EXPECT_EQ(in_g[0].score, 0.0);
}

TEST(SQLiteDataStore, QueriesDropStopWordsMatchStemsAndFindArticleReferences) {
    namespace sd = ds::sqlite_detail;
    struct Stem {
        const char* word;
        const char* stem;
    } stems[] = {{"draining", "drain"}, {"drained", "drain"}, {"stopped", "stop"}, {"running", "run"},
                 {"batteries", "batter"}, {"boxes", "box"}, {"tanks", "tank"}, {"glass", "glass"},
                 {"status", "status"}, {"sing", "sing"}, {"pasal", "pasal"}, {"kesusilaan", "kesusilaan"}};
    // A suffix is cut only where the stem shows it: batteries gives batter, while glass, status
    // and sing keep their endings.
    for (const auto& s : stems) EXPECT_EQ(sd::word_stem(s.word), s.stem) << s.word;

    // What, does, a and do are dropped as stop words, and the hyphen splits first-flush in two.
    // Each term is quoted and takes a prefix star.
    auto q = store_test::text_query("What does a first-flush diverter do?");
    EXPECT_EQ(q.terms, (std::vector<std::string>{"first", "flush", "diverter"}));
    EXPECT_EQ(q.expressions, (std::vector<std::string>{"\"first\"*", "\"flush\"*", "\"diverter\"*"}));
    // AND is dropped like a stop word rather than read as an operator.
    EXPECT_EQ(store_test::text_query("pump AND indoors").terms, (std::vector<std::string>{"pump", "indoors"}));
    // The Indonesian stop words yang and dan are dropped in the same way.
    EXPECT_EQ(store_test::text_query("muatan yang melanggar kesusilaan dan").terms,
              (std::vector<std::string>{"muatan", "melanggar", "kesusilaan"}));
    // When every word is a stop word, the words are kept so that the question is not left empty.
    EXPECT_EQ(store_test::text_query("the who").terms, (std::vector<std::string>{"the", "who"}));  // nothing else
    // Case is folded, and repeats collapse into one expression.
    EXPECT_EQ(store_test::text_query("tank Tank TANK").expressions, (std::vector<std::string>{"\"tank\"*"}));
    // Unlike tank, 27 and ok get no prefix star, so they match only as whole tokens.
    EXPECT_EQ(store_test::text_query("is 27 ok").expressions, (std::vector<std::string>{"\"27\"", "\"ok\""}));

    // The fields run as the article, the number after ayat, the regulation's type, its number and
    // its year, with an empty string or 0 where the question names none.
    struct Ref {
        const char* query;
        sd::ArticleReference ref;
        std::vector<std::string> rest;
    } refs[] = {
        {"Pasal 27", {"27", "", "", "", 0}, {}},
        {"pasal 27 ayat (1) kesusilaan", {"27", "1", "", "", 0}, {"kesusilaan"}},
        {"UU 11/2008 Pasal 27", {"27", "", "UU", "11", 2008}, {}},
        {"PP Nomor 46 Tahun 2009, Pasal 3A ayat 2", {"3A", "2", "PP", "46", 2009}, {}},
        {"Pasal II", {"II", "", "", "", 0}, {}},
    };
    // The words of the reference are taken out of the terms, leaving only the rest. With false as
    // the second argument, no reference is sought.
    for (const auto& r : refs) {
        auto got = store_test::text_query(r.query);
        ASSERT_TRUE(got.article.has_value()) << r.query;
        EXPECT_EQ(*got.article, r.ref) << r.query;
        EXPECT_EQ(got.terms, r.rest) << r.query;
        EXPECT_FALSE(store_test::text_query(r.query, false).article.has_value());
    }
    // Pasalnya is not read as pasal, so no reference is found.
    EXPECT_FALSE(store_test::text_query("pasalnya 27").article.has_value());
}

TEST(SQLiteDataStore, SearchRanksByWordsHeldThenBm25AndPutsANamedArticleFirst) {
    qavo::testing::TempDir dir;
    auto store = open(dir.file("s.db"));
    auto article = [](const std::string& id, double order, const std::string& number, const std::string& section,
                      const std::string& text) {
        Chunk c = chunk(id, "reg", order, text);
        c.metadata["legislation_type"] = "UU";
        c.metadata["regulation_number"] = "11";
        c.metadata["regulation_year"] = 2008;
        c.metadata["article"] = number;
        c.metadata["section_type"] = section;
        return c;
    };
    store->fulltext()->create(std::vector<Chunk>{
        chunk("slides", "f", 1, "Why we do what we do: what we do, we do for you. Pump pump pump."),
        chunk("both", "f", 2, "Keep the pump indoors in winter."),
        chunk("drain", "f", 3, "The tank was drained in October."),
        article("p26", 4, "26", "body", "Pasal 26 Setiap orang sebagaimana dimaksud dalam Pasal 27 dilarang."),
        article("p27", 5, "27", "body", "Pasal 27 Setiap orang dilarang mendistribusikan muatan kesusilaan."),
        article("e27", 6, "27", "explanation", "Pasal 27 Cukup jelas."),
    });
    auto first_ids = [&](const std::string& query, size_t n) {
        std::vector<std::string> out;
        auto hits = store->search(query, static_cast<int64_t>(n));
        for (size_t i = 0; i < hits.size(); ++i) {
            out.push_back(hits[i].chunk.id);
            if (i) {
                EXPECT_GE(hits[i - 1].score, hits[i].score) << query;
            }
        }
        return out;
    };
    // Slides holds pump three times but not indoors, while both holds both words, so both comes
    // first whatever BM25 gives slides.
    EXPECT_EQ(first_ids("pump AND indoors", 2), (std::vector<std::string>{"both", "slides"}));
    // Draining and drained share the stem drain.
    EXPECT_EQ(first_ids("draining", 5), (std::vector<std::string>{"drain"}));
    // Only three records hold pasal. p27 and e27 name article 27 in their metadata and come first,
    // and p26 names it only in its text.
    EXPECT_EQ(first_ids("Pasal 27", 4), (std::vector<std::string>{"p27", "e27", "p26"}));
    EXPECT_EQ(first_ids("UU 11/2008 Pasal 27 kesusilaan", 2), (std::vector<std::string>{"p27", "e27"}));
    EXPECT_EQ(first_ids("PP 5/2001 Pasal 27", 1), (std::vector<std::string>{"p27"}));  // another regulation: the article anyway
    auto words = first_ids("Pasal 99 dilarang", 5);  // no such article: its words are searched
    ASSERT_EQ(words.size(), 3u);
    EXPECT_EQ(std::set<std::string>(words.begin(), words.begin() + 2), (std::set<std::string>{"p26", "p27"}));
    // e27 holds pasal but not dilarang, so it holds fewer of the question's words than p26 and
    // p27.
    EXPECT_EQ(words[2], "e27");  // holds "pasal" alone
    EXPECT_EQ(first_ids("kesusilaan", 5).size(), 1u);
    // The filter leaves only e27 of the records naming article 27.
    auto filtered = store->search("Pasal 27", 5, nullptr, ds::F::eq("metadata.section_type", "explanation"));
    ASSERT_EQ(filtered.size(), 1u);
    EXPECT_EQ(filtered[0].chunk.id, "e27");
}
