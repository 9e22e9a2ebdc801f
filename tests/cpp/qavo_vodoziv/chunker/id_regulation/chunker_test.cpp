// Clause extraction, the citation extractor, the grouper utilities and the regulation chunker.
#include <gtest/gtest.h>

#include "qavo_vodoziv/chunker/id_regulation/citation_extractor.hpp"
#include "qavo_vodoziv/chunker/id_regulation/grouper/utils.hpp"
#include "qavo_vodoziv/chunker/id_regulation/id_regulation_chunker.hpp"
#include "support/ids/ids.hpp"

namespace ch = qavo_vodoziv::chunker::id_regulation;
namespace grp = ch::grouper;
using qavo::support::Value;

namespace {

// Pins the file id that chunk ids begin with, so expected ids can be written out; without it the
// chunker derives the id from the input texts.
qavo::support::Kwargs file_id(const std::string& id) {
    qavo::support::Kwargs k;
    k.set("file_id", id);
    return k;
}

// Keeps only the number and text of each extracted clause, so cases compare as plain pairs.
struct Clause {
    std::string number, text;
};

std::vector<Clause> clauses_of(const std::string& t) {
    std::vector<Clause> out;
    for (const auto& c : grp::extract_clauses(t)) out.push_back({c.clause_number, c.text});
    return out;
}

// A marker opens a clause only at a line start, where a lowercase letter suffix such as "2a" is
// accepted and an uppercase one is not. A marker alone on its line takes the next line as its
// text, or is dropped if the next line is another marker. A clause ending in a dot run, a spaced
// period or a stub marker, then repeated under the same number, is a page-break stub. If the
// repeat restates the stub's prefix it replaces the stub; otherwise the two are joined with one
// space. A repeat without a stub ending, or a stub followed by a different number, stays separate,
// with any page furniture in between kept.
TEST(ExtractClauses, SplitsAtLineStartMarkersAndMergesPageBreakStubs) {
    struct Case {
        std::string text;
        std::vector<std::pair<std::string, std::string>> want;
    };
    std::vector<Case> cases = {
        {"Pasal 3\n(1) Satu.\n(2) Dua.", {{"1", "Satu."}, {"2", "Dua."}}},
        {"tanpa penanda", {}},
        {" (1) bukan penanda di awal baris", {}},
        {"(1)\n(2) Dua.", {{"2", "Dua."}}},
        {"(2a) Sisipan.\n(3B) bukan penanda", {{"2a", "Sisipan.\n(3B) bukan penanda"}}},
        {"(1)\nBaris berikut.", {{"1", "Baris berikut."}}},
        // A stub, page furniture, then the clause again from its start: the second text alone.
        {"(2) Setiap orang wajib . . .\n- 5 -\n(2) Setiap orang wajib membayar pajak.",
         {{"2", "Setiap orang wajib membayar pajak."}}},
        // A stub continued mid-sentence: prefix, one space, continuation.
        {"(2) Setiap orang wajib ...\n- 5 -\n(2) membayar pajak.", {{"2", "Setiap orang wajib membayar pajak."}}},
        {"(2) \xE2\x80\xA6\n(2) Utuh.", {{"2", "Utuh."}}},
        {"(2) Awal ...\n(2) Awal lanjut.\n(2) Ketiga.", {{"2", "Awal lanjut."}, {"2", "Ketiga."}}},
        {"(3) Kalimat.\n(3) Ganda.", {{"3", "Kalimat."}, {"3", "Ganda."}}},
        {"(1) Awal ...\nhalaman 2\n(2) Lain.", {{"1", "Awal ...\nhalaman 2"}, {"2", "Lain."}}},
        {"(4) Kata\t.\n(4) lanjut", {{"4", "Kata lanjut"}}},
        // Run-on text: a marker inside a line opens a clause where it continues the numbering
        // after a sentence end or the article header; a reference "ayat (1)" never does.
        {"Pasal 3    (1) Ketentuan A. (2) Ketentuan B sebagaimana dimaksud pada ayat (1).",
         {{"1", "Ketentuan A."}, {"2", "Ketentuan B sebagaimana dimaksud pada ayat (1)."}}},
        {"(1) A; (2) B. (2a) C. (3) D.", {{"1", "A;"}, {"2", "B."}, {"2a", "C."}, {"3", "D."}}},
        {"Pasal 4 (1) A berlaku. (3) bukan urutan. ayat (2) rujukan.", {{"1", "A berlaku. (3) bukan urutan. ayat (2) rujukan."}}},
        {"Pasal 5 Setiap orang. (2) tanpa ayat pertama", {}},
    };
    // The count is asserted first so that the index loop cannot read past either list.
    for (const auto& c : cases) {
        auto got = clauses_of(c.text);
        ASSERT_EQ(got.size(), c.want.size()) << c.text;
        for (size_t i = 0; i < got.size(); ++i) {
            EXPECT_EQ(got[i].number, c.want[i].first) << c.text;
            EXPECT_EQ(got[i].text, c.want[i].second) << c.text;
        }
    }
}

// The result is the offset of the blank before the ending, or 0 when the ending starts the string:
// for "abc ..." it is 3. A run needs three dots, or a single period must follow a blank, so "abc."
// and "abc.." give nothing; empty text also gives nothing.
TEST(FindStubEndingStart, RecognisesEllipsisDotRunsAndSpacedPeriod) {
    EXPECT_EQ(grp::_find_stub_ending_start("abc ..."), 3u);
    EXPECT_EQ(grp::_find_stub_ending_start("..."), 0u);
    EXPECT_EQ(grp::_find_stub_ending_start("abc ."), 3u);
    EXPECT_EQ(grp::_find_stub_ending_start("abc."), std::nullopt);
    EXPECT_EQ(grp::_find_stub_ending_start("abc.."), std::nullopt);
    EXPECT_EQ(grp::_find_stub_ending_start(""), std::nullopt);
    EXPECT_EQ(grp::_find_stub_ending_start("ab. ."), 3u);  // only the last blank and period
}

// Flattens each citation to raw text, article, clause and source clause, with "-" for an absent
// field, so a whole result compares as one string.
std::string render(const std::vector<ch::CitationData>& cs) {
    std::string out;
    for (const auto& c : cs)
        out += "(" + c.raw + "|" + c.article.value_or("-") + "|" + c.clause.value_or("-") + "|" +
               c.source_clause.value_or("-") + ")";
    return out;
}

// Puts the text in a single clause, numbered "2" by default, with an empty preamble, so every
// citation's source clause is that number.
std::string citations_in_clause(const std::string& text, const std::string& clause = "2") {
    return render(ch::extract_citations("", {{clause, text}}));
}

// A bare "ayat (N)" after an article-and-clause citation inherits that article, and its raw text
// keeps the "dan", "atau" or comma before it. After a bare "Pasal 7", or with nothing before it,
// it has no article and its raw text drops the connector. Tax names such as "PPh Pasal 21" are not
// citations, but a hyphenated "PPh-Pasal 21" is. Matching ignores case. A repeat with the same raw
// text is reported once, a differently cased one again. A line break inside a citation stays in
// its raw text, and a Roman numeral article gives nothing.
TEST(ExtractCitations, FourFormsInTextOrder) {
    EXPECT_EQ(citations_in_clause("Ketentuan sebagaimana dimaksud dalam Pasal 5 ayat (2) dan ayat (3) berlaku juga "
                                  "untuk Pasal 7."),
              "(Pasal 5 ayat (2)|5|2|2)(dan ayat (3)|5|3|2)(Pasal 7|7|-|2)");
    EXPECT_EQ(citations_in_clause("Pasal 5 ayat (2), ayat (3), dan ayat (4)"),
              "(Pasal 5 ayat (2)|5|2|2)(, ayat (3)|5|3|2)(dan ayat (4)|5|4|2)");
    EXPECT_EQ(citations_in_clause("Pasal 5 ayat (2) dan Pasal 6 ayat (1) atau ayat (3)"),
              "(Pasal 5 ayat (2)|5|2|2)(Pasal 6 ayat (1)|6|1|2)(atau ayat (3)|6|3|2)");
    EXPECT_EQ(citations_in_clause("Pasal 5 ayat (2) sebagaimana diubah dengan Pasal 7 dan ayat (3)"),
              "(Pasal 5 ayat (2)|5|2|2)(Pasal 7|7|-|2)(ayat (3)|-|3|2)");
    EXPECT_EQ(citations_in_clause("Pasal 5 dan ayat (3)"), "(Pasal 5|5|-|2)(ayat (3)|-|3|2)");
    EXPECT_EQ(citations_in_clause("dan ayat (3)"), "(ayat (3)|-|3|2)");
    EXPECT_EQ(citations_in_clause("dikenai PPh Pasal 21 dan Pajak Penghasilan Pasal 4 ayat (2)"), "");
    EXPECT_EQ(citations_in_clause("PPh-Pasal 21"), "(Pasal 21|21|-|2)");
    EXPECT_EQ(citations_in_clause("pasal 3 AYAT (1)"), "(pasal 3 AYAT (1)|3|1|2)");
    EXPECT_EQ(citations_in_clause("Pasal 7 dan Pasal 7"), "(Pasal 7|7|-|2)");
    EXPECT_EQ(citations_in_clause("Pasal 7 dan pasal 7"), "(Pasal 7|7|-|2)(pasal 7|7|-|2)");
    EXPECT_EQ(citations_in_clause("ayat (1) dan Pasal 3"), "(ayat (1)|-|1|2)(Pasal 3|3|-|2)");
    EXPECT_EQ(citations_in_clause("Pasal 5\nayat (2)"), "(Pasal 5\nayat (2)|5|2|2)");
    EXPECT_EQ(citations_in_clause("Pasal I"), "");
}

// Citations before the first clause come first with no source clause, and then each clause's
// citations carry its number. With no clauses, all of the text is preamble. The article's own
// "Pasal 9" heading is reported here; only the chunker drops it.
TEST(ExtractCitations, PreambleFirstThenClauses) {
    std::string t = "Pasal 9\n(1) Menteri menetapkan tarif sebagaimana dimaksud pada ayat (2).\n(2) Tarif ditetapkan.";
    auto clauses = grp::extract_clauses(t);
    EXPECT_EQ(render(ch::extract_citations(t, clauses)), "(Pasal 9|9|-|-)(ayat (2)|-|2|1)");
    EXPECT_EQ(render(ch::extract_citations("lihat Pasal 4", {})), "(Pasal 4|4|-|-)");
    // Clause 1 fused with the header: the preamble still ends where it begins.
    std::string fused = "Pasal 9 (1) Menteri menetapkan tarif sebagaimana dimaksud pada ayat (2). (2) Tarif ditetapkan.";
    EXPECT_EQ(render(ch::extract_citations(fused, grp::extract_clauses(fused))), "(Pasal 9|9|-|-)(ayat (2)|-|2|1)");
}

// join_text strips each text, skips empty, null and missing ones, and joins the rest with a blank
// line. page_of passes over the null page number and gives 3. positions_of keeps only elements
// that have both coordinates and a non-null page number. An all-caps enactment sentence alone
// counts as closing, but after an article heading the same sentence counts as body.
TEST(GrouperUtils, JoinPageAndPositions) {
    Value els = Value::parse(R"([
        {"text": " a "}, {"text": ""}, {"text": null}, {"metadata": {"page_number": null, "coordinates": [1]}},
        {"text": "b\n", "metadata": {"page_number": 3, "coordinates": [2]}},
        {"text": "", "metadata": {"page_number": 2}}])");
    grp::ElementRefs refs;
    for (const Value& e : els) refs.push_back(&e);
    EXPECT_EQ(grp::join_text(refs), "a\n\nb");
    EXPECT_EQ(grp::page_of(refs), 3);
    EXPECT_EQ(grp::positions_of(refs), Value::parse(R"([{"coordinates": [2], "page_number": 3}])"));
    EXPECT_EQ(grp::join_text({}), "");
    EXPECT_EQ(grp::detect_article_section_type("AGAR SETIAP ORANG MENGETAHUINYA"), "closing");
    EXPECT_EQ(grp::detect_article_section_type("Pasal 9\nAgar setiap orang mengetahuinya"), "body");
}

