// Node and edge builders and the article and amendment handlers of the regulation graph.
#include <gtest/gtest.h>

#include "platform/qavo_core/logger.hpp"
#include "qavo_vodoziv/data_generator/regulation/id_regulation_graph_data_generator.hpp"
#include "support/core/errors.hpp"
#include "support/ids/ids.hpp"

namespace r = qavo_vodoziv::data_generator::regulation;
namespace core = qavo::platform::qavo_core;
using qavo::support::Value;

namespace {

// One default-built generator shared by every test here; only const members are called on it.
const r::IDRegulationGraphDataGenerator gen;

// Body metadata for regulation R, a UU of 2023 with version tag V and every hierarchy level null;
// keys in extra are added or overwrite these.
Value meta(Value extra = Value::object()) {
    Value m{{"regulation_id", "R"},  {"legislation_type", "UU"}, {"regulation_year", 2023}, {"version_tag", "V"},
            {"section_type", "body"}, {"chapter", nullptr},       {"part", nullptr},          {"paragraph", nullptr},
            {"subparagraph", nullptr}, {"effective_date", "2023-01-01"}};
    for (auto& [k, v] : extra.items()) m[k] = v;
    return m;
}

std::vector<std::string> types_of(const Value& list) {
    std::vector<std::string> out;
    for (const auto& x : list) out.push_back(x["type"]);
    return out;
}

std::vector<std::string> ids_of(const Value& list) {
    std::vector<std::string> out;
    for (const auto& x : list) out.push_back(x["id"]);
    return out;
}

}  // namespace

// Hierarchy nodes chain chapter, part, paragraph, subparagraph and stop at the first null level,
// ignoring levels below it; the final HAS_ARTICLE edge links the deepest present node, or the
// regulation, to the article.
TEST(GraphHandlers, HierarchyChainStopsAtTheFirstAbsentLevel) {
    struct Case {
        Value levels;
        std::vector<std::string> node_types;
        std::vector<std::string> edge_types;
        std::string article_parent;
    };
    const std::vector<Case> cases = {
        {Value{{"chapter", "1"}, {"part", "2"}}, {"Article", "ArticleVersion", "Chapter", "Part"},
         {"HAS_VERSION", "HAS_CHAPTER", "HAS_PART", "HAS_ARTICLE"}, "part:R:1:2"},
        {Value{{"part", "2"}}, {"Article", "ArticleVersion"}, {"HAS_VERSION", "HAS_ARTICLE"}, "R"},
        {Value{{"chapter", "1"}, {"paragraph", "3"}}, {"Article", "ArticleVersion", "Chapter"},
         {"HAS_VERSION", "HAS_CHAPTER", "HAS_ARTICLE"}, "chapter:R:1"},
        {Value{{"chapter", "1"}, {"part", "2"}, {"paragraph", "3"}, {"subparagraph", "4"}},
         {"Article", "ArticleVersion", "Chapter", "Part", "Paragraph", "Subparagraph"},
         {"HAS_VERSION", "HAS_CHAPTER", "HAS_PART", "HAS_PARAGRAPH", "HAS_SUBPARAGRAPH", "HAS_ARTICLE"},
         "subparagraph:R:1:2:3:4"},
    };
    for (const auto& c : cases) {
        Value m = meta(c.levels);
        m["article"] = "5";
        // A null amends_reg_id marks the chunk as the regulation's own article, not an amendment.
        auto part = gen._handle_body("R", Value(), m, "text");
        EXPECT_EQ(types_of(part.nodes), c.node_types) << c.levels.dump();
        EXPECT_EQ(types_of(part.edges), c.edge_types) << c.levels.dump();
        EXPECT_EQ(part.edges.back()["source"], c.article_parent);
        EXPECT_EQ(part.edges.back()["target"], "article:R:5");
        EXPECT_EQ(part.article_version_id, "article_version:R:5:V");
    }
    // Node ids chain the parent numbers; a null chapter is written as None, as the part node
    // shows.
    Value chapter = r::IDRegulationGraphDataGenerator::_build_chapter_node("R", meta({{"chapter", "1"}, {"chapter_title", "UMUM"}}));
    EXPECT_EQ(chapter["properties"], Value::parse(R"({"id": "chapter:R:1", "regulation_number": "R", "chapter_number": "1", "title": "UMUM"})"));
    EXPECT_EQ(r::IDRegulationGraphDataGenerator::_build_part_node("R", meta({{"part", "1"}}))["id"], "part:R:None:1");
}

