// The package layer reads archives as Python's zipfile does: written by other tools (streamed
// with data descriptors, self-extracting stubs, local extra fields the directory lacks), while
// overlapping entries, names leaving the package, declared-size bombs and damaged data fail.
#include <gtest/gtest.h>
#include <zlib.h>

#include <cstdlib>
#include <fstream>
#include <map>
#include <sstream>

#include "deflate_support.hpp"
#include "office_fixtures.hpp"
#include "qavo_vodoziv/loader/docx/python_docx_loader.hpp"
#include "qavo_vodoziv/loader/ooxml/package.hpp"
#include "qavo_vodoziv/loader/pptx/python_pptx_loader.hpp"
#include "qavo_vodoziv/loader/xlsx/openpyxl_loader.hpp"
#include "test_support.hpp"

using qavo_vodoziv::loader::ooxml::Package;
using qavo_vodoziv::loader::ooxml::PackageError;
namespace fx = qavo::testing::office;

namespace {

/// One entry of a hand-built archive, with the faults a test may give it.
struct Entry {
    Entry(std::string name_, std::string data_) : name(std::move(name_)), data(std::move(data_)) {}
    std::string name;
    std::string data;
    // When true, the entry is stored raw-deflated under method 8; otherwise it is stored verbatim
    // under method 0. In both cases the CRC covers the uncompressed `data`.
    bool deflate = true;
    // Written unchanged into both the local and the central header. Bit 0 is the zip encryption
    // flag, which the encrypted case sets.
    std::uint16_t flags = 0;
    std::string local_extra;            ///< extra field in the local header only
    // Also written into the uncompressed-size field of the local header. The compressed-size field
    // keeps the real stored length, so a false size here cannot shift where the next header
    // starts.
    long long declared_size = -1;       ///< size the directory claims (-1: the real one)
    long long crc_delta = 0;            ///< added to the real CRC in both headers
    std::string central_name;           ///< name in the directory ("" = `name`)
    // An index into the entries already written. The current entry's own offset is pushed before
    // this is read, so indexes up to this entry's own position are usable.
    long long offset_of = -1;           ///< directory points at this earlier entry's header
};

// Little-endian, low byte first: put16(out, 0x1234) appends 0x34 then 0x12. Bits above the low 16
// are dropped.
void put16(std::string& out, unsigned v) { out += static_cast<char>(v & 0xFF), out += static_cast<char>((v >> 8) & 0xFF); }
// The low half goes before the high half, so the 32 bits also land little-endian. The
// 3,000,000,000 declared sizes below still fit, so no zip64 record is needed.
void put32(std::string& out, unsigned long v) { put16(out, v & 0xFFFF), put16(out, (v >> 16) & 0xFFFF); }

// Negative window bits give bare deflate data, without the zlib header and Adler-32 trailer, which
// is what zip method 8 stores.
std::string raw_deflate(const std::string& data) { return qavo::testing::deflate_bytes(data, -MAX_WBITS, Z_BEST_COMPRESSION); }

/// A zip archive from `entries`, after `prefix` (a self-extracting stub).
std::string build_zip(const std::vector<Entry>& entries, const std::string& prefix = "") {
    // The stub goes first in `body`, but every offset below subtracts its length. Headers and the
    // end record therefore point as if the stub were absent, and a reader must find the shift from
    // where the directory really lies.
    std::string body = prefix, directory;
    std::vector<unsigned long> offsets;
    for (const Entry& e : entries) {
        const std::string stored = e.deflate ? raw_deflate(e.data) : e.data;
        const unsigned long crc =
            static_cast<unsigned long>(crc32(0, reinterpret_cast<const Bytef*>(e.data.data()), e.data.size()) + e.crc_delta);
        const unsigned long size = e.declared_size >= 0 ? static_cast<unsigned long>(e.declared_size) : e.data.size();
        // Pushed before the local header is appended, so it is where this entry's header starts,
        // counted from the end of the stub.
        offsets.push_back(static_cast<unsigned long>(body.size() - prefix.size()));
        std::string local = "PK\x03\x04";
        // Version needed, flags and method, then the time and date words, which are identical in
        // both headers.
        put16(local, 20), put16(local, e.flags), put16(local, e.deflate ? 8 : 0), put16(local, 0), put16(local, 0x21);
        // CRC, then the stored length, then the declared (possibly false) uncompressed size.
        put32(local, crc), put32(local, stored.size()), put32(local, size);
        put16(local, e.name.size()), put16(local, e.local_extra.size());
        body += local + e.name + e.local_extra + stored;
        // The directory may carry a different name than the local header; the reader only notices
        // when that part is read.
        const std::string name = e.central_name.empty() ? e.name : e.central_name;
        // With offset_of set, two directory records share one local header, which the reader must
        // reject as overlapping.
        const unsigned long offset = e.offset_of >= 0 ? offsets[static_cast<size_t>(e.offset_of)] : offsets.back();
        std::string central = "PK\x01\x02";
        put16(central, 20), put16(central, 20), put16(central, e.flags), put16(central, e.deflate ? 8 : 0);
        put16(central, 0), put16(central, 0x21), put32(central, crc), put32(central, stored.size()), put32(central, size);
        // Name length, then zero lengths for the extra field and comment, plus disk number and
        // internal attributes. The local extra field therefore never reaches the directory.
        put16(central, name.size()), put16(central, 0), put16(central, 0), put16(central, 0), put16(central, 0);
        put32(central, 0), put32(central, offset);
        directory += central + name;
    }
    std::string end = "PK\x05\x06";
    put16(end, 0), put16(end, 0), put16(end, entries.size()), put16(end, entries.size());
    // Directory size, then directory offset, the latter again measured without the stub.
    put32(end, directory.size()), put32(end, body.size() - prefix.size());
    put16(end, 0);
    return body + directory + end;
}

using qavo::testing::write_file;

/// Every entry of `path` read whole; answers the number of entries.
size_t read_every_part(const std::string& path, const std::string& kind) {
    Package pkg(path, kind);
    size_t n = 0;
    for (const std::string& name : pkg.part_names()) {
        if (!name.empty() && name.back() == '/') continue;
        EXPECT_EQ(pkg.read_part(name).size(), pkg.part_size(name)) << path << ": " << name;
        ++n;
    }
    return n;
}

// std::system returns the shell's exit status, which is 0 when the whole command succeeded. The
// tests treat any other value as a failure or a missing tool.
int run(const std::string& command) { return std::system(command.c_str()); }

}  // namespace

