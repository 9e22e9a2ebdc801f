// PDF tokens read from the bytes a stream holds are the tokens MuPDF's own reader gives: the
// same kind, text, numbers and stream position, token after token, whether the bytes come whole
// or a few at a time, over made-up token soup and over the corpus' files and decoded streams.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>
#include <random>
#include <string>
#include <vector>

#include "pdf_fixture.hpp"
#include "qavo_vodoziv/loader/pdf/detail/mupdf.hpp"
#include "qavo_vodoziv/loader/pdf/detail/redirected.hpp"
#include "support/system/fs.hpp"
#include "test_support.hpp"

namespace qavo_vodoziv::loader::pdf {
namespace {

using detail::call;

struct Lexbuf {
    fz_context* ctx;
    pdf_lexbuf_large storage;
    pdf_lexbuf& lb = storage.base;
    Lexbuf(fz_context* c, int size) : ctx(c) { pdf_lexbuf_init(ctx, &lb, size); }
    ~Lexbuf() { pdf_lexbuf_fin(ctx, &lb); }
};

// A source that holds `step` bytes of `data` at a time, each piece in a buffer of its own
// followed by a space: what lies past the bytes held is not what comes next.
struct FencedPieces {
    std::string data;
    size_t at = 0;
    std::vector<unsigned char> piece;
};

int next_fenced_piece(fz_context*, fz_stream* stm, size_t) {
    auto* p = static_cast<FencedPieces*>(stm->state);
    const size_t n = std::min(p->piece.size() - 1, p->data.size() - p->at);
    if (n == 0) return EOF;
    std::memcpy(p->piece.data(), p->data.data() + p->at, n);
    p->piece[n] = ' ';
    stm->rp = p->piece.data();
    stm->wp = stm->rp + n;
    p->at += n;
    stm->pos += static_cast<int64_t>(n);
    return *stm->rp++;
}

void drop_fenced_pieces(fz_context*, void* state) { delete static_cast<FencedPieces*>(state); }

testing::StreamHandle open_fenced_pieces(fz_context* ctx, const std::string& data, size_t step) {
    auto* p = new FencedPieces{data, 0, std::vector<unsigned char>(step + 1)};  // dropped with the stream
    return testing::StreamHandle(ctx, call(ctx, [&] { return fz_new_stream(ctx, p, next_fenced_piece, drop_fenced_pieces); }));
}

testing::StreamHandle open_source(fz_context* ctx, const std::string& data, size_t step, bool fenced) {
    return fenced ? open_fenced_pieces(ctx, data, step) : testing::open_in_pieces(ctx, data, step);
}

// The next token of each reader; false (the test failed) when a read fails.
bool lex_both(fz_context* ctx, fz_stream* ours, pdf_lexbuf* a, fz_stream* theirs, pdf_lexbuf* b, pdf_token* t1,
              pdf_token* t2) {
    fz_try(ctx) {
        *t1 = pdf_lex(ctx, ours, a);
        *t2 = __real_pdf_lex(ctx, theirs, b);
    }
    fz_catch(ctx) {
        ADD_FAILURE() << "read failed: " << fz_caught_message(ctx);
        return false;
    }
    return true;
}

// Reads `data` token by token with both readers (a piece of `step` bytes at a time, fenced or
// not, a scratch text of `size` bytes) and expects every token alike; the number of tokens read.
size_t expect_same_tokens(fz_context* ctx, const std::string& data, size_t step, int size, bool fenced = false) {
    const testing::StreamHandle ours_owner = open_source(ctx, data, step, fenced);
    const testing::StreamHandle theirs_owner = open_source(ctx, data, step, fenced);
    fz_stream* ours = ours_owner.get();
    fz_stream* theirs = theirs_owner.get();
    Lexbuf a(ctx, size), b(ctx, size);
    size_t tokens = 0;
    for (;; ++tokens) {
        for (pdf_lexbuf* lb : {&a.lb, &b.lb}) {
            lb->len = 77;
            lb->i = -12345;
            lb->f = 0.25f;
        }
        const int64_t before = fz_tell(ctx, theirs);
        pdf_token t1 = PDF_TOK_ERROR, t2 = PDF_TOK_ERROR;
        if (!lex_both(ctx, ours, &a.lb, theirs, &b.lb, &t1, &t2)) break;
        const int64_t after = fz_tell(ctx, theirs);
        const std::string where = "token " + std::to_string(tokens) + " (" + std::to_string(t2) + ") " +
                                  std::to_string(before) + ".." + std::to_string(after) + " (step " + std::to_string(step) +
                                  "): [" + data.substr(static_cast<size_t>(before), static_cast<size_t>(after - before)) + "]";
        EXPECT_EQ(t1, t2) << where;
        EXPECT_EQ(fz_tell(ctx, ours), fz_tell(ctx, theirs)) << where;
        EXPECT_EQ(a.lb.len, b.lb.len) << where;
        EXPECT_EQ(a.lb.i, b.lb.i) << where;
        EXPECT_EQ(std::memcmp(&a.lb.f, &b.lb.f, sizeof(float)), 0) << where << ": " << a.lb.f << " " << b.lb.f;
        // Strings by their length; names, operators and numbers as the zero-ended text (a
        // malformed number is an operator whose length the engine does not record).
        if (t2 == PDF_TOK_STRING) {
            EXPECT_EQ(std::string(a.lb.scratch, a.lb.len), std::string(b.lb.scratch, b.lb.len)) << where;
        } else if (t2 >= PDF_TOK_NAME) {
            EXPECT_STREQ(a.lb.scratch, b.lb.scratch) << where;
        }
        if (t1 != t2 || fz_tell(ctx, ours) != fz_tell(ctx, theirs) || ::testing::Test::HasFailure() ||
            t2 == PDF_TOK_EOF)
            break;
    }
    return tokens;
}

// Pieces of PDF syntax, the ordinary and the odd, joined at random.
std::string token_soup(std::mt19937& rng, size_t pieces) {
    static const std::vector<std::string> words = {
        "0", "7", "-3", "123456789", "1234567890", "12345678901", "-0", "+5", "--5", "-", ".", "-.", "5.", ".5",
        "-.25", "0.1", "3.14159", "-273.15", "1.2.3", "12345678.5", "123456789.5", "1234567890.25", "0.000001",
        "1e5", "1_2", "0.12345678901234567890", "99999.99999", "007", "-00.50", "1.", "4-2",
        "BT", "ET", "Tj", "TJ", "Tf", "re", "f*", "W", "n", "q", "Q", "cm", "'", "\"", "d0", "BI", "ID", "EI",
        "R", "true", "false", "null", "obj", "endobj", "stream", "endstream", "xref", "trailer", "startxref",
        "newobj", "truex", "nul", "x", "\x80\xff", "a#20b", "\x01",
        "/F1", "/Name", "/", "/A#42C", "/a#", "/a#4", "/#41", "/\x7f", "/\xe9t\xe9",
        "(Hello)", "()", "(a(b)c)", "(a\\)b)", "(a\\\\)", "(\\101\\n)", "(line\nend)", "(cr\rlf\r\n)", "(unclosed",
        "(\\\r\n)", "<>", "<41>", "<4142>", "<414>", "<41 42>", "<4G>", "<\n41\n>", "<<", ">>", ">", "<", "< <",
        "[", "]", "{", "}", ")", "%comment\n", "%", "%x\r", "[1 2 3]", "<</Type/Page>>", "[(A)-20(B)]",
    };
    static const std::vector<std::string> gaps = {" ", "", "\n", "\r\n", "\t", "\f", std::string(1, '\0'), "  "};
    std::string out;
    for (size_t i = 0; i < pieces; ++i) {
        if (rng() % 16 == 0) {
            out += static_cast<char>(rng() % 256);
        } else {
            out += words[rng() % words.size()];
        }
        out += gaps[rng() % gaps.size()];
    }
    return out;
}

// Token soup whole and in pieces, among them pieces whose next byte in memory ends a word
// while the data's next byte goes on with it.
TEST(PdfTokens, ReadAsTheEngineReadsThem) {
    detail::Context ctx;
    std::mt19937 rng(11);
    size_t tokens = 0;
    for (int round = 0; round < 300; ++round) {
        const std::string soup = token_soup(rng, 40);
        for (size_t step : {size_t{1}, size_t{3}, size_t{16}, soup.size() + 1})
            for (bool fenced : {false, true}) {
                tokens += expect_same_tokens(ctx, soup, step, PDF_LEXBUF_SMALL, fenced);
                if (::testing::Test::HasFailure()) return;
            }
    }
    EXPECT_GT(tokens, 10000u);
}

TEST(PdfTokens, NumbersHaveTheEnginesValues) {
    detail::Context ctx;
    std::mt19937 rng(5);
    std::string data;
    auto digits = [&](int n) {
        std::string s;
        for (int i = 0; i < n; ++i) s += static_cast<char>('0' + rng() % 10);
        return s;
    };
    // Numbers of up to 8 digits (a float's 24 bits and then some) and of many more: integers
    // of ten digits and more too, which the engine reads past a 32-bit integer's range.
    for (int i = 0; i < 400000; ++i) {
        const bool short_one = i % 2 == 0;
        if (rng() % 2) data += '-';
        data += digits(static_cast<int>(rng() % (short_one ? 5 : 13)));
        if (rng() % 4) data += "." + digits(static_cast<int>(rng() % (short_one ? 6 : 14)));
        data += ' ';
    }
    expect_same_tokens(ctx, data, data.size() + 1, PDF_LEXBUF_SMALL);
}

// Long texts: names and operators past what is read here, and strings and hex strings up to
// the scratch text's size. (A longer string makes the engine grow its scratch text, and what
// it then holds is not the same from one reading to the next; such strings are read by the
// engine on both sides.)
TEST(PdfTokens, LongTokensAsTheEngineReadsThem) {
    detail::Context ctx;
    for (int size : {PDF_LEXBUF_SMALL, PDF_LEXBUF_LARGE})
        for (size_t n : {size_t{99}, size_t{100}, size_t{101}, size_t{126}, size_t{127}, size_t{128}, size_t{200},
                         size_t{254}, size_t{255}, size_t{256}, size_t{300}, size_t{65534}, size_t{65535}, size_t{70000}}) {
            SCOPED_TRACE(std::to_string(n) + " of " + std::to_string(size));
            const std::string word(n, 'k');
            std::string data = "/" + word + " " + word + " /" + word + "/x " + word + "[" + " 1";
            if (n + 1 < static_cast<size_t>(size)) {
                std::string hex;
                for (size_t i = 0; i < n; ++i) hex += "4a";
                data += " (" + word + ") <" + hex + "> ";
            }
            expect_same_tokens(ctx, data, data.size() + 1, size);
            expect_same_tokens(ctx, data, 64, size);
        }
}

// Object `num`'s stream decoded (its first 64 KB), or "" when it is none or cannot be decoded.
std::string decoded_stream(fz_context* c, pdf_document* doc, int num) {
    try {
        if (!call(c, [&] { return pdf_obj_num_is_stream(c, doc, num); })) return {};
        const detail::BufferHandle buf(c, call(c, [&] { return pdf_load_stream_number(c, doc, num); }));
        unsigned char* bytes = nullptr;
        const size_t len = fz_buffer_storage(c, buf.get(), &bytes);
        return std::string(reinterpret_cast<const char*>(bytes), std::min<size_t>(len, 64 << 10));
    } catch (const detail::MuPdfError&) {
        return {};
    }
}

// Every stream of the corpus PDFs, decoded (content streams, fonts, pictures: bytes of every
// kind), and the files' own bytes, read whole and in pieces.
TEST(PdfTokens, CorpusStreamsAsTheEngineReadsThem) {
    QAVO_REQUIRE_CORPUS();
    size_t streams = 0, tokens = 0;
    for (const char* folder : {"pdf", "regulation_pdf"})
        for (const std::string& name : qavo::testing::corpus_files(folder, ".pdf")) {
            SCOPED_TRACE(std::string(folder) + "/" + name);
            detail::Context ctx;
            fz_context* c = ctx;
            const std::string path = qavo::testing::corpus_dir() + "/" + folder + "/" + name;
            std::string file = qavo::support::fs::read_file(path);
            file.resize(std::min<size_t>(file.size(), 256 << 10));
            tokens += expect_same_tokens(c, file, file.size() + 1, PDF_LEXBUF_LARGE);
            tokens += expect_same_tokens(c, file, 4096, PDF_LEXBUF_SMALL);
            testing::PdfDocumentHandle owner;
            try {
                owner = testing::PdfDocumentHandle(c, call(c, [&] { return pdf_open_document(c, path.c_str()); }));
            } catch (const detail::MuPdfError&) {
                continue;
            }
            pdf_document* doc = owner.get();
            const int count = pdf_xref_len(c, doc);
            for (int num = 1; num < count && streams < 4000; ++num) {
                const std::string data = decoded_stream(c, doc, num);
                if (data.empty()) continue;
                ++streams;
                tokens += expect_same_tokens(c, data, data.size() + 1, PDF_LEXBUF_SMALL);
                if (num % 4 == 0) tokens += expect_same_tokens(c, data, 1 + num % 13, PDF_LEXBUF_LARGE);
                if (::testing::Test::HasFailure()) return;
            }
        }
    EXPECT_GT(streams, 500u);
    EXPECT_GT(tokens, 1000000u);
}

}  // namespace
}  // namespace qavo_vodoziv::loader::pdf
