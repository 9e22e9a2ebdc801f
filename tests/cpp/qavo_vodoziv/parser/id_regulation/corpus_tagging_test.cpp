// The regulation parser end to end on every corpus regulation PDF, loaded with PyMuPDFLoader as the
// regulation road loads it (keeping the line starts of the text layer) and structured by PDFParser: no
// exception, the body's articles tagged in order with the numbers a reading of the PDF of its own
// finds, the change items of amending regulations tagged, chapters and articles equal to the
// clean reference texts (differences listed with their reasons), and the scanned file's outcome.
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <map>
#include <set>

#include "platform/qavo_core/logger.hpp"
#include "qavo_vodoziv/loader/pdf/pymupdf_loader.hpp"
#include "qavo_vodoziv/parser/document/pdf_parser.hpp"
#include "qavo_vodoziv/parser/id_regulation/annex_headings.hpp"
#include "qavo_vodoziv/parser/id_regulation/document_tagger.hpp"
#include "qavo_vodoziv/parser/id_regulation/id_regulation_parser.hpp"
#include "qavo_vodoziv/parser/id_regulation/parser_utils.hpp"
#include "qavo_vodoziv/utils/id_regulation/id_regulation_utils.hpp"
#include "test_support.hpp"

namespace reg = qavo_vodoziv::parser::id_regulation;
namespace voc = qavo_vodoziv::utils::id_regulation;
using qavo::support::Value;

namespace {

struct Parsed {
    Value loaded;  // PDFParser's output, as the regulation parser receives it
    Value tagged;
};

const std::string kDir = "regulation_pdf";
const std::string kMoreDir = "regulation_pdf_more";

/// The path of `file`, a name in regulation_pdf or a path relative to the corpus
/// ("regulation_pdf_more/x.pdf").
std::string corpus_path(const std::string& file) {
    return qavo::testing::corpus_file(file.find('/') == std::string::npos ? kDir + "/" + file : file);
}

const Parsed& parsed(const std::string& file) {
    static std::map<std::string, Parsed> cache;
    if (auto it = cache.find(file); it != cache.end()) return it->second;
    std::string path = corpus_path(file);
    qavo_vodoziv::loader::pdf::PyMuPDFLoader loader;
    loader.keep_line_starts = true;  // as the road loads it
    Value loaded = Value::array();
    for (const Value& e : loader.load(path)) loaded.push_back(e);
    Parsed p;
    p.loaded = qavo_vodoziv::parser::document::PDFParser().parse(loaded);
    p.tagged = reg::RAZovivadidaVadadu().parse(p.loaded);
    return cache[file] = std::move(p);
}

// Both folders of regulation PDFs, the second one's files by their path in the corpus.
std::vector<std::string> corpus_files() {
    std::vector<std::string> out = qavo::testing::corpus_files(kDir, ".pdf");
    for (const auto& f : qavo::testing::corpus_files(kMoreDir, ".pdf")) out.push_back(kMoreDir + "/" + f);
    return out;
}

std::string base_name(const std::string& file) { return file.substr(file.rfind('/') + 1); }

struct TaggedCounts {
    int articles;     // body article headers
    int targets;      // articles restated or inserted by an amending regulation
    int elucidation;  // elucidation article headers
};

/// The article headers the road tags in each text-layer regulation PDF, pinned.
const std::map<std::string, TaggedCounts>& pinned_counts() {
    static const std::map<std::string, TaggedCounts> table = {
#include "corpus_tagged_counts.inc"
    };
    return table;
}

std::string tag_of(const Value& e) { return e["metadata"]["regulation_structure"]; }

/// The article numbers of a regulation's body as python3-fitz reads the PDF, by a rule of its own
/// rather than the parser's patterns: a line of visible text (spans of at least 4 points) that
/// reads "Pasal" and a number alone ("Pasal 12", "Pasal 5A", "Pasal II"), from the start up to the
/// elucidation heading ("PENJELASAN", also as a scan misreads it) or an annex heading; a heading
/// repeated at once (a page-foot catchword) counts once. Prints null when fitz is missing.
const char* kBodyArticleReading = R"PY(
import difflib, json, re, sys
try:
    import fitz
except ImportError:
    print("null"); sys.exit(0)
HEADING = re.compile(r"Pasal\s+(?:(\d+[A-Z]?)|([IVXLC]+)\.?)")
ELUCIDATION = re.compile(r"PENJELASAN(?:\s+ATAS\b.*)?")
ANNEX = re.compile(r"(?:SALINAN\s+)?LAMPIRAN(?:\s+[IVXLC\d]+)?|LAMPIRAN\s+(?:I\s+)?(?:PERATURAN|UNDANG|KEPUTUSAN)\b.*")
def is_elucidation(text):
    if ELUCIDATION.fullmatch(text):
        return True
    return 8 <= len(text) <= 12 and " " not in text and text.upper() == text and \
        difflib.SequenceMatcher(None, text, "PENJELASAN").ratio() >= 0.8
def body_articles(path):
    body = []
    with fitz.open(path) as doc:
        for page in doc:
            for block in page.get_text("dict")["blocks"]:
                for line in block.get("lines", []):
                    text = " ".join("".join(s["text"] for s in line["spans"] if s["size"] >= 4).split())
                    if ANNEX.fullmatch(text) or (body and is_elucidation(text)):
                        return body
                    m = HEADING.fullmatch(text)
                    number = m and (m.group(1) or m.group(2))
                    if number and (not body or body[-1] != number):
                        body.append(number)
    return body
print(json.dumps(body_articles(sys.stdin.read().strip())))
)PY";