// Builds one tagged element with the regulation metadata every test element shares; the extra keys
// add to it or override it, such as an article number or amendment fields.
Value reg_element(const std::string& text, const std::string& tag, Value extra = Value::object()) {
    Value meta = {{"source", "uu.pdf"},
                  {"source_type", "pdf"},
                  {"loaded_datetime", "2024-01-01T00:00:00"},
                  {"page_number", 1},
                  {"regulation_structure", tag},
                  {"regulation_number", "11"},
                  {"regulation_year", 2008},
                  {"regulation_title", "UNDANG-UNDANG TENTANG INFORMASI"},
                  {"regulation_legislation_type", "UU"},
                  {"regulation_is_amendment", false},
                  {"regulation_id", "UU 11/2008"}};
    for (auto& [k, v] : extra.items()) meta[k] = v;
    return {{"text", text}, {"structure", "paragraph"}, {"metadata", meta}};
}

// The front matter gives one chunk and the "- 2 -" unknown element none, while the heading and
// body of Pasal 27 make the second chunk. Its clauses come from the body, and its citations leave
// out the heading itself.
TEST(IDRegulationChunker, OneChunkPerArticleWithClausesCitationsAndIds) {
    Value els = Value::array();
    els.push_back(reg_element("UNDANG-UNDANG NOMOR 11 TAHUN 2008", "front_matter"));
    els.push_back(reg_element("- 2 -", "unknown"));
    els.push_back(reg_element("Pasal 27", "article_header", {{"regulation_article_number", "27"}}));
    els.push_back(reg_element("(1) Setiap Orang dilarang.\n(2) Sebagaimana dimaksud pada ayat (1) dan Pasal 28.",
                              "body", {{"regulation_article_number", "27"}}));
    els.push_back(reg_element("Agar setiap orang mengetahuinya", "enactment_tail"));
    ch::IDRegulationChunker chunker;
    Value out = chunker.chunk(els, file_id("f"));
    ASSERT_EQ(out.size(), 2u);
    const Value& m = out[1]["metadata"];
    EXPECT_EQ(out[1]["structure"], "paragraph");
    EXPECT_EQ(m["article"], "27");
    EXPECT_EQ(m["section_type"], "body");
    EXPECT_EQ(m["regulation_id"], "UU 11/2008");
    EXPECT_EQ(m["title"], "UNDANG-UNDANG TENTANG INFORMASI");
    EXPECT_EQ(m["clauses"].size(), 2u);
    EXPECT_EQ(m["clauses"][1]["clause"], "2");
    ASSERT_EQ(m["citations"].size(), 2u);  // the article's own header is no citation
    EXPECT_EQ(m["citations"][0]["raw"], "ayat (1)");
    EXPECT_EQ(m["citations"][0]["source_clause"], "2");
    EXPECT_EQ(m["citations"][1]["article"], "28");
    // Absent parts of the id print as None: the front-matter chunk, which names no article, has
    // two of them, and chunk indexes count from 1.
    EXPECT_EQ(m["chunk_id"], "f-IDRegulationChunker-UU 11/2008-27-None-2");
    EXPECT_EQ(m["chunk_index"], 2);
    EXPECT_EQ(m["order"], 2.0);
    EXPECT_TRUE(m["sub_chunk_index"].is_null());
    EXPECT_EQ(out[0]["metadata"]["section_type"], "front_matter");
    EXPECT_EQ(out[0]["metadata"]["chunk_id"], "f-IDRegulationChunker-UU 11/2008-None-None-1");
    // Keys in their documented order, parser keys not carried over.
    std::vector<std::string> keys;
    for (auto& [k, v] : m.items()) keys.push_back(k);
    EXPECT_EQ(keys[3], "file_id");
    EXPECT_EQ(keys.back(), "order");
    EXPECT_FALSE(m.contains("regulation_structure"));

    // Without a file id: the digest of every input text, discarded ones included.
    Value again = chunker.chunk(els);
    std::string digest = qavo::support::ids::sha256_hex(
        "UNDANG-UNDANG NOMOR 11 TAHUN 2008\n- 2 -\nPasal 27\n(1) Setiap Orang dilarang.\n(2) Sebagaimana dimaksud "
        "pada ayat (1) dan Pasal 28.\nAgar setiap orang mengetahuinya");
    EXPECT_EQ(again[0]["metadata"]["file_id"], digest);
    EXPECT_EQ(again, chunker.chunk(els));
}

