// A Python str in its one-byte form and back (see one_byte_text.hpp).
#include "one_byte_text.hpp"

#include <algorithm>
#include <cstring>
#if defined(__SSE2__)
#include <emmintrin.h>
#endif

#include "support/text/text.hpp"

namespace qavo::binding {

namespace {

/// Whether the sixteen units at `units` are all ASCII; if so, they are narrowed into `dst`.
template <class Unit>
bool narrow_ascii_block(const Unit* units, char* dst) {
#if defined(__SSE2__)
    if constexpr (sizeof(Unit) == 1) {
        const __m128i a = _mm_loadu_si128(reinterpret_cast<const __m128i*>(units));
        if (_mm_movemask_epi8(a) != 0) return false;
        _mm_storeu_si128(reinterpret_cast<__m128i*>(dst), a);
        return true;
    } else if constexpr (sizeof(Unit) == 2) {
        const __m128i a = _mm_loadu_si128(reinterpret_cast<const __m128i*>(units));
        const __m128i b = _mm_loadu_si128(reinterpret_cast<const __m128i*>(units + 8));
        const __m128i high = _mm_and_si128(_mm_or_si128(a, b), _mm_set1_epi16(static_cast<short>(0xFF80)));
        if (_mm_movemask_epi8(_mm_cmpeq_epi16(high, _mm_setzero_si128())) != 0xFFFF) return false;
        _mm_storeu_si128(reinterpret_cast<__m128i*>(dst), _mm_packus_epi16(a, b));
        return true;
    }
#endif
    Unit any = 0;
    for (size_t k = 0; k < 16; ++k) any |= units[k];
    if (any >= 0x80) return false;
    char block[16];  // a local block: the compiler need not fear `dst` aliasing `units`
    for (size_t k = 0; k < 16; ++k) block[k] = static_cast<char>(units[k]);
    std::memcpy(dst, block, 16);
    return true;
}

/// The text of `units` one byte per code point: ASCII as itself, other code points as
/// `space_byte` (white space) or `other_byte`.
template <class Unit>
void write_one_byte(const Unit* units, size_t n, char space_byte, char other_byte, std::string& out) {
    out.resize(n);
    char* dst = out.data();
    size_t i = 0;
    while (i < n) {
        // Runs of ASCII, sixteen units at a time, are narrowed without a look at each.
        if (i + 16 <= n && narrow_ascii_block(units + i, dst + i)) {
            i += 16;
            continue;
        }
        const size_t stop = std::min(n, i + 16);
        for (; i < stop; ++i) {
            const char32_t c = units[i];
            dst[i] = c < 0x80 ? static_cast<char>(c) : qavo::support::text::is_space(c) ? space_byte : other_byte;
        }
    }
}

}  // namespace

void narrow_to_one_byte(PyObject* text, char space_byte, char other_byte, std::string& out) {
    const size_t n = static_cast<size_t>(PyUnicode_GET_LENGTH(text));
    switch (PyUnicode_KIND(text)) {
        case PyUnicode_1BYTE_KIND: write_one_byte(PyUnicode_1BYTE_DATA(text), n, space_byte, other_byte, out); break;
        case PyUnicode_2BYTE_KIND: write_one_byte(PyUnicode_2BYTE_DATA(text), n, space_byte, other_byte, out); break;
        default: write_one_byte(PyUnicode_4BYTE_DATA(text), n, space_byte, other_byte, out); break;
    }
}

py::list str_pieces(py::handle text, std::string_view one_byte, bool ascii,
                    const std::vector<std::pair<size_t, size_t>>& spans) {
    py::list out(spans.size());
    for (size_t i = 0; i < spans.size(); ++i) {
        const auto [offset, length] = spans[i];
        PyObject* piece = nullptr;
        const std::string_view bytes = one_byte.substr(offset, length);
        if (ascii || qavo::support::text::is_ascii(bytes)) {
            piece = PyUnicode_New(static_cast<Py_ssize_t>(length), 127);
            if (piece != nullptr) std::memcpy(PyUnicode_1BYTE_DATA(piece), bytes.data(), length);
        } else {
            piece = PyUnicode_Substring(text.ptr(), static_cast<Py_ssize_t>(offset),
                                        static_cast<Py_ssize_t>(offset + length));
        }
        if (piece == nullptr) throw py::error_already_set();
        PyList_SET_ITEM(out.ptr(), static_cast<Py_ssize_t>(i), piece);
    }
    return out;
}

}  // namespace qavo::binding