/// Article headings whose text layer set a letter for a digit, with the number the document
/// means, read from the PDF by hand (each stands between the articles before and after it).
struct MisreadNumber {
    std::string file;
    std::string heading;  // the number as the heading reads
    std::string article;  // the article it is
};
const std::vector<MisreadNumber> kMisreadNumbers = {
    {"Perpres_28_2021_Badan_Siber_dan_Sandi_Negara.pdf", "3O", "30"},  // between Pasal 29 and Pasal 31
    {"Perpres_28_2021_Badan_Siber_dan_Sandi_Negara.pdf", "4O", "40"},  // between Pasal 39 and Pasal 41
    {"UU_27_2022_Pelindungan_Data_Pribadi.pdf", "I", "1"},             // the first article, before Pasal 2
    {"UU_27_2022_Pelindungan_Data_Pribadi.pdf", "7O", "70"},           // between Pasal 69 and Pasal 71
};

/// Body articles the road reads where the reading's plain line rule sees no heading ("+" only the
/// tagging has it): the text layer damaged the heading, and the road reads it as the article the
/// sequence makes certain, or as the text layer sets it.
struct ReadingDifference {
    std::string file;
    std::string item;
    std::string reason;
};
const std::vector<ReadingDifference> kReadingDifferences = {
    {"Perpres_28_2021_Badan_Siber_dan_Sandi_Negara.pdf", "+Pasal 11", "text layer: the heading reads 'Pasal 1 1'"},
    {"Perpres_28_2021_Badan_Siber_dan_Sandi_Negara.pdf", "+Pasal 24", "text layer: the heading reads 'Pasal24'"},
    {"Perpres_28_2021_Badan_Siber_dan_Sandi_Negara.pdf", "+Pasal 27", "text layer: the heading reads 'Pasal27'"},
    {"Perpres_28_2021_Badan_Siber_dan_Sandi_Negara.pdf", "+Pasal 41", "text layer: the heading reads 'Pasal 4 1'"},
    {"UU_27_2022_Pelindungan_Data_Pribadi.pdf", "+Pasal 27", "text layer: the heading reads 'PasaJ2T'"},
    {"UU_19_2016_Perubahan_UU_ITE.pdf", "+Pasal 3", "text layer: the quoted 'Pasal 31' reads 'Pasal 3 1'"},
};