// Real documents from Word, PowerPoint, Excel and Apache POI, and the same decks re-packed by
// `zip -r` into a pipe (data descriptors, local extra fields that the directory does not hold).
TEST(ZipArchive, OpensArchivesWrittenByOtherTools) {
    QAVO_REQUIRE_CORPUS();
    // Each of these must hold more than five file parts, and every read must match its reported
    // size.
    const std::vector<std::string> office = {"office/poi_60810.pptx", "office/poi_54288.xlsx", "office/poi_stress011.docx",
                                             "office/excelize_Book1.xlsx", "office/docling_pptx_chart.pptx"};
    for (const std::string& name : office) {
        const std::string path = qavo::testing::corpus_file(name);
        EXPECT_GT(read_every_part(path, "OFFICE"), 5u) << name;
    }
    const std::string deck = qavo::testing::corpus_file("office/poi_60810.pptx");
    EXPECT_EQ(qavo_vodoziv::loader::pptx::PythonPPTXLoader().load(deck).size() > 0, true);

    // Skips the rest unless both tools are on PATH; the corpus checks above have already run by
    // then.
    QAVO_REQUIRE_PREREQUISITE(run("command -v zip >/dev/null && command -v unzip >/dev/null") == 0, "zip and unzip are not installed");
    qavo::testing::TempDir dir;
    const std::map<std::string, std::string> repacks = {{"deck.pptx", "office/poi_60810.pptx"},
                                                        {"book.xlsx", "office/poi_stress002.xlsx"},
                                                        {"report.docx", "office/poi_stress011.docx"}};
    for (const auto& [out, in] : repacks) {
        const std::string tree = dir.file(out + ".d");
        // unzip extracts into a fresh tree, then `zip -r -` writes the archive to standard output.
        // Piping it through cat makes that output a pipe rather than a seekable file, so zip
        // cannot go back to fill in sizes and writes data descriptors instead.
        ASSERT_EQ(run("mkdir -p '" + tree + "' && cd '" + tree + "' && unzip -q '" + qavo::testing::corpus_file(in) +
                      "' && zip -qr - . | cat > '" + dir.file(out) + "'"),
                  0);
        // Only the size checks made inside count here; the returned part count is not compared.
        read_every_part(dir.file(out), "OFFICE");
    }
    const auto original = qavo_vodoziv::loader::pptx::PythonPPTXLoader().load(deck);
    auto repacked = qavo_vodoziv::loader::pptx::PythonPPTXLoader().load(dir.file("deck.pptx"));
    ASSERT_EQ(repacked.size(), original.size());
    // The repacked deck must give the same elements in the same order. Text is compared for every
    // element except images, for which only the structure must match.
    for (size_t i = 0; i < original.size(); ++i) {
        EXPECT_EQ(repacked[i]["structure"], original[i]["structure"]) << i;
        if (original[i]["structure"] != "image") {
            EXPECT_EQ(repacked[i]["text"], original[i]["text"]) << i;
        }
    }
    EXPECT_EQ(qavo_vodoziv::loader::xlsx::OpenpyxlLoader().load(dir.file("book.xlsx")).size(),
              qavo_vodoziv::loader::xlsx::OpenpyxlLoader().load(qavo::testing::corpus_file("office/poi_stress002.xlsx")).size());
    EXPECT_FALSE(qavo_vodoziv::loader::docx::PythonDOCXLoader().load(dir.file("report.docx")).empty());
}

