// Reading of PDF tokens (see the CMakeLists): MuPDF reads content streams and objects a byte at
// a time through its stream functions. Here the common tokens that lie whole in the bytes the
// stream already holds (operators, names, numbers, short strings, arrays and dictionaries) are
// read straight from those bytes, to the same token, text and values; anything else (comments,
// escapes, a token that reaches the end of the bytes held, long or odd numbers) is read by
// MuPDF as before.

#ifdef QAVO_WRAP_PDF_LEX

#include <mupdf/fitz.h>
#include <mupdf/pdf.h>

#include <cstdint>
#include <cstring>

#include "qavo_vodoziv/loader/pdf/detail/redirected.hpp"

namespace {

// What a byte starts or ends, as PDF classes bytes.
enum : unsigned char { kRegular = 0, kWhite = 1, kDelimiter = 2 };

struct ByteClasses {
    unsigned char of[256]{};
    constexpr ByteClasses() {
        for (unsigned char c : {0, 9, 10, 12, 13, 32}) of[c] = kWhite;
        for (unsigned char c : {'(', ')', '<', '>', '[', ']', '{', '}', '/', '%'}) of[c] = kDelimiter;
    }
};
constexpr ByteClasses kClass;

constexpr bool is_digit(unsigned char c) { return c >= '0' && c <= '9'; }

// A byte read here as part of a name or operator: printable, neither white nor a delimiter,
// and not the '#' of an escape.
constexpr bool plain_regular(unsigned char c) { return c > 32 && c < 127 && c != '#' && kClass.of[c] == kRegular; }

int hex_value(unsigned char c) {
    if (c >= '0' && c <= '9') return c - '0';
    if (c >= 'a' && c <= 'f') return c - 'a' + 10;
    if (c >= 'A' && c <= 'F') return c - 'A' + 10;
    return -1;
}

// The longest name or operator, and number, read here (MuPDF's own limits are longer).
constexpr size_t kMostWord = 100;
constexpr size_t kMostNumber = 24;

pdf_token keyword_token(const char* s, size_t n) {
    auto is = [&](const char* k) { return std::strlen(k) == n && std::memcmp(s, k, n) == 0; };
    switch (s[0]) {
        case 'R': return is("R") ? PDF_TOK_R : PDF_TOK_KEYWORD;
        case 't': return is("true") ? PDF_TOK_TRUE : is("trailer") ? PDF_TOK_TRAILER : PDF_TOK_KEYWORD;
        case 'f': return is("false") ? PDF_TOK_FALSE : PDF_TOK_KEYWORD;
        case 'n': return is("null") ? PDF_TOK_NULL : is("newobj") ? PDF_TOK_NEWOBJ : PDF_TOK_KEYWORD;
        case 'o': return is("obj") ? PDF_TOK_OBJ : PDF_TOK_KEYWORD;
        case 'e': return is("endobj") ? PDF_TOK_ENDOBJ : is("endstream") ? PDF_TOK_ENDSTREAM : PDF_TOK_KEYWORD;
        case 's': return is("stream") ? PDF_TOK_STREAM : is("startxref") ? PDF_TOK_STARTXREF : PDF_TOK_KEYWORD;
        case 'x': return is("xref") ? PDF_TOK_XREF : PDF_TOK_KEYWORD;
        default: return PDF_TOK_KEYWORD;
    }
}

// The text [p, q) copied into the scratch text, ended by a zero byte (a number's length is
// not recorded).
void put_number(pdf_lexbuf* lb, const unsigned char* p, const unsigned char* q) {
    const auto n = static_cast<size_t>(q - p);
    std::memcpy(lb->scratch, p, n);
    lb->scratch[n] = '\0';
}

// The same for a word, with its length.
void put_word(pdf_lexbuf* lb, const unsigned char* p, const unsigned char* q) {
    put_number(lb, p, q);
    lb->len = static_cast<size_t>(q - p);
}

// The end of the name or operator that starts at p (at its '/' for a name), its next bytes
// plain: nullptr unless it ends within the bytes held and is not too long.
const unsigned char* word_end(const unsigned char* p, const unsigned char* end) {
    const unsigned char* q = p + 1;
    while (q < end && plain_regular(*q)) ++q;
    if (q == end || kClass.of[*q] == kRegular || static_cast<size_t>(q - p) > kMostWord) return nullptr;
    return q;
}

// A number at p: an optional '-', digits and at most one '.', with at least one digit, ended
// within the bytes held by white space or a delimiter. PDF_TOK_ERROR when it is not such a
// number (MuPDF then reads it).
pdf_token read_number(const unsigned char* p, const unsigned char* end, pdf_lexbuf* lb, const unsigned char** next) {
    const unsigned char* q = p;
    const bool negative = *q == '-';
    if (negative) ++q;
    // Digits past 2^40 are counted, not added: such a number is read by MuPDF.
    constexpr std::uint64_t kLarge = std::uint64_t{1} << 40;
    std::uint64_t whole = 0;
    int whole_digits = 0;
    while (q < end && is_digit(*q)) {
        if (whole < kLarge) whole = whole * 10 + (*q - '0');
        ++whole_digits;
        ++q;
    }
    const unsigned char* dot = nullptr;
    int fraction_digits = 0;
    std::uint64_t all = whole;  // the digits on both sides of the point, as one number
    if (q < end && *q == '.') {
        dot = q++;
        while (q < end && is_digit(*q)) {
            if (all < kLarge) all = all * 10 + (*q - '0');
            ++fraction_digits;
            ++q;
        }
    }
    if (q == end || kClass.of[*q] == kRegular) return PDF_TOK_ERROR;
    if (whole_digits + fraction_digits == 0 || static_cast<size_t>(q - p) > kMostNumber) return PDF_TOK_ERROR;
    if (dot == nullptr) {
        if (whole_digits > 9) return PDF_TOK_ERROR;
        put_number(lb, p, q);
        lb->i = negative ? -static_cast<std::int64_t>(whole) : static_cast<std::int64_t>(whole);
        *next = q;
        return PDF_TOK_INT;
    }
    // MuPDF reads a number whose point comes late in its own way; others through fz_atof,
    // whose rounding is its own (not always the nearest float past a float's precision). Up to
    // 2^24 over a power of ten up to 10^10, both exact in a float, it gives the nearest float,
    // which is their quotient.
    if (dot - p > 9) return PDF_TOK_ERROR;
    put_number(lb, p, q);
    static constexpr float kTens[] = {1e0f, 1e1f, 1e2f, 1e3f, 1e4f, 1e5f, 1e6f, 1e7f, 1e8f, 1e9f, 1e10f};
    if (all < (std::uint64_t{1} << 24) && fraction_digits <= 10) {
        const float value = static_cast<float>(all) / kTens[fraction_digits];
        lb->f = negative ? -value : value;
    } else {
        lb->f = fz_atof(lb->scratch);
    }
    *next = q;
    return PDF_TOK_REAL;
}

// A string of plain bytes between parentheses, without escapes, nested parentheses or line
// ends; PDF_TOK_ERROR otherwise.
pdf_token read_string(const unsigned char* p, const unsigned char* end, pdf_lexbuf* lb, const unsigned char** next) {
    const unsigned char* q = p + 1;
    const unsigned char* limit = end;
    if (static_cast<size_t>(limit - q) > lb->size - 1) limit = q + (lb->size - 1);
    while (q < limit) {
        const unsigned char c = *q;
        if (c == ')') break;
        if (c == '(' || c == '\\' || c == '\r' || c == '\n') return PDF_TOK_ERROR;
        ++q;
    }
    if (q == limit) return PDF_TOK_ERROR;
    put_word(lb, p + 1, q);
    *next = q + 1;
    return PDF_TOK_STRING;
}

// A string of hexadecimal digit pairs between angle brackets, without white space;
// PDF_TOK_ERROR otherwise.
pdf_token read_hex_string(const unsigned char* p, const unsigned char* end, pdf_lexbuf* lb,
                          const unsigned char** next) {
    const unsigned char* q = p + 1;
    size_t n = 0;
    char* out = lb->scratch;
    while (q + 1 < end) {
        const int hi = hex_value(q[0]);
        if (hi < 0) break;
        const int lo = hex_value(q[1]);
        if (lo < 0 || n + 1 >= lb->size) return PDF_TOK_ERROR;
        out[n++] = static_cast<char>(hi << 4 | lo);
        q += 2;
    }
    if (q == end || *q != '>') return PDF_TOK_ERROR;
    out[n] = '\0';
    lb->len = n;
    *next = q + 1;
    return PDF_TOK_STRING;
}

// The token read from the bytes held, or PDF_TOK_ERROR when MuPDF is to read it. The scratch
// text may be written either way: MuPDF's reading writes it afresh.
pdf_token read_held(const unsigned char* p, const unsigned char* end, pdf_lexbuf* lb, const unsigned char** next) {
    const unsigned char c = *p;
    switch (c) {
        case '[': *next = p + 1; return PDF_TOK_OPEN_ARRAY;
        case ']': *next = p + 1; return PDF_TOK_CLOSE_ARRAY;
        case '{': *next = p + 1; return PDF_TOK_OPEN_BRACE;
        case '}': *next = p + 1; return PDF_TOK_CLOSE_BRACE;
        case '<':
            if (p + 1 == end) return PDF_TOK_ERROR;
            if (p[1] == '<') {
                *next = p + 2;
                return PDF_TOK_OPEN_DICT;
            }
            return read_hex_string(p, end, lb, next);
        case '>':
            if (p + 1 < end && p[1] == '>') {
                *next = p + 2;
                return PDF_TOK_CLOSE_DICT;
            }
            return PDF_TOK_ERROR;
        case '(': return read_string(p, end, lb, next);
        case '/': {
            const unsigned char* q = word_end(p, end);
            if (q == nullptr) return PDF_TOK_ERROR;
            put_word(lb, p + 1, q);
            *next = q;
            return PDF_TOK_NAME;
        }
        case '-':
        case '.':
        case '0': case '1': case '2': case '3': case '4':
        case '5': case '6': case '7': case '8': case '9':
            return read_number(p, end, lb, next);
        default: {
            const unsigned char* q = plain_regular(c) && c != '+' ? word_end(p, end) : nullptr;
            if (q == nullptr) return PDF_TOK_ERROR;
            put_word(lb, p, q);
            *next = q;
            return keyword_token(lb->scratch, lb->len);
        }
    }
}

}  // namespace

extern "C" pdf_token __wrap_pdf_lex(fz_context* ctx, fz_stream* f, pdf_lexbuf* lb) {
    const unsigned char* p = f->rp;
    const unsigned char* const end = f->wp;
    while (p < end && kClass.of[*p] == kWhite) ++p;
    f->rp = const_cast<unsigned char*>(p);  // white space skipped is skipped either way
    if (p < end && lb->size > kMostWord + 1) {
        const unsigned char* next = nullptr;
        const pdf_token token = read_held(p, end, lb, &next);
        if (token != PDF_TOK_ERROR) {
            f->rp = const_cast<unsigned char*>(next);
            return token;
        }
    }
    return __real_pdf_lex(ctx, f, lb);
}

#endif  // QAVO_WRAP_PDF_LEX
