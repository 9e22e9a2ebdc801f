// The structured-element chunker: per-call settings, strategies, tracing pieces to their
// elements, heading context, relation ids and the default enricher.
#include "qavo_vodoziv/chunker/structured_element/structured_element_chunker.hpp"

#include <gtest/gtest.h>

#include <random>

#include "qavo_vodoziv/chunker/table/table_chunker.hpp"
#include "support/core/errors.hpp"
#include "support/ids/ids.hpp"

namespace se = qavo_vodoziv::chunker::structured_element;
namespace model = qavo_vodoziv::model;
using qavo::support::Kwargs;
using qavo::support::Value;

namespace {

// Source is "doc." plus the source type. Keys in `extra` are added to the metadata.
Value el(const std::string& text, const std::string& structure, const std::string& source_type = "docx",
         Value extra = Value::object()) {
    Value metadata = {{"source", "doc." + source_type}, {"source_type", source_type}, {"loaded_datetime", "2026"}};
    for (auto& [k, v] : extra.items()) metadata[k] = v;
    return {{"text", text}, {"structure", structure}, {"metadata", metadata}};
}

/// An enricher that records the texts of the sources it is given for every chunk.
struct Recorder {
    // One entry per enricher call, in call order, holding the texts of that call's source
    // elements.
    std::vector<std::vector<std::string>> sources;
    Kwargs kwargs() {
        Kwargs k;
        // Captures `this`, so the Recorder must outlive every chunk call that uses these Kwargs.
        auto fn = std::make_shared<se::ChunkEnricher>([this](model::Element chunk, std::span<const model::Element> els) {
            std::vector<std::string> texts;
            for (const auto& e : els) texts.push_back(e.text);
            sources.push_back(texts);
            return chunk;
        });
        k.set_handle("enrich_chunk", fn);
        return k;
    }
};

// Uncategorized elements with fixed metadata, for tests that act on chunks directly.
model::ElementList chunks_of(std::vector<std::string> texts) {
    model::ElementList out;
    for (auto& t : texts) out.emplace_back(t, model::UNCATEGORIZED_TEXT, model::ElementMetadata("s", "docx", "d"));
    return out;
}

std::string sha(const std::vector<std::string>& texts) {
    std::string joined;
    // Texts are joined with "\n" between them and none after the last: {"a", "b"} gives "a\nb",
    // and an empty list digests the empty string.
    for (size_t i = 0; i < texts.size(); ++i) joined += (i ? "\n" : "") + texts[i];
    return qavo::support::ids::sha256_hex(joined);
}

template <class F>
std::string error_of(F&& f) {
    try {
        f();
    } catch (const qavo::support::Error& e) {
        return e.message();
    }
    return "<no error>";
}

}  // namespace

TEST(StructuredElementChunkerMarking, MarksTitlesAndHeadingsOnly) {
    model::ElementList elements = model::Element::from_list_dict(Value::array(
        {el("T", "title"), el("H", "heading"), el("A", "heading 1"), el("F", "heading 6"), el("p", "paragraph"),
         el("|x|", "table"), el("C", "Heading 1")}));
    // Titles and plain headings get "# ", and "heading N" gets N+1 marks ("heading 6" gives
    // seven). Other structures, and "Heading 1" with a capital H, stay unmarked.
    se::MarkedText marked = se::StructuredElementChunker::_combine_elements_text_with_marking(elements);
    EXPECT_EQ(marked.text, "# T\n# H\n## A\n####### F\np\n\n|x|\n\nC\n\n");
    // One offset per element plus the total length: 7 elements give 8 values, ending at 34, the
    // size of the marked text.
    EXPECT_EQ(marked.offsets, (std::vector<size_t>{0, 4, 8, 13, 23, 26, 31, 34}));
    EXPECT_EQ(se::StructuredElementChunker::_combine_elements_text_with_marking({}).text, "");
}

