// Glyph lookup by name for MuPDF's simple-font loading. FreeType answers FT_Get_Name_Index
// by comparing the name with every glyph name of the font in turn, and MuPDF asks for each
// of the up to 256 names of a font's encoding (and for alternative names when one misses),
// which makes loading fonts with large glyph sets slow. The link replaces the function with
// this one: the font's names are read once into a hash table kept with the face (for the
// fonts built into the library, once per process: their faces read the same bytes).

#ifdef QAVO_WRAP_FT_NAME_INDEX

#include <ft2build.h>
#include FT_FREETYPE_H
#include FT_FONT_FORMATS_H

#include "qavo_vodoziv/loader/pdf/detail/library_image.hpp"

#include <cstring>
#include <mutex>
#include <new>
#include <string>
#include <string_view>
#include <unordered_map>
#include <vector>

#include "qavo_vodoziv/loader/pdf/detail/redirected.hpp"

namespace {

/// Glyph index by name: the first glyph with the name, as FreeType's own scan answers.
struct NameTable {
    std::string names;  // storage for the views below
    std::unordered_map<std::string_view, FT_UInt> index;
};

void drop_table(void* object) {
    auto* face = static_cast<FT_Face>(object);
    delete static_cast<NameTable*>(face->generic.data);
    face->generic.data = nullptr;
}

// The formats whose name lookup is a first-match scan over the names that
// FT_Get_Glyph_Name reports (Type 42, for one, answers something else).
bool scans_glyph_names(FT_Face face) {
    const char* format = FT_Get_Font_Format(face);
    if (format == nullptr) return false;
    return std::strcmp(format, "Type 1") == 0 || std::strcmp(format, "CFF") == 0 ||
           std::strcmp(format, "TrueType") == 0;
}

// A shared table stays when its face goes.
void keep_table(void*) {}

NameTable* build_table(FT_Face face);

/// The tables of the fonts built into the library, made once per process (their faces read
/// the same bytes in every context), kept to the process's end.
NameTable* shared_table(FT_Face face) {
    static std::mutex mutex;
    static auto* tables = new std::unordered_map<const void*, NameTable*>;
    const std::lock_guard<std::mutex> lock(mutex);
    const auto key = static_cast<const void*>(face->stream->base);
    auto it = tables->find(key);
    if (it != tables->end()) return it->second;
    NameTable* table = build_table(face);
    if (table != nullptr) tables->emplace(key, table);
    return table;
}

/// The face's table, built on first use; nullptr when the face cannot have one.
NameTable* table_of(FT_Face face) {
    if (face->generic.finalizer == &drop_table || face->generic.finalizer == &keep_table)
        return static_cast<NameTable*>(face->generic.data);
    if (face->generic.data != nullptr || face->generic.finalizer != nullptr) return nullptr;  // not ours
    if (!FT_HAS_GLYPH_NAMES(face) || face->num_glyphs <= 0 || !scans_glyph_names(face)) return nullptr;
    const bool built_in = face->stream != nullptr && face->face_index == 0 &&
                          qavo_vodoziv::loader::pdf::detail::is_library_data(face->stream->base);
    NameTable* table = nullptr;
    try {
        table = built_in ? shared_table(face) : build_table(face);
    } catch (...) {
        return nullptr;
    }
    if (table == nullptr) return nullptr;
    face->generic.data = table;
    face->generic.finalizer = built_in ? &keep_table : &drop_table;
    return table;
}

/// A new table of the face's glyph names; nullptr when it cannot be made.
NameTable* build_table(FT_Face face) {
    auto* table = new (std::nothrow) NameTable;
    if (table == nullptr) return nullptr;
    try {
        const FT_Long count = face->num_glyphs;
        std::vector<size_t> ends;
        ends.reserve(static_cast<size_t>(count));
        char buf[512];
        for (FT_Long i = 0; i < count; ++i) {
            buf[0] = 0;
            if (FT_Get_Glyph_Name(face, static_cast<FT_UInt>(i), buf, sizeof buf) != 0) {
                ends.push_back(std::string::npos);  // no name: never matches
                continue;
            }
            if (std::strlen(buf) + 1 >= sizeof buf) {  // possibly cut short: scan instead
                delete table;
                return nullptr;
            }
            table->names.append(buf);
            ends.push_back(table->names.size());
        }
        table->index.reserve(static_cast<size_t>(count));
        size_t start = 0;
        for (FT_Long i = 0; i < count; ++i) {
            const size_t end = ends[static_cast<size_t>(i)];
            if (end == std::string::npos) continue;
            table->index.emplace(std::string_view(table->names).substr(start, end - start), static_cast<FT_UInt>(i));
            start = end;
        }
    } catch (...) {
        delete table;
        return nullptr;
    }
    return table;
}

}  // namespace

extern "C" FT_UInt __wrap_FT_Get_Name_Index(FT_Face face, const FT_String* glyph_name) {
    if (face == nullptr || glyph_name == nullptr) return __real_FT_Get_Name_Index(face, glyph_name);
    NameTable* table = table_of(face);
    if (table == nullptr) return __real_FT_Get_Name_Index(face, glyph_name);
    auto it = table->index.find(std::string_view(glyph_name));
    return it == table->index.end() ? 0 : it->second;
}

#endif  // QAVO_WRAP_FT_NAME_INDEX