/// Where two article sequences differ, by their longest common subsequence: "+Pasal n" for an
/// article only `ours` has at its place, "-Pasal n" for one only `theirs` has.
std::vector<std::string> sequence_differences(const std::vector<std::string>& ours, const std::vector<std::string>& theirs) {
    const size_t n = ours.size(), m = theirs.size();
    std::vector<std::vector<size_t>> common(n + 1, std::vector<size_t>(m + 1, 0));
    for (size_t i = n; i-- > 0;)
        for (size_t j = m; j-- > 0;)
            common[i][j] = ours[i] == theirs[j] ? common[i + 1][j + 1] + 1 : std::max(common[i + 1][j], common[i][j + 1]);
    std::vector<std::string> out;
    size_t i = 0, j = 0;
    while (i < n || j < m) {
        if (i < n && j < m && ours[i] == theirs[j]) {
            ++i;
            ++j;
        } else if (j == m || (i < n && common[i + 1][j] >= common[i][j + 1])) {
            out.push_back("+Pasal " + ours[i++]);
        } else {
            out.push_back("-Pasal " + theirs[j++]);
        }
    }
    return out;
}

/// A tagged article number, "?" where it is missing.
std::string number_text(const Value& number) { return number.is_string() ? number.get<std::string>() : "?"; }

/// Appends `number` unless it repeats the last one.
void append_once(std::vector<std::string>& numbers, const std::string& number) {
    if (numbers.empty() || numbers.back() != number) numbers.push_back(number);
}

class CorpusTagging : public qavo::testing::CorpusSuite {};

TEST_P(CorpusTagging, EveryBodyArticleHeadingIsTaggedWithItsNumber) {
    const Parsed& p = parsed(GetParam());
    ASSERT_EQ(p.tagged.size() >= p.loaded.size(), true);
    const std::string file = base_name(GetParam());
    bool amending = !p.tagged.empty() && p.tagged[0]["metadata"]["regulation_is_amendment"] == true;
    int articles = 0, directives = 0, targets = 0;
    std::vector<std::string> tagged;  // the body's article headers and restated articles, in order
    for (const Value& e : p.tagged) {
        std::string tag = tag_of(e);
        const Value& meta = e["metadata"];
        if (tag == "article_header") {
            ++articles;
            append_once(tagged, number_text(meta["regulation_article_number"]));
        }
        if (tag == "amendment_item_directive") ++directives;
        if (tag == "amendment_target_article_header") {
            ++targets;
            append_once(tagged, number_text(meta["regulation_amendment_target"]));
        }
    }
    if (amending) {
        // A single change may be stated without a numbered directive ("Mengubah ketentuan Pasal 8
        // ..."); the restated article then carries the change as its target.
        EXPECT_GT(directives + targets, 0) << GetParam() << " amends but no change item was tagged";
    }
    int elucidation = 0;
    for (const Value& e : p.tagged) elucidation += tag_of(e) == "explanation_article_header";
    if (auto it = pinned_counts().find(file); it != pinned_counts().end()) {
        EXPECT_EQ(articles, it->second.articles) << GetParam();
        EXPECT_EQ(targets, it->second.targets) << GetParam();
        EXPECT_EQ(elucidation, it->second.elucidation) << GetParam();
    } else {
        EXPECT_EQ(articles + targets + elucidation, 0) << GetParam() << " tags articles but has no pinned count";
    }
    std::cout << "[ corpus   ] " << GetParam() << ": " << p.tagged.size() << " elements, " << articles
              << " article headers, " << directives << " change items, " << reg::count_structural_anchors(p.tagged)
              << " anchors, type " << (p.tagged.empty() ? Value() : p.tagged[0]["metadata"]["regulation_legislation_type"])
              << "\n";

    // The articles in order, as a reading of the PDF of its own finds them.
    const Value reading = Value::parse(qavo::testing::run_python(kBodyArticleReading, corpus_path(GetParam())));
    QAVO_REQUIRE_PREREQUISITE(!reading.is_null(), "PyMuPDF (python3-fitz) is not installed");
    std::vector<std::string> expected;
    std::set<std::string> misread;  // the pinned misread headings met
    for (const Value& number : reading) {
        // A letter the text layer set for a digit ("4O") is read as that digit.
        std::string article = number;
        for (const auto& k : kMisreadNumbers)
            if (k.file == file && k.heading == article) {
                misread.insert(k.heading);
                article = k.article;
            }
        append_once(expected, article);
    }
    for (const auto& k : kMisreadNumbers) {
        if (k.file == file) {
            EXPECT_TRUE(misread.count(k.heading)) << GetParam() << ": no heading reads Pasal " << k.heading;
        }
    }
    std::set<std::string> found;
    for (const std::string& d : sequence_differences(tagged, expected)) {
        bool known = std::any_of(kReadingDifferences.begin(), kReadingDifferences.end(),
                                 [&](const ReadingDifference& k) { return k.file == file && k.item == d; });
        EXPECT_TRUE(known) << GetParam() << ": " << d;
        found.insert(d);
    }
    for (const auto& k : kReadingDifferences) {
        if (k.file == file) {
            EXPECT_TRUE(found.count(k.item)) << GetParam() << ": " << k.item << " is gone (" << k.reason
                                             << "): remove it from the reading differences";
        }
    }
}