// An amendment chunk with a target_article versions the article of the amended regulation R, not
// R2: version type follows the operation, text and valid_from come from the chunk, and R2 gets an
// AMENDS edge instead of HAS_ARTICLE.
TEST(GraphHandlers, AmendmentItemsVersionTheAmendedArticle) {
    struct Case {
        const char* operation;
        const char* target;
        const char* version_type;
        size_t clause_nodes;
    };
    const Case cases[] = {{"update", "5", "amended", 1}, {"insert", "5a", "original", 1}, {"delete", "6", "repealed", 0}};
    for (const auto& c : cases) {
        Value m = meta({{"operation", c.operation}, {"target_article", c.target}, {"article", "I"},
                        {"clauses", Value::parse(R"([{"clause": "1", "text": "t"}])")},
                        {"citations", Value::parse(R"([{"raw": "Pasal 1", "article": "1"}])")}});
        auto part = gen._handle_body("R2", "R", m, "new text");
        // Ids use the normalised target number; the citation test shows 5a normalised to 5A.
        std::string number = r::normalise_article_number(c.target);
        EXPECT_EQ(part.nodes[0]["id"], "article:R:" + number);
        EXPECT_EQ(part.article_version_id, "article_version:R:" + number + ":V");
        const Value& version = part.nodes[1]["properties"];
        EXPECT_EQ(version["version_type"], c.version_type);
        EXPECT_EQ(version["operation"], c.operation);
        EXPECT_EQ(version["text"], "new text");
        EXPECT_EQ(version["valid_from"], "2023-01-01");
        // A deleted article gets no clause nodes; the other operations get one per listed clause.
        EXPECT_EQ(part.nodes.size(), 2 + c.clause_nodes) << c.operation;
        const Value& amends = part.edges[1];
        EXPECT_EQ(amends["type"], "AMENDS");
        EXPECT_EQ(amends["source"], "R2");
        EXPECT_EQ(amends["properties"], (Value{{"operation", c.operation}, {"effective_date", "2023-01-01"}}));
        for (const auto& e : part.edges) EXPECT_NE(e["type"], "HAS_ARTICLE");
        // A delete yields just two edges, so its citation adds none.
        if (std::string(c.operation) == "delete") {
            EXPECT_EQ(part.edges.size(), 2u);
        }
    }
}

TEST(GraphHandlers, ChunksWithoutGraphFormAreLoggedAndSkipped) {
    struct Case {
        Value extra;
        Value amends_reg_id;
        std::string message;
        core::LogLevel level;
    };
    // Each unrepresentable body chunk gives no nodes, no edges, a null version id and exactly one
    // log record, with absent values printed as None; an update lacking either target_article or
    // amends_reg_id falls to the unhandled message, and only the group-level insert logs at debug.
    const std::vector<Case> cases = {
        {Value{{"operation", "update"}, {"target_article", "5"}}, Value(),
         "Unhandled body chunk: operation=update, article=None, target_article=5", core::LogLevel::Warning},
        {Value{{"operation", "update"}}, "A", "Unhandled body chunk: operation=update, article=None, target_article=None",
         core::LogLevel::Warning},
        {Value{{"operation", "insert"}, {"article", "I"}}, "A",
         "Skipping graph representation for group-level INSERT (Bagian/BAB/Paragraf) chunk; deferred to mid-term "
         "Part/Chapter node support: article=I",
         core::LogLevel::Debug},
        {Value{{"operation", "delete"}, {"amendment_group_level", "chapter"}, {"amendment_group_number", "III"}}, "A",
         "No graph representation yet for a group-level DELETE (repealed chapter heading); deferred to heading-level "
         "graph support: number=III, parent_chapter=None, parent_part=None, parent_paragraph=None",
         core::LogLevel::Warning},
        {Value{{"operation", "delete"}}, "A", "Unhandled body chunk: operation=delete, article=None, target_article=None",
         core::LogLevel::Warning},
        {Value::object(), "A", "Unhandled body chunk: operation=None, article=None, target_article=None",
         core::LogLevel::Warning},
    };
    for (const auto& c : cases) {
        core::CapturingSink sink;
        auto part = gen._handle_body("R", c.amends_reg_id, meta(c.extra), "t");
        EXPECT_TRUE(part.article_version_id.is_null());
        EXPECT_TRUE(part.nodes.empty() && part.edges.empty());
        ASSERT_EQ(sink.records().size(), 1u) << c.message;
        EXPECT_EQ(sink.records()[0].message, c.message);
        EXPECT_EQ(sink.records()[0].level, c.level);
    }
    // Metadata without the keys meta supplies, here only an article, raises KeyError rather than
    // being logged and skipped.
    EXPECT_THROW(gen._handle_body("R", Value(), Value{{"article", "5"}}, "t"), qavo::support::KeyError);
}