TEST(StructuredElementChunker, TracesRepeatedTextToWherePiecesReallyStand) {
    // The pieces of this run repeat "ab"; each must map to the elements it was cut from.
    Value input = Value::array({el("ab\n\n\nab", "title"), el("ab\nab", "paragraph")});
    Recorder recorder;
    Kwargs kwargs = recorder.kwargs();
    // Size 10 with overlap 6 makes consecutive pieces share text, so the same "ab" appears in
    // several pieces.
    kwargs.set("text_chunk_size", 10);
    kwargs.set("text_chunk_overlap", 6);
    se::StructuredElementChunker chunker;
    Value out = chunker.chunk(input, kwargs);
    // Marked text "# ab\n\n\nab\nab\nab\n\n": pieces "# ab", "ab\nab\nab" and "ab\nab".
    ASSERT_EQ(out.size(), 3u);
    // The second piece is traced to both elements, which requires finding "ab\nab\nab" at its real
    // place across the boundary rather than at its first match.
    EXPECT_EQ(recorder.sources, (std::vector<std::vector<std::string>>{
                                    {"ab\n\n\nab"}, {"ab\n\n\nab", "ab\nab"}, {"ab\n\n\nab", "ab\nab"}}));
}

TEST(StructuredElementChunker, HostSplitterPiecesAreFoundOrReported) {
    // Returns preset pieces whatever the text, so the trace has to locate pieces it did not cut
    // itself.
    struct Fixed : se::TextSplitter {
        std::vector<std::string> pieces;
        std::vector<std::string> split_text(const std::string&) const override { return pieces; }
    };
    auto splitter = std::make_shared<Fixed>();
    // "two\n\nthree" spans two elements, and "three" repeats alone afterwards.
    splitter->pieces = {"one", "two\n\nthree", "three"};
    Recorder recorder;
    se::StructuredElementChunker chunker(splitter);
    Value out = chunker.chunk(Value::array({el("one", "paragraph"), el("two", "paragraph"), el("three", "paragraph")}),
                              recorder.kwargs());
    EXPECT_EQ(out.size(), 3u);
    EXPECT_EQ(recorder.sources,
              (std::vector<std::vector<std::string>>{{"one"}, {"two", "three"}, {"three"}}));
    // Relation ids read 0 for the settings a host splitter does not have.
    EXPECT_NE(out[0]["metadata"]["chunk_id"].get<std::string>().find("-StructuredElementChunker-0-0-4000-0-markdown-"),
              std::string::npos);

    splitter->pieces = {"it's\nmissing"};
    // A piece absent from the elements fails, quoting the piece with its newline escaped.
    EXPECT_EQ(error_of([&] { chunker.chunk(Value::array({el("one", "paragraph")})); }),
              "Chunk \"it's\\nmissing\" not found in the provided elements.");
}

TEST(StructuredElementChunker, RecursiveStrategyKeepsDocumentOrderAroundNonTextElements) {
    // A header row plus 30 rows, so with table size 120 the table splits into several pieces.
    Value grid = Value::array({Value::array({"h1", "h2"})});
    for (int r = 0; r < 30; ++r) grid.push_back(Value::array({"cell" + std::to_string(r), "v"}));
    Value input = Value::array({el("Intro", "paragraph"), el("img", "image"), el("After", "paragraph"),
                                el("|t|", "table", "docx", {{"raw_table", grid}}), el("|u|", "table")});
    Recorder recorder;
    Kwargs kwargs = recorder.kwargs();
    // An empty exclusion list keeps the image, which is otherwise left out.
    kwargs.set("excluded_structures", Value::array());
    kwargs.set("table_chunk_size", 120);
    se::StructuredElementChunker chunker;
    Value out = chunker.chunk(input, kwargs);

    // Intro, image, After, the whole table, at least two table pieces, and the second table: 7 at
    // least.
    ASSERT_GE(out.size(), 7u);
    EXPECT_EQ(out[0]["text"], "Intro");
    EXPECT_EQ(out[1]["text"], "img");
    EXPECT_EQ(out[1]["structure"], "image");
    EXPECT_EQ(out[1]["metadata"]["source"], "doc.docx");
    EXPECT_EQ(out[2]["text"], "After");
    EXPECT_EQ(out[3]["structure"], "table");
    EXPECT_EQ(out[3]["metadata"]["raw_table"], grid);
    const Value table_id = out[3]["metadata"]["table_id"];
    ASSERT_TRUE(table_id.is_string());
    // Index of the last table piece, just before the second table.
    size_t last_piece = out.size() - 2;
    for (size_t i = 4; i <= last_piece; ++i) {
        EXPECT_EQ(out[i]["structure"], "uncategorized");
        EXPECT_FALSE(out[i]["metadata"].contains("raw_table"));
        EXPECT_EQ(out[i]["metadata"]["table_id"], table_id);
        EXPECT_NE(out[i]["metadata"]["chunk_id"].get<std::string>().find("-StructuredElementChunker-"), std::string::npos);
    }
    // The second table has no grid: one piece, raw_table null.
    EXPECT_EQ(out.back()["structure"], "table");
    EXPECT_TRUE(out.back()["metadata"]["raw_table"].is_null());
    // Text runs and every table piece were enriched; the image was not.
    size_t table_calls = 0;
    for (const auto& s : recorder.sources)
        if (s == std::vector<std::string>{"|t|"}) ++table_calls;
    // The whole-table chunk and each of its pieces are enriched with source "|t|": indices 3
    // through last_piece give last_piece - 2 calls.
    EXPECT_EQ(table_calls, last_piece - 2);
    // Two text runs, the first table's calls, and one call for the second table. The image adds
    // none.
    EXPECT_EQ(recorder.sources.size(), 2 + table_calls + 1);
}

