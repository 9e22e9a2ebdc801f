// Streams loaded whole, and content streams read from memory, give the same bytes as MuPDF's
// streaming reader, whether the data are sound, damaged or under several filters.
#include <gtest/gtest.h>
#include <zlib.h>

#include <algorithm>
#include <random>
#include <string>
#include <utility>
#include <vector>

#include "qavo_vodoziv/loader/pdf/detail/mupdf.hpp"
#include "qavo_vodoziv/loader/pdf/detail/redirected.hpp"
#include "pdf_fixture.hpp"
#include "test_support.hpp"

namespace qavo_vodoziv::loader::pdf::detail {
namespace {

std::string deflated(const std::string& data) {
    uLongf size = compressBound(static_cast<uLong>(data.size()));
    std::string out(size, '\0');
    EXPECT_EQ(compress2(reinterpret_cast<Bytef*>(out.data()), &size, reinterpret_cast<const Bytef*>(data.data()),
                        static_cast<uLong>(data.size()), 6),
              Z_OK);
    out.resize(size);
    return out;
}

// `count` bytes `c` deflated, made a block at a time.
std::string deflated_run(char c, size_t count) {
    z_stream z{};
    EXPECT_EQ(deflateInit(&z, 6), Z_OK);
    const std::string block(64 << 10, c);
    std::string out;
    unsigned char buf[64 << 10];
    size_t left = count;
    int r = Z_OK;
    do {
        const size_t n = std::min(left, block.size());
        left -= n;
        z.next_in = reinterpret_cast<Bytef*>(const_cast<char*>(block.data()));
        z.avail_in = static_cast<uInt>(n);
        const int flush = left == 0 ? Z_FINISH : Z_NO_FLUSH;
        do {
            z.next_out = buf;
            z.avail_out = sizeof buf;
            r = deflate(&z, flush);
            out.append(reinterpret_cast<const char*>(buf), sizeof buf - z.avail_out);
        } while (z.avail_out == 0);
    } while (left > 0);
    EXPECT_EQ(r, Z_STREAM_END);
    deflateEnd(&z);
    return out;
}

std::string hex(const std::string& data) {
    static const char* digits = "0123456789abcdef";
    std::string out;
    for (unsigned char c : data) out += {digits[c >> 4], digits[c & 15]};
    return out + ">";
}

struct StreamCase {
    const char* name;
    std::string raw;      // the stream's bytes as stored
    const char* filter;   // the /Filter value, PDF syntax
    int length1;          // /Length1, 0 for none
};

// The number of the first case's stream object: the catalog and the page tree come first.
constexpr int kFirstStream = 3;

// A file holding each case as an indirect stream object (numbered from kFirstStream).
std::string pdf_with_streams(const std::vector<StreamCase>& cases) {
    std::vector<std::string> objects = {"<< /Type /Catalog /Pages 2 0 R >>", "<< /Type /Pages /Kids [] /Count 0 >>"};
    for (const auto& c : cases)
        objects.push_back(qavo::testing::pdf_stream(
            std::string("/Filter ") + c.filter + (c.length1 ? " /Length1 " + std::to_string(c.length1) : ""), c.raw));
    return qavo::testing::raw_pdf(objects);
}

using testing::PdfDocumentHandle;

// The document read from `pdf`, which must outlive it.
PdfDocumentHandle open_pdf(fz_context* ctx, const std::string& pdf) {
    fz_stream* file = call(ctx, [&] {
        return fz_open_memory(ctx, reinterpret_cast<const unsigned char*>(pdf.data()), pdf.size());
    });
    pdf_document* doc = nullptr;
    try {
        doc = call(ctx, [&] { return pdf_open_document_with_stream(ctx, file); });
    } catch (...) {
        fz_drop_stream(ctx, file);
        throw;
    }
    fz_drop_stream(ctx, file);
    return PdfDocumentHandle(ctx, doc);
}

// The bytes the interpreter reads from the content stream `parts` (an array of them when
// there are several).
std::string contents_bytes(fz_context* ctx, pdf_document* doc, const std::vector<int>& parts) {
    BufferHandle read(ctx, call(ctx, [&] {
                          pdf_obj* obj = nullptr;
                          fz_stream* s = nullptr;
                          fz_buffer* b = nullptr;
                          fz_var(obj);
                          fz_var(s);
                          fz_var(b);
                          fz_try(ctx) {
                              if (parts.size() == 1) {
                                  obj = pdf_new_indirect(ctx, doc, parts[0], 0);
                              } else {
                                  obj = pdf_new_array(ctx, doc, static_cast<int>(parts.size()));
                                  for (int num : parts) pdf_array_push_drop(ctx, obj, pdf_new_indirect(ctx, doc, num, 0));
                              }
                              s = pdf_open_contents_stream(ctx, doc, obj);
                              b = fz_read_all(ctx, s, 0);
                          }
                          fz_always(ctx) {
                              fz_drop_stream(ctx, s);
                              pdf_drop_obj(ctx, obj);
                          }
                          fz_catch(ctx) { fz_rethrow(ctx); }
                          return b;
                      }));
    return buffer_bytes(ctx, read.get());
}

TEST(StreamLoad, WholeStreamsReadAsTheStreamingReaderReadsThem) {
    std::string text;
    for (int i = 0; text.size() < 400000; ++i) text += "glyph " + std::to_string(i * 7919 % 1000) + " ";
    const std::string sound = deflated(text);
    std::string bad_check = sound;
    bad_check.back() ^= 0x55;
    const std::vector<StreamCase> cases = {
        {"sound", sound, "/FlateDecode", 0},
        {"in an array", sound, "[/FlateDecode]", static_cast<int>(text.size())},
        {"declared far too short", sound, "/FlateDecode", 10},
        {"truncated", sound.substr(0, sound.size() / 2), "/FlateDecode", 0},
        {"wrong checksum", bad_check, "/FlateDecode", 0},
        {"no zlib header", sound.substr(2), "/FlateDecode", 0},
        {"two filters", hex(sound), "[/ASCIIHexDecode /FlateDecode]", 0},
        {"abbreviated predictor", deflated(std::string(4, '\2') + text.substr(0, 3999)),
         "/FlateDecode /DP << /Predictor 12 /Columns 3 >>", 0},
    };

    const std::string pdf = pdf_with_streams(cases);
    Context ctx;
    const PdfDocumentHandle document = open_pdf(ctx, pdf);
    pdf_document* doc = document.get();
    for (size_t i = 0; i < cases.size(); ++i) {
        SCOPED_TRACE(cases[i].name);
        const int num = kFirstStream + static_cast<int>(i);
        BufferHandle streamed(ctx, call(ctx, [&] {
                                  fz_stream* s = pdf_open_stream_number(ctx, doc, num);
                                  fz_buffer* b = nullptr;
                                  fz_try(ctx) { b = fz_read_all(ctx, s, 0); }
                                  fz_always(ctx) { fz_drop_stream(ctx, s); }
                                  fz_catch(ctx) { fz_rethrow(ctx); }
                                  return b;
                              }));
        BufferHandle whole(ctx, call(ctx, [&] {
                               pdf_obj* ref = pdf_new_indirect(ctx, doc, num, 0);
                               fz_buffer* b = nullptr;
                               fz_try(ctx) { b = pdf_load_stream(ctx, ref); }
                               fz_always(ctx) { pdf_drop_obj(ctx, ref); }
                               fz_catch(ctx) { fz_rethrow(ctx); }
                               return b;
                           }));
        EXPECT_EQ(buffer_bytes(ctx, whole.get()), buffer_bytes(ctx, streamed.get()));
        EXPECT_EQ(contents_bytes(ctx, doc, {num}), buffer_bytes(ctx, streamed.get()));
        if (i < 3) {
            EXPECT_EQ(buffer_bytes(ctx, whole.get()), text);
        }
    }
}

// Parts of a page's contents read as MuPDF reads them: one stream, a space after each part
// (deflated, under another filter, or damaged), a part that is no stream left out.
TEST(StreamLoad, ContentStreamPartsReadAsOneWithASpaceBetween) {
    const std::string first = "BT /F1 12 Tf 72 700 Td (first part) Tj ET";
    std::string long_text;
    for (int i = 0; long_text.size() < 20000; ++i) long_text += std::to_string(i * 7919 % 1000) + " ";
    const std::string long_deflated = deflated(long_text);
    const std::vector<StreamCase> cases = {
        {"deflated", deflated(first), "/FlateDecode", 0},
        {"hex", hex("0 0 m 10 10 l S"), "/ASCIIHexDecode", 0},
        {"truncated", long_deflated.substr(0, long_deflated.size() / 2), "/FlateDecode", 0},
    };
    const std::string pdf = pdf_with_streams(cases);
    Context ctx;
    const PdfDocumentHandle document = open_pdf(ctx, pdf);
    const std::string truncated = contents_bytes(ctx, document.get(), {kFirstStream + 2});
    EXPECT_GT(truncated.size(), 0u);
    EXPECT_LT(truncated.size(), long_text.size());
    EXPECT_EQ(truncated, long_text.substr(0, truncated.size()));
    EXPECT_EQ(contents_bytes(ctx, document.get(), {kFirstStream, kFirstStream + 1, kFirstStream + 2, 99}),
              first + " 0 0 m 10 10 l S " + truncated + " ");
}

// MuPDF refuses a stream that inflates past 200 times three times its declared length (and
// past 100 MiB): so does the whole-stream load.
TEST(StreamLoad, CompressionBombsStayRefused) {
    const std::string bomb = deflated_run('x', (size_t{100} << 20) + 4096);
    Context ctx;
    const std::string pdf = pdf_with_streams({{"bomb", bomb, "/FlateDecode", 0}});
    const PdfDocumentHandle document = open_pdf(ctx, pdf);
    pdf_document* doc = document.get();
    try {
        call(ctx, [&] {
            pdf_obj* ref = pdf_new_indirect(ctx, doc, kFirstStream, 0);
            fz_buffer* b = nullptr;
            fz_try(ctx) { b = pdf_load_stream(ctx, ref); }
            fz_always(ctx) { pdf_drop_obj(ctx, ref); }
            fz_catch(ctx) { fz_rethrow(ctx); }
            fz_drop_buffer(ctx, b);
        });
        ADD_FAILURE() << "the bomb was loaded";
    } catch (const MuPdfError& e) {
        EXPECT_NE(std::string(e.what()).find("compression bomb detected"), std::string::npos) << e.what();
    }
}

// What an inflating filter over `source` gives: the bytes read to its end, and where it left
// its source (held whole in memory, or given `step` bytes at a time).
struct Inflated {
    std::string bytes;
    int64_t source_at = 0;
};

Inflated inflate_through(fz_context* ctx, const std::string& source, size_t step, bool engine) {
    const testing::StreamHandle src =
        step == 0 ? testing::StreamHandle(ctx, call(ctx, [&] {
                        return fz_open_memory(ctx, reinterpret_cast<const unsigned char*>(source.data()), source.size());
                    }))
                  : testing::open_in_pieces(ctx, source, step);
    Inflated out;
    {
        const testing::StreamHandle flate(ctx, call(ctx, [&] {
                                              return engine ? __real_fz_open_flated(ctx, src.get(), 15)
                                                            : fz_open_flated(ctx, src.get(), 15);
                                          }));
        const BufferHandle read(ctx, call(ctx, [&] { return fz_read_all(ctx, flate.get(), 0); }));
        out.bytes = buffer_bytes(ctx, read.get());
    }
    out.source_at = fz_tell(ctx, src.get());  // once the filter is dropped
    return out;
}

void expect_inflated_alike(fz_context* ctx, const std::string& source, const std::string& what) {
    for (size_t step : {size_t{0}, size_t{5}, size_t{4096}}) {
        const Inflated ours = inflate_through(ctx, source, step, false);
        const Inflated engine = inflate_through(ctx, source, step, true);
        EXPECT_EQ(ours.bytes.size(), engine.bytes.size()) << what << ", step " << step;
        EXPECT_TRUE(ours.bytes == engine.bytes) << what << ", step " << step;
        EXPECT_EQ(ours.source_at, engine.source_at) << what << ", step " << step;
    }
}

// Deflated data held in memory are inflated at once only up to a bound on what that holds:
// data inflating past it go through the engine's filter, which holds a step at a time, and read
// to their end all the same.
TEST(StreamLoad, HeldDataInflatingFarGoThroughTheEnginesFilter) {
    Context ctx;
    for (const auto& [inflated, at_once] : {std::pair{size_t{20} << 20, true}, std::pair{size_t{100} << 20, false}}) {
        SCOPED_TRACE(std::to_string(inflated >> 20) + " MiB");
        const std::string source = deflated_run('q', inflated);
        const testing::StreamHandle src(ctx, call(ctx, [&] {
            return fz_open_memory(ctx, reinterpret_cast<const unsigned char*>(source.data()), source.size());
        }));
        const testing::StreamHandle flate(ctx, call(ctx, [&] { return fz_open_flated(ctx, src.get(), 15); }));
        // Inflated at once, the source is passed over and the filter holds all; else neither.
        EXPECT_EQ(fz_tell(ctx, src.get()), at_once ? static_cast<int64_t>(source.size()) : 0);
        EXPECT_EQ(static_cast<size_t>(flate->wp - flate->rp), at_once ? inflated : 0);
        size_t read = 0;
        bool all_q = true;
        std::vector<unsigned char> buf(1 << 20);
        for (size_t n; (n = call(ctx, [&] { return fz_read(ctx, flate.get(), buf.data(), buf.size()); })) > 0;) {
            all_q = all_q && std::all_of(buf.begin(), buf.begin() + static_cast<std::ptrdiff_t>(n),
                                         [](unsigned char c) { return c == 'q'; });
            read += n;
        }
        EXPECT_EQ(read, inflated);
        EXPECT_TRUE(all_q);
    }
}

// Deflated data held in memory read through the inflating filter give the engine's bytes, and
// leave the source where the engine's filter leaves it (data after the stream, as after an
// inline picture, stay to be read); damaged data and data given in pieces too.
TEST(StreamLoad, DeflatedDataReadThroughTheFilterAsTheEngineReadsThem) {
    Context ctx;
    std::mt19937 rng(17);
    std::string text, noise, blank(3 << 20, '\0');
    for (int i = 0; text.size() < 300000; ++i) text += "row " + std::to_string(i * 7919 % 1000) + " ";
    for (int i = 0; i < 200000; ++i) noise += static_cast<char>(rng());
    const std::vector<std::pair<std::string, std::string>> sources = {
        {"text", deflated(text)},
        {"noise", deflated(noise)},
        {"a thousand times smaller", deflated(blank)},
        {"empty", deflated("")},
        {"followed by more", deflated(text) + "\nEI Q 1 0 0 1 0 0 cm"},
        {"truncated", deflated(text).substr(0, 5000)},
        {"short", deflated("ab").substr(0, 6)},
        {"no zlib header", deflated(text).substr(2)},
        {"wrong checksum", [&] {
             std::string d = deflated(text);
             d.back() ^= 0x21;
             return d;
         }()},
    };
    for (const auto& [what, source] : sources) expect_inflated_alike(ctx, source, what);
    const std::string sound = deflated(text.substr(0, 20000));
    for (int i = 0; i < 60; ++i) {
        std::string damaged = sound;
        damaged[rng() % damaged.size()] ^= static_cast<char>(1 << (rng() % 8));
        expect_inflated_alike(ctx, damaged, "bit flipped, case " + std::to_string(i));
    }
}

// The deflated streams of the corpus PDFs (pictures, fonts, content) inflate alike.
TEST(StreamLoad, CorpusDeflatedStreamsThroughTheFilterAsTheEngineReadsThem) {
    QAVO_REQUIRE_CORPUS();
    size_t streams = 0;
    for (const std::string& name : qavo::testing::corpus_files("pdf", ".pdf")) {
        SCOPED_TRACE(name);
        Context ctx;
        fz_context* c = ctx;
        const std::string path = qavo::testing::corpus_dir() + "/pdf/" + name;
        pdf_document* doc = nullptr;
        try {
            doc = call(c, [&] { return pdf_open_document(c, path.c_str()); });
        } catch (const MuPdfError&) {
            continue;
        }
        PdfDocumentHandle owner(c, doc);
        const int count = pdf_xref_len(c, doc);
        for (int num = 1; num < count && streams < 600; ++num) {
            std::string raw;
            try {
                if (!call(c, [&] { return pdf_obj_num_is_stream(c, doc, num); })) continue;
                pdf_obj* obj = call(c, [&] { return pdf_new_indirect(c, doc, num, 0); });
                const bool flate = pdf_name_eq(c, pdf_dict_get(c, obj, PDF_NAME(Filter)), PDF_NAME(FlateDecode));
                pdf_drop_obj(c, obj);
                if (!flate) continue;
                BufferHandle b(c, call(c, [&] { return pdf_load_raw_stream_number(c, doc, num); }));
                raw = buffer_bytes(c, b.get());
            } catch (const MuPdfError&) {
                continue;
            }
            ++streams;
            expect_inflated_alike(c, raw, name + " object " + std::to_string(num));
            if (::testing::Test::HasFailure()) return;
        }
    }
    EXPECT_GT(streams, 300u);
}

}  // namespace
}  // namespace qavo_vodoziv::loader::pdf::detail
