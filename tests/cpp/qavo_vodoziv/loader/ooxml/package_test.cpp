// The OOXML package layer refuses broken and hostile files with an error naming the file.
#include <gtest/gtest.h>

#include <fstream>

#include "office_fixtures.hpp"
#include "qavo_vodoziv/loader/docx/python_docx_loader.hpp"
#include "qavo_vodoziv/loader/ooxml/package.hpp"
#include "qavo_vodoziv/loader/xlsx/openpyxl_loader.hpp"
#include "test_support.hpp"

using qavo_vodoziv::loader::ooxml::Package;
using qavo_vodoziv::loader::ooxml::PackageError;
namespace fx = qavo::testing::office;

// Each broken file must fail with PackageError, never with a parser crash or another error type,
// and the message must contain the file's path.
TEST(OoxmlPackage, HostileOrBrokenFilesGiveClearErrors) {
    qavo::testing::TempDir dir;
    std::ofstream(dir.file("junk.docx"), std::ios::binary) << "this is not a zip";
    // Nine levels of ten references each: a gigabyte were the entities expanded.
    std::string bomb = "<?xml version=\"1.0\"?><!DOCTYPE lolz [<!ENTITY l0 \"lol\">";
    // l0 is "lol", and each level holds ten references to the level below, so &l9; would stand for
    // 10^9 copies of "lol".
    for (int level = 1; level <= 9; ++level) {
        bomb += "<!ENTITY l" + std::to_string(level) + " \"";
        for (int k = 0; k < 10; ++k) bomb += "&l" + std::to_string(level - 1) + ";";
        bomb += "\">";
    }
    bomb += "]><w:document xmlns:w=\"http://schemas.openxmlformats.org/wordprocessingml/2006/main\"><w:body><w:p><w:r>"
            "<w:t>&l9;</w:t></w:r></w:p></w:body></w:document>";
    // The merge replaces the generated document.xml with the bomb, keeping the rest of the package
    // valid.
    fx::write_docx(dir.file("bomb.docx"), "", {{"word/document.xml", bomb}});
    // The replacement has an unbound prefix and is never closed, so it is not well-formed XML.
    fx::write_docx(dir.file("badxml.docx"), "", {{"word/document.xml", "<w:document><unclosed>"}});
    // A zip with no relationships at all, so no main document can be found.
    fx::write_zip(dir.file("nomain.docx"), {{"[Content_Types].xml", "<Types/>"}});
    fx::write_xlsx(dir.file("bomb.xlsx"), {{"S", "", ""}}, "");
    // The only unusual thing in this hand-built workbook is a DOCTYPE in the sheet part that
    // declares one small entity. Even so, the load must end in PackageError.
    fx::write_zip(dir.file("sheetbomb.xlsx"),
                  {{"_rels/.rels", "<Relationships xmlns=\"http://schemas.openxmlformats.org/package/2006/relationships\"><Relationship Id=\"r\" Type=\"x/officeDocument\" Target=\"xl/workbook.xml\"/></Relationships>"},
                   {"xl/workbook.xml", "<workbook xmlns=\"http://schemas.openxmlformats.org/spreadsheetml/2006/main\" xmlns:r=\"http://schemas.openxmlformats.org/officeDocument/2006/relationships\"><sheets><sheet name=\"S\" r:id=\"s\"/></sheets></workbook>"},
                   {"xl/_rels/workbook.xml.rels", "<Relationships xmlns=\"http://schemas.openxmlformats.org/package/2006/relationships\"><Relationship Id=\"s\" Type=\"x/worksheet\" Target=\"s.xml\"/></Relationships>"},
                   {"xl/s.xml", "<!DOCTYPE x [<!ENTITY a \"aaaa\">]><worksheet xmlns=\"http://schemas.openxmlformats.org/spreadsheetml/2006/main\"><sheetData><row><c t=\"str\"><v>&a;</v></c></row></sheetData></worksheet>"}});
    for (const char* name : {"junk.docx", "bomb.docx", "badxml.docx", "nomain.docx"}) {
        try {
            qavo_vodoziv::loader::docx::PythonDOCXLoader().load(dir.file(name));
            ADD_FAILURE() << name;
        } catch (const PackageError& e) {
            EXPECT_NE(std::string(e.what()).find(dir.file(name)), std::string::npos) << e.what();
        }
    }
    EXPECT_THROW(qavo_vodoziv::loader::xlsx::OpenpyxlLoader().load(dir.file("sheetbomb.xlsx")), PackageError);

    // A part above the size limit is refused before it is inflated.
    fx::write_zip(dir.file("big.docx"), {{"word/document.xml", std::string(5000, 'a')}});
    // The third argument caps the part size at 1000 bytes, against a 5000-byte part.
    Package pkg(dir.file("big.docx"), "DOCX", 1000);
    EXPECT_THROW(pkg.read_part("word/document.xml"), PackageError);
    // Asking for a part that does not exist is also a PackageError.
    EXPECT_THROW(pkg.read_part("word/missing.xml"), PackageError);
}