TEST(StructuredElementChunker, HeadingContextCases) {
    struct Case {
        std::vector<std::string> texts;
        bool flag;
        std::vector<std::string> expected_texts;
        std::vector<std::pair<std::string, std::string>> last_context;
    };
    // Traced for the first case: the first chunk has no context before it, so it only loses its
    // marks. The second sees T, A, B. "## C" replaces A and drops B, giving prefix "T", a blank
    // line, then "C\nbody".
    std::vector<Case> cases = {
        // A repeated level replaces its text and drops what follows it.
        {{"# T\n## A\n### B", "## C\nbody"}, true, {"T\nA\nB", "T\n\nC\nbody"}, {{"title", "T"}, {"heading 1", "C"}}},
        // A new level is appended after all existing entries.
        {{"# T\n### B", "## C\nx"}, true, {"T\nB", "T\nB\n\nC\nx"}, {{"title", "T"}, {"heading 2", "B"}, {"heading 1", "C"}}},
        // A title after headings without a title is appended.
        {{"## A", "# T\nx"}, true, {"A", "A\n\nT\nx"}, {{"heading 1", "A"}, {"title", "T"}}},
        // Lines that are not mark lines stay as they are.
        {{"#  two\n######## eight\n#nospace\n# \nplain"}, true, {"#  two\n######## eight\n#nospace\n# \nplain"}, {}},
        // A sentence mark at the start of a chunk goes back to the previous chunk.
        {{"# T\nfirst", ". next", ". "}, true, {"T\nfirst.", "T\n\nnext.", "T\n\n"}, {{"title", "T"}}},
        // Without the flag: marks removed, no prefix, punctuation still handed back.
        {{"# T\nfirst", "! next"}, false, {"T\nfirst!", "next"}, {{"title", "T"}}},
    };
    for (const Case& c : cases) {
        model::ElementList chunks = chunks_of(c.texts);
        // Rewrites the chunks in place. The flag decides whether the heading context prefix is
        // added.
        se::StructuredElementChunker()._add_hierarchical_element_metadata(chunks, c.flag);
        std::vector<std::string> texts;
        for (const auto& ch : chunks) texts.push_back(ch.text);
        EXPECT_EQ(texts, c.expected_texts) << c.texts[0];
        Value expected_meta = Value::object();
        for (const auto& [k, v] : c.last_context) expected_meta[k] = v;
        // Only the last chunk's extras are compared: the heading context left after all chunks.
        EXPECT_EQ(chunks.back().metadata->extra(), expected_meta) << c.texts[0];
    }
}