// Input that is empty, or that holds only unknown elements, gives an empty array rather than any
// chunk.
TEST(IDRegulationChunker, EmptyAndUnknownOnlyInputsGiveNoChunks) {
    ch::IDRegulationChunker chunker;
    EXPECT_EQ(chunker.chunk(Value::array()), Value::array());
    Value els = Value::array();
    els.push_back(reg_element("- 1 -", "unknown"));
    EXPECT_EQ(chunker.chunk(els), Value::array());
}

// Whole elements are packed up to the limit, counting the two-character separator. The blank
// element adds nothing, so the second slice holds only "ccccc". The deque gives the method storage
// for any elements it creates, and keeps references to earlier entries valid as it grows.
TEST(IDRegulationChunker, PacksOnElementBoundariesAndSplitsLoneOversizedElements) {
    ch::IDRegulationChunker small(10);
    std::deque<Value> owned;
    Value els = Value::parse(R"([{"text": "aaaa"}, {"text": "bbbb"}, {"text": "ccccc"}, {"text": "  "}])");
    grp::ElementRefs refs;
    for (const Value& e : els) refs.push_back(&e);
    auto slices = small._accumulate_group_subchunks(refs, owned);
    ASSERT_EQ(slices.size(), 2u);  // 4 + 2 + 4 = 10 fits, the 5 opens a new slice
    EXPECT_EQ(slices[0].size(), 2u);
    EXPECT_EQ(slices[1].size(), 1u);

    // One body element of 25,000 or more characters is past the default limit, so it is split into
    // at least three pieces of at most 10,000 characters each. The pieces are numbered from 1 in
    // sub_chunk_index, each names article 1, and the element's page carries into their position.
    ch::IDRegulationChunker chunker;
    std::string big;
    while (big.size() < 25000) big += "Kalimat panjang yang berulang. ";
    Value doc = Value::array();
    doc.push_back(reg_element("Pasal 1", "article_header", {{"regulation_article_number", "1"}}));
    doc.push_back(reg_element(big, "body", {{"regulation_article_number", "1"}, {"coordinates", {1, 2}}}));
    Value out = chunker.chunk(doc, file_id("f"));
    ASSERT_GE(out.size(), 3u);
    for (size_t i = 0; i < out.size(); ++i) {
        EXPECT_LE(out[i]["text"].get<std::string>().size(), 10000u);
        EXPECT_EQ(out[i]["metadata"]["sub_chunk_index"], static_cast<long long>(i + 1));
        EXPECT_EQ(out[i]["metadata"]["article"], "1");
    }
    EXPECT_EQ(out[1]["metadata"]["position"][0]["page_number"], 1);
}

