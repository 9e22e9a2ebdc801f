// Glyph advances of the fonts built into the library, measured once per process. MuPDF
// measures a simple font without a /Widths array (the standard fonts, as PDFs mostly name
// them) glyph by glyph through FT_Get_Advance, for each of its 256 codes, in every document;
// FreeType loads each glyph's outline to answer. The fonts built into the library are the same
// bytes for every document, so the link redirects the calls here: for a face read from the
// library's own image, the answers FreeType gave are remembered for the process (successful
// ones only); any other face is measured by FreeType as before.

#ifdef QAVO_WRAP_FT_ADVANCE

#include <ft2build.h>
#include FT_FREETYPE_H
#include FT_ADVANCES_H

#include <link.h>

#include "qavo_vodoziv/loader/pdf/detail/library_image.hpp"

#include <cstddef>
#include <cstdint>
#include <functional>
#include <mutex>
#include <unordered_map>
#include <utility>
#include <vector>

#include "qavo_vodoziv/loader/pdf/detail/redirected.hpp"

namespace {

// Answers remembered at most (the built-in fonts have far fewer glyphs together).
constexpr size_t kMostAnswers = size_t{1} << 20;

/// The address ranges of the loaded segments of the object this code is part of.
struct Image {
    std::vector<std::pair<uintptr_t, uintptr_t>> ranges;

    bool holds(const void* p) const {
        const auto a = reinterpret_cast<uintptr_t>(p);
        for (const auto& [lo, hi] : ranges)
            if (lo <= a && a < hi) return true;
        return false;
    }
};

int find_image(dl_phdr_info* info, size_t, void* data) {
    auto* image = static_cast<Image*>(data);
    const auto self = reinterpret_cast<uintptr_t>(&__wrap_FT_Get_Advance);
    std::vector<std::pair<uintptr_t, uintptr_t>> ranges;
    bool mine = false;
    for (int i = 0; i < info->dlpi_phnum; ++i) {
        const ElfW(Phdr)& ph = info->dlpi_phdr[i];
        if (ph.p_type != PT_LOAD) continue;
        const uintptr_t lo = info->dlpi_addr + ph.p_vaddr;
        const uintptr_t hi = lo + ph.p_memsz;
        ranges.emplace_back(lo, hi);
        if (lo <= self && self < hi) mine = true;
    }
    if (!mine) return 0;
    image->ranges = std::move(ranges);
    return 1;
}

const Image& own_image() {
    static const Image image = [] {
        Image found;
        try {
            dl_iterate_phdr(&find_image, &found);
        } catch (...) {
            found.ranges.clear();
        }
        return found;
    }();
    return image;
}

struct Key {
    const void* data;
    FT_Long face_index;
    FT_UInt glyph;
    FT_Int32 flags;
    bool operator==(const Key& o) const {
        return data == o.data && face_index == o.face_index && glyph == o.glyph && flags == o.flags;
    }
};

struct KeyHash {
    size_t operator()(const Key& k) const {
        size_t h = std::hash<const void*>{}(k.data);
        h = h * 1000003u ^ static_cast<size_t>(k.face_index);
        h = h * 1000003u ^ static_cast<size_t>(k.glyph);
        return h * 1000003u ^ static_cast<size_t>(static_cast<uint32_t>(k.flags));
    }
};

struct Answers {
    std::mutex mutex;
    std::unordered_map<Key, FT_Fixed, KeyHash> advances;
};

Answers& answers() {
    static Answers* a = new Answers;  // left to the process's end: threads may still ask
    return *a;
}

}  // namespace

namespace qavo_vodoziv::loader::pdf::detail {
bool is_library_data(const void* p) noexcept { return p != nullptr && own_image().holds(p); }
}  // namespace qavo_vodoziv::loader::pdf::detail

extern "C" FT_Error __wrap_FT_Get_Advance(FT_Face face, FT_UInt gindex, FT_Int32 load_flags, FT_Fixed* padvance) {
    if (face == nullptr || padvance == nullptr || face->stream == nullptr ||
        !qavo_vodoziv::loader::pdf::detail::is_library_data(face->stream->base))
        return __real_FT_Get_Advance(face, gindex, load_flags, padvance);
    const Key key{face->stream->base, face->face_index, gindex, load_flags};
    Answers& a = answers();
    try {
        {
            std::lock_guard<std::mutex> lock(a.mutex);
            auto it = a.advances.find(key);
            if (it != a.advances.end()) {
                *padvance = it->second;
                return 0;
            }
        }
        const FT_Error err = __real_FT_Get_Advance(face, gindex, load_flags, padvance);
        if (err == 0) {
            std::lock_guard<std::mutex> lock(a.mutex);
            if (a.advances.size() < kMostAnswers) a.advances.emplace(key, *padvance);
        }
        return err;
    } catch (...) {
        return __real_FT_Get_Advance(face, gindex, load_flags, padvance);
    }
}

#endif  // QAVO_WRAP_FT_ADVANCE