TEST(StructuredElementChunker, RelationIdsEncodeSettingsAndAStableFileId) {
    Value input = Value::array({el("Head", "header"), el("Title", "title"), el("Body text", "paragraph"),
                                el("picture", "image")});
    // The digest covers every input text, including the header and image that are excluded by
    // default.
    std::string digest = sha({"Head", "Title", "Body text", "picture"});
    se::StructuredElementChunker chunker;
    Value out = chunker.chunk(input);
    // Header and image are dropped by default, and title and body fit one chunk.
    ASSERT_EQ(out.size(), 1u);
    const Value& m = out[0]["metadata"];
    // File id, class name, text size 1800 and overlap 360, table size 4000 and overlap 0, format,
    // flag, then the 1-based order.
    std::string base = digest + "-StructuredElementChunker-1800-360-4000-0-markdown-True";
    EXPECT_EQ(m["file_id"], digest);
    EXPECT_EQ(m["chunk_id"], base + "-1");
    EXPECT_TRUE(m["previous_chunk"].is_null() && m["next_chunk"].is_null());
    EXPECT_TRUE(m["parent_chunk"].is_null() && m["children_chunk"].is_null());
    EXPECT_EQ(m["order"].get<double>(), 1.0);
    // The order is stored as a float, not an integer.
    EXPECT_TRUE(m["order"].is_number_float());
    EXPECT_EQ(out[0]["text"], "Title\nBody text");
    EXPECT_EQ(m["title"], "Title");

    // With the image kept it is a chunk of its own that receives the title prefix; the file id
    // is still taken from the input texts, whatever the flag.
    Kwargs keep_all;
    keep_all.set("excluded_structures", Value::array());
    Value all = chunker.chunk(input, keep_all);
    ASSERT_EQ(all.size(), 2u);
    EXPECT_EQ(all[0]["text"], "Head\n\nTitle\nBody text");
    // The image chunk gets the title context as a prefix, separated by a blank line.
    EXPECT_EQ(all[1]["text"], "Title\n\npicture");
    EXPECT_EQ(all[1]["metadata"]["file_id"], digest);
    EXPECT_EQ(all[0]["metadata"]["next_chunk"], digest + "-StructuredElementChunker-1800-360-4000-0-markdown-True-2");
    EXPECT_EQ(all[1]["metadata"]["previous_chunk"], digest + "-StructuredElementChunker-1800-360-4000-0-markdown-True-1");
    keep_all.set("is_parent_structure_info_included", false);
    Value flat = chunker.chunk(input, keep_all);
    // With the flag false there is no prefix, and the id's flag part reads False.
    EXPECT_EQ(flat[1]["text"], "picture");
    EXPECT_EQ(flat[1]["metadata"]["file_id"], digest);
    EXPECT_EQ(flat[1]["metadata"]["chunk_id"], digest + "-StructuredElementChunker-1800-360-4000-0-markdown-False-2");

    Kwargs given;
    given.set("file_id", "");
    given.set("table_format", "csv");
    // An empty file id given by the caller is used as is, so the id begins with a hyphen. The
    // format part follows the csv setting.
    EXPECT_EQ(chunker.chunk(input, given)[0]["metadata"]["chunk_id"],
              "-StructuredElementChunker-1800-360-4000-0-csv-True-1");
}

TEST(StructuredElementChunker, DefaultFileIdDigestsTheJoinedTextsWhateverTheirSizes) {
    // Texts around and beyond the digest's 64 KiB block, and empty ones.
    const size_t block = size_t{64} << 10;
    for (const std::vector<size_t>& sizes : std::vector<std::vector<size_t>>{
             {}, {0}, {0, 0}, {block}, {block - 1, 1}, {block, 0, block + 1}, {10, 3 * block + 7, 20}, {block - 1, block - 1}}) {
        std::vector<std::string> texts;
        // Each text uses its own letter, so moving bytes across texts changes the digest, and
        // sizes at the block edges test the boundaries.
        for (size_t i = 0; i < sizes.size(); ++i) texts.push_back(std::string(sizes[i], static_cast<char>('a' + i)));
        EXPECT_EQ(se::StructuredElementChunker::_default_file_id(chunks_of(texts)), sha(texts)) << sizes.size();
    }
}