TEST(OoxmlPackage, ResolvesRelationshipTargets) {
    using qavo_vodoziv::loader::ooxml::resolve_part_name;
    // Targets resolve against the source part's folder, and ".." climbs one level. A leading "/"
    // makes the target package-absolute, and an empty source resolves from the root.
    EXPECT_EQ(resolve_part_name("ppt/slides/slide1.xml", "../media/image1.png"), "ppt/media/image1.png");
    EXPECT_EQ(resolve_part_name("word/document.xml", "media/a.png"), "word/media/a.png");
    EXPECT_EQ(resolve_part_name("word/document.xml", "/word/x.xml"), "word/x.xml");
    EXPECT_EQ(resolve_part_name("", "word/document.xml"), "word/document.xml");
}

namespace {

// Deriving from SaxState lets the state be passed to stream_sax as the callback context. The
// counter is the only thing added.
struct CountingState : qavo_vodoziv::loader::ooxml::SaxState {
    long elements = 0;
};

/// Streams `part` of `path` and answers the number of elements seen.
long count_elements(const std::string& path, const std::string& part, std::uint64_t max_part_size) {
    Package pkg(path, "XLSX", max_part_size);
    CountingState state;
    // `{}` leaves every other callback null. Only startElementNs is set, and it receives &state as
    // ctx.
    xmlSAXHandler h{};
    h.startElementNs = [](void* ctx, const xmlChar*, const xmlChar*, const xmlChar*, int, const xmlChar**, int, int,
                          const xmlChar**) { ++static_cast<CountingState*>(ctx)->elements; };
    // Throws PackageError for malformed XML or for a part over the limit, so a count is returned
    // only for a complete, well-formed part.
    pkg.stream_sax(part, h, &state);
    return state.elements;
}

}  // namespace

// Parts of several MB are inflated on a second thread while they are parsed: every byte
// still arrives in order, and a fault at the end of the part is still reported.
TEST(OoxmlPackage, StreamsLargePartsWholeAndReportsTheirFaults) {
    qavo::testing::TempDir dir;
    std::string items;
    const long count = 400000;  // about 6 MB
    for (long i = 0; i < count; ++i) items += "<i n=\"" + std::to_string(i) + "\"/>";
    fx::write_zip(dir.file("good.xlsx"), {{"big.xml", "<list>" + items + "</list>"}});
    // In cut.xlsx the part ends inside a tag. In tail.xlsx a DOCTYPE follows the root. In both,
    // the fault comes only after all 400000 items have been parsed.
    fx::write_zip(dir.file("cut.xlsx"), {{"big.xml", "<list>" + items + "<i"}});
    fx::write_zip(dir.file("tail.xlsx"), {{"big.xml", "<list>" + items + "</list><!DOCTYPE x>"}});

    // count + 1 because the <list> root is counted too.
    EXPECT_EQ(count_elements(dir.file("good.xlsx"), "big.xml", 1 << 30), count + 1);
    for (const char* name : {"cut.xlsx", "tail.xlsx"}) {
        try {
            count_elements(dir.file(name), "big.xml", 1 << 30);
            ADD_FAILURE() << name;
        } catch (const PackageError& e) {
            EXPECT_NE(std::string(e.what()).find("malformed XML part 'big.xml'"), std::string::npos) << e.what();
        }
    }
    try {
        // 5 << 20 is 5242880 bytes, below the roughly 6 MB part.
        count_elements(dir.file("good.xlsx"), "big.xml", 5 << 20);
        ADD_FAILURE();
    } catch (const PackageError& e) {
        EXPECT_NE(std::string(e.what()).find("larger than the limit of 5242880 bytes"), std::string::npos) << e.what();
    }
}