// The numbered change item gives its own chunk, with operation, item number and target article
// taken from the directive, while the chunk's article stays the amending article "I".
TEST(IDRegulationChunker, AmendingRegulationGivesOneChunkPerChangeItem) {
    Value amend = {{"regulation_is_amendment", true}};
    auto el = [&](const std::string& t, const std::string& tag, Value extra) {
        Value e = reg_element(t, tag, extra);
        e["metadata"]["regulation_is_amendment"] = true;
        return e;
    };
    Value els = Value::array();
    els.push_back(el("Pasal I", "article_header", {{"regulation_article_number", "I"}}));
    els.push_back(el("1. Ketentuan Pasal 5 diubah", "amendment_item_directive",
                     {{"regulation_amendment_item_number", 1},
                      {"regulation_amendment_operation", "update"},
                      {"regulation_amendment_target", "5"}}));
    els.push_back(el("Pasal 5", "amendment_target_article_header", {{"regulation_amendment_target", "5"}}));
    els.push_back(el("(1) Isi baru.", "body", Value::object()));
    Value out = ch::IDRegulationChunker().chunk(els, file_id("f"));
    ASSERT_EQ(out.size(), 2u);
    EXPECT_EQ(out[1]["metadata"]["operation"], "update");
    EXPECT_EQ(out[1]["metadata"]["target_article"], "5");
    EXPECT_EQ(out[1]["metadata"]["amendment_item_number"], 1);
    EXPECT_EQ(out[1]["metadata"]["article"], "I");
}

}  // namespace