TEST_P(CorpusTagging, PrecomputedLookAheadEqualsTheElementWiseOne) {
    const Parsed& p = parsed(GetParam());
    Value split = reg::presplit_at_annex_headings(reg::presplit_at_article_boundaries(p.loaded));
    std::vector<std::string> texts = reg::collect_content_texts(split);
    for (auto test : {&reg::is_regulation_article_header, &reg::is_point_header, &reg::is_ordinal_header}) {
        std::vector<bool> table = reg::later_body_header_table(texts, test);
        for (size_t i = 0; i < texts.size(); ++i)
            ASSERT_EQ(table[i], reg::has_later_body_header(reg::Texts(texts).subspan(i + 1), test)) << GetParam() << " " << i;
    }
}

TEST_P(CorpusTagging, ElementsHandedOverOneAtATimeEqualTheList) {
    // The handed-over road keeps its elements compact until each is handed over; every map must
    // come out as the list has it, key order included, also for a list tagged before.
    const Parsed& p = parsed(GetParam());
    for (const Value* input : {&p.loaded, &p.tagged}) {
        const Value whole = input == &p.tagged ? reg::RAZovivadidaVadadu().parse(*input) : p.tagged;
        Value handed = Value::array();
        reg::RAZovivadidaVadadu().parse_each(*input, {}, [&](Value& e) { handed.push_back(std::move(e)); });
        ASSERT_EQ(handed.size(), whole.size()) << GetParam();
        for (size_t i = 0; i < whole.size(); ++i)
            ASSERT_EQ(handed[i].dump(), whole[i].dump()) << GetParam() << " element " << i;
    }
}

INSTANTIATE_TEST_SUITE_P(Regulations, CorpusTagging, ::testing::ValuesIn(qavo::testing::corpus_parameters(corpus_files())),
                         [](const ::testing::TestParamInfo<std::string>& info) {
                             std::string name = base_name(info.param.substr(0, info.param.rfind(".pdf")));
                             for (char& c : name)
                                 if (!std::isalnum(static_cast<unsigned char>(c))) c = '_';
                             return name;
                         });

TEST(CorpusTagging, EveryPinnedCountNamesACorpusFile) {
    QAVO_REQUIRE_CORPUS();
    std::set<std::string> names;
    for (const std::string& file : corpus_files()) names.insert(base_name(file));
    for (const auto& [name, counts] : pinned_counts()) EXPECT_TRUE(names.count(name)) << name << " is not in the corpus";
}