// A document LibreOffice itself writes opens.
TEST(ZipArchive, OpensADocumentWrittenByLibreOffice) {
    QAVO_REQUIRE_PREREQUISITE(run("command -v soffice >/dev/null") == 0, "LibreOffice is not installed");
    qavo::testing::TempDir dir;
    write_file(dir.file("note.html"), "<html><body><h1>Notice</h1><p>Written by LibreOffice.</p></body></html>");
    // A private profile under the temp directory keeps this run apart from any other LibreOffice
    // instance, and timeout stops a conversion after 120 seconds.
    const std::string command = "cd '" + dir.path() + "' && timeout 120 soffice -env:UserInstallation=file://" + dir.path() +
                                "/profile --headless --convert-to docx:\"MS Word 2007 XML\" note.html >/dev/null 2>&1";
    // Both a zero exit status and an existing output file are required, since a conversion can
    // exit without writing one.
    ASSERT_TRUE(run(command) == 0 && std::ifstream(dir.file("note.docx"))) << "LibreOffice could not convert";
    read_every_part(dir.file("note.docx"), "DOCX");
    auto elements = qavo_vodoziv::loader::docx::PythonDOCXLoader().load(dir.file("note.docx"));
    std::string text;
    for (const auto& e : elements) text += e["text"].get<std::string>() + "\n";
    EXPECT_NE(text.find("Written by LibreOffice."), std::string::npos) << text;
}

TEST(ZipArchive, ReadsWhatTheDirectorySaysAndChecksLocalHeadersOnRead) {
    qavo::testing::TempDir dir;
    // Over 3000 repeated characters, so the deflated entry is far shorter than the stored one and
    // the two methods take different paths.
    const std::string xml = "<?xml version=\"1.0\"?><r>" + std::string(3000, 'x') + "</r>";
    // A stub in front, a stored and a deflated entry, a local extra field the directory lacks.
    Entry stored("a.xml", xml);
    stored.deflate = false;
    // An extra field made of two id bytes, a little-endian length of 4 and four data bytes. The
    // explicit length 8 is needed because the length word holds a zero byte that would otherwise
    // end the literal.
    stored.local_extra = std::string("\x20\xa2\x04\x00zzzz", 8);
    // A 1000-byte run of '#' stands in front as the self-extracting stub.
    write_file(dir.file("ok.zip"), build_zip({stored, Entry("dir/b.xml", xml)}, std::string(1000, '#')));
    Package pkg(dir.file("ok.zip"), "DOCX");
    EXPECT_EQ(pkg.read_part("a.xml"), xml);
    // A leading slash is accepted as naming the same part.
    EXPECT_EQ(pkg.read_part("/dir/b.xml"), xml);
    EXPECT_EQ(pkg.read_part("DIR/B.XML"), xml);  // letter case is a fallback, as in the readers
    // read_xml parses the deflated entry and returns something that tests true.
    EXPECT_TRUE(pkg.read_xml("dir/b.xml"));

    struct Case {
        const char* what;
        std::vector<Entry> entries;
        const char* part;
        const char* error;  // at open when `part` is null, else when the part is read
    };
    Entry overlap{"b.xml", xml};
    // Both directory records point at a.xml's local header, at offset 0.
    overlap.offset_of = 0;
    Entry lying_name{"a.xml", xml};
    // Opening succeeds; only reading c.xml finds that the local header names a.xml.
    lying_name.central_name = "c.xml";
    Entry bad_crc{"a.xml", xml};
    bad_crc.crc_delta = 1;
    Entry short_data{"a.xml", xml};
    // Claims ten bytes more than inflate produces.
    short_data.declared_size = static_cast<long long>(xml.size()) + 10;
    Entry long_data{"a.xml", xml};
    // Claims 100 bytes for a longer part. The expected failure comes from the CRC check, since the
    // stored CRC covers the whole data.
    long_data.declared_size = 100;
    Entry encrypted{"a.xml", xml};
    encrypted.flags = 1;
    const std::vector<Case> cases = {
        {"two entries on the same bytes", {Entry("a.xml", xml), overlap}, nullptr, "overlapping entries"},
        {"a name that leaves the package", {Entry("../../etc/x.xml", xml)}, nullptr, "whose name leaves the package"},
        {"an absolute name", {Entry("/etc/x.xml", xml)}, nullptr, "whose name leaves the package"},
        {"a local header naming another part", {lying_name}, "c.xml", "its local header names 'a.xml'"},
        {"a wrong CRC", {bad_crc}, "a.xml", "bad CRC-32"},
        {"data shorter than declared", {short_data}, "a.xml", "ends before its declared size"},
        {"data longer than declared", {long_data}, "a.xml", "bad CRC-32"},
        {"an encrypted part", {encrypted}, "a.xml", "encrypted part 'a.xml'"},
    };
    // A case with a null part must throw on open; any other case must open and then throw on the
    // read. The error text must carry both the case's phrase and the kind and path of the file.
    for (const Case& c : cases) {
        write_file(dir.file("bad.zip"), build_zip(c.entries));
        try {
            Package bad(dir.file("bad.zip"), "DOCX");
            ASSERT_NE(c.part, nullptr) << c.what << ": opened";
            bad.read_part(c.part);
            ADD_FAILURE() << c.what << ": read";
        } catch (const PackageError& e) {
            const std::string text = e.what();
            EXPECT_NE(text.find(c.error), std::string::npos) << c.what << ": " << text;
            EXPECT_NE(text.find("DOCX file '" + dir.file("bad.zip") + "'"), std::string::npos) << text;
        }
    }
    // Starts with an end-record signature but holds no valid record, so opening must fail.
    write_file(dir.file("junk.zip"), "PK\x05\x06 not really a zip");
    EXPECT_THROW(Package(dir.file("junk.zip"), "DOCX"), PackageError);
}

