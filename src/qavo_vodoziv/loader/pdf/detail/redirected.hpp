// MuPDF's and FreeType's functions that the link redirects to this folder's own (--wrap, see the
// CMakeLists, which names each with its reason): for each function f, `__real_f` (MuPDF's own)
// and `__wrap_f` (ours, defined in the file named above it). Each is checked against MuPDF's (or
// FreeType's) declaration of f, so that a MuPDF whose declaration differs fails to compile here,
// and a definition that differs from these declarations fails where it is compiled.
#pragma once

#include <mupdf/fitz.h>
#include <mupdf/pdf.h>

#ifdef QAVO_HAVE_FREETYPE
#include <ft2build.h>
#include FT_FREETYPE_H
#include FT_ADVANCES_H
#endif

#include <type_traits>

extern "C" {

// Not among MuPDF's installed headers: declared as MuPDF 1.21.1 declares it in its sources
// (source/fitz/glyphbox.h, for glyphbox.c and the structured text). The configure checks that
// MuPDF's archive defines it in that file's object (QavoMuPDF.cmake), and the tests compare our
// answers with those of MuPDF's own.
int fz_glyph_entirely_outside_box(fz_context* ctx, fz_matrix* ctm, fz_text_span* span, fz_text_item* item,
                                  fz_rect* box);

// glyph_unicode.cpp
int __real_fz_unicode_from_glyph_name(const char* name);
int __wrap_fz_unicode_from_glyph_name(const char* name);
int __real_fz_unicode_from_glyph_name_strict(const char* name);
int __wrap_fz_unicode_from_glyph_name_strict(const char* name);

// glyph_bounds.cpp
fz_rect __real_fz_bound_glyph(fz_context* ctx, fz_font* font, int gid, fz_matrix trm);
fz_rect __wrap_fz_bound_glyph(fz_context* ctx, fz_font* font, int gid, fz_matrix trm);
int __real_pdf_tos_make_trm(fz_context* ctx, pdf_text_object_state* tos, pdf_text_state* text,
                            pdf_font_desc* fontdesc, int cid, fz_matrix* trm);
int __wrap_pdf_tos_make_trm(fz_context* ctx, pdf_text_object_state* tos, pdf_text_state* text,
                            pdf_font_desc* fontdesc, int cid, fz_matrix* trm);
void __real_pdf_tos_move_after_char(fz_context* ctx, pdf_text_object_state* tos);
void __wrap_pdf_tos_move_after_char(fz_context* ctx, pdf_text_object_state* tos);
pdf_pattern* __real_pdf_load_pattern(fz_context* ctx, pdf_document* doc, pdf_obj* obj);
pdf_pattern* __wrap_pdf_load_pattern(fz_context* ctx, pdf_document* doc, pdf_obj* obj);

// to_unicode.cpp
void __real_pdf_load_to_unicode(fz_context* ctx, pdf_document* doc, pdf_font_desc* font, const char** strings,
                                char* collection, pdf_obj* cmapstm);
void __wrap_pdf_load_to_unicode(fz_context* ctx, pdf_document* doc, pdf_font_desc* font, const char** strings,
                                char* collection, pdf_obj* cmapstm);

// indexed_pixels.cpp
fz_pixmap* __real_fz_convert_indexed_pixmap_to_base(fz_context* ctx, const fz_pixmap* src);
fz_pixmap* __wrap_fz_convert_indexed_pixmap_to_base(fz_context* ctx, const fz_pixmap* src);

// pdf_tokens.cpp
pdf_token __real_pdf_lex(fz_context* ctx, fz_stream* f, pdf_lexbuf* lb);
pdf_token __wrap_pdf_lex(fz_context* ctx, fz_stream* f, pdf_lexbuf* lb);

// glyph_outside.cpp
int __real_fz_glyph_entirely_outside_box(fz_context* ctx, fz_matrix* ctm, fz_text_span* span, fz_text_item* item,
                                         fz_rect* box);
int __wrap_fz_glyph_entirely_outside_box(fz_context* ctx, fz_matrix* ctm, fz_text_span* span, fz_text_item* item,
                                         fz_rect* box);

// glyph_advances.cpp
float __real_fz_advance_glyph(fz_context* ctx, fz_font* font, int gid, int wmode);
float __wrap_fz_advance_glyph(fz_context* ctx, fz_font* font, int gid, int wmode);

// stream_inflate.cpp
fz_buffer* __real_pdf_load_stream(fz_context* ctx, pdf_obj* ref);
fz_buffer* __wrap_pdf_load_stream(fz_context* ctx, pdf_obj* ref);
fz_stream* __real_pdf_open_contents_stream(fz_context* ctx, pdf_document* doc, pdf_obj* obj);
fz_stream* __wrap_pdf_open_contents_stream(fz_context* ctx, pdf_document* doc, pdf_obj* obj);
fz_stream* __real_fz_open_flated(fz_context* ctx, fz_stream* chain, int window_bits);
fz_stream* __wrap_fz_open_flated(fz_context* ctx, fz_stream* chain, int window_bits);

// jbig2_pixels.cpp
fz_stream* __real_fz_open_jbig2d(fz_context* ctx, fz_stream* chain, fz_jbig2_globals* globals, int embedded);
fz_stream* __wrap_fz_open_jbig2d(fz_context* ctx, fz_stream* chain, fz_jbig2_globals* globals, int embedded);

#ifdef QAVO_HAVE_FREETYPE
// glyph_names.cpp
FT_UInt __real_FT_Get_Name_Index(FT_Face face, const FT_String* glyph_name);
FT_UInt __wrap_FT_Get_Name_Index(FT_Face face, const FT_String* glyph_name);

// builtin_advances.cpp
FT_Error __real_FT_Get_Advance(FT_Face face, FT_UInt gindex, FT_Int32 load_flags, FT_Fixed* padvance);
FT_Error __wrap_FT_Get_Advance(FT_Face face, FT_UInt gindex, FT_Int32 load_flags, FT_Fixed* padvance);
#endif

}  // extern "C"

