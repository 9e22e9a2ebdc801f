// Office and plain-text loaders on large generated files, with peak memory; the XLSX loader
// side by side with a python3-openpyxl script reading the same values.
//
// Run: office_loaders_bench [--benchmark_filter=...]. Files are generated once per run in a
// temporary folder (or in $QAVO_OFFICE_BENCH_DIR, kept): a 200-page DOCX, a 100-slide PPTX,
// a 1,000,000-cell XLSX, a 100 MB CSV.
#include <benchmark/benchmark.h>
#include <sys/resource.h>
#include <zip.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <stdexcept>
#include <string>
#include <vector>

#include "qavo_vodoziv/loader/csv/pandas_loader.hpp"
#include "qavo_vodoziv/loader/docx/docx2python_loader.hpp"
#include "qavo_vodoziv/loader/docx/python_docx_loader.hpp"
#include "qavo_vodoziv/loader/pptx/python_pptx_loader.hpp"
#include "qavo_vodoziv/loader/txt/txt_loader.hpp"
#include "qavo_vodoziv/loader/xlsx/openpyxl_loader.hpp"
#include "support/json/markdown_table.hpp"
#include "support/system/fs.hpp"

namespace {

using Parts = std::vector<std::pair<std::string, std::string>>;
// Prefix of every relationship type. rel appends the type name to it, for example officeDocument,
// slide or chart.
const char* kRel = "http://schemas.openxmlformats.org/officeDocument/2006/relationships/";
// Opening tag of a package relationships part; rels appends the closing tag.
const char* kPkgRels = "<Relationships xmlns=\"http://schemas.openxmlformats.org/package/2006/relationships\">";

// Writes the parts as a new zip, replacing any file at path. Each part is copied into a malloc'd
// buffer and handed to libzip with freep set, so libzip frees the copy. The archive is only
// written at zip_close, and a failure there throws.
void write_zip(const std::string& path, const Parts& parts) {
    int err = 0;
    zip_t* z = zip_open(path.c_str(), ZIP_CREATE | ZIP_TRUNCATE, &err);
    if (z == nullptr) throw std::runtime_error("cannot create " + path);
    for (const auto& [name, data] : parts) {
        void* copy = std::malloc(data.size() + 1);
        std::memcpy(copy, data.data(), data.size());
        zip_file_add(z, name.c_str(), zip_source_buffer(z, copy, data.size(), 1), ZIP_FL_OVERWRITE);
    }
    if (zip_close(z) != 0) throw std::runtime_error("cannot write " + path);
}

std::string rels(const std::string& inner) { return kPkgRels + inner + "</Relationships>"; }
// One Relationship element. For example, rel("rS", "styles", "styles.xml") links the document to
// its styles part.
std::string rel(const std::string& id, const std::string& type, const std::string& target) {
    return "<Relationship Id=\"" + id + "\" Type=\"" + kRel + type + "\" Target=\"" + target + "\"/>";
}

// The folder and paths of the four generated files, filled once by files().
struct Files {
    std::string dir, docx, pptx, xlsx, csv;
};

/// About 200 pages: 4,000 paragraphs of ~60 words, a heading every 20, a 6x4 table every 20.
void make_docx(const std::string& path) {
    std::string body;
    const std::string words = "lorem ipsum dolor sit amet consectetur adipiscing elit sed do eiusmod tempor ";
    // 4000 paragraphs. A Heading1 paragraph comes before i = 0, 20, 40 and so on, which makes 200
    // chapters. A 6x4 table comes after i = 19, 39 and so on, which makes 200 tables.
    for (int i = 0; i < 4000; ++i) {
        if (i % 20 == 0)
            body += "<w:p><w:pPr><w:pStyle w:val=\"Heading1\"/></w:pPr><w:r><w:t>Chapter " + std::to_string(i / 20) + "</w:t></w:r></w:p>";
        std::string text;
        // Each paragraph is the 12-word phrase five times, 60 words. A second run holds a tab and
        // the paragraph's index.
        for (int k = 0; k < 5; ++k) text += words;
        body += "<w:p><w:r><w:t xml:space=\"preserve\">" + text + "</w:t></w:r><w:r><w:tab/><w:t>" + std::to_string(i) + "</w:t></w:r></w:p>";
        if (i % 20 == 19) {
            body += "<w:tbl>";
            for (int r = 0; r < 6; ++r) {
                body += "<w:tr>";
                for (int c = 0; c < 4; ++c) body += "<w:tc><w:p><w:r><w:t>r" + std::to_string(r) + "c" + std::to_string(c) + "</w:t></w:r></w:p></w:tc>";
                body += "</w:tr>";
            }
            body += "</w:tbl>";
        }
    }
    const std::string w = "xmlns:w=\"http://schemas.openxmlformats.org/wordprocessingml/2006/main\" "
                          "xmlns:r=\"http://schemas.openxmlformats.org/officeDocument/2006/relationships\"";
    // The package rels point at word/document.xml, and the document's own rels name a styles part.
    // That part defines Heading1, which the heading paragraphs name, plus a default Normal style.
    write_zip(path, {{"_rels/.rels", rels(rel("rId1", "officeDocument", "word/document.xml"))},
                     {"word/document.xml", "<w:document " + w + "><w:body>" + body + "<w:sectPr/></w:body></w:document>"},
                     {"word/_rels/document.xml.rels", rels(rel("rS", "styles", "styles.xml"))},
                     {"word/styles.xml", "<w:styles " + w + "><w:style w:type=\"paragraph\" w:default=\"1\" w:styleId=\"Normal\"><w:name w:val=\"Normal\"/></w:style>"
                                         "<w:style w:type=\"paragraph\" w:styleId=\"Heading1\"><w:name w:val=\"heading 1\"/></w:style></w:styles>"}});
}

/// 100 slides: a title, a two-paragraph text box with a link, a 5x4 table and a column chart.
void make_pptx(const std::string& path) {
    const std::string ns = "xmlns:p=\"http://schemas.openxmlformats.org/presentationml/2006/main\" "
                           "xmlns:a=\"http://schemas.openxmlformats.org/drawingml/2006/main\" "
                           "xmlns:r=\"http://schemas.openxmlformats.org/officeDocument/2006/relationships\" "
                           "xmlns:c=\"http://schemas.openxmlformats.org/drawingml/2006/chart\"";
    Parts parts = {{"_rels/.rels", rels(rel("rId1", "officeDocument", "ppt/presentation.xml"))}};
    std::string ids, pres_rels;
    // One chart part is shared by all 100 slides. It is a column bar chart with 3 series over
    // categories M0 to M11, and value k*1.5 + s. For example, series 2 at category 4 holds 8,
    // written by std::to_string as 8.000000.
    std::string chart = "<c:chartSpace " + ns + "><c:chart><c:plotArea><c:barChart><c:barDir val=\"col\"/>";
    for (int s = 0; s < 3; ++s) {
        chart += "<c:ser><c:idx val=\"" + std::to_string(s) + "\"/><c:tx><c:strRef><c:strCache><c:ptCount val=\"1\"/><c:pt idx=\"0\"><c:v>S" +
                 std::to_string(s) + "</c:v></c:pt></c:strCache></c:strRef></c:tx><c:cat><c:strRef><c:strCache><c:ptCount val=\"12\"/>";
        for (int k = 0; k < 12; ++k) chart += "<c:pt idx=\"" + std::to_string(k) + "\"><c:v>M" + std::to_string(k) + "</c:v></c:pt>";
        chart += "</c:strCache></c:strRef></c:cat><c:val><c:numRef><c:numCache><c:ptCount val=\"12\"/>";
        for (int k = 0; k < 12; ++k) chart += "<c:pt idx=\"" + std::to_string(k) + "\"><c:v>" + std::to_string(k * 1.5 + s) + "</c:v></c:pt>";
        chart += "</c:numCache></c:numRef></c:val></c:ser>";
    }
    chart += "</c:barChart></c:plotArea></c:chart></c:chartSpace>";
    parts.emplace_back("ppt/charts/chart1.xml", chart);
    for (int i = 1; i <= 100; ++i) {
        std::string id = std::to_string(i);
        // Slide ids run from 256, the smallest the presentation format allows. Slide i is reached
        // through relationship rId<i> in presentation.xml.rels.
        ids += "<p:sldId id=\"" + std::to_string(255 + i) + "\" r:id=\"rId" + id + "\"/>";
        pres_rels += rel("rId" + id, "slide", "slides/slide" + id + ".xml");
        // Each slide has four shapes: a title placeholder, and a text box whose second paragraph
        // starts with a hyperlink run (relationship rL). Then come a 5x4 table frame and a chart
        // frame (relationship rC).
        std::string shapes =
            "<p:sp><p:nvSpPr><p:cNvPr id=\"1\" name=\"t\"/><p:cNvSpPr/><p:nvPr><p:ph type=\"title\"/></p:nvPr></p:nvSpPr><p:txBody><a:p><a:r><a:t>Slide " + id +
            "</a:t></a:r></a:p></p:txBody></p:sp>"
            "<p:sp><p:nvSpPr><p:cNvPr id=\"2\" name=\"b\"/><p:cNvSpPr/><p:nvPr/></p:nvSpPr><p:txBody><a:p><a:r><a:t>First point of the slide</a:t></a:r></a:p>"
            "<a:p><a:r><a:rPr><a:hlinkClick r:id=\"rL\"/></a:rPr><a:t>a link</a:t></a:r><a:r><a:t> and more text</a:t></a:r></a:p></p:txBody></p:sp>"
            "<p:graphicFrame><p:nvGraphicFramePr><p:cNvPr id=\"3\" name=\"g\"/><p:cNvGraphicFramePr/><p:nvPr/></p:nvGraphicFramePr><p:xfrm/><a:graphic>"
            "<a:graphicData uri=\"http://schemas.openxmlformats.org/drawingml/2006/table\"><a:tbl><a:tblGrid><a:gridCol/><a:gridCol/><a:gridCol/><a:gridCol/></a:tblGrid>";
        for (int r = 0; r < 5; ++r) {
            shapes += "<a:tr>";
            // Cell text is "v" followed by r*c, so row 0 and column 0 all hold v0, and row 4,
            // column 3 holds v12.
            for (int c = 0; c < 4; ++c) shapes += "<a:tc><a:txBody><a:p><a:r><a:t>v" + std::to_string(r * c) + "</a:t></a:r></a:p></a:txBody></a:tc>";
            shapes += "</a:tr>";
        }
        shapes += "</a:tbl></a:graphicData></a:graphic></p:graphicFrame>"
                  "<p:graphicFrame><p:nvGraphicFramePr><p:cNvPr id=\"4\" name=\"c\"/><p:cNvGraphicFramePr/><p:nvPr/></p:nvGraphicFramePr><p:xfrm/><a:graphic>"
                  "<a:graphicData uri=\"http://schemas.openxmlformats.org/drawingml/2006/chart\"><c:chart r:id=\"rC\"/></a:graphicData></a:graphic></p:graphicFrame>";
        parts.emplace_back("ppt/slides/slide" + id + ".xml", "<p:sld " + ns + "><p:cSld><p:spTree>" + shapes + "</p:spTree></p:cSld></p:sld>");
        // Each slide's rels give rL an external hyperlink target that ends in the slide number,
        // and give rC the shared chart part.
        parts.emplace_back("ppt/slides/_rels/slide" + id + ".xml.rels",
                           rels("<Relationship Id=\"rL\" Type=\"" + std::string(kRel) + "hyperlink\" Target=\"https://example.com/" + id +
                                "\" TargetMode=\"External\"/>" + rel("rC", "chart", "../charts/chart1.xml")));
    }
    // The slide list and its rels are written after the loop, once all 100 entries are collected.
    parts.emplace_back("ppt/presentation.xml", "<p:presentation " + ns + "><p:sldIdLst>" + ids + "</p:sldIdLst></p:presentation>");
    parts.emplace_back("ppt/_rels/presentation.xml.rels", rels(pres_rels));
    write_zip(path, parts);
}

/// 10,000 rows x 100 columns: numbers, reals, shared strings, dates.
void make_xlsx(const std::string& path) {
    const std::string ns = "xmlns=\"http://schemas.openxmlformats.org/spreadsheetml/2006/main\" "
                           "xmlns:r=\"http://schemas.openxmlformats.org/officeDocument/2006/relationships\"";
    std::string sheet = "<worksheet " + ns + "><sheetData>";
    // Turns a zero-based column index into letters. c is made 1-based, then letters are taken in
    // base 26 with no zero digit. For example, 0 gives A, 25 gives Z, 26 gives AA and 99 gives CV.
    auto col_name = [](int c) {
        std::string s;
        for (++c; c > 0; c = (c - 1) / 26) s.insert(s.begin(), static_cast<char>('A' + (c - 1) % 26));
        return s;
    };
    std::vector<std::string> cols;
    // The 100 column names are computed once rather than for each of the 1,000,000 cells.
    for (int c = 0; c < 100; ++c) cols.push_back(col_name(c));
    for (int r = 1; r <= 10000; ++r) {
        std::string rr = std::to_string(r);
        sheet += "<row r=\"" + rr + "\">";
        for (int c = 0; c < 100; ++c) {
            std::string ref = cols[c] + rr;
            // c % 4 picks the cell kind. Kind 0 is the integer r*100+c, and kind 1 is the real r +
            // c/7. Kind 2 is a shared-string index (r+c) % 1000, so row 1, column C holds string
            // 3. Kind 3 is serial 40000 + r % 3000 with style 1.
            switch (c % 4) {
                case 0: sheet += "<c r=\"" + ref + "\"><v>" + std::to_string(r * 100 + c) + "</v></c>"; break;
                case 1: sheet += "<c r=\"" + ref + "\"><v>" + std::to_string(r + c / 7.0) + "</v></c>"; break;
                case 2: sheet += "<c r=\"" + ref + "\" t=\"s\"><v>" + std::to_string((r + c) % 1000) + "</v></c>"; break;
                default: sheet += "<c r=\"" + ref + "\" s=\"1\"><v>" + std::to_string(40000 + r % 3000) + "</v></c>"; break;
            }
        }
        sheet += "</row>";
    }
    sheet += "</sheetData></worksheet>";
    std::string sst = "<sst " + ns + ">";
    // There are 1000 shared strings, so every index written by kind 2 (0 to 999) is in range.
    for (int i = 0; i < 1000; ++i) sst += "<si><t>text value " + std::to_string(i) + "</t></si>";
    sst += "</sst>";
    // The content types declare the workbook, sheet, shared strings and styles parts, with rels
    // and plain xml as defaults.
    const std::string types =
        "<Types xmlns=\"http://schemas.openxmlformats.org/package/2006/content-types\">"
        "<Default Extension=\"rels\" ContentType=\"application/vnd.openxmlformats-package.relationships+xml\"/>"
        "<Default Extension=\"xml\" ContentType=\"application/xml\"/>"
        "<Override PartName=\"/xl/workbook.xml\" ContentType=\"application/vnd.openxmlformats-officedocument.spreadsheetml.sheet.main+xml\"/>"
        "<Override PartName=\"/xl/worksheets/sheet1.xml\" ContentType=\"application/vnd.openxmlformats-officedocument.spreadsheetml.worksheet+xml\"/>"
        "<Override PartName=\"/xl/sharedStrings.xml\" ContentType=\"application/vnd.openxmlformats-officedocument.spreadsheetml.sharedStrings+xml\"/>"
        "<Override PartName=\"/xl/styles.xml\" ContentType=\"application/vnd.openxmlformats-officedocument.spreadsheetml.styles+xml\"/>"
        "</Types>";
    write_zip(path, {{"[Content_Types].xml", types},
                     {"_rels/.rels", rels(rel("rId1", "officeDocument", "xl/workbook.xml"))},
                     {"xl/workbook.xml", "<workbook " + ns + "><sheets><sheet name=\"Data\" sheetId=\"1\" r:id=\"s1\"/></sheets></workbook>"},
                     {"xl/_rels/workbook.xml.rels", rels(rel("s1", "worksheet", "worksheets/sheet1.xml") + rel("ss", "sharedStrings", "sharedStrings.xml") +
                                                         rel("st", "styles", "styles.xml"))},
                     {"xl/worksheets/sheet1.xml", sheet},
                     {"xl/sharedStrings.xml", sst},
                     {"xl/styles.xml", "<styleSheet " + ns + "><cellXfs count=\"2\"><xf numFmtId=\"0\"/><xf numFmtId=\"14\"/></cellXfs></styleSheet>"}});
}

/// About 100 MB of comma-separated text: 2,000,000 rows of five fields.
void make_csv(const std::string& path) {
    std::ofstream out(path, std::ios::binary);
    out << "id,name,city,amount,note\n";
    std::string line;
    // Each row has an id, "name " plus i % 9973, and a quoted city that contains a comma, so a
    // parser must honour quotes. Then come the amount i % 100000 with .25 and a fixed note. For
    // example, row 100000 is 100000,name 270,"City, 90",0.25,some free text here.
    for (int i = 0; i < 2000000; ++i) {
        line = std::to_string(i) + ",name " + std::to_string(i % 9973) + ",\"City, " + std::to_string(i % 97) + "\"," +
               std::to_string(i % 100000) + ".25,some free text here\n";
        out << line;
    }
}

Files& files() {
    // Generated on the first call and kept in a static. Every benchmark reaches this before its
    // timed loop.
    static Files f = [] {
        Files x;
        // QAVO_OFFICE_BENCH_DIR keeps the generated files in a folder of one's choice.
        const char* keep = std::getenv("QAVO_OFFICE_BENCH_DIR");
        // With QAVO_OFFICE_BENCH_DIR the folder is created if needed and kept after the run.
        // Otherwise a temporary folder is used and removed at exit. Either way the four files are
        // regenerated on every run, overwriting kept copies.
        x.dir = keep != nullptr ? std::string(keep) : qavo::support::fs::make_temp_dir("office_bench");
        if (keep != nullptr) qavo::support::fs::create_folder(x.dir);
        x.docx = x.dir + "/big.docx";
        x.pptx = x.dir + "/big.pptx";
        x.xlsx = x.dir + "/big.xlsx";
        x.csv = x.dir + "/big.csv";
        make_docx(x.docx);
        make_pptx(x.pptx);
        make_xlsx(x.xlsx);
        make_csv(x.csv);
        // The exit handler calls files() again, which returns the already built static, to find
        // the folder.
        if (keep == nullptr) std::atexit([] { qavo::support::fs::remove_all(files().dir); });
        return x;
    }();
    return f;
}

/// Resets the process's peak resident size (Linux: /proc/self/clear_refs), so that the peak
/// read after a benchmark is the benchmark's own, not the file generation's.
void reset_peak_rss() { std::ofstream("/proc/self/clear_refs") << "5"; }

/// Peak resident size in MB since the last reset (VmHWM), falling back to getrusage.
double peak_rss_mb() {
    std::ifstream status("/proc/self/status");
    std::string line;
    while (std::getline(status, line))
        if (line.rfind("VmHWM:", 0) == 0) return std::strtod(line.c_str() + 6, nullptr) / 1024.0;
    rusage ru{};
    // When the status file or its VmHWM line is missing, ru_maxrss is used; Linux reports it in
    // kilobytes.
    getrusage(RUSAGE_SELF, &ru);
    return static_cast<double>(ru.ru_maxrss) / 1024.0;
}

// Loads the file once per iteration, then records the element count and the peak resident size.
template <class Loader>
void run_loader(benchmark::State& state, Loader& loader, const std::string& path) {
    size_t elements = 0;
    // File generation is kept ahead of the reset, so the peak read afterwards reflects loading
    // only.
    files();
    reset_peak_rss();
    for (auto _ : state) {
        auto out = loader.load(path);
        // elements holds the size of the last iteration's output, not a sum over iterations.
        elements = out.size();
        benchmark::DoNotOptimize(out);
    }
    state.counters["elements"] = static_cast<double>(elements);
    // Read once, after all iterations, so this is the highest resident size that any iteration
    // reached since the reset.
    state.counters["peak_rss_mb"] = peak_rss_mb();
}

/// A table of `rows` x 30 cells whose first and last columns merge vertically all the way
/// down (the case that was quadratic: 3000 rows did not finish).
std::string make_merged_docx(int rows) {
    // The file is named by row count in the files folder, and an existing one is reused. A kept
    // QAVO_OFFICE_BENCH_DIR therefore also keeps these tables between runs.
    const std::string path = files().dir + "/merged" + std::to_string(rows) + ".docx";
    if (qavo::support::fs::is_regular_file(path)) return path;
    std::string body = "<w:tbl>";
    for (int r = 0; r < rows; ++r) {
        body += "<w:tr>";
        for (int c = 0; c < 30; ++c) {
            // Columns 0 and 29 are merged. Row 0 starts each merge with vMerge restart, and every
            // later row continues it with a bare vMerge and empty text, so both merges span all
            // rows.
            const bool merged = c == 0 || c == 29;
            const std::string vm = !merged ? "" : r == 0 ? "<w:tcPr><w:vMerge w:val=\"restart\"/></w:tcPr>" : "<w:tcPr><w:vMerge/></w:tcPr>";
            body += "<w:tc>" + vm + "<w:p><w:r><w:t>" + (merged && r > 0 ? "" : "r" + std::to_string(r) + "c" + std::to_string(c)) +
                    "</w:t></w:r></w:p></w:tc>";
        }
        body += "</w:tr>";
    }
    body += "</w:tbl>";
    const std::string w = "xmlns:w=\"http://schemas.openxmlformats.org/wordprocessingml/2006/main\" "
                          "xmlns:r=\"http://schemas.openxmlformats.org/officeDocument/2006/relationships\"";
    // Only the package rels and the document are written, since the body names no style.
    write_zip(path, {{"_rels/.rels", rels(rel("rId1", "officeDocument", "word/document.xml"))},
                     {"word/document.xml", "<w:document " + w + "><w:body>" + body + "<w:sectPr/></w:body></w:document>"}});
    return path;
}

void BM_PythonDOCXLoader_vertical_merges(benchmark::State& state) {
    qavo_vodoziv::loader::docx::PythonDOCXLoader loader;
    // range(0) is the row count: 500, 3000 or 10000, as registered below.
    run_loader(state, loader, make_merged_docx(static_cast<int>(state.range(0))));
}
void BM_DOCX2PythonLoader_vertical_merges(benchmark::State& state) {
    qavo_vodoziv::loader::docx::DOCX2PythonLoader loader;
    run_loader(state, loader, make_merged_docx(static_cast<int>(state.range(0))));
}

void BM_DOCX2PythonLoader_200_pages(benchmark::State& state) {
    qavo_vodoziv::loader::docx::DOCX2PythonLoader loader;
    run_loader(state, loader, files().docx);
}
void BM_PythonDOCXLoader_200_pages(benchmark::State& state) {
    qavo_vodoziv::loader::docx::PythonDOCXLoader loader;
    run_loader(state, loader, files().docx);
}
void BM_PythonPPTXLoader_100_slides(benchmark::State& state) {
    qavo_vodoziv::loader::pptx::PythonPPTXLoader loader;
    run_loader(state, loader, files().pptx);
}
void BM_OpenpyxlLoader_1M_cells(benchmark::State& state) {
    qavo_vodoziv::loader::xlsx::OpenpyxlLoader loader;
    run_loader(state, loader, files().xlsx);
}
void BM_PandasLoader_100MB(benchmark::State& state) {
    qavo_vodoziv::loader::csv::PandasLoader loader;
    run_loader(state, loader, files().csv);
}

/// The shared Markdown table text alone, over a 10,000 x 100 grid of numbers, reals, dates and
/// words (the XLSX loader renders the same kind of grid).
void BM_MarkdownTable_1M_cells(benchmark::State& state) {
    // A 10,000 by 100 grid filled like the XLSX cells. Kind 2 holds the word text itself, and kind
    // 3 holds a date text with days 10 to 29, for example 2009-07-10 00:00:00 in row 0.
    std::vector<std::vector<std::string>> grid(10000, std::vector<std::string>(100));
    for (size_t r = 0; r < grid.size(); ++r)
        for (size_t c = 0; c < grid[r].size(); ++c) {
            switch (c % 4) {
                case 0: grid[r][c] = std::to_string(r * 100 + c); break;
                case 1: grid[r][c] = std::to_string(static_cast<double>(r) + static_cast<double>(c) / 7.0); break;
                case 2: grid[r][c] = "text value " + std::to_string((r + c) % 1000); break;
                default: grid[r][c] = "2009-07-" + std::to_string(10 + r % 20) + " 00:00:00"; break;
            }
        }
    size_t bytes = 0;
    for (auto _ : state) {
        std::string text = qavo::support::markdown::to_markdown(grid);
        bytes = text.size();
        benchmark::DoNotOptimize(text);
    }
    // The size of the last rendering, in millions of bytes.
    state.counters["text_mb"] = static_cast<double>(bytes) / 1e6;
}

/// python3-openpyxl reading the same workbook: every value as text, merged ranges filled.
void BM_python3_openpyxl_1M_cells(benchmark::State& state) {
    const std::string script = files().dir + "/read.py";
    // The script is written into the files folder each time this benchmark starts. It loads with
    // data_only, turns every cell into text, and prints the cell count.
    std::ofstream(script) << "import sys, openpyxl\n"
                             "wb = openpyxl.load_workbook(filename=sys.argv[1], data_only=True)\n"
                             "n = 0\n"
                             "for name in wb.sheetnames:\n"
                             "    ws = wb[name]\n"
                             "    grid = [['' if c.value is None else str(c.value) for c in row] for row in ws.iter_rows()]\n"
                             "    n += sum(len(r) for r in grid)\n"
                             "print(n)\n";
    rusage before{};
    // Usage of waited-for children is taken before the loop and again after it. The difference is
    // the CPU time of the shell and python processes that std::system starts.
    getrusage(RUSAGE_CHILDREN, &before);
    for (auto _ : state) {
        // Each iteration is timed by hand around std::system, interpreter start-up included, and
        // reported through SetIterationTime, which UseManualTime below relies on.
        auto start = std::chrono::steady_clock::now();
        std::string cmd = "/usr/bin/python3 " + script + " " + files().xlsx + " > /dev/null";
        if (std::system(cmd.c_str()) != 0) state.SkipWithError("python3-openpyxl failed");
        state.SetIterationTime(std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count());
    }
    // The script's own CPU time per run and its peak resident size.
    rusage after{};
    getrusage(RUSAGE_CHILDREN, &after);
    auto seconds = [](const timeval& t) { return static_cast<double>(t.tv_sec) + static_cast<double>(t.tv_usec) / 1e6; };
    double cpu = seconds(after.ru_utime) + seconds(after.ru_stime) - seconds(before.ru_utime) - seconds(before.ru_stime);
    // The child CPU time is divided by the iteration count, floored at 1. For example, 2
    // iterations with 9 s of child CPU give 4.5.
    state.counters["child_cpu_s"] = cpu / static_cast<double>(std::max<benchmark::IterationCount>(1, state.iterations()));
    // For children, ru_maxrss is the largest peak of any single waited-for descendant, in
    // kilobytes on Linux, not a sum.
    state.counters["child_peak_rss_mb"] = static_cast<double>(after.ru_maxrss) / 1024.0;
}

}  // namespace