// A circular's sub-items carry the number of their point: a repeated number is the same point
// and stays in its group; a new number opens the next one.
TEST(GroupByArticle, RepeatedPointNumbersStayOnePoint) {
    // Elements tagged only with their structure and point number; the point number decides where
    // each group starts.
    auto point = [](const std::string& text, const std::string& tag, const Value& number) {
        return Value{{"text", text},
                     {"metadata", Value{{"regulation_structure", tag}, {"regulation_point_number", number}}}};
    };
    // The front matter has no point number, so its group's number is absent and shows as "-". Two
    // point headers and a body element all numbered "II.1" stay in one group of three.
    Value elements = Value::array({point("Yth. Direksi", "front_matter", nullptr), point("II", "point_header", "II"),
                                   point("1. Kegiatan usaha: a. penyediaan;", "point_header", "II.1"),
                                   point("b. pengelolaan; dan", "point_header", "II.1"),
                                   point("lanjutan", "body", "II.1"), point("2. Penyediaan.", "point_header", "II.2")});
    std::vector<std::pair<std::string, size_t>> got;
    for (const auto& g : grp::group_by_article(elements)) got.emplace_back(g.article_number.value_or("-"), g.elements.size());
    std::vector<std::pair<std::string, size_t>> want = {{"-", 1}, {"II", 1}, {"II.1", 3}, {"II.2", 1}};
    EXPECT_EQ(got, want);
}