// Fails the build unless __real_f and __wrap_f have the type of the library's own f.
#define QAVO_REDIRECTED_AS_DECLARED(f)                                                            \
    static_assert(std::is_same_v<decltype(__real_##f), decltype(f)> &&                            \
                      std::is_same_v<decltype(__wrap_##f), decltype(f)>,                          \
                  "__real_" #f " and __wrap_" #f " are declared otherwise than the library's " #f \
                  ": check the redirection against this version's " #f)

QAVO_REDIRECTED_AS_DECLARED(fz_unicode_from_glyph_name);
QAVO_REDIRECTED_AS_DECLARED(fz_unicode_from_glyph_name_strict);
QAVO_REDIRECTED_AS_DECLARED(fz_bound_glyph);
QAVO_REDIRECTED_AS_DECLARED(pdf_tos_make_trm);
QAVO_REDIRECTED_AS_DECLARED(pdf_tos_move_after_char);
QAVO_REDIRECTED_AS_DECLARED(pdf_load_pattern);
QAVO_REDIRECTED_AS_DECLARED(pdf_load_to_unicode);
QAVO_REDIRECTED_AS_DECLARED(fz_convert_indexed_pixmap_to_base);
QAVO_REDIRECTED_AS_DECLARED(pdf_lex);
QAVO_REDIRECTED_AS_DECLARED(fz_glyph_entirely_outside_box);  // against the declaration above
QAVO_REDIRECTED_AS_DECLARED(fz_advance_glyph);
QAVO_REDIRECTED_AS_DECLARED(pdf_load_stream);
QAVO_REDIRECTED_AS_DECLARED(pdf_open_contents_stream);
QAVO_REDIRECTED_AS_DECLARED(fz_open_flated);
QAVO_REDIRECTED_AS_DECLARED(fz_open_jbig2d);
#ifdef QAVO_HAVE_FREETYPE
QAVO_REDIRECTED_AS_DECLARED(FT_Get_Name_Index);
QAVO_REDIRECTED_AS_DECLARED(FT_Get_Advance);
#endif

#undef QAVO_REDIRECTED_AS_DECLARED