// Citations from article 7, whose known clauses are 1 and 2, become edges only for a listed clause
// of this version or for an article; other articles' clauses, unknown clauses, empty citations and
// self-citations give none, and the source is the citing clause when given, else the version.
TEST(GraphBuilders, CitationsResolveOnlyToNodesKnownToExist) {
    struct Case {
        Value article, clause, source_clause;
        std::string source, target, target_type;  // empty target: no edge
    };
    const std::vector<Case> cases = {
        {Value(), "2", "1", "clause:R:7:V:1", "clause:R:7:V:2", "Clause"},
        {"7", "2", Value(), "article_version:R:7:V", "clause:R:7:V:2", "Clause"},
        {Value(), "3", "1", "", "", ""},
        {"5", "2", "1", "", "", ""},
        {"5", Value(), "2", "clause:R:7:V:2", "article:R:5", "Article"},
        {"7", Value(), Value(), "article_version:R:7:V", "article:R:7", "Article"},
        {Value(), Value(), "1", "", "", ""},
        {" 5a", Value(), Value(), "article_version:R:7:V", "article:R:5A", "Article"},
        {Value(), "2", "2", "", "", ""},  // a clause citing itself: clauses run together, no edge
    };
    for (const auto& c : cases) {
        Value citation{{"type", "intra"}, {"raw", "x"}, {"article", c.article}, {"clause", c.clause}, {"source_clause", c.source_clause}};
        Value edges = gen._build_citation_edges(Value::array({citation}), "R", "7", "V", "article_version:R:7:V", {"1", "2"});
        if (c.target.empty()) {
            EXPECT_TRUE(edges.empty()) << citation.dump();
            continue;
        }
        ASSERT_EQ(edges.size(), 1u) << citation.dump();
        EXPECT_EQ(edges[0]["source"], c.source);
        EXPECT_EQ(edges[0]["target"], c.target);
        EXPECT_EQ(edges[0]["target_type"], c.target_type);
        EXPECT_EQ(edges[0]["properties"]["citation_type"], "intra");
    }
    // Three citations, two of them identical, give two edges.
    Value repeated = Value::parse(R"([{"raw": "Pasal 5", "article": "5", "source_clause": "1"},
                                      {"raw": "Pasal 5", "article": "5", "source_clause": "1"},
                                      {"raw": "Pasal 5", "article": "5", "source_clause": "2"}])");
    EXPECT_EQ(gen._build_citation_edges(repeated, "R", "7", "V", "av", {"1"}).size(), 2u);
}

// An explanation links from the version it explains, using article or, when that is empty,
// target_article; 5a with amends A goes under A while article II stays under R, and with no
// article at all the regulation itself is the source.
TEST(GraphBuilders, ExplanationsNameTheElucidatedVersionWithOneNormaliser) {
    struct Case {
        Value article, target_article, amends_reg_id;
        std::string source;
    };
    const std::vector<Case> cases = {
        {"II", Value(), "A", "article_version:R:II:V"},
        {" 5a ", Value(), "A", "article_version:A:5A:V"},
        {"5", Value(), Value(), "article_version:R:5:V"},
        {"", "7", Value(), "article_version:R:7:V"},
        {Value(), Value(), "A", "R"},
    };
    for (const auto& c : cases) {
        auto part = gen._handle_explanation("R", c.amends_reg_id, meta({{"article", c.article}, {"target_article", c.target_article}}),
                                            "Cukup jelas.");
        EXPECT_EQ(part.edges[0]["source"], c.source);
        EXPECT_EQ(part.edges[0]["source_type"], c.source == "R" ? "Regulation" : "ArticleVersion");
        EXPECT_EQ(part.article_version_id, c.source == "R" ? Value() : Value(c.source));
        // The id is EXPL_ plus the first 16 hex characters of the SHA-256 of source, newline and
        // text, so equal text under different sources gets different ids.
        EXPECT_EQ(part.nodes[0]["id"], "EXPL_" + qavo::support::ids::sha256_hex(c.source + "\nCukup jelas.").substr(0, 16));
    }
    // The elucidated id equals the one the article's own chunk builds.
    auto article = gen._handle_body("R", "A", meta({{"operation", "update"}, {"target_article", "5a"}}), "t");
    auto explanation = gen._handle_explanation("R", "A", meta({{"article", "5A"}}), "t");
    EXPECT_EQ(article.article_version_id, explanation.article_version_id);
}