BENCHMARK(BM_DOCX2PythonLoader_200_pages)->Unit(benchmark::kMillisecond);
// The three row counts show how loading time grows with the number of vertically merged rows.
BENCHMARK(BM_PythonDOCXLoader_vertical_merges)->Arg(500)->Arg(3000)->Arg(10000)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_DOCX2PythonLoader_vertical_merges)->Arg(500)->Arg(3000)->Arg(10000)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_PythonDOCXLoader_200_pages)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_PythonPPTXLoader_100_slides)->Unit(benchmark::kMillisecond);
// CPU time of all the loader's threads, beside the wall time.
BENCHMARK(BM_OpenpyxlLoader_1M_cells)->Unit(benchmark::kMillisecond)->MeasureProcessCPUTime()->UseRealTime();
BENCHMARK(BM_MarkdownTable_1M_cells)->Unit(benchmark::kMillisecond)->MeasureProcessCPUTime()->UseRealTime();
// Timed by SetIterationTime, with two iterations, since each starts a python process that reads a
// million cells.
BENCHMARK(BM_python3_openpyxl_1M_cells)->Unit(benchmark::kMillisecond)->UseManualTime()->Iterations(2);
// Two iterations, each loading the whole 100 MB file.
BENCHMARK(BM_PandasLoader_100MB)->Unit(benchmark::kMillisecond)->Iterations(2);

BENCHMARK_MAIN();