// A part whose declared size passes the limit is refused before a byte is inflated, on every
// reading path, and the XLSX loader refuses a workbook whose sheet declares gigabytes at once.
TEST(ZipArchive, RefusesDeclaredSizeBombsBeforeInflating) {
    qavo::testing::TempDir dir;
    Entry big{"big.xml", "<r/>"};
    // Over the 1073741824-byte limit (2^30) yet still within the 32-bit size field, while the data
    // itself is only four bytes.
    big.declared_size = 3'000'000'000LL;
    write_file(dir.file("bomb.zip"), build_zip({big}));
    Package pkg(dir.file("bomb.zip"), "XLSX");
    // The declared size is reported as is, without reading any data.
    EXPECT_EQ(pkg.part_size("big.xml"), 3'000'000'000ull);
    // Any PackageError caught must name the limit. Any other exception type escapes the lambda and
    // fails the test.
    auto refused = [&](auto&& read) {
        try {
            read();
            ADD_FAILURE() << "read";
        } catch (const PackageError& e) {
            EXPECT_NE(std::string(e.what()).find("larger than the limit of 1073741824 bytes"), std::string::npos) << e.what();
        }
    };
    refused([&] { pkg.read_part("big.xml"); });
    // The callback and the empty SAX handler are never reached, since the refusal comes before
    // parsing.
    refused([&] { pkg.stream_xml("big.xml", [](xmlTextReader*) {}); });
    qavo_vodoziv::loader::ooxml::SaxState state;
    refused([&] { pkg.stream_sax("big.xml", xmlSAXHandler{}, &state); });

    // The same in a workbook: its one sheet claims 3 GB.
    fx::write_xlsx(dir.file("book.xlsx"), {{"S", "<row r=\"1\"><c r=\"A1\" t=\"inlineStr\"><is><t>x</t></is></c></row>", ""}});
    Package book(dir.file("book.xlsx"), "XLSX");
    std::vector<Entry> entries;
    // Every part of a valid workbook is copied into a new archive and re-deflated with its true
    // size, except the sheet.
    for (const std::string& name : book.part_names()) {
        Entry e{name, book.read_part(name)};
        // Matches the worksheet part by its folder or name. Only its declared size changes; the
        // bytes stay those of the small real sheet.
        if (name.find("worksheets/") != std::string::npos || name.find("sheet1") != std::string::npos)
            e.declared_size = 3'000'000'000LL;
        entries.push_back(e);
    }
    write_file(dir.file("sheetbomb.xlsx"), build_zip(entries));
    try {
        // The load must stop with a PackageError naming the limit rather than return elements.
        qavo_vodoziv::loader::xlsx::OpenpyxlLoader().load(dir.file("sheetbomb.xlsx"));
        ADD_FAILURE() << "loaded";
    } catch (const PackageError& e) {
        EXPECT_NE(std::string(e.what()).find("larger than the limit"), std::string::npos) << e.what();
    }
}