// A null version_tag is replaced by the producing regulation's id: A for A's own article, B for
// B's amendment of it, while the article id stays under A.
TEST(GraphBuilders, NullVersionTagsFallBackToTheProducingRegulation) {
    Value m = meta({{"version_tag", nullptr}, {"article", "5"}, {"clauses", Value::parse(R"([{"clause": "1", "text": "t"}])")}});
    auto own = gen._handle_body("A", Value(), m, "t");
    EXPECT_EQ(own.article_version_id, "article_version:A:5:A");
    EXPECT_EQ(own.nodes[2]["id"], "clause:A:5:A:1");
    m["operation"] = "update";
    m["target_article"] = "5";
    auto amended = gen._handle_body("B", "A", m, "t");
    EXPECT_EQ(amended.article_version_id, "article_version:A:5:B");
    EXPECT_EQ(amended.nodes[0]["id"], own.nodes[0]["id"]);  // one Article identity, two versions
    EXPECT_EQ(gen._handle_explanation("B", "A", meta({{"version_tag", nullptr}, {"article", "5"}}), "t").article_version_id,
              "article_version:A:5:B");
}

// Concept nodes take their name as id, skip empty names, keep repeats for later dedup and get one
// edge each; obligations without source_text are dropped, and a null version id gives no
// obligation edges.
TEST(GraphBuilders, ConceptsObligationsStubsAndFilters) {
    Value m = meta({{"extractions", Value::parse(R"({"concepts": [{"name": "Bank"}, {"name": ""}, {"name": "Bank"}],
        "obligations": [{"modality": "OBLIGATION", "object": "laporan", "source_text": "S"}, {"source_text": ""}]})")}});
    auto [cn, ce] = gen._process_concepts(m, "av");
    EXPECT_EQ(ids_of(cn), (std::vector<std::string>{"Bank", "Bank"}));
    EXPECT_EQ(cn[0]["properties"], Value::parse(R"({"id": "Bank", "name": "Bank", "type": "", "description": ""})"));
    EXPECT_EQ(ce.size(), 2u);
    auto [on, oe] = gen._process_obligations(m, Value());
    ASSERT_EQ(on.size(), 1u);
    EXPECT_EQ(on[0]["id"], "OBL_" + qavo::support::ids::sha256_hex("S").substr(0, 16));
    EXPECT_EQ(on[0]["properties"]["object"], "laporan");
    EXPECT_TRUE(oe.empty());

    // Stubs are made for Regulation targets other than R, once each in order of first appearance;
    // the CITES edge has no target_type and gets none.
    Value edges = Value::parse(R"([{"type": "IMPLEMENTS", "target": "R", "target_type": "Regulation"},
        {"type": "AMENDS", "target": "A", "target_type": "Regulation"}, {"type": "REVOKES", "target": "B", "target_type": "Regulation"},
        {"type": "IMPLEMENTS", "target": "A", "target_type": "Regulation"}, {"type": "CITES", "target": "C"}])");
    EXPECT_EQ(ids_of(r::IDRegulationGraphDataGenerator::_build_regulation_stub_nodes("R", edges)),
              (std::vector<std::string>{"A", "B"}));

    // The seen set persists between calls, so Y, already emitted, is dropped from the second
    // batch.
    r::SeenNodes seen_nodes;
    Value xyx = Value::parse(R"([{"id": "X"}, {"id": "Y"}, {"id": "X"}])");
    EXPECT_EQ(ids_of(r::IDRegulationGraphDataGenerator::_dedup_nodes(xyx, seen_nodes)), (std::vector<std::string>{"X", "Y"}));
    EXPECT_EQ(ids_of(r::IDRegulationGraphDataGenerator::_dedup_nodes(Value::parse(R"([{"id": "Y"}, {"id": "Z"}])"), seen_nodes)),
              (std::vector<std::string>{"Z"}));
    // Edges are duplicates when source, type and target match; properties are ignored and the
    // first copy is kept.
    r::SeenEdges seen_edges;
    Value twins = Value::parse(R"([{"source": "a", "type": "CITES", "target": "b", "properties": {"raw": "1"}},
                                   {"source": "a", "type": "CITES", "target": "b", "properties": {"raw": "2"}}])");
    Value kept = r::IDRegulationGraphDataGenerator::_dedup_edges(twins, seen_edges);
    ASSERT_EQ(kept.size(), 1u);
    EXPECT_EQ(kept[0]["properties"]["raw"], "1");
    // This metadata lacks keys the regulation node reads, so it throws KeyError; with full
    // metadata about defaults to empty.
    EXPECT_THROW(r::IDRegulationGraphDataGenerator::_build_regulation_node("R", Value{{"legislation_type", "UU"}}),
                 qavo::support::KeyError);
    EXPECT_EQ(r::IDRegulationGraphDataGenerator::_build_regulation_node("R", meta())["properties"]["about"], "");
}