TEST(StructuredElementChunker, PerCallSettingsAndTheirErrors) {
    se::StructuredElementChunker chunker;
    auto instance_splitter = chunker.text_splitter();
    Value input = Value::array({el("word ", "paragraph"), el("more words here", "paragraph")});

    Kwargs small;
    small.set("text_chunk_size", 50);
    EXPECT_EQ(error_of([&] { chunker.chunk(input, small); }),
              "Got a larger chunk overlap (360) than chunk size (50), should be smaller.");
    small.set("text_chunk_overlap", 0);
    // With overlap 0 the call succeeds, and the id shows the per-call settings.
    Value out = chunker.chunk(input, small);
    EXPECT_NE(out[0]["metadata"]["chunk_id"].get<std::string>().find("-50-0-4000-0-markdown-True-1"), std::string::npos);
    EXPECT_EQ(chunker.text_splitter(), instance_splitter);
    // Per-call settings leave the instance's splitter and its size 1800 untouched.
    EXPECT_EQ(*chunker.text_splitter()->chunk_size(), 1800);

    Kwargs bad_format;
    bad_format.set("table_format", "xml");
    // The format is rejected even though the only element, a header, is excluded.
    EXPECT_EQ(error_of([&] { chunker.chunk(Value::array({el("h", "header")}), bad_format); }),
              "Unsupported table format: xml");

    Kwargs null_enricher;
    null_enricher.set("enrich_chunk", nullptr);
    EXPECT_EQ(error_of([&] { chunker.chunk(input, null_enricher); }), "enrich_chunk must be a callable function.");
    // Nothing survives the exclusions: no validation, empty answer.
    EXPECT_EQ(chunker.chunk(Value::array({el("h", "header"), el("f", "footer"), el("p", "page")}), null_enricher),
              Value::array());
    EXPECT_EQ(chunker.chunk(Value::array()), Value::array());

    // The base metadata comes from the first kept element.
    Value mixed = Value::array({el("h", "header", "pptx"), el("p", "paragraph", "pdf")});
    // The header is excluded, so the pdf paragraph supplies the base metadata.
    EXPECT_EQ(chunker.chunk(mixed)[0]["metadata"]["source_type"], "pdf");

    // A table chunker without table settings leaves zeros and an empty format in the ids.
    struct Plain : qavo_vodoziv::chunker::BaseChunker {
        Value chunk(Value elements, const Kwargs&) override { return elements; }
        std::string class_name() const override { return "Plain"; }
    };
    se::StructuredElementChunker plain(nullptr, std::make_shared<Plain>());
    Value with_table = plain.chunk(Value::array({el("t", "table")}));
    // Missing table settings appear as 0-0 and an empty format, giving two adjacent hyphens. No
    // table_id is set.
    EXPECT_NE(with_table[0]["metadata"]["chunk_id"].get<std::string>().find("-1800-360-0-0--True-1"), std::string::npos);
    EXPECT_TRUE(with_table[0]["metadata"]["table_id"].is_null());
    Kwargs table_size;
    table_size.set("table_chunk_size", 10);
    EXPECT_EQ(error_of([&] { plain.chunk(Value::array({el("t", "table")}), table_size); }),
              "'Plain' object has no attribute 'chunk_overlap'");
}

TEST(StructuredElementChunkerSmartBypass, ChoosesByDocumentSize) {
    // The heading counts 1 character and the table 3. The rest is paragraphs of up to 100 'x':
    // 4999 with a table gives 49 of 100 and one of 96.
    auto make = [](size_t chars, bool heading, bool table) {
        Value input = Value::array();
        if (heading) input.push_back(el("H", "heading 1"));
        if (table) input.push_back(el("|t|", "table", "docx", {{"raw_table", Value::parse(R"([["a"],["b"]])")}}));
        size_t used = (heading ? 1 : 0) + (table ? 3 : 0);
        // Assumes chars is at least the characters already used.
        for (size_t left = chars - used; left > 0;) {
            size_t n = std::min<size_t>(left, 100);
            input.push_back(el(std::string(n, 'x'), "paragraph"));
            left -= n;
        }
        return input;
    };
    // The fourth argument turns on smart bypass.
    se::StructuredElementChunker bypass(nullptr, nullptr, true, true);

    // Small: one text chunk holding the table text, then the table element itself.
    Value small = bypass.chunk(make(4999, false, true));
    ASSERT_EQ(small.size(), 2u);
    EXPECT_NE(small[0]["text"].get<std::string>().find("|t|\n\n"), std::string::npos);
    // Longer than the input because of the table text and separators.
    EXPECT_GT(small[0]["text"].get<std::string>().size(), 4999u);
    EXPECT_EQ(small[1]["structure"], "table");
    EXPECT_EQ(small[1]["text"], "|t|");
    EXPECT_FALSE(small[1]["metadata"].contains("table_id"));
    EXPECT_TRUE(small[1]["metadata"].contains("raw_table"));

    // Exactly the small threshold without headings: the recursive strategy (pieces of <= 1800).
    Value exact = bypass.chunk(make(5000, false, false));
    EXPECT_GT(exact.size(), 2u);
    // With a heading under the medium threshold: heading sections; a long section is split.
    Value sections = bypass.chunk(make(6000, true, false));
    EXPECT_GT(sections.size(), 3u);
    EXPECT_EQ(sections[1]["metadata"]["heading 1"], "H");
}