// ---- the clean reference texts ----

struct Outline {
    std::vector<std::string> chapters;  // decimal chapter numbers in order
    std::vector<std::string> articles;  // article numbers in order (amending: roman and quoted)
};

Outline reference_outline(const std::string& path) {
    static const auto chapter = qavo::support::pyre::Pattern::compile(R"(^## BAB\s+([IVXLCDM]+)\b)");
    static const auto article = qavo::support::pyre::Pattern::compile(R"(^## Pasal\s+(\d+[A-Z]?|[IVXLCDM]+)\s*$)");
    Outline out;
    std::ifstream in(path);
    std::string line;
    while (std::getline(in, line)) {
        if (auto m = chapter->match(line)) out.chapters.push_back(std::to_string(*voc::parse_roman_numeral(m->group(1))));
        if (auto m = article->match(line)) out.articles.push_back(m->group(1));
    }
    return out;
}

Outline tagged_outline(const Value& tagged) {
    Outline out;
    for (const Value& e : tagged) {
        std::string tag = tag_of(e);
        const Value& meta = e["metadata"];
        if (tag == "chapter_header" && meta["regulation_chapter_number"].is_string())
            out.chapters.push_back(meta["regulation_chapter_number"]);
        if (tag == "article_header") out.articles.push_back(meta["regulation_article_number"]);
        if (tag == "amendment_target_article_header") out.articles.push_back(meta["regulation_amendment_target"]);
    }
    return out;
}

// Where the tagging and a reference differ, and why. Each entry is a chapter ("BAB n") or an
// article ("Pasal n") present on one side only ("+" the tagging has it, "-" only the reference).
struct KnownDifference {
    std::string file;
    std::string item;
    std::string reason;
};
const std::vector<KnownDifference> kKnownDifferences = {
    {"UU_19_2016_Perubahan_UU_ITE", "+Pasal I", "OCR text layer: the quoted 'Pasal 1' reads 'Pasal I'"},
    {"UU_19_2016_Perubahan_UU_ITE", "-Pasal 1", "OCR text layer: the quoted 'Pasal 1' reads 'Pasal I'"},
    {"UU_19_2016_Perubahan_UU_ITE", "+Pasal 3", "OCR text layer: the quoted 'Pasal 31' reads 'Pasal 3 1'"},
    {"UU_19_2016_Perubahan_UU_ITE", "-Pasal 31", "OCR text layer: the quoted 'Pasal 31' reads 'Pasal 3 1'"},
    {"UU_19_2016_Perubahan_UU_ITE", "-Pasal 45B", "OCR text layer: the quoted 'Pasal 45B' reads 'pasal 458'"},
    {"UU_27_2022_Pelindungan_Data_Pribadi", "+BAB 1", "OCR text layer: 'BAB IX' reads 'BAB Ix'"},
    {"UU_27_2022_Pelindungan_Data_Pribadi", "-BAB 11", "OCR text layer: the heading 'BAB XI' is missing"},
    {"UU_27_2022_Pelindungan_Data_Pribadi", "-BAB 12", "OCR text layer: the heading 'BAB XII' is missing"},
    {"UU_27_2022_Pelindungan_Data_Pribadi", "-Pasal 22", "OCR text layer: the heading 'Pasal 22' is missing"},
    {"UU_27_2022_Pelindungan_Data_Pribadi", "-Pasal 72", "OCR text layer: the heading 'Pasal 72' is missing"},
    {"Permenkominfo_29_2010_Perubahan_Kedua_Permenkominfo_26_2007", "-Pasal 9",
     "OCR text layer: the change item's number and its quoted 'Pasal 9' heading are missing"},
};