TEST(StructuredElementChunkerSmartBypass, SplitsSectionsAtHeadingsAfterBody) {
    struct Case {
        std::vector<std::string> structures;
        std::vector<size_t> sizes;
    };
    // A section starts at a title or heading that follows body. Consecutive headings stay
    // together, a table counts as body, and empty input gives one empty section.
    for (const Case& c : std::vector<Case>{{{"title", "heading 1", "paragraph", "heading 1", "paragraph"}, {3, 2}},
                                           {{"paragraph", "title", "paragraph"}, {1, 2}},
                                           {{"heading 1", "heading 2", "heading 3"}, {3}},
                                           {{"heading 1", "paragraph", "heading 2"}, {2, 1}},
                                           {{"heading 1", "table", "heading 2", "paragraph"}, {2, 2}},
                                           {{}, {0}}}) {
        Value input = Value::array();
        for (const auto& s : c.structures) input.push_back(el("x", s));
        model::ElementList elements = model::Element::from_list_dict(input);
        std::vector<size_t> sizes;
        for (auto section : se::StructuredElementChunker::_split_by_heading(elements)) sizes.push_back(section.size());
        EXPECT_EQ(sizes, c.sizes);
    }
}

TEST(ChunkEnricher, MediaPositionsAndTranscripts) {
    Value media_a = {{"type", "image"}, {"content", "AAA"}};
    // The same map with its keys in another order, so it counts as a duplicate of media_b.
    Value media_b = {{"content", "BBB"}, {"type", "image"}};
    Value media_b_reordered = {{"type", "image"}, {"content", "BBB"}};
    model::ElementList pdf = model::Element::from_list_dict(Value::array(
        {el("a", "paragraph", "pdf", {{"media", Value::array({media_a, media_b})}, {"coordinates", {1, 2, 3, 4}}, {"page_number", 1}}),
         el("b", "paragraph", "pdf", {{"media", Value::array({media_b_reordered})}, {"coordinates", {5, 6, 7, 8}}}),
         el("c", "paragraph", "pdf", {{"coordinates", {1, 2, 3, 4}}, {"page_number", 1}})}));
    model::Element chunk("abc", "uncategorized", model::ElementMetadata("s", "pdf", "d"));
    model::Element enriched = se::enrich_chunk(chunk, pdf);
    // Media are merged in source order with duplicates dropped.
    EXPECT_EQ(enriched.metadata->get("media"), Value::array({media_a, media_b}));
    // b has coordinates but no page number and gives no position. a's and c's equal positions are
    // both kept.
    EXPECT_EQ(enriched.metadata->get("position"),
              Value::parse(R"([{"coordinates":[1,2,3,4],"page_number":1},{"coordinates":[1,2,3,4],"page_number":1}])"));

    // Equal as Python compares them: 1, 1.0 and True are one value.
    model::ElementList numbers = model::Element::from_list_dict(Value::array(
        {el("a", "paragraph", "docx", {{"media", Value::parse(R"([{"n": 1}, {"n": 1.5}])")}}),
         el("b", "paragraph", "docx", {{"media", Value::parse(R"([{"n": 1.0}, {"n": true}, {"n": "1"}])")}})}));
    model::Element counted("ab", "uncategorized", model::ElementMetadata("s", "docx", "d"));
    EXPECT_EQ(se::enrich_chunk(counted, numbers).metadata->get("media"),
              Value::parse(R"([{"n": 1}, {"n": 1.5}, {"n": "1"}])"));

    model::Element plain("abc", "uncategorized", model::ElementMetadata("s", "docx", "d"));
    EXPECT_FALSE(se::enrich_chunk(plain, model::ElementList(pdf.begin() + 2, pdf.end())).metadata->has("media"));
    // The chunk passed in gets no position either.
    EXPECT_FALSE(plain.metadata->has("position"));

    model::ElementList audio = model::Element::from_list_dict(Value::array(
        {el("one", "paragraph", "audio", {{"start_time", 0.0}, {"end_time", 1.5}, {"lang_id", "en"}}),
         el("two", "paragraph", "audio", {{"start_time", 1.5}, {"end_time", 3.0}})}));
    model::Element spoken("one\n\ntwo\n\n\nend", "uncategorized", model::ElementMetadata("s", "video", "d"));
    model::Element out = se::enrich_chunk(spoken, audio);
    // Each run of newlines loses one: "\n\n" becomes "\n" and "\n\n\n" becomes "\n\n".
    EXPECT_EQ(out.text, "one\ntwo\n\nend");
    EXPECT_EQ(out.metadata->get("transcripts"),
              Value::parse(R"([{"text":"one","start_time":0.0,"end_time":1.5,"lang_id":"en"},
                               {"text":"two","start_time":1.5,"end_time":3.0,"lang_id":null}])"));
    model::ElementList untimed = model::Element::from_list_dict(Value::array({el("x", "paragraph", "audio")}));
    // An audio source without timing fails.
    EXPECT_EQ(error_of([&] { se::enrich_chunk(spoken, untimed); }),
              "'ElementMetadata' object has no attribute 'start_time'");
}