std::vector<std::string> differences(const std::vector<std::string>& ours, const std::vector<std::string>& theirs,
                                     const std::string& kind) {
    std::multiset<std::string> a(ours.begin(), ours.end()), b(theirs.begin(), theirs.end());
    std::vector<std::string> out;
    for (const auto& x : a)
        if (a.count(x) > b.count(x) && std::find(out.begin(), out.end(), "+" + kind + " " + x) == out.end())
            out.push_back("+" + kind + " " + x);
    for (const auto& x : b)
        if (b.count(x) > a.count(x) && std::find(out.begin(), out.end(), "-" + kind + " " + x) == out.end())
            out.push_back("-" + kind + " " + x);
    return out;
}

// Every difference is listed, and every listed one is still there: a fixed difference fails
// until its row is removed.
TEST(CorpusReference, ChaptersAndArticlesEqualTheCleanReferences) {
    QAVO_REQUIRE_CORPUS();
    const std::string dir = qavo::testing::corpus_dir();
    std::set<std::pair<std::string, std::string>> found;  // (file, difference)
    for (const auto& [refs, pdfs] : {std::pair<std::string, std::string>{"regulation_ref", kDir}, {"regulation_ref_more", kMoreDir}}) {
        ASSERT_FALSE(qavo::testing::corpus_file(refs).empty());
        for (const auto& entry : std::filesystem::directory_iterator(dir + "/" + refs)) {
            std::string name = entry.path().filename().string();
            if (name.size() < 9 || name.substr(name.size() - 9) != ".clean.md") continue;
            std::string stem = name.substr(0, name.size() - 9);
            if (qavo::testing::corpus_file(pdfs + "/" + stem + ".pdf").empty()) continue;  // a failure: the PDF went missing
            Outline ref = reference_outline(entry.path().string());
            Outline ours = tagged_outline(parsed(pdfs + "/" + stem + ".pdf").tagged);
            std::vector<std::string> diff = differences(ours.chapters, ref.chapters, "BAB");
            for (auto& d : differences(ours.articles, ref.articles, "Pasal")) diff.push_back(d);
            for (const std::string& d : diff) {
                bool known = std::any_of(kKnownDifferences.begin(), kKnownDifferences.end(),
                                         [&](const KnownDifference& k) { return k.file == stem && k.item == d; });
                EXPECT_TRUE(known) << stem << ": " << d;
                found.insert({stem, d});
            }
            std::cout << "[ reference] " << stem << ": " << ref.chapters.size() << " chapters, " << ref.articles.size()
                      << " articles in the reference; " << diff.size() << " differences\n";
        }
    }
    for (const auto& k : kKnownDifferences)
        EXPECT_TRUE(found.count({k.file, k.item}))
            << k.file << ": " << k.item << " is gone (" << k.reason << "): remove it from the known differences";
}

TEST(CorpusScanned, ADocumentWithoutTextLayerIsLoggedWithoutStructure) {
    QAVO_REQUIRE_CORPUS();
    const std::string file = "PP_46_2009_SCANNED_no_text_layer.pdf";
    std::string path = qavo::testing::corpus_file(kDir + "/" + file);
    ASSERT_FALSE(path.empty());
    qavo::platform::qavo_core::CapturingSink sink;
    qavo_vodoziv::loader::pdf::PyMuPDFLoader loader;
    Value loaded = Value::array();
    for (const Value& e : loader.load(path)) loaded.push_back(e);
    Value out = reg::RAZovivadidaVadadu().parse(qavo_vodoziv::parser::document::PDFParser().parse(loaded));
    EXPECT_EQ(reg::count_structural_anchors(out), 0);
    EXPECT_EQ(out.size(), loaded.size());
    bool logged = false;
    for (const auto& message : sink.messages("qavo_vodoziv.parser.id_regulation.id_regulation_parser"))
        if (message.find("no text") != std::string::npos) logged = true;
    EXPECT_TRUE(logged) << "the outcome of the scanned file is logged with its reason";
}

}  // namespace