TEST(StructuredElementChunker, EveryPieceLiesInTheElementsItIsTracedTo) {
    // Highly repetitive random runs: each piece must occur in the marked text of the sources
    // the enricher receives, and the sources move forward through the run.
    std::mt19937 rng(11);
    const std::vector<std::string> structures = {"paragraph", "title", "heading 1", "heading 3", "uncategorized"};
    const std::vector<std::string> words = {"ab", "ab", "x", "ab\n", "\n\n", "# ab", ". ", "ab ab"};
    for (int round = 0; round < 300; ++round) {
        Value input = Value::array();
        size_t n = 1 + rng() % 12;
        for (size_t i = 0; i < n; ++i) {
            std::string text;
            for (size_t w = 1 + rng() % 6; w > 0; --w) text += words[rng() % words.size()];
            // "i" stores each element's index so the enricher can name its sources.
            input.push_back(el(text, structures[rng() % structures.size()], "docx", {{"i", i}}));
        }
        long long size = 4 + static_cast<long long>(rng() % 30);
        // The overlap is always below the size, so the overlap error never fires.
        long long overlap = static_cast<long long>(rng() % static_cast<unsigned>(size));
        std::vector<std::pair<std::string, std::vector<long long>>> calls;
        Kwargs kwargs;
        kwargs.set("text_chunk_size", size);
        kwargs.set("text_chunk_overlap", overlap);
        kwargs.set_handle("enrich_chunk", std::make_shared<se::ChunkEnricher>(
                                              [&](model::Element chunk, std::span<const model::Element> els) {
                                                  std::vector<long long> sources;
                                                  for (const auto& e : els)
                                                      sources.push_back(e.metadata->get("i").get<long long>());
                                                  calls.emplace_back(chunk.text, sources);
                                                  return chunk;
                                              }));
        se::StructuredElementChunker().chunk(input, kwargs);
        model::ElementList elements = model::Element::from_list_dict(input);
        long long previous_first = 0;
        for (const auto& [piece, sources] : calls) {
            ASSERT_FALSE(sources.empty());
            long long first = sources.front();
            // The sources must be consecutive indices.
            for (size_t k = 0; k < sources.size(); ++k) ASSERT_EQ(sources[k], first + static_cast<long long>(k));
            // A piece's first source never goes back before the previous piece's.
            EXPECT_GE(first, previous_first) << "round " << round;
            // The same elements, reparsed from the input, restricted to the traced range.
            std::span<const model::Element> range(elements.data() + first, sources.size());
            std::string marked = se::StructuredElementChunker::_combine_elements_text_with_marking(range).text;
            EXPECT_NE(marked.find(piece), std::string::npos) << "round " << round << " piece " << piece;
            previous_first = first;
        }
    }
}
